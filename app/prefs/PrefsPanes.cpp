/*
 * Builds the seven preference panes and returns pointers to their views and to the controls that
 * need handling elsewhere. Controls that stand for a key are bound through PreferenceBinding as
 * they are created, and the editable tables are driven by the controllers in `Lists`. Nothing here
 * reads a stored value: bound controls show theirs when `load` is called on the binding after
 * `build`. Bound controls carry their key as object name, so they can be found by it. `nextRun`
 * and `nextRunText` stand apart from the building and turn a schedule into a line of text.
 */
#include "PrefsPanes.h"

#include "DefaultQuarantine.h"
#include "Localization.h"
#include "Paths.h"
#include "PreferenceBinding.h"
#include "QVPreferenceKeys.h"
#include "QVXArrayController.h"
#include "ScheduledJobs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace PrefsPanes {

namespace {

// Every pane has this width, so that switching does not make the window jump
// sideways.
constexpr int PaneWidth = 560;

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The pane gets a QVBoxLayout at once, and the build functions cast `layout()` back to that type
// without a check. Another layout type here would break those casts.
QWidget* makePane(QWidget* parent, const char* objectName)
{
    auto* pane = new QWidget(parent);
    pane->setObjectName(QLatin1String(objectName));
    pane->setMinimumWidth(PaneWidth);
    new QVBoxLayout(pane);
    return pane;
}

// Binding registers the box but does not set it, so it stays unchecked until the binding's `load`
// has run.
QCheckBox* checkBox(PreferenceBinding* binding, const char* titleKey, const QString& key, QWidget* parent)
{
    auto* box = new QCheckBox(text(titleKey), parent);
    box->setObjectName(key);
    binding->bindCheckBox(box, key);
    return box;
}

// A note under a control, in the small grey text settings dialogs use.
QLabel* note(const char* key, QWidget* parent)
{
    auto* label = new QLabel(text(key), parent);
    label->setWordWrap(true);
    // A palette role instead of a fixed colour, so the note follows light and dark themes.
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    // Indented to line up with a check box's text.
    label->setContentsMargins(22, 0, 0, 0);
    return label;
}

// A list with "+" and "−" buttons under it.
QWidget* listWithButtons(QVXArrayController* list, const char* objectName, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* table = new QTableView(box);
    table->setObjectName(QLatin1String(objectName));
    // A view has a selection model only after it has been given a model. The table gets its model
    // through this call, so it must come before the connections to `selectionModel()` below.
    list->setTableView(table);
    // `window()` gives the topmost widget above `parent` at this moment, so the pane must already
    // be inside the preferences window when the list is built.
    list->setPrefsWindow(parent->window());
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(true);
    table->setMinimumHeight(140);
    layout->addWidget(table);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(2);
    auto* add = new QToolButton(box);
    add->setObjectName(QLatin1String(objectName) + QStringLiteral("Add"));
    add->setText(QStringLiteral("+"));
    add->setToolTip(text("PREFS_LIST_ADD_TOOLTIP"));
    auto* remove = new QToolButton(box);
    remove->setObjectName(QLatin1String(objectName) + QStringLiteral("Remove"));
    remove->setText(QStringLiteral("\u2212"));
    remove->setToolTip(text("PREFS_LIST_REMOVE_TOOLTIP"));
    // Nothing is selected yet; `updateRemove` enables the button with the first selection. While
    // it is disabled, its Delete shortcut does nothing either.
    remove->setEnabled(false);
    remove->setShortcut(QKeySequence::Delete);
    QObject::connect(add, &QToolButton::clicked, list, &QVXArrayController::add);
    QObject::connect(remove, &QToolButton::clicked, list, &QVXArrayController::remove);
    const auto updateRemove = [table, remove] {
        // The null check covers a reset that arrives while the table has no selection model.
        remove->setEnabled(table->selectionModel() && table->selectionModel()->hasSelection());
    };
    QObject::connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, remove, updateRemove);
    // A model reset clears the selection without sending `selectionChanged`. Without this second
    // connection the button would stay enabled with nothing selected.
    QObject::connect(list, &QAbstractItemModel::modelReset, remove, updateRemove);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();
    layout->addLayout(buttons);
    return box;
}

// Used by the time fields and by `nextRunText`, so a time looks the same in both. "HH:mm:ss"
// becomes "HH:mm"; a format without ":ss" comes back unchanged.
QString shortTimeFormat()
{
    // The locale's way, to the minute (the C locale's short form has seconds).
    return QLocale().timeFormat(QLocale::ShortFormat).remove(QStringLiteral(":ss"));
}

