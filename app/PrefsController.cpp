/*
 * Runs a preferences window whose toolbar swaps panes in one holder widget, and joins its controls
 * to the stored settings. The window is built on first need, and the lists and the binding made in
 * the constructor feed the panes. A toolbar click goes through changeView, which settles the
 * identifier, checks its action and hands the pane to showView for the swap and the resize.
 * Loading runs the other way: loadValues refreshes the binding, the lists, the quarantine path and
 * the derived labels together. Save and Cancel are passed to the delegate, except for the proxy
 * password, which is written here first.
 */
#include "PrefsController.h"

#include "Clock.h"
#include "Localization.h"
#include "Paths.h"
#include "PrefsControllerDelegate.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVXArrayController.h"
#include "SecretStore.h"
#include "Workspace.h"
#include "prefs/PreferenceBinding.h"

#include <QAction>
#include <QActionGroup>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

const QString PrefsController::toolbarIdentifier = QStringLiteral("Preferences Toolbar Identifier");
// Not a pane: setupToolbar turns this entry into an expanding empty widget, so it has no action
// and uses up no shortcut number.
const QString PrefsController::flexibleSpaceIdentifier = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString PrefsController::spaceIdentifier = QStringLiteral("NSToolbarSpaceItem");
const QString PrefsController::separatorIdentifier = QStringLiteral("NSToolbarSeparatorItem");

namespace {

// These strings are the keys for everything about a pane: the toolbarItems lookup, the m_actions
// hash, the actions' object names, and the value selectedIdentifier returns. Changing one changes
// what callers of changeView must pass.
const QString General = QStringLiteral("General Preferences");
const QString Quarantine = QStringLiteral("Quarantine Preferences");
const QString Exclude = QStringLiteral("Exclude Preferences");
const QString Logging = QStringLiteral("Logging Preferences");
const QString Schedule = QStringLiteral("Schedule Preferences");
const QString Sentry = QStringLiteral("Quorvex Sentry Preferences");
const QString Advanced = QStringLiteral("Advanced Preferences");

// A day code may be stored as text or as a number, so both are accepted: " 3 " and 3 each give 3.
// Text that is not a number gives 0, as toLongLong does on failure.
qint64 dayCodeOf(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? value.toString().trimmed().toLongLong()
                                                : value.toLongLong();
}

} // namespace

// Returns a reference to one static list, not a copy. The std::find_if calls depend on that,
// because they take begin() and end() from separate calls and the two must belong to the same
// container.
const QList<PrefsController::ToolbarItem>& PrefsController::toolbarItems()
{
    static const QList<ToolbarItem> items {
        { General, QStringLiteral("TOOLBAR_PREFS_GENERAL"), QStringLiteral("TOOLBAR_PREFS_GENERAL"),
            QStringLiteral("TOOLBAR_PREFS_GENERAL_TOOLTIP"), QStringLiteral("GeneralPreferences"),
            QStringLiteral("PREFS_GENERAL") },
        { Quarantine, QStringLiteral("TOOLBAR_PREFS_QUARANTINE"), QStringLiteral("TOOLBAR_PREFS_Q_SETTINGS"),
            QStringLiteral("TOOLBAR_PREFS_QUARANTINE_TOOLTIP"), QStringLiteral("Quarantine"),
            QStringLiteral("PREFS_QUARANTINE") },
        { Exclude, QStringLiteral("TOOLBAR_PREFS_EXCLUDE"), QStringLiteral("TOOLBAR_PREFS_EXCLUDE"),
            QStringLiteral("TOOLBAR_PREFS_EXCLUDE_TOOLTIP"), QStringLiteral("Exclude"),
            QStringLiteral("PREFS_EXCLUDE") },
        { Logging, QStringLiteral("TOOLBAR_PREFS_LOGS"), QStringLiteral("TOOLBAR_PREFS_LOGS"),
            QStringLiteral("TOOLBAR_PREFS_LOGS_TOOLTIP"), QStringLiteral("LogPrefs"),
            QStringLiteral("PREFS_LOGGING") },
        { Schedule, QStringLiteral("TOOLBAR_PREFS_SCHEDULE"), QStringLiteral("TOOLBAR_PREFS_SCHEDULE"),
            QStringLiteral("TOOLBAR_PREFS_SCHEDULE_TOOLTIP"), QStringLiteral("Schedule"),
            QStringLiteral("PREFS_SCHEDULE") },
        { Sentry, QStringLiteral("TOOLBAR_PREFS_SENTRY"), QStringLiteral("TOOLBAR_PREFS_SENTRY"),
            QStringLiteral("TOOLBAR_PREFS_SENTRY_TOOLTIP"), QStringLiteral("Sentry"),
            QStringLiteral("PREFS_SENTRY") },
        { Advanced, QStringLiteral("TOOLBAR_PREFS_ADVANCED"), QStringLiteral("TOOLBAR_PREFS_ADVANCED"),
            QStringLiteral("TOOLBAR_PREFS_ADVANCED_TOOLTIP"), QStringLiteral("AdvancedPref"),
            QStringLiteral("PREFS_ADVANCED") },
    };
    return items;
}

