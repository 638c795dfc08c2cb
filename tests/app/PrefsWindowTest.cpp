// The preferences window, offscreen: every pane's controls bound through the
// editing layer (Cancel brings the committed values back, Save stores them
// where a second program reads them), pane switching, titles, the quarantine
// folder chooser, the three lists and their drops.
#include "Localization.h"
#include "PrefsController.h"
#include "PrefsControllerDelegate.h"
#include "PrefsFixture.h"
#include "QVXArrayController.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

namespace {

// Stands in for the application behind the window: Save and Cancel go straight to the facade,
// without the consistency rules, jobs and restart request that PrefsSavingTest covers. The flags
// and counters let a test set what the delegate answers and see what it was asked to do.
class Delegate : public PrefsControllerDelegate {
public:
    // The facade is borrowed from the fixture, so a Delegate has to go before the PrefsFixture it
    // was made from; cleanup() keeps that order.
    explicit Delegate(QVUtils* utils)
        : m_utils(utils)
    {
    }
    void setPrefsController(PrefsController* controller) override { registered = controller; }
    bool canOpenScanLog() override { return scanLogThere; }
    bool canOpenUpdateLog() override { return updateLogThere; }
    void openScanLog() override { ++scanLogOpened; }
    void savePrefs() override { m_utils->syncPrefs(); }
    // Counted as well as carried out, so that a test can tell that a key press really went the way
    // of Cancel.
    void revertPrefs() override
    {
        m_utils->revertPrefs();
        ++reverted;
    }

    PrefsController* registered = nullptr;
    // The two logs start with opposite answers: a button that asked for the wrong log would show
    // up in logButtonsFollowTheDelegate.
    bool scanLogThere = false;
    bool updateLogThere = true;
    int scanLogOpened = 0;
    int reverted = 0;

private:
    QVUtils* m_utils;
};

// The caller owns the result. It has no parent, so the tests put it into a unique_ptr.
QMimeData* fileDrag(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// What a second program reads from the shared domain.
QString peerRead(const QString& key)
{
    // A process of its own can see only what has been written to the shared domain, not an edit
    // still pending in this process. If it does not start, the result is an empty string and the
    // caller's comparison fails.
    QProcess peer;
    peer.start(PREFERENCES_PEER, { "get", "Kalendo", QVPrefs::ApplicationIdentifier, key });
    peer.waitForFinished();
    return QString::fromUtf8(peer.readAllStandardOutput());
}

} // namespace

// Qt Test calls init() and cleanup() around every test function and every data row, so each starts
// with a new home, facade, delegate and window, and no test may count on what another one left.
class PrefsWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void toolbarItems();
    void controlsAreBound();
    void scanOptionsAndNetworkAreBound();
    void openingDropsPendingEdits();
    void paneSwitchKeepsTheTopEdge();
    void missingTitleShowsPreferences();
    void logButtonsFollowTheDelegate();
    void quarantineFolderChooser();
    void exclusionAddAndRegularExpressionErrors();
    void drops();
    void scheduledListAndNextRun();
    // Qt Test finds this by its name, the test's name with _data, and runs nextRunTable once for
    // each row it adds.
    void nextRunTable_data();
    void nextRunTable();
    void screenshots();

private:
    // Each of these three uses the ones above it. Members are destroyed from the last to the
    // first, so this order also holds should cleanup() not have run.
    std::unique_ptr<PrefsFixture> f;
    std::unique_ptr<Delegate> delegate;
    std::unique_ptr<PrefsController> prefs;
    // The window names each bound control after the preference key it edits, so a QVPrefs key is
    // usually all that is needed to find one; the table buttons have names of their own.
    template <typename T> T* control(const QString& name) const
    {
        T* found = prefs->prefsWindow()->findChild<T*>(name);
        // QVERIFY2 holds a plain return, which a function with a return value may not contain; the
        // lambda takes it.
        [&] { QVERIFY2(found, qPrintable(name)); }();
        return found;
    }
};

// The fixture comes first because the delegate and the controller are both built on its facade,
// and the controller takes the delegate too.
void PrefsWindowTest::init()
{
    f = std::make_unique<PrefsFixture>();
    delegate = std::make_unique<Delegate>(f->utils.get());
    prefs = std::make_unique<PrefsController>(f->utils.get(), delegate.get(), "https://quorvex.org");
    // Without an animation a pane switch has its final size when changeView returns, which
    // paneSwitchKeepsTheTopEdge measures at once.
    prefs->setResizeAnimationDuration(0);
    prefs->awakeFromNib();
}

// The reverse of init(): the controller was given plain pointers to the delegate and the facade,
// and the delegate keeps one to the facade, so the owners go last.
void PrefsWindowTest::cleanup()
{
    prefs.reset();
    delegate.reset();
    f.reset();
}