// The item data are the day codes that `bindDayCode` looks up and writes. They are qint64 like the
// value searched for, so keep that type when adding an item.
QComboBox* dayCodeBox(PreferenceBinding* binding, const QString& key, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(key);
    // Must stay the first item: `bindDayCode` selects index 0 for a code that no item carries.
    box->addItem(text("SCHEDULE_NEVER"), qint64(0));
    box->addItem(text("SCHEDULE_EVERY_DAY"), qint64(3));
    box->addItem(text("SCHEDULE_WEEKDAYS"), qint64(1));
    box->addItem(text("SCHEDULE_WEEKENDS"), qint64(2));
    const QLocale locale;
    // QLocale counts Monday as 1 and Sunday as 7, so the codes run from 5 to 11; Wednesday is 3 +
    // 4 = 7. Code 4 has no item because `bindDayCode` shows it as 3, every day.
    for (int day = 1; day <= 7; ++day)
        box->addItem(text("SCHEDULE_EVERY_WEEKDAY").arg(locale.dayName(day)), qint64(day + 4));
    binding->bindDayCode(box, key);
    return box;
}

// A time field takes typed digits only into a selected section: where the
// user clicked into the field, or moved in it, and starts typing, the
// section under the cursor is selected first, so that "0930" typed there
// reads 09:30. Digits typed one after another go on into the next section.
class TypedDigitsTaken : public QObject {
public:
    // The edit is the parent, so the filter is deleted with it and the caller need not keep a
    // pointer.
    explicit TypedDigitsTaken(QTimeEdit* edit)
        : QObject(edit)
        , m_edit(edit)
    {
        edit->installEventFilter(this);
        // Mouse clicks land on the line edit inside the field, while keys go to the field that
        // holds the focus, so both are watched.
        if (auto* line = edit->findChild<QLineEdit*>())
            line->installEventFilter(this);
    }

protected:
    // Follows whether the last key was a digit. For "0930" typed after a click, the 0 selects the
    // section under the cursor and sets `m_typing`; the 9, 3 and 0 then find it set and leave the
    // selection to QTimeEdit, which moves on from hours to minutes.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        Q_UNUSED(watched);
        switch (event->type()) {
        case QEvent::KeyPress: {
            const QString typed = static_cast<QKeyEvent*>(event)->text();
            // Keys such as Shift or the arrows carry no digit as text, so they end the run and the
            // next digit selects its section again.
            const bool digit = !typed.isEmpty() && typed.at(0).isDigit();
            const auto* line = m_edit->findChild<QLineEdit*>();
            // A section that is already selected is left alone, since QTimeEdit takes the digit
            // there without help.
            if (digit && !m_typing && line && !line->hasSelectedText())
                m_edit->setSelectedSection(m_edit->currentSection());
            m_typing = digit;
            break;
        }
        case QEvent::FocusIn:
        case QEvent::MouseButtonPress:
            // A click or a new focus may have put the cursor elsewhere, so the next digit counts
            // as the first one again.
            m_typing = false;
            break;
        default:
            break;
        }
        // The event is passed on in every case; the filter just prepares the selection before the
        // field handles the key.
        return false;
    }

private:
    QTimeEdit* m_edit;
    bool m_typing = false;
};

QTimeEdit* timeEdit(PreferenceBinding* binding, const QString& key, QWidget* parent)
{
    auto* edit = new QTimeEdit(parent);
    edit->setObjectName(key);
    edit->setDisplayFormat(shortTimeFormat());
    // Kept by its parent, the edit, so the pointer is not stored.
    new TypedDigitsTaken(edit);
    binding->bindTime(edit, key);
    return edit;
}

// With a buddy set, a mnemonic in the label's text moves the focus to that control, and screen
// readers can use the label as its name.
QLabel* buddyLabel(const char* key, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text(key), parent);
    label->setBuddy(buddy);
    return label;
}