// The order here sets both the order of the buttons and their shortcuts, so moving an entry
// renumbers the ones after it.
QStringList PrefsController::toolbarDefaultItemIdentifiers()
{
    return { General, Quarantine, Exclude, Logging, Schedule, Sentry, Advanced, flexibleSpaceIdentifier };
}

QStringList PrefsController::toolbarAllowedItemIdentifiers()
{
    return { General, Quarantine, Exclude, Schedule, Logging, Sentry, Advanced, flexibleSpaceIdentifier,
        spaceIdentifier, separatorIdentifier };
}

// setupToolbar only asks whether an identifier is in this list, to make its action checkable, so
// the order does not matter here.
QStringList PrefsController::toolbarSelectableItemIdentifiers()
{
    return { General, Quarantine, Exclude, Schedule, Sentry, Logging, Advanced };
}

// Makes the models and the binding but no window, so the lists can be reached before awakeFromNib
// has run. The delegate may be null and is tested before each use; utils is used without a test
// and must be valid.
PrefsController::PrefsController(
    QVUtils* utils, PrefsControllerDelegate* delegate, const QString& webSite, QObject* parent)
    : QObject(parent)
    , m_utils(utils)
    , m_delegate(delegate)
    , m_webSite(webSite)
    , m_binding(new PreferenceBinding(utils, this))
{
    // Made without a parent because it sits in the window only while a pane change is under way.
    m_blankView = new QWidget;
    m_lists.scheduledScans = new QVXArrayController(utils, 1, this);
    m_lists.sentryFolders = new QVXArrayController(utils, 2, this);
    m_lists.exclusions = new QVXArrayController(utils, QVXArrayController::ExclusionColumnCount, this);
    if (m_delegate)
        m_delegate->setPrefsController(this);
}

// The blank view belongs to the window while it is in the pane layout and to nobody otherwise.
// Deleting the window first may take it along; the QPointer is then null, and the second delete
// does nothing.
PrefsController::~PrefsController()
{
    delete m_window.data();
    delete m_blankView;
}

QString PrefsController::regularExpressionHelpAddress() const
{
    return m_webSite + QStringLiteral("/regular-expressions");
}