void PrefsWindowTest::toolbarItems()
{
    QCOMPARE(delegate->registered, prefs.get());
    QToolBar* toolbar = prefs->toolbar();
    QCOMPARE(toolbar->objectName(), QString("Preferences Toolbar Identifier"));
    QVERIFY(!toolbar->isMovable());
    // This is the action a main window offers in its context menu to hide the toolbar; hidden, it
    // leaves the user no way to lose the pane buttons.
    QVERIFY(!toolbar->toggleViewAction()->isVisible());
    QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QStringList identifiers;
    for (QAction* action : toolbar->actions()) {
        // Only named actions are panes; the others, such as spacers, have no icon or text to
        // check.
        if (!action->objectName().isEmpty()) {
            identifiers << action->objectName();
            QVERIFY(!action->icon().isNull());
            // A label that still starts with the key's prefix is a key for which no text was
            // found.
            QVERIFY(!action->text().startsWith("TOOLBAR_"));
        }
    }
    // Order and number are both checked: an eighth named action, or two that changed places, would
    // make the lists differ.
    QCOMPARE(identifiers, PrefsController::toolbarDefaultItemIdentifiers().mid(0, 7));
    QCOMPARE(prefs->selectedIdentifier(), QString("General Preferences"));
    QCOMPARE(prefs->prefsWindow()->windowTitle(), Localization::text("PREFS_WINDOW_TITLE"));
    // An unknown identifier shows the general pane.
    prefs->changeView("Exclude Preferences");
    // The exclude pane was opened just before for a reason: from the general pane, a call that did
    // nothing at all would pass as well.
    prefs->changeView("No Such Pane");
    QCOMPARE(prefs->currentView(), prefs->widgets().generalView);
    prefs->openSentryPrefs();
    QCOMPARE(prefs->currentView(), prefs->widgets().sentryView);
    // The position counts every action of the toolbar, the unnamed ones too, so an item added
    // before this one moves the index.
    QVERIFY(prefs->toolbar()->actions().at(5)->isChecked());
    // Escape is Cancel.
    prefs->prefsWindow()->show();
    QVERIFY(QTest::qWaitForWindowExposed(prefs->prefsWindow()));
    // The key goes to the window, not to a button. The one revert counted below shows that it took
    // the path of Cancel.
    QTest::keyClick(prefs->prefsWindow(), Qt::Key_Escape);
    QCOMPARE(delegate->reverted, 1);
    // The regular-expression help is a link on our own site.
    QVERIFY(prefs->widgets().RegExInfoWebsiteTextField->text().contains(
        "https://quorvex.org/regular-expressions"));
}