// The boxes of this pane write through the binding by themselves, so the view is the one pointer
// stored in `w`.
void buildGeneral(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    w.generalView = makePane(parent, "generalView");
    auto* layout = static_cast<QVBoxLayout*>(w.generalView->layout());
    auto* alerts = new QGroupBox(text("PREFS_GROUP_ALERTS"), w.generalView);
    auto* alertsLayout = new QVBoxLayout(alerts);
    alertsLayout->addWidget(checkBox(binding, "PREFS_ALERT_ON_DETECT", QVPrefs::AlertOnDetect, alerts));
    alertsLayout->addWidget(
        checkBox(binding, "PREFS_ALERT_ON_COMPLETION", QVPrefs::AlertOnCompletion, alerts));
    alertsLayout->addWidget(checkBox(binding, "PREFS_UPDATE_DOCK_ICON", QVPrefs::UpdateDockIcon, alerts));
    layout->addWidget(alerts);

    auto* scanning = new QGroupBox(text("PREFS_GROUP_SCANNING"), w.generalView);
    auto* scanningLayout = new QVBoxLayout(scanning);
    scanningLayout->addWidget(checkBox(binding, "PREFS_SCAN_EMAIL", QVPrefs::ScanEmail, scanning));
    scanningLayout->addWidget(note("PREFS_SCAN_EMAIL_NOTE", scanning));
    layout->addWidget(scanning);

    auto* updates = new QGroupBox(text("PREFS_GROUP_UPDATES"), w.generalView);
    auto* updatesLayout = new QVBoxLayout(updates);
    updatesLayout->addWidget(
        checkBox(binding, "PREFS_UPDATE_ON_LAUNCH", QVPrefs::UpdateDefsOnLaunch, updates));
    updatesLayout->addWidget(checkBox(binding, "PREFS_BETA_UPDATES", QVPrefs::EnableBetaUpdates, updates));
    layout->addWidget(updates);
    // Takes up spare height, so the groups stay together at the top when the window is taller than
    // they need.
    layout->addStretch();
}

void buildQuarantine(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    w.quarantineView = makePane(parent, "quarantineView");
    auto* layout = static_cast<QVBoxLayout*>(w.quarantineView->layout());
    // Kept in `w` although it is bound, so that code outside can reach it directly.
    w.quarantineInfectedBox
        = checkBox(binding, "PREFS_QUARANTINE_INFECTED", QVPrefs::QuarantineInfected, w.quarantineView);
    layout->addWidget(w.quarantineInfectedBox);
    layout->addWidget(note("PREFS_QUARANTINE_NOTE", w.quarantineView));

    auto* form = new QFormLayout;
    auto* row = new QHBoxLayout;
    w.quarantineDirTextField = new QLineEdit(w.quarantineView);
    w.quarantineDirTextField->setObjectName(QStringLiteral("quarantineDirTextField"));
    // The path cannot be typed here, and the field is not bound to a key. Whoever holds `w` has to
    // set its text; while that is empty the placeholder shows.
    w.quarantineDirTextField->setReadOnly(true);
    // None chosen: the user's default folder, which the field names.
    w.quarantineDirTextField->setPlaceholderText(
        text("PREFS_DEFAULT_QUARANTINE_FOLDER").arg(Paths::abbreviateWithTilde(DefaultQuarantine::path())));
    w.chooseQuarantineButton = new QPushButton(text("PREFS_CHOOSE_FOLDER"), w.quarantineView);
    w.chooseQuarantineButton->setObjectName(QStringLiteral("chooseQuarantineButton"));
    w.openQuarantineButton = new QPushButton(text("PREFS_OPEN_FOLDER"), w.quarantineView);
    w.openQuarantineButton->setObjectName(QStringLiteral("openQuarantineButton"));
    row->addWidget(w.quarantineDirTextField, 1);
    row->addWidget(w.chooseQuarantineButton);
    row->addWidget(w.openQuarantineButton);
    // The label leads to the button and not to the field, because the button is what a user can
    // act on.
    form->addRow(buddyLabel("PREFS_QUARANTINE_FOLDER", w.chooseQuarantineButton, w.quarantineView), row);
    layout->addLayout(form);
    layout->addStretch();
}