// The order matters: the panes need the lists and the binding from the constructor, loadValues
// fills the widgets that the panes supply, and the first showView comes last so that the window is
// sized with its values in place. A second call returns at once while the window exists.
void PrefsController::awakeFromNib()
{
    if (m_window)
        return;
    m_window = new QMainWindow;
    m_window->setObjectName(QStringLiteral("prefsWindow"));
    // No customisation of the toolbar, and no menu to hide it.
    m_window->setContextMenuPolicy(Qt::NoContextMenu);

    auto* central = new QWidget(m_window);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_paneHolder = new QWidget(central);
    m_paneLayout = new QVBoxLayout(m_paneHolder);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_paneHolder, 1);
    auto* line = new QFrame(central);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, central);
    m_buttons->setContentsMargins(12, 8, 12, 12);
    m_buttons->button(QDialogButtonBox::Save)->setDefault(true);
    m_buttons->button(QDialogButtonBox::Save)
        ->setText(Localization::text(QStringLiteral("PREFS_SAVE_BUTTON")));
    m_buttons->button(QDialogButtonBox::Cancel)
        ->setText(Localization::text(QStringLiteral("PREFS_CANCEL_BUTTON")));
    // The password is not left to the delegate's save, so it is written before savePrefs is
    // called. Cancel writes nothing; text typed in that field is dropped at the next loadValues.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        saveProxyPassword();
        if (m_delegate)
            m_delegate->savePrefs();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, [this] {
        if (m_delegate)
            m_delegate->revertPrefs();
    });
    layout->addWidget(m_buttons);
    // Escape cancels, as in every dialog.
    auto* cancel = new QAction(m_window);
    cancel->setShortcut(QKeySequence::Cancel);
    // Clicks the real button rather than calling the delegate, so that the key and the mouse take
    // the same path through rejected.
    connect(cancel, &QAction::triggered, m_buttons->button(QDialogButtonBox::Cancel), &QPushButton::click);
    m_window->addAction(cancel);
    m_window->setCentralWidget(central);

    m_widgets = PrefsPanes::build(m_binding, m_lists, m_window);
    // Panes start hidden because showView puts them into the layout one at a time and shows each
    // as it goes in.
    for (QWidget* view : { m_widgets.generalView, m_widgets.quarantineView, m_widgets.excludeView,
             m_widgets.loggingView, m_widgets.scheduleView, m_widgets.sentryView, m_widgets.advancedView })
        view->hide();

    connect(
        m_widgets.chooseQuarantineButton, &QPushButton::clicked, this, &PrefsController::setQuarantineFolder);
    connect(
        m_widgets.openQuarantineButton, &QPushButton::clicked, this, &PrefsController::openQuarantineFolder);
    connect(m_widgets.openScanLogButton, &QPushButton::clicked, this, &PrefsController::openScanLog);
    connect(m_widgets.openUpdateLogButton, &QPushButton::clicked, this, &PrefsController::openUpdateLog);

    // The whole text is the link to the regular-expression tutorial.
    QLabel* link = m_widgets.RegExInfoWebsiteTextField;
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Both parts are escaped because they land inside rich text. The two-argument arg() fills both
    // places in one pass, so a "%2" within the address would not be taken for a place marker.
    link->setText(QStringLiteral(
        "<a href=\"%1\"><span style=\"color:#0000ee; text-decoration:underline;\">%2</span></a>")
                      .arg(regularExpressionHelpAddress().toHtmlEscaped(),
                          Localization::text(QStringLiteral("PREFS_REGEX_HELP")).toHtmlEscaped()));
    connect(link, &QLabel::linkActivated, this,
        [](const QString& address) { Workspace::openUrl(QUrl(address)); });

    // The next-run labels are computed, not bound to a preference, so they must be refreshed by
    // hand. The folder list counts too, since an empty one changes the scan label's text.
    connect(m_binding, &PreferenceBinding::edited, this, &PrefsController::updateNextRunLabels);
    for (QAbstractItemModel* model : { static_cast<QAbstractItemModel*>(m_lists.scheduledScans) }) {
        connect(model, &QAbstractItemModel::rowsInserted, this, &PrefsController::updateNextRunLabels);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &PrefsController::updateNextRunLabels);
        connect(model, &QAbstractItemModel::modelReset, this, &PrefsController::updateNextRunLabels);
    }

    setupToolbar();
    loadValues();
    m_selectedIdentifier = General;
    // setChecked does not emit triggered, so changeView is not run here and the pane has to be
    // shown by the next call.
    actionForIdentifier(General)->setChecked(true);
    showView(m_widgets.generalView, QStringLiteral("PREFS_GENERAL"));
}

// Builds one checkable action for each pane in a single exclusive group, so checking one unchecks
// the last. Each action is also kept in m_actions, where changeView finds it when the pane is
// changed from code.
void PrefsController::setupToolbar()
{
    m_toolbar = new QToolBar(m_window);
    m_toolbar->setObjectName(toolbarIdentifier);
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbar->toggleViewAction()->setVisible(false);
    auto* group = new QActionGroup(m_toolbar);
    group->setExclusive(true);
    int number = 1;
    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        if (identifier == flexibleSpaceIdentifier) {
            auto* spacer = new QWidget(m_toolbar);
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(spacer);
            continue;
        }
        const auto found = std::find_if(toolbarItems().begin(), toolbarItems().end(),
            [&identifier](const ToolbarItem& item) { return item.identifier == identifier; });
        if (found == toolbarItems().end())
            continue;
        auto* action = new QAction(QIcon(QStringLiteral(":/images/%1.svg").arg(found->image)),
            Localization::text(found->labelKey), m_toolbar);
        action->setObjectName(identifier);
        action->setToolTip(Localization::text(found->toolTipKey));
        action->setIconText(Localization::text(found->labelKey));
        action->setCheckable(toolbarSelectableItemIdentifiers().contains(identifier));
        // The number goes up only for entries that become actions: the first pane gets Ctrl+1 and
        // Advanced, the seventh, gets Ctrl+7.
        action->setShortcut(QKeySequence(QStringLiteral("Ctrl+%1").arg(number++)));
        action->setShortcutContext(Qt::WindowShortcut);
        group->addAction(action);
        // The identifier is captured by value, as the loop variable is gone by the time of a
        // click. Since triggered comes from the user and not from setChecked, changeView can check
        // the action without calling itself again.
        connect(action, &QAction::triggered, this, [this, identifier] { changeView(identifier); });
        m_toolbar->addAction(action);
        m_actions.insert(identifier, action);
    }
    m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
}