// Each kind of control: edited, it is a pending edit; Cancel brings the
// stored value back; Save stores it, and another program reads it.
void PrefsWindowTest::controlsAreBound()
{
    prefs->prefsWindow()->show();
    auto* alert = control<QCheckBox>(QVPrefs::AlertOnDetect);
    auto* arguments = control<QLineEdit>(QVPrefs::AdditionalCmdLineArgs);
    auto* rotate = control<QSpinBox>(QVPrefs::RotateScanlogWhenSizeReaches);
    auto* days = control<QComboBox>(QVPrefs::ScheduledScanDays);
    auto* time = control<QTimeEdit>(QVPrefs::ScheduleUpdateTime);
    auto* multiscan = control<QCheckBox>(QVPrefs::Multiscan);
    auto* daemon = control<QCheckBox>("ScanWithDaemon");
    auto* remember = control<QCheckBox>(QVPrefs::RememberCleanFiles);
    QVERIFY(alert->isChecked()); // the registered default
    QVERIFY(remember->isChecked()); // so are these
    QVERIFY(daemon->isChecked());
    QCOMPARE(rotate->value(), 5120);
    // Nothing is stored for the days yet; the box shows an unset value as the item with code 0.
    QCOMPARE(days->currentData().toLongLong(), qint64(0));

    // Run twice, once before Cancel and once before Save. The check boxes are toggled, not set, so
    // the second run gives the same values only if Cancel put every box back: alert goes from true
    // to false, back to true, then to false again. Had Cancel left it at false, Save would store
    // true.
    const auto edit = [&] {
        alert->click();
        arguments->setFocus();
        // Selected first, so that the typed text replaces what the field holds on either run.
        arguments->selectAll();
        QTest::keyClicks(arguments, "--max-scansize=9M");
        rotate->setValue(2048);
        days->setCurrentIndex(days->findData(qint64(2)));
        // Setting the index from code does not send activated, which Qt keeps for a choice made by
        // the user, so the test sends it itself.
        emit days->activated(days->currentIndex());
        time->setTime(QTime(7, 5));
        multiscan->click();
        daemon->click();
        remember->click();
    };
    edit();
    // A pending edit is already what the facade answers, while storedValue, which reads through a
    // Preferences object of its own, does not see it yet.
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::AlertOnDetect), QVariant(false));
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs), QVariant("--max-scansize=9M"));
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::ScheduledScanDays).toLongLong(), qint64(2));
    QVERIFY(!f->storedValue(QVPrefs::AdditionalCmdLineArgs).isValid());

    // Cancel.
    prefs->buttons()->button(QDialogButtonBox::Cancel)->click();
    // Cancel drops the pending edits in the facade; loading again is what makes the controls show
    // the values that are left.
    prefs->loadValues();
    QVERIFY(alert->isChecked());
    QVERIFY(arguments->text().isEmpty());
    QCOMPARE(rotate->value(), 5120);
    QCOMPARE(days->currentData().toLongLong(), qint64(0));
    // Back to no value at all, not to a stored 0: only the combo box turns the missing value into
    // its first code.
    QVERIFY(!f->utils->readPreferenceForKey(QVPrefs::ScheduledScanDays).isValid());

    // Save.
    edit();
    // Save ends in Delegate::savePrefs, whose syncPrefs is the commit; from here on storedValue
    // and the second program must both see the edits.
    prefs->buttons()->button(QDialogButtonBox::Save)->click();
    QCOMPARE(f->storedValue(QVPrefs::AlertOnDetect), QVariant(false));
    QCOMPARE(f->storedValue(QVPrefs::RotateScanlogWhenSizeReaches).toLongLong(), qint64(2048));
    QCOMPARE(f->storedValue(QVPrefs::ScheduledScanDays).toLongLong(), qint64(2));
    // The preference is a whole date and time, of which only the local time of day counts; the
    // date is left out of the comparison.
    QCOMPARE(f->storedValue(QVPrefs::ScheduleUpdateTime).toDateTime().toLocalTime().time(), QTime(7, 5));
    // This one is stored as a word, unlike the other check boxes here, which are stored as
    // booleans.
    QCOMPARE(f->storedValue(QVPrefs::Multiscan), QVariant("yes"));
    QCOMPARE(f->storedValue("ScanWithDaemon"), QVariant(false));
    QCOMPARE(f->storedValue(QVPrefs::RememberCleanFiles), QVariant(false));
    QCOMPARE(peerRead(QVPrefs::AdditionalCmdLineArgs), QString("--max-scansize=9M"));
    QCOMPARE(peerRead(QVPrefs::AlertOnDetect), QString("false"));
}

// Covers a plain control and a list together, as both have to give up their edits in the same way.
void PrefsWindowTest::openingDropsPendingEdits()
{
    auto* login = control<QCheckBox>(QVPrefs::LaunchSentryAtLogin);
    login->click();
    // The temporary unique_ptr frees the drag at the end of this statement, after acceptDrop has
    // returned.
    prefs->sentryFoldersList()->acceptDrop(std::unique_ptr<QMimeData>(fileDrag({ "/srv" })).get(), 0);
    // Closed without saving, opened again: the window drops the edits.
    prefs->prefsWindow()->close();
    // The close button is neither Save nor Cancel. What the next opening needs is done here by
    // hand: drop the pending edits first, then load, since loading first would only show the edits
    // again.
    f->utils->revertPrefs();
    prefs->loadValues();
    QVERIFY(!login->isChecked());
    QCOMPARE(prefs->sentryFoldersList()->numberOfRowsInTableView(), 0);
}

void PrefsWindowTest::scanOptionsAndNetworkAreBound()
{
    // Makes the engine the distribution's, which the note about the daemon checked further down
    // depends on. The path has to be set before loadValues, which brings the window up to date.
    f->utils->setEnginePath("/usr");
    prefs->loadValues();
    prefs->prefsWindow()->show();
    auto* pua = control<QCheckBox>(QVPrefs::DetectPUA);
    auto* archives = control<QCheckBox>(QVPrefs::ScanArchives);
    auto* mode = control<QComboBox>(QVPrefs::ProxyMode);
    auto* host = control<QLineEdit>(QVPrefs::ProxyHost);
    QVERIFY(!pua->isChecked());
    QVERIFY(archives->isChecked()); // on by default
    QCOMPARE(mode->currentData().toString(), QStringLiteral("system"));
    // A host of one's own means something only in manual mode, so the field is locked in system
    // mode and opens when the mode changes.
    QVERIFY(!host->isEnabled());
    pua->click();
    mode->setCurrentIndex(mode->findData("manual"));
    emit mode->activated(mode->currentIndex());
    QVERIFY(host->isEnabled());
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::DetectPUA), QVariant(true));
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::ProxyMode), QVariant("manual"));
    // The distribution's daemon is not ours to configure: the note says so.
    const QString note = prefs->widgets().daemonOptionsNote->text();
    // The machine running the test may or may not have a clamd configuration. The expected note
    // therefore names the path the facade finds, or else the text for no daemon, and the test
    // holds on both.
    QCOMPARE(note,
        Localization::text("PREFS_SCAN_OPTIONS_DAEMON_DOES_NOT_FOLLOW")
            .arg(f->utils->clamdConfigurationPath().isEmpty()
                    ? Localization::text("PREFS_SCAN_OPTIONS_NO_DAEMON")
                    : f->utils->clamdConfigurationPath()));
    // The password field is never a preference.
    QVERIFY(!f->utils->readPreferenceForKey("ProxyPassword").isValid());
    f->utils->revertPrefs();
}