void buildExclude(Widgets& w, const Lists& lists, QWidget* parent)
{
    w.excludeView = makePane(parent, "excludeView");
    auto* layout = static_cast<QVBoxLayout*>(w.excludeView->layout());
    auto* intro = new QLabel(text("PREFS_EXCLUDE_INTRO"), w.excludeView);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* list = listWithButtons(lists.exclusions, "excludeTable", w.excludeView);
    // `listWithButtons` returns the box around the table, so the table is looked up inside it;
    // there is one in each such box.
    auto* table = list->findChild<QTableView*>();
    // Addressing a section by number requires that the header already has it, so this has to
    // follow `setTableView` in `listWithButtons`.
    table->horizontalHeader()->setSectionResizeMode(
        QVXArrayController::EnabledColumn, QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(
        QVXArrayController::RegExColumn, QHeaderView::ResizeToContents);
    // A starting width for the pattern column. The last column takes what remains, as
    // `listWithButtons` makes it stretch.
    table->setColumnWidth(QVXArrayController::PatternColumn, 240);
    table->setMinimumHeight(200);
    // Beside + and -, the examples a user may take over.
    auto* examples = new QToolButton(list);
    examples->setObjectName(QStringLiteral("excludeTableExamples"));
    examples->setText(text("PREFS_EXCLUDE_EXAMPLES"));
    // The button has no action of its own, so one click opens the menu at once.
    examples->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(examples);
    for (const QVariantMap& preset : QVPrefs::exclusionPresets()) {
        QAction* action = menu->addAction(preset.value(QVPrefs::ExcludeComments).toString() + QStringLiteral("  (")
            + preset.value(QVPrefs::ExcludePattern).toString() + QLatin1Char(')'));
        // The preset is captured by value because the loop variable is gone when the user picks an
        // entry. With the controller as context object, the connection ends when the controller is
        // destroyed.
        QObject::connect(action, &QAction::triggered, lists.exclusions,
            [exclusions = lists.exclusions, preset] { exclusions->addExclusion(preset); });
    }
    examples->setMenu(menu);
    // Relies on the layout made by `listWithButtons`: item 0 is the table, item 1 the button row,
    // and in that row 0 and 1 are "+" and "−". Index 2 therefore lies right after them and before
    // the stretch. If the order there changes, these numbers must change too.
    if (auto* buttons = qobject_cast<QHBoxLayout*>(list->layout()->itemAt(1)->layout()))
        buttons->insertWidget(2, examples);
    layout->addWidget(list, 1);
    // Created without text and handed out through `w`.
    w.RegExInfoWebsiteTextField = new QLabel(w.excludeView);
    w.RegExInfoWebsiteTextField->setObjectName(QStringLiteral("RegExInfoWebsiteTextField"));
    layout->addWidget(w.RegExInfoWebsiteTextField);
}

void buildLogging(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    w.loggingView = makePane(parent, "loggingView");
    auto* layout = static_cast<QVBoxLayout*>(w.loggingView->layout());

    auto* scans = new QGroupBox(text("PREFS_GROUP_SCAN_LOG"), w.loggingView);
    auto* scansLayout = new QVBoxLayout(scans);
    scansLayout->addWidget(checkBox(binding, "PREFS_LOG_SCANS", QVPrefs::LogScans, scans));
    scansLayout->addWidget(checkBox(binding, "PREFS_SUPPRESS_SUMMARY", QVPrefs::SuppressSummary, scans));
    scansLayout->addWidget(checkBox(binding, "PREFS_AUTO_OPEN_SCAN_LOG", QVPrefs::AutoOpenScanLog, scans));
    auto* rotateForm = new QFormLayout;
    // Keeps the spin box at its own width instead of stretching it across the pane.
    rotateForm->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto* rotate = new QSpinBox(scans);
    rotate->setObjectName(QVPrefs::RotateScanlogWhenSizeReaches);
    // The range has to be set before binding. A new spin box holds 0, so a minimum of 1 changes
    // its value and sends `valueChanged`, which a bound box would write to the preferences as an
    // edit. The upper end, 4194304, is also where `bindSpinBox` caps larger stored values.
    rotate->setRange(1, 4 * 1024 * 1024);
    rotate->setSingleStep(512);
    rotate->setSuffix(text("PREFS_KILOBYTES_SUFFIX"));
    rotate->setMinimumWidth(120);
    binding->bindSpinBox(rotate, QVPrefs::RotateScanlogWhenSizeReaches, int(QVPrefs::DefaultRotateSize));
    rotateForm->addRow(buddyLabel("PREFS_ROTATE_SIZE", rotate, scans), rotate);
    scansLayout->addLayout(rotateForm);
    w.openScanLogButton = new QPushButton(text("PREFS_OPEN_SCAN_LOG"), scans);
    w.openScanLogButton->setObjectName(QStringLiteral("openScanLogButton"));
    auto* scanButtonRow = new QHBoxLayout;
    // The stretch pushes the button to the far end of the row.
    scanButtonRow->addStretch();
    scanButtonRow->addWidget(w.openScanLogButton);
    scansLayout->addLayout(scanButtonRow);
    layout->addWidget(scans);

    auto* updates = new QGroupBox(text("PREFS_GROUP_UPDATE_LOG"), w.loggingView);
    auto* updatesLayout = new QVBoxLayout(updates);
    updatesLayout->addWidget(checkBox(binding, "PREFS_LOG_UPDATES", QVPrefs::LogUpdates, updates));
    updatesLayout->addWidget(
        checkBox(binding, "PREFS_AUTO_OPEN_UPDATE_LOG", QVPrefs::AutoOpenUpdateLog, updates));
    // As with the scan log's button, nothing is connected here; the pointer in `w` lets other code
    // do that.
    w.openUpdateLogButton = new QPushButton(text("PREFS_OPEN_UPDATE_LOG"), updates);
    w.openUpdateLogButton->setObjectName(QStringLiteral("openUpdateLogButton"));
    auto* updateButtonRow = new QHBoxLayout;
    updateButtonRow->addStretch();
    updateButtonRow->addWidget(w.openUpdateLogButton);
    updatesLayout->addLayout(updateButtonRow);
    layout->addWidget(updates);
    layout->addStretch();
}

// A schedule's days and time of day, each with its label.
QFormLayout* daysAndTime(PreferenceBinding* binding, const QString& daysKey, const char* daysLabel,
    const QString& timeKey, const char* timeLabel, QWidget* parent)
{
    // The form is created without a parent and belongs to the layout the caller adds it to. The
    // controls get `parent` at once, which should be the widget that layout sits on.
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    auto* days = dayCodeBox(binding, daysKey, parent);
    auto* time = timeEdit(binding, timeKey, parent);
    form->addRow(buddyLabel(daysLabel, days, parent), days);
    form->addRow(buddyLabel(timeLabel, time, parent), time);
    return form;
}

// Both schedules use the same keys-and-labels helper and differ in the folder list, which the scan
// alone has. The two labels for the next run stay empty here and are handed out through `w`.
void buildSchedule(Widgets& w, PreferenceBinding* binding, const Lists& lists, QWidget* parent)
{
    w.scheduleView = makePane(parent, "scheduleView");
    auto* layout = static_cast<QVBoxLayout*>(w.scheduleView->layout());

    auto* scan = new QGroupBox(text("PREFS_GROUP_SCHEDULED_SCAN"), w.scheduleView);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addLayout(daysAndTime(binding, QVPrefs::ScheduledScanDays, "PREFS_SCAN_DAYS",
        QVPrefs::ScheduleScanTime, "PREFS_SCAN_TIME", scan));
    scanLayout->addWidget(new QLabel(text("PREFS_SCHEDULED_FOLDERS"), scan));
    scanLayout->addWidget(listWithButtons(lists.scheduledScans, "scheduleTable", scan));
    w.nextScanLabel = new QLabel(scan);
    w.nextScanLabel->setObjectName(QStringLiteral("nextScanLabel"));
    scanLayout->addWidget(w.nextScanLabel);
    layout->addWidget(scan);

    auto* update = new QGroupBox(text("PREFS_GROUP_SCHEDULED_UPDATE"), w.scheduleView);
    auto* updateLayout = new QVBoxLayout(update);
    updateLayout->addLayout(daysAndTime(binding, QVPrefs::ScheduledUpdateDays, "PREFS_UPDATE_DAYS",
        QVPrefs::ScheduleUpdateTime, "PREFS_UPDATE_TIME", update));
    w.nextUpdateLabel = new QLabel(update);
    w.nextUpdateLabel->setObjectName(QStringLiteral("nextUpdateLabel"));
    updateLayout->addWidget(w.nextUpdateLabel);
    layout->addWidget(update);
    layout->addWidget(note("PREFS_SCHEDULE_NOTE", w.scheduleView));
    layout->addStretch();
}

// The folder table is set up further after `listWithButtons` has given it the common form, so the
// settings made here win over those made there.
void buildSentry(Widgets& w, PreferenceBinding* binding, const Lists& lists, QWidget* parent)
{
    w.sentryView = makePane(parent, "sentryView");
    auto* layout = static_cast<QVBoxLayout*>(w.sentryView->layout());
    layout->addWidget(
        checkBox(binding, "PREFS_LAUNCH_SENTRY_AT_LOGIN", QVPrefs::LaunchSentryAtLogin, w.sentryView));
    layout->addWidget(new QLabel(text("PREFS_WATCHED_FOLDERS"), w.sentryView));
    auto* folders = listWithButtons(lists.sentryFolders, "sentryTable", w.sentryView);
    // A folder's path on one line, shortened in its middle where the
    // column is narrow; the subfolder switch as wide as its title.
    auto* table = folders->findChild<QTableView*>();
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideMiddle);
    // `listWithButtons` lets the last column stretch. That has to be switched off, or column 1
    // would be widened instead of keeping to its contents while column 0 takes the remaining
    // width.
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(folders, 1);

    auto* remedies = new QGroupBox(text("PREFS_GROUP_SENTRY_REMEDIES"), w.sentryView);
    auto* remediesLayout = new QVBoxLayout(remedies);
    remediesLayout->addWidget(
        checkBox(binding, "PREFS_SENTRY_QUARANTINE", QVPrefs::SentryQuarantineFiles, remedies));
    remediesLayout->addWidget(checkBox(binding, "PREFS_SENTRY_TRASH", QVPrefs::SentryTrashFiles, remedies));
    remediesLayout->addWidget(note("PREFS_SENTRY_REMEDIES_NOTE", remedies));
    remediesLayout->addWidget(
        checkBox(binding, "PREFS_SENTRY_SCAN_VOLUMES", QVPrefs::SentryScanVolumes, remedies));
    remediesLayout->addWidget(
        checkBox(binding, "PREFS_SUPPRESS_INFO_DIALOGS", QVPrefs::SuppressInfoDialogs, remedies));
    auto* multiscan = new QCheckBox(text("PREFS_MULTISCAN"), remedies);
    multiscan->setObjectName(QVPrefs::Multiscan);
    // This key holds the words "yes" and "no", not a boolean, so the plain `checkBox` helper does
    // not fit.
    binding->bindTextCheckBox(multiscan, QVPrefs::Multiscan, QStringLiteral("yes"), QStringLiteral("no"));
    remediesLayout->addWidget(multiscan);
    auto* dock = new QCheckBox(text("PREFS_SHOW_DOCK_ICON"), remedies);
    dock->setObjectName(QVPrefs::ShowDockIcon);
    // A stored "both" shows as checked and stays stored while the box is untouched. Clicking it
    // off writes "false", and clicking it on again writes "true", so "both" does not come back.
    binding->bindTextCheckBox(dock, QVPrefs::ShowDockIcon, QStringLiteral("true"), QStringLiteral("false"),
        { QStringLiteral("both") });
    remediesLayout->addWidget(dock);
    layout->addWidget(remedies);
}