QAction* PrefsController::actionForIdentifier(const QString& identifier) const
{
    return m_actions.value(identifier);
}

// Anything unknown gets the general pane, which matches changeView's fallback to the first toolbar
// item.
QWidget* PrefsController::viewForIdentifier(const QString& identifier) const
{
    if (identifier == Quarantine)
        return m_widgets.quarantineView;
    if (identifier == Exclude)
        return m_widgets.excludeView;
    if (identifier == Logging)
        return m_widgets.loggingView;
    if (identifier == Schedule)
        return m_widgets.scheduleView;
    if (identifier == Sentry)
        return m_widgets.sentryView;
    if (identifier == Advanced)
        return m_widgets.advancedView;
    return m_widgets.generalView;
}

void PrefsController::loadValues()
{
    m_binding->load();
    // The lists are reloaded before updateNextRunLabels runs, because the scan label depends on
    // the number of rows.
    m_lists.scheduledScans->reload();
    m_lists.sentryFolders->reload();
    m_lists.exclusions->reload();
    // Shown afresh at every opening, so that a folder chosen and then
    // cancelled does not stay in the field.
    m_quarantinePathComputed = false;
    if (m_widgets.quarantineDirTextField)
        m_widgets.quarantineDirTextField->setText(quarantinePathForGUI());
    updateNextRunLabels();
    updateDaemonOptionsNote();
    if (m_widgets.proxyPasswordField) {
        m_widgets.proxyPasswordField->clear();
        // saveProxyPassword takes the modified flag as its sign that the user typed something.
        // Clearing alone could leave it set, and Save would then write an empty password.
        m_widgets.proxyPasswordField->setModified(false);
        m_widgets.proxyPasswordField->setPlaceholderText(
            Localization::text(QStringLiteral("PREFS_PROXY_PASSWORD_PLACEHOLDER")));
    }
}

// Writes only when the field was edited, so saving with the field untouched leaves the stored
// password as it is. After a failed write the user is warned, the field is emptied all the same,
// and the rest of the save goes on.
void PrefsController::saveProxyPassword()
{
    QLineEdit* field = m_widgets.proxyPasswordField;
    if (!field || !field->isModified())
        return;
    QString error;
    if (!SecretStore::write(QVUtils::ProxyPasswordKey, field->text(), &error))
        QMessageBox::warning(m_window, Localization::text(QStringLiteral("PREFS_PROXY_PASSWORD_NOT_SAVED")),
            Localization::text(QStringLiteral("PREFS_PROXY_PASSWORD_NOT_SAVED_INFO")).arg(error));
    field->clear();
    field->setModified(false);
}

// The note names the configuration path, or a substitute text when there is none, and its wording
// depends on whether daemonIsOurs accepts that path together with the engine path.
void PrefsController::updateDaemonOptionsNote()
{
    if (!m_widgets.daemonOptionsNote)
        return;
    const QString configuration = m_utils->clamdConfigurationPath();
    const bool ours = QVScanOptions::daemonIsOurs(m_utils->enginePath(), configuration);
    m_widgets.daemonOptionsNote->setText(
        Localization::text(ours ? QStringLiteral("PREFS_SCAN_OPTIONS_DAEMON_FOLLOWS")
                                : QStringLiteral("PREFS_SCAN_OPTIONS_DAEMON_DOES_NOT_FOLLOW"))
            .arg(configuration.isEmpty() ? Localization::text(QStringLiteral("PREFS_SCAN_OPTIONS_NO_DAEMON"))
                                         : configuration));
}