void PrefsWindowTest::paneSwitchKeepsTheTopEdge()
{
    QMainWindow* window = prefs->prefsWindow();
    window->move(100, 120);
    window->show();
    // Frame positions mean something only once the window is on the screen, so the wait comes
    // before any measuring.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    prefs->changeView("Quorvex Sentry Preferences");
    const QRect tall = window->frameGeometry();
    prefs->changeView("Advanced Preferences");
    const QRect shorter = window->frameGeometry();
    // The frame is compared, title bar included: the window has to shrink from its lower edge and
    // stay where the user put it.
    QCOMPARE(shorter.top(), tall.top());
    QCOMPARE(window->geometry().top(), window->geometry().top());
    // Proves that the switch did change the height; with two panes of equal height the check of
    // the top edge would say nothing.
    QVERIFY2(shorter.height() < tall.height(),
        qPrintable(QString("%1 %2").arg(shorter.height()).arg(tall.height())));
    QCOMPARE(prefs->currentView(), prefs->widgets().advancedView);
    QVERIFY(prefs->widgets().advancedView->isVisible());
    QVERIFY(!prefs->widgets().sentryView->isVisible());
    // Every pane fits: its contents are not squeezed below their needs.
    for (const QString& id : PrefsController::toolbarSelectableItemIdentifiers()) {
        prefs->changeView(id);
        QWidget* view = prefs->currentView();
        // The minimum size hint is what the layout needs for its contents; a pane lower than that
        // would cut off or overlap its controls.
        QVERIFY2(view->height() >= view->minimumSizeHint().height(), qPrintable(id));
        QVERIFY2(view->width() >= view->minimumSizeHint().width(), qPrintable(id));
    }
}

// The window is the Preferences whatever pane it shows; the pane is the
// checked toolbar item.
void PrefsWindowTest::missingTitleShowsPreferences()
{
    const QString preferences = Localization::text("PREFS_WINDOW_TITLE");
    // Checked first, because a missing text comes back as its own key: the loop below would then
    // find the same wrong title on every pane and pass.
    QVERIFY(!preferences.isEmpty() && preferences != QLatin1String("PREFS_WINDOW_TITLE"));
    for (const QString& pane : PrefsController::toolbarSelectableItemIdentifiers()) {
        prefs->changeView(pane);
        QCOMPARE(prefs->prefsWindow()->windowTitle(), preferences);
    }
}

void PrefsWindowTest::logButtonsFollowTheDelegate()
{
    prefs->changeView("Logging Preferences");
    QVERIFY(!prefs->widgets().openScanLogButton->isEnabled());
    QVERIFY(prefs->widgets().openUpdateLogButton->isEnabled());
    delegate->scanLogThere = true;
    // The same pane again, on purpose: changeView asks the delegate anew even for the pane already
    // shown, so a log that has appeared since then enables its button.
    prefs->changeView("Logging Preferences");
    QVERIFY(prefs->widgets().openScanLogButton->isEnabled());
    prefs->widgets().openScanLogButton->click();
    QCOMPARE(delegate->scanLogOpened, 1);
}