// The scan options, each with its note; the last note tells whether the
// daemon the scans go through follows them (PrefsController fills it in).
QWidget* scanOptionsTab(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("scanOptions"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(3);
    // The table holds the addresses of the keys, which exist for the whole run, so the strings are
    // not copied.
    const std::pair<const char*, const QString*> options[] = {
        { "PREFS_DETECT_PUA", &QVPrefs::DetectPUA },
        { "PREFS_SCAN_LARGE_FILES", &QVPrefs::ScanLargeFiles },
        { "PREFS_SCAN_ARCHIVES", &QVPrefs::ScanArchives },
        { "PREFS_ALERT_BROKEN", &QVPrefs::AlertBrokenFiles },
        { "PREFS_ALERT_ENCRYPTED", &QVPrefs::AlertEncrypted },
    };
    for (const auto& [titleKey, key] : options) {
        layout->addWidget(checkBox(binding, titleKey, *key, group));
        // The note's key is built from the title's: "PREFS_DETECT_PUA" gives
        // "PREFS_DETECT_PUA_NOTE". A new option therefore needs a text under both keys. The
        // temporary byte array lives until `note` has returned, which is long enough because
        // `note` does not keep the pointer.
        layout->addWidget(note((QByteArray(titleKey) + "_NOTE").constData(), group));
    }
    w.daemonOptionsNote = note("PREFS_SCAN_OPTIONS_DAEMON_FOLLOWS", group);
    w.daemonOptionsNote->setObjectName(QStringLiteral("daemonOptionsNote"));
    // Removes the indent that `note` sets for text under a check box, as this note belongs to the
    // whole tab.
    w.daemonOptionsNote->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(w.daemonOptionsNote);
    layout->addStretch();
    return group;
}

// How updates reach the mirrors, and the look-up page.
QWidget* networkTab(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    auto* group = new QWidget(parent);
    group->setObjectName(QStringLiteral("network"));
    auto* layout = new QVBoxLayout(group);
    auto* form = new QFormLayout;
    auto* mode = new QComboBox(group);
    mode->setObjectName(QVPrefs::ProxyMode);
    mode->addItem(text("PREFS_PROXY_SYSTEM"), QStringLiteral("system"));
    mode->addItem(text("PREFS_PROXY_NONE"), QStringLiteral("none"));
    mode->addItem(text("PREFS_PROXY_MANUAL"), QStringLiteral("manual"));
    // A stored value other than the three above shows the "system" item, without being rewritten.
    binding->bindTextComboBox(mode, QVPrefs::ProxyMode, QStringLiteral("system"));
    form->addRow(buddyLabel("PREFS_PROXY", mode, group), mode);

    auto* server = new QWidget(group);
    auto* serverLayout = new QHBoxLayout(server);
    serverLayout->setContentsMargins(0, 0, 0, 0);
    auto* host = new QLineEdit(server);
    host->setObjectName(QVPrefs::ProxyHost);
    host->setPlaceholderText(text("PREFS_PROXY_HOST_PLACEHOLDER"));
    binding->bindLineEdit(host, QVPrefs::ProxyHost);
    auto* port = new QSpinBox(server);
    port->setObjectName(QVPrefs::ProxyPort);
    // Set before binding for the same reason as the log size: raising the minimum to 1 changes the
    // value from 0, and a bound box would record that as an edit.
    port->setRange(1, 65535);
    // 3128 is shown when the key is unset, not a number, or not positive.
    binding->bindSpinBox(port, QVPrefs::ProxyPort, 3128);
    serverLayout->addWidget(host, 1);
    serverLayout->addWidget(port);
    form->addRow(buddyLabel("PREFS_PROXY_SERVER", host, group), server);
    auto* user = new QLineEdit(group);
    user->setObjectName(QVPrefs::ProxyUser);
    binding->bindLineEdit(user, QVPrefs::ProxyUser);
    form->addRow(buddyLabel("PREFS_PROXY_USER", user, group), user);
    // Unlike the other fields of this form it is not bound, so a typed password does not pass
    // through PreferenceBinding. The pointer in `w` is how other code reads and fills it.
    w.proxyPasswordField = new QLineEdit(group);
    w.proxyPasswordField->setObjectName(QStringLiteral("proxyPassword"));
    w.proxyPasswordField->setEchoMode(QLineEdit::Password);
    form->addRow(buddyLabel("PREFS_PROXY_PASSWORD", w.proxyPasswordField, group), w.proxyPasswordField);
    // The server row, user and password can be used in manual mode alone. The pointers are
    // captured by value, since the lambda runs long after this function and its reference `w` are
    // gone.
    const auto enableServer = [mode, server, user, field = w.proxyPasswordField] {
        const bool manual = mode->currentData().toString() == QLatin1String("manual");
        for (QWidget* widget :
            { static_cast<QWidget*>(server), static_cast<QWidget*>(user), static_cast<QWidget*>(field) })
            widget->setEnabled(manual);
    };
    QObject::connect(mode, &QComboBox::currentIndexChanged, group, enableServer);
    // `load` blocks the mode box's signals while it sets the item, so `currentIndexChanged` is not
    // sent then. Without this connection the fields would not follow a mode that was loaded rather
    // than picked.
    QObject::connect(binding, &PreferenceBinding::loaded, group, enableServer);
    layout->addLayout(form);
    layout->addWidget(note("PREFS_PROXY_NOTE", group));

    auto* lookUpForm = new QFormLayout;
    auto* lookUp = new QLineEdit(group);
    lookUp->setObjectName(QVPrefs::LookUpAddress);
    // An empty field shows the default address in grey; the placeholder is not written to the key.
    lookUp->setPlaceholderText(QVPrefs::DefaultLookUpAddress);
    binding->bindLineEdit(lookUp, QVPrefs::LookUpAddress);
    lookUpForm->addRow(buddyLabel("PREFS_LOOK_UP_ADDRESS", lookUp, group), lookUp);
    layout->addLayout(lookUpForm);
    layout->addWidget(note("PREFS_LOOK_UP_ADDRESS_NOTE", group));
    layout->addStretch();
    return group;
}

// The engine tab is built in place, while the other two come from their own functions, which also
// fill their pointers in `w`.
void buildAdvanced(Widgets& w, PreferenceBinding* binding, QWidget* parent)
{
    w.advancedView = makePane(parent, "advancedView");
    auto* paneLayout = static_cast<QVBoxLayout*>(w.advancedView->layout());
    // Three tabs, so that the pane stays no taller than the others.
    auto* tabs = new QTabWidget(w.advancedView);
    tabs->setObjectName(QStringLiteral("advancedTabs"));
    paneLayout->addWidget(tabs);

    auto* engine = new QWidget(tabs);
    auto* layout = new QVBoxLayout(engine);
    auto* form = new QFormLayout;
    auto* arguments = new QLineEdit(engine);
    arguments->setObjectName(QVPrefs::AdditionalCmdLineArgs);
    arguments->setPlaceholderText(text("PREFS_ADDITIONAL_ARGS_PLACEHOLDER"));
    binding->bindLineEdit(arguments, QVPrefs::AdditionalCmdLineArgs);
    form->addRow(buddyLabel("PREFS_ADDITIONAL_ARGS", arguments, engine), arguments);
    layout->addLayout(form);
    layout->addWidget(note("PREFS_ADDITIONAL_ARGS_NOTE", engine));
    layout->addSpacing(8);
    layout->addWidget(checkBox(binding, "PREFS_SCAN_WITH_DAEMON", QVPrefs::ScanWithDaemon, engine));
    layout->addWidget(note("PREFS_SCAN_WITH_DAEMON_NOTE", engine));
    auto* poolForm = new QFormLayout;
    auto* pool = new QLineEdit(engine);
    pool->setObjectName(QVPrefs::DaemonPool);
    pool->setPlaceholderText(text("PREFS_DAEMON_POOL_PLACEHOLDER"));
    // Bound line edits write on every keystroke, so a half-typed value is already a pending edit.
    binding->bindLineEdit(pool, QVPrefs::DaemonPool);
    poolForm->addRow(buddyLabel("PREFS_DAEMON_POOL", pool, engine), pool);
    layout->addLayout(poolForm);
    layout->addWidget(note("PREFS_DAEMON_POOL_NOTE", engine));
    layout->addSpacing(8);
    layout->addWidget(checkBox(binding, "PREFS_REMEMBER_CLEAN_FILES", QVPrefs::RememberCleanFiles, engine));
    layout->addWidget(note("PREFS_REMEMBER_CLEAN_FILES_NOTE", engine));
    layout->addStretch();
    tabs->addTab(engine, text("PREFS_ADVANCED_TAB_ENGINE"));
    // The tabs' titles and order are set here; the functions that build the pages know neither.
    tabs->addTab(scanOptionsTab(w, binding, tabs), text("PREFS_SCAN_OPTIONS"));
    tabs->addTab(networkTab(w, binding, tabs), text("PREFS_NETWORK"));
}

} // namespace