// Works before the window exists, by building it first. An identifier not in toolbarItems selects
// the first item, General, and that item's own identifier is what gets stored and checked.
void PrefsController::changeView(const QString& identifier)
{
    if (!m_window)
        awakeFromNib();
    auto found = std::find_if(toolbarItems().begin(), toolbarItems().end(),
        [&identifier](const ToolbarItem& item) { return item.identifier == identifier; });
    if (found == toolbarItems().end())
        found = toolbarItems().begin();
    // The log buttons are brought up to date each time this pane is chosen, not while it stays
    // open.
    if (found->identifier == Logging && m_delegate) {
        m_widgets.openScanLogButton->setEnabled(m_delegate->canOpenScanLog());
        m_widgets.openUpdateLogButton->setEnabled(m_delegate->canOpenUpdateLog());
    }
    m_selectedIdentifier = found->identifier;
    if (QAction* action = actionForIdentifier(found->identifier))
        action->setChecked(true);
    showView(viewForIdentifier(found->identifier), found->titleKey);
}

// Swaps panes in three steps: the old one is taken out, the blank view holds its place during the
// resize, and the new one goes in at the end. Asking for the current pane again does nothing
// beyond setting the title.
void PrefsController::showView(QWidget* view, const QString& titleKey)
{
    // The window says what it is whatever the pane; the pane shows as the
    // checked toolbar item.
    Q_UNUSED(titleKey);
    m_window->setWindowTitle(Localization::text(QStringLiteral("PREFS_WINDOW_TITLE")));
    if (view == m_currentView)
        return;

    const QSize wanted = view->sizeHint().expandedTo(view->minimumSizeHint());
    // The first pane has nothing to replace, so the window simply fits itself to it, without the
    // blank view or an animation.
    if (!m_currentView) {
        m_paneLayout->addWidget(view);
        view->show();
        m_currentView = view;
        m_window->adjustSize();
        return;
    }
    // The window keeps its top edge: only its height (and width) change.
    const QSize holder = m_paneHolder->size();
    // Window size minus holder size is the fixed surround of toolbar, line and buttons. With a
    // 600x500 window, a 600x400 holder and a pane wanting 620x300, the target is 620x400.
    QSize target(m_window->width() - holder.width() + wanted.width(),
        m_window->height() - holder.height() + wanted.height());
    // A narrow pane must not make the window too narrow for the row of toolbar buttons.
    target.setWidth(std::max(target.width(), m_toolbar->sizeHint().width()));

    m_paneLayout->removeWidget(m_currentView);
    m_currentView->hide();
    m_paneLayout->addWidget(m_blankView);
    m_blankView->show();
    // Set before the resize ends, so currentView already names the new pane while the blank one is
    // showing, and putPane can tell whether it is still wanted.
    m_currentView = view;

    const auto putPane = [this, view] {
        // Another pane may have been chosen while the animation ran. Putting this one in as well
        // would leave two panes in the layout.
        if (m_currentView != view)
            return;
        m_paneLayout->removeWidget(m_blankView);
        m_blankView->hide();
        // Takes the blank view out of the window again; from here on the destructor has to delete
        // it.
        m_blankView->setParent(nullptr);
        m_paneLayout->addWidget(view);
        view->show();
    };
    // With no animation to wait for, finished would not arrive, so the pane is put in directly.
    if (m_animationDuration <= 0 || !m_window->isVisible()) {
        m_window->resize(target);
        putPane();
        return;
    }
    auto* animation = new QPropertyAnimation(m_window, "size", m_window);
    animation->setDuration(m_animationDuration);
    animation->setEndValue(target);
    connect(animation, &QPropertyAnimation::finished, this, putPane);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void PrefsController::openSentryPrefs()
{
    changeView(Sentry);
}

// Reads the preference once and then keeps the answer until loadValues resets the flag. A separate
// flag is used so that an empty path also counts as computed.
QString PrefsController::quarantinePathForGUI()
{
    if (!m_quarantinePathComputed) {
        m_quarantinePathForGUI
            = QVPrefs::quarantineFolderPath(m_utils->readPreferenceForKey(QVPrefs::QuarantineFolder));
        m_quarantinePathComputed = true;
    }
    return m_quarantinePathForGUI;
}

// Changes only what is shown and remembered. The preference is written by
// quarantineFolderChooserDidEnd.
void PrefsController::setQuarantinePathForGUI(const QString& path)
{
    m_quarantinePathForGUI = path;
    m_quarantinePathComputed = true;
    if (m_widgets.quarantineDirTextField)
        m_widgets.quarantineDirTextField->setText(path);
}

// Opens the chooser without blocking; the result arrives through finished, for a choice and a
// cancel alike. One chooser exists at a time, and asking again raises it.
void PrefsController::setQuarantineFolder()
{
    if (m_chooseDirSheet) {
        m_chooseDirSheet->raise();
        return;
    }
    auto* panel = new QFileDialog(m_window);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setOption(QFileDialog::ShowDirsOnly);
    panel->setFileMode(QFileDialog::Directory);
    panel->setAcceptMode(QFileDialog::AcceptOpen);
    panel->setDirectory(Paths::home());
    panel->setWindowModality(Qt::WindowModal);
    m_chooseDirSheet = panel;
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        // Cleared first, so that the next request makes a new chooser instead of raising one about
        // to be deleted. The folder is copied out before the panel is released.
        m_chooseDirSheet = nullptr;
        const QString folder = panel->selectedFiles().value(0);
        panel->deleteLater();
        quarantineFolderChooserDidEnd(result, folder);
    });
    panel->open();
}