void PrefsWindowTest::quarantineFolderChooser()
{
    prefs->changeView("Quarantine Preferences");
    prefs->widgets().chooseQuarantineButton->click();
    QVERIFY(prefs->chooseDirSheet());
    QCOMPARE(prefs->chooseDirSheet()->fileMode(), QFileDialog::Directory);
    prefs->chooseDirSheet()->reject();
    // The panel does not go at once but through the event loop, hence the wait.
    QTRY_VERIFY(!prefs->chooseDirSheet());
    QVERIFY(!f->utils->readPreferenceForKey(QVPrefs::QuarantineFolder).isValid());

    const QString folder = f->home.path() + "/Infected";
    QDir().mkpath(folder);
    // The handler is called directly with a result, which spares the test from working a file
    // dialog by hand.
    prefs->quarantineFolderChooserDidEnd(QDialog::Accepted, folder);
    // A folder under the home is stored with a tilde, so home/Infected becomes ~/Infected, kept in
    // a map under "path".
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::QuarantineFolder),
        QVariant(QVariantMap { { "path", "~/Infected" } }));
    // Where files go, not whether every scan moves them.
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::QuarantineInfected), QVariant(false));
    QVERIFY(!prefs->widgets().quarantineInfectedBox->isChecked());
    // The field shows the full path although the stored one is shortened.
    QCOMPARE(prefs->widgets().quarantineDirTextField->text(), folder);
    QCOMPARE(prefs->quarantinePathForGUI(), folder);

    // Cancelled, the next opening shows the stored folder (none).
    f->utils->revertPrefs();
    prefs->loadValues();
    QVERIFY(prefs->widgets().quarantineDirTextField->text().isEmpty());
    QVERIFY(!prefs->widgets().quarantineInfectedBox->isChecked());
    // The plain string form is shown as well.
    f->preferences->setValue(QVPrefs::QuarantineFolder, "~/Old");
    prefs->loadValues();
    // In this form the text is shown just as it was stored, tilde included.
    QCOMPARE(prefs->widgets().quarantineDirTextField->text(), QString("~/Old"));
}

void PrefsWindowTest::exclusionAddAndRegularExpressionErrors()
{
    QVXArrayController* list = prefs->exclusionsList();
    prefs->changeView("Exclude Preferences");
    prefs->prefsWindow()->show();
    // A new user's list holds no pattern the user did not make.
    QCOMPARE(list->numberOfRowsInTableView(), 0);
    // An example, taken from the menu beside the buttons, comes enabled.
    QMenu* examples = control<QToolButton>("excludeTableExamples")->menu();
    QCOMPARE(examples->actions().size(), 4);
    examples->actions().first()->trigger();
    QCOMPARE(list->arrangedObjects().first().value("excludePattern"), QVariant("~/.cache"));
    QCOMPARE(list->arrangedObjects().first().value("excludeEnabled"), QVariant(true));
    // Used in two ways below: as the number of rows before Add, and, since rows count from 0, as
    // the index of the row Add appends. With one example in the list, the new row is row 1.
    const int before = list->numberOfRowsInTableView();
    QCOMPARE(before, 1);
    control<QToolButton>("excludeTableAdd")->click();
    // Add makes an empty row to type into here; the scheduled list's Add opens a file panel
    // instead.
    QVERIFY(!list->chooseDirSheet());
    QCOMPARE(list->arrangedObjects().last(),
        (QVariantMap { { "excludePattern", "" }, { "excludeEnabled", true }, { "excludeRegEx", false },
            { "excludeComments", "" } }));

    const QModelIndex pattern = list->index(before, QVXArrayController::PatternColumn);
    // The open parenthesis has no partner. That is fine in a plain pattern and becomes an error
    // only when the row is marked as a regular expression below.
    QVERIFY(list->setData(pattern, "cache(", Qt::EditRole));
    // Not a regular expression: nothing to say.
    QVERIFY(!list->data(pattern, Qt::ToolTipRole).isValid());
    QVERIFY(
        list->setData(list->index(before, QVXArrayController::RegExColumn), Qt::Checked, Qt::CheckStateRole));
    const QString tip = list->data(pattern, Qt::ToolTipRole).toString();
    // The tip carries ICU's own name for the error, so a user can look it up.
    QVERIFY2(tip.contains("U_REGEX_MISMATCHED_PAREN"), qPrintable(tip));
    QVERIFY(list->data(pattern, Qt::DecorationRole).isValid());
    // The pattern is now cache\( with the parenthesis escaped, which is valid; both the tip and
    // the error have to go without the row being added again.
    QVERIFY(list->setData(pattern, "cache\\(", Qt::EditRole));
    QVERIFY(!list->data(pattern, Qt::ToolTipRole).isValid());
    QCOMPARE(
        QVPrefs::exclusionRecords(f->utils->readPreferenceForKey(QVPrefs::ExcludePatterns)).last().pattern,
        QString("cache\\("));

    // Remove the selected row.
    list->tableView()->selectRow(0);
    control<QToolButton>("excludeTableRemove")->click();
    // Two rows less the selected example leave one, the number before Add; the next line checks
    // that it was the right row that went.
    QCOMPARE(list->numberOfRowsInTableView(), before);
    QCOMPARE(list->arrangedObjects().first().value("excludePattern"), QVariant("cache\\("));
}