// `parent` owns the panes, and the returned struct holds plain pointers that are valid as long as
// it lives. It should already belong to the preferences window, because the lists ask it for their
// window. Each builder fills its own members of `w`, so their order matters just for the order in
// which the binding loads the controls.
Widgets build(PreferenceBinding* binding, const Lists& lists, QWidget* parent)
{
    Widgets w;
    buildGeneral(w, binding, parent);
    buildQuarantine(w, binding, parent);
    buildExclude(w, lists, parent);
    buildLogging(w, binding, parent);
    buildSchedule(w, binding, lists, parent);
    buildSentry(w, binding, lists, parent);
    buildAdvanced(w, binding, parent);
    return w;
}

// Finds the first time after `now` at which one of the schedule's calendar entries falls due, or
// an invalid date when there are no entries. Works in local time, whatever form `now` comes in.
QDateTime nextRun(qint64 dayCode, int hour, int minute, const QDateTime& now)
{
    const QVariantList entries = ScheduledJobs::calendarEntries(dayCode, hour, minute);
    if (entries.isEmpty())
        return {};
    const QDateTime local = now.toLocalTime();
    // Eight days are tried, not seven. For Wednesdays at 09:30, asked on a Wednesday at 10:00,
    // offset 0 has passed and offsets 1 to 6 are other weekdays; offset 7 is the next Wednesday.
    for (int offset = 0; offset <= 7; ++offset) {
        const QDate date = local.date().addDays(offset);
        const QDateTime candidate(date, QTime(hour, minute));
        // A run due at this very moment counts as past, so the answer lies strictly after `now`.
        if (candidate <= local)
            continue;
        for (const QVariant& entry : entries) {
            const QVariant weekday = entry.toMap().value(QStringLiteral("Weekday"));
            // An entry without a weekday fits any day. Otherwise the numbers must follow Qt's
            // count, Monday 1 to Sunday 7, so an entry for Sunday has to carry 7 to match.
            if (!weekday.isValid() || weekday.toInt() == date.dayOfWeek())
                return candidate;
        }
    }
    // Reached when no entry matches a day of the week; `nextRunText` treats this like a schedule
    // without runs.
    return {};
}

QString nextRunText(const QString& key, const QString& noneKey, const QDateTime& when)
{
    // An invalid date, as `nextRun` returns for an empty schedule, selects the other text, which
    // takes no arguments.
    if (!when.isValid())
        return Localization::text(noneKey);
    const QLocale locale;
    // The text's first place takes the day name and the second the time. The day name can stand
    // without a date because `nextRun` looks no further than seven days ahead. `when` is printed
    // as it comes, so it should be in local time, as `nextRun` returns it.
    return Localization::text(key).arg(
        locale.dayName(when.date().dayOfWeek()), locale.toString(when.time(), shortTimeFormat()));
}

} // namespace PrefsPanes