void PrefsController::quarantineFolderChooserDidEnd(int result, const QString& folder)
{
    if (result != QDialog::Accepted || folder.isEmpty())
        return;
    setQuarantinePathForGUI(folder);
    // The preference gets the abbreviated path while the field shows the full one, which is why
    // openQuarantineFolder expands the path it reads.
    m_utils->setPreference(QVariantMap { { QVPrefs::QuarantinePath, Paths::abbreviateWithTilde(folder) } },
        QVPrefs::QuarantineFolder);
    // Where files go, not whether every scan moves them: automatic
    // quarantine is a switch of its own.
    m_binding->load();
}

// Goes by the preference, not by the text in the field, and does nothing when no path results.
void PrefsController::openQuarantineFolder()
{
    const QString path = Paths::expandTilde(
        QVPrefs::quarantineFolderPath(m_utils->readPreferenceForKey(QVPrefs::QuarantineFolder)));
    if (!path.isEmpty())
        Workspace::openFile(path);
}

void PrefsController::openScanLog()
{
    if (m_delegate)
        m_delegate->openScanLog();
}

void PrefsController::openUpdateLog()
{
    if (m_delegate)
        m_delegate->openUpdateLog();
}

void PrefsController::updateNextRunLabels()
{
    if (!m_widgets.nextScanLabel)
        return;
    // Taken once, so that both labels are worked out from the same moment.
    const QDateTime now = Clock::now();
    const auto next = [this, &now](const QString& daysKey, const QString& timeKey) {
        const QVariant days = m_utils->readPreferenceForKey(daysKey);
        // Only the hour and minute of the stored date-time are used, after conversion to local
        // time; its date plays no part. A missing or unreadable value gives an invalid time, and
        // so no next run.
        const QTime time = m_utils->readPreferenceForKey(timeKey).toDateTime().toLocalTime().time();
        if (!days.isValid() || !time.isValid())
            return QDateTime();
        return PrefsPanes::nextRun(dayCodeOf(days), time.hour(), time.minute(), now);
    };
    const QDateTime scan = next(QVPrefs::ScheduledScanDays, QVPrefs::ScheduleScanTime);
    // The missing-folders text appears only when a run is due. Without a valid schedule the label
    // says there is no next scan, whether or not folders are listed.
    if (scan.isValid() && m_lists.scheduledScans->numberOfRowsInTableView() == 0)
        m_widgets.nextScanLabel->setText(Localization::text(QStringLiteral("NEXT_SCAN_NO_FOLDERS")));
    else
        m_widgets.nextScanLabel->setText(
            PrefsPanes::nextRunText(QStringLiteral("NEXT_SCAN"), QStringLiteral("NEXT_SCAN_NONE"), scan));
    m_widgets.nextUpdateLabel->setText(PrefsPanes::nextRunText(QStringLiteral("NEXT_UPDATE"),
        QStringLiteral("NEXT_UPDATE_NONE"), next(QVPrefs::ScheduledUpdateDays, QVPrefs::ScheduleUpdateTime)));
}