void PrefsWindowTest::drops()
{
    const QString home = f->home.path();
    for (const char* folder : { "/A", "/B", "/C" })
        QDir().mkpath(home + folder);
    QVXArrayController* sentry = prefs->sentryFoldersList();
    QVXArrayController* exclusions = prefs->exclusionsList();
    QVXArrayController* scheduled = prefs->scheduledScansList();

    struct Case {
        const char* name;
        // A maker, not a finished drag: each of the three lists gets a new one, which its
        // unique_ptr frees after the check.
        std::function<QMimeData*()> make;
        bool accepted;
    };
    // The order matters, as the empty file list is taken by its index, 4, further down; a new case
    // belongs at the end.
    const QList<Case> cases {
        { "the startup disk", [] { return fileDrag({ "/" }); }, false },
        { "the startup disk among others",
            [home] {
                return fileDrag({ home + "/A", "/" });
            },
            false },
        { "a colour",
            [] {
                auto* data = fileDrag({ "/tmp" });
                // The drag also holds a good file name, so it is the colour alone that gets it
                // refused.
                data->setColorData(QColor(Qt::red));
                return data;
            },
            false },
        { "no file names",
            [] {
                auto* data = new QMimeData;
                data->setText("/tmp");
                return data;
            },
            false },
        { "an empty file list",
            [] {
                auto* data = new QMimeData;
                // The file list format is there but names nothing. That is enough to be accepted,
                // and it is the drop that then adds no rows.
                data->setData("text/uri-list", QByteArray());
                return data;
            },
            true },
        { "a folder", [home] { return fileDrag({ home + "/A" }); }, true },
    };
    for (const Case& c : cases) {
        // The rules for what may be dropped are the same on all three lists; the key in the
        // message tells which one broke them.
        for (QVXArrayController* list : { sentry, exclusions, scheduled }) {
            std::unique_ptr<QMimeData> data(c.make());
            QVERIFY2(list->validateDrop(data.get()) == c.accepted,
                qPrintable(QString("%1 on %2").arg(c.name, list->preferenceKey())));
            // Qt passes -1 for row and column when the pointer is over the view but not at a row.
            QVERIFY(list->canDropMimeData(data.get(), Qt::CopyAction, -1, -1, {}) == c.accepted);
        }
    }

    // An empty list adds nothing.
    std::unique_ptr<QMimeData> empty(cases[4].make());
    QVERIFY(sentry->dropMimeData(empty.get(), Qt::CopyAction, 0, 0, {}));
    QCOMPARE(sentry->numberOfRowsInTableView(), 0);

    // Three folders at row 0 of the watched folders: at the top, reversed.
    std::unique_ptr<QMimeData> folders(fileDrag({ home + "/A", home + "/B", home + "/C" }));
    // Each folder is inserted at the given row in turn, which reverses them: A, then B A, then C B
    // A.
    QVERIFY(sentry->dropMimeData(folders.get(), Qt::CopyAction, 0, 0, {}));
    std::unique_ptr<QMimeData> later(fileDrag({ "/srv" }));
    QVERIFY(sentry->dropMimeData(later.get(), Qt::CopyAction, 0, 0, {}));
    // The later drop at row 0 goes above the three. /srv is outside the home and keeps its full
    // path, the others get the tilde.
    QCOMPARE(QVPrefs::pathsOfRecords(f->utils->readPreferenceForKey(QVPrefs::SentryFolderArray), "pathName"),
        QStringList({ "/srv", "~/C", "~/B", "~/A" }));
    for (const QVariantMap& record : sentry->arrangedObjects())
        QCOMPARE(record.value("WatchSubdirs"), QVariant(true));

    // A folder on the exclusion list: an enabled plain pattern, at the end.
    std::unique_ptr<QMimeData> applications(fileDrag({ "/Applications" }));
    QVERIFY(exclusions->dropMimeData(applications.get(), Qt::CopyAction, 0, 0, {}));
    QCOMPARE(exclusions->arrangedObjects().last(),
        (QVariantMap { { "excludePattern", "/Applications" }, { "excludeEnabled", true },
            { "excludeRegEx", false }, { "excludeComments", "" } }));

    // The scheduled list appends with a tilde.
    QVERIFY(scheduled->dropMimeData(folders.get(), Qt::CopyAction, 0, 0, {}));
    // The same three folders were dropped at row 0 here too, yet they keep their order, because
    // this list adds at its end whatever the row.
    QCOMPARE(
        QVPrefs::pathsOfRecords(f->utils->readPreferenceForKey(QVPrefs::ScheduledScans), "schedulePaths"),
        QStringList({ "~/A", "~/B", "~/C" }));
    // Rows are never dragged out.
    QVERIFY(!sentry->mimeData({ sentry->index(0, 0) }));
    QCOMPARE(sentry->supportedDragActions(), Qt::IgnoreAction);
    // Nothing was stored: all of it is pending until Save.
    QVERIFY(!f->storedValue(QVPrefs::SentryFolderArray).isValid());
}

void PrefsWindowTest::scheduledListAndNextRun()
{
    QVXArrayController* list = prefs->scheduledScansList();
    prefs->changeView("Schedule Preferences");
    prefs->prefsWindow()->show();
    control<QToolButton>("scheduleTableAdd")->click();
    QVERIFY(list->chooseDirSheet());
    // A scheduled scan may name single files as well as folders, unlike the quarantine chooser,
    // which takes a directory only.
    QCOMPARE(list->chooseDirSheet()->fileMode(), QFileDialog::ExistingFiles);
    QVERIFY(list->chooseDirSheet()->testOption(QFileDialog::ReadOnly));
    list->chooseDirSheet()->reject();
    QTRY_VERIFY(!list->chooseDirSheet());
    QCOMPARE(list->numberOfRowsInTableView(), 0);
    // Several paths may be chosen at once; each becomes a record of its own, in the order given.
    list->openPanelDidEnd(QDialog::Accepted, { f->home.path() + "/Documents", "/srv/data" });
    QCOMPARE(
        QVPrefs::pathsOfRecords(f->utils->readPreferenceForKey(QVPrefs::ScheduledScans), "schedulePaths"),
        QStringList({ "~/Documents", "/srv/data" }));

    auto* days = control<QComboBox>(QVPrefs::ScheduledScanDays);
    days->setCurrentIndex(days->findData(qint64(3)));
    emit days->activated(days->currentIndex());
    // Only the text before the first placeholder is compared, as the date that follows depends on
    // the day the test runs.
    QVERIFY2(
        prefs->widgets().nextScanLabel->text().startsWith(Localization::text("NEXT_SCAN").section('%', 0, 0)),
        qPrintable(prefs->widgets().nextScanLabel->text()));
    // The time as the locale writes it, to the minute.
    const QString time
        = QLocale().toString(QTime(15, 45), QLocale().timeFormat(QLocale::ShortFormat).remove(":ss"));
    // No scan time has been set in this test, so 15:45 is the default.
    QVERIFY2(prefs->widgets().nextScanLabel->text().endsWith(" " + time),
        qPrintable(prefs->widgets().nextScanLabel->text()));
    QCOMPARE(prefs->widgets().nextUpdateLabel->text(), Localization::text("NEXT_UPDATE_NONE"));

    // Digits typed into the time field are taken as they come: the hour,
    // then the minutes, whatever the locale's separator.
    auto* scanTime = control<QTimeEdit>(QVPrefs::ScheduleScanTime);
    prefs->prefsWindow()->activateWindow();
    scanTime->setFocus();
    // Home puts the cursor into the first section, the hour. After 09 the field moves on to the
    // minutes by itself, so that 0930 gives 9:30.
    QTest::keyClick(scanTime, Qt::Key_Home);
    QTest::keyClicks(scanTime, "0930");
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::ScheduleScanTime).toDateTime().toLocalTime().time(),
        QTime(9, 30));
    // Needed again, since the cursor was left in the minutes and 2105 would otherwise be typed
    // there.
    QTest::keyClick(scanTime, Qt::Key_Home);
    QTest::keyClicks(scanTime, "2105");
    QCOMPARE(scanTime->time(), QTime(21, 5));
    QCOMPARE(f->utils->readPreferenceForKey(QVPrefs::ScheduleScanTime).toDateTime().toLocalTime().time(),
        QTime(21, 5));
    QVERIFY2(prefs->widgets().nextScanLabel->text().endsWith(" " + QLocale().toString(QTime(21, 5),
                 QLocale().timeFormat(QLocale::ShortFormat).remove(":ss"))),
        qPrintable(prefs->widgets().nextScanLabel->text()));

    // Codes that mean "every day" show as that item.
    f->preferences->setValue(QVPrefs::ScheduledUpdateDays, 14);
    // The value was set behind the window's back, through the preferences object, so the window
    // has to be told to read it.
    prefs->loadValues();
    QCOMPARE(control<QComboBox>(QVPrefs::ScheduledUpdateDays)->currentData().toLongLong(), qint64(3));
}

void PrefsWindowTest::nextRunTable_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expected");
    // Friday 18 December 2026.
    const QDateTime friday(QDate(2026, 12, 18), QTime(16, 0));
    // At 16:00 the 15:45 run of that Friday is over, and Saturday and Sunday are not weekdays, so
    // the next run is Monday the 21st.
    QTest::newRow("weekdays, after the time on Friday")
        << qint64(1) << friday << QDateTime(QDate(2026, 12, 21), QTime(15, 45));
    // At 9:00 the run of the same day is still to come, so the date does not move.
    QTest::newRow("weekdays, before the time") << qint64(1) << QDateTime(QDate(2026, 12, 18), QTime(9, 0))
                                               << QDateTime(QDate(2026, 12, 18), QTime(15, 45));
    QTest::newRow("weekend") << qint64(2) << friday << QDateTime(QDate(2026, 12, 19), QTime(15, 45));
    QTest::newRow("every day") << qint64(4) << friday << QDateTime(QDate(2026, 12, 19), QTime(15, 45));
    // The only matching day is today, but its time has passed: a full week is added, from the 18th
    // to the 25th.
    QTest::newRow("Fridays, just past")
        << qint64(9) << friday << QDateTime(QDate(2026, 12, 25), QTime(15, 45));
    // No days chosen gives an invalid date and time, not some far-off date; callers have to check
    // for it.
    QTest::newRow("never") << qint64(0) << friday << QDateTime();
}

void PrefsWindowTest::nextRunTable()
{
    QFETCH(qint64, code);
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expected);
    // The present moment is an argument, so the table gives the same answers on whatever day the
    // test runs.
    QCOMPARE(PrefsPanes::nextRun(code, 15, 45, now), expected);
}

// Pictures of every pane for a person to look at, taken only when asked
// (QUORVEX_PREFS_SCREENSHOTS names a folder); run under xvfb-run.
void PrefsWindowTest::screenshots()
{
    const QString folder = qEnvironmentVariable("QUORVEX_PREFS_SCREENSHOTS");
    if (folder.isEmpty())
        QSKIP("QUORVEX_PREFS_SCREENSHOTS names no folder");
    f->utils->setPreference(
        QVariantList { QVariantMap { { "schedulePaths", "~/Documents" } } }, QVPrefs::ScheduledScans);
    f->utils->setPreference(qint64(1), QVPrefs::ScheduledScanDays);
    f->utils->setPreference(
        QVariantList { QVariantMap { { "pathName", "~/Downloads" }, { "WatchSubdirs", true } },
            QVariantMap { { "pathName", "/srv/shared" }, { "WatchSubdirs", false } } },
        QVPrefs::SentryFolderArray);
    // setPreference replaces the whole list, so the existing patterns are read first and the
    // broken one is added to them.
    QVariantList patterns = f->utils->readPreferenceForKey(QVPrefs::ExcludePatterns).toList();
    // Marked as a regular expression with an open parenthesis, so that the picture shows how the
    // list points out an error.
    patterns << QVariantMap { { "excludePattern", "cache(" }, { "excludeEnabled", true },
        { "excludeRegEx", true }, { "excludeComments", "broken on purpose" } };
    f->utils->setPreference(patterns, QVPrefs::ExcludePatterns);
    f->utils->setPreference(QVariantMap { { "path", "~/Quarantine" } }, QVPrefs::QuarantineFolder);
    // The one test that runs with the animation on; the 400 ms wait after each switch leaves it
    // time to end before the picture is taken.
    prefs->setResizeAnimationDuration(150);
    prefs->loadValues();
    QMainWindow* window = prefs->prefsWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    int number = 1;
    for (const QString& id : PrefsController::toolbarDefaultItemIdentifiers().mid(0, 7)) {
        prefs->changeView(id);
        QTest::qWait(400);
        // The number keeps the files in toolbar order, and the first word of the identifier names
        // the pane: General Preferences becomes 1-General.png.
        const QString name = QString("%1/%2-%3.png").arg(folder).arg(number++).arg(id.section(' ', 0, 0));
        QVERIFY(window->grab().save(name));
    }
    // The Advanced pane's other tabs: the scan options and the network.
    auto* tabs = prefs->widgets().advancedView->findChild<QTabWidget*>("advancedTabs");
    QVERIFY(tabs);
    // Starts at 1 because tab 0 is the one the pane opens with. The numbering goes on after the
    // seven panes, so the first file here is 8-Advanced-1.png.
    for (int tab = 1; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QTest::qWait(300);
        QVERIFY(window->grab().save(QString("%1/%2-Advanced-%3.png").arg(folder).arg(number++).arg(tab)));
    }
}

// The main function with a full QApplication, which widgets need; PrefsSavingTest has no window
// and does with the variant without a GUI.
QTEST_MAIN(PrefsWindowTest)
#include "PrefsWindowTest.moc"
