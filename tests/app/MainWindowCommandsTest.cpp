// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "Localization.h"
#include "LookUpOnline.h"
#include "MainToolbar.h"
#include "MainWindow.h"
#include "MainWindowCommands.h"
#include "PrefsController.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXSourceViewArrayController.h"
#include "QVXTableView.h"
#include "ToolbarItems.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTableView>
#include <QUrl>

using namespace TestEnvironment;

namespace {

// What a dock hears of our launcher entry.
class DockListener : public QObject {
    Q_OBJECT

public:
    QList<QVariantMap> updates;
    // An update counts only if it carries count-visible with a false value. The key is tested
    // first because a missing one would also read as false, and an update about something else
    // would then pass for a removed badge.
    bool heardBadgeRemoved() const
    {
        for (const QVariantMap& update : updates)
            if (update.contains(QStringLiteral("count-visible")) && !update.value(QStringLiteral("count-visible")).toBool())
                return true;
        return false;
    }

public slots:
    // The name and parameter types have to match the SLOT(Update(QString, QVariantMap)) string
    // used to connect it, which is resolved at run time and not by the compiler.
    void Update(const QString&, const QVariantMap& properties) { updates.append(properties); }
};

// Stands in for the desktop's file manager on a connection of its own.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Holds one entry per ShowItems call, so its size counts the calls and each entry keeps that
    // call's URIs.
    QList<QStringList> shown;

public slots:
    // The slot's name is the D-Bus method name, because the object is exported with
    // ExportAllSlots.
    void ShowItems(const QStringList& uris, const QString&) { shown.append(uris); }
};

enum class State { StartUp, Idle, Scanning, Paused, Updating };

// Stand-ins for a scan and an update that last until they are stopped (the
// real tools end within a moment here): clamscan answers its version and
// then waits, leaving its process id; freshclam only waits.
void makeToolsWait(AppFixture& app)
{
    // The shell writes its own process id and then uses exec, so the sleeping command keeps that
    // id and processState() can look it up. A version query is answered and ends at once, without
    // touching scan.pid.
    app.engine->replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\n"
        "# Stand-in for a long clamscan run.\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "case \"$1\" in -V|--version) echo '"
            + engineWithDefinitionsLine
            + "'; exit 0 ;; esac\n"
              "echo $$ > \"$PREFIX/scan.pid\"\n"
              "exec sleep 600\n");
    for (const QString& tool : { QStringLiteral("bin/freshclam"), QStringLiteral("bin/RunFreshclam") })
        app.engine->replaceTool(tool, "#!/bin/sh\n# Stand-in for a long definitions download.\nexec sleep 600\n");
}

// Returns the first visible menu among the top-level widgets, or null. With two menus open the
// result could be the older one, so the tests hide each menu before asking for the next.
QMenu* visibleMenu()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(widget); menu && menu->isVisible())
            return menu;
    return nullptr;
}

// Searches the menu's own actions by object name, without going into submenus, and returns null if
// none matches.
QAction* actionNamed(QMenu* menu, const QString& name)
{
    for (QAction* action : menu->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

// Asks for the table's context menu at its first row, as a right click does.
QMenu* contextMenuAtFirstRow(QTableView* table, int column)
{
    const QPoint at = table->visualRect(table->model()->index(0, column)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    // sendEvent() returns once the event is handled, so the menu must already be showing, without
    // a blocking loop of its own, for visibleMenu() to find it.
    QApplication::sendEvent(table->viewport(), &event);
    return visibleMenu();
}

QVXFloatingPathWindow* shownCallout()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* callout = qobject_cast<QVXFloatingPathWindow*>(widget); callout && callout->isVisible())
            return callout;
    return nullptr;
}

// Reads the one-letter state from /proc/<pid>/stat. The command name stands in parentheses and may
// itself contain spaces or parentheses, so the search starts from the last ')'. In "4242 (sleep) T
// 1" that is index 11, and index 13 holds 'T', a stopped process; 'S' is a sleeping one. Text
// without a ')' gives '?', which lets a QTRY_COMPARE keep polling.
char processState(const QString& pidFile)
{
    const QByteArray pid = readFile(pidFile).trimmed();
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
    const qsizetype end = stat.lastIndexOf(')');
    return end > 0 && end + 2 < stat.size() ? stat.at(end + 2) : '?';
}

} // namespace

// Lets State travel in a QVariant, which QTest's data columns and QFETCH rely on. The macro has to
// stand at global scope, hence its place after the unnamed namespace.
Q_DECLARE_METATYPE(State)

// The main window's toolbar, menus and context menus, pressed as a person
// presses them.
class MainWindowCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void toolbarFollowsItsRulesAndEachEnabledItemActs_data();
    void toolbarFollowsItsRulesAndEachEnabledItemActs();
    void pauseSaysPauseAgainAfterAPausedScanWasStopped();
    void contextMenusShowPathsRevealAndScan();

private:
    DockListener m_dock;
    QString m_opened;
    // A member, so that the directory lasts for all the tests: PATH names it from initTestCase()
    // on, and it is deleted with this object.
    QTemporaryDir m_bin;
};

void MainWindowCommandsTest::initTestCase()
{
    // A skip in initTestCase() skips every test of the class.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs the test's session bus");
    // A named connection of its own makes the listener a separate peer on the bus, as a dock would
    // be.
    QDBusConnection dock = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock"));
    // The empty service and path match any sender, so the application's bus name need not be
    // known.
    QVERIFY(dock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"), &m_dock, SLOT(Update(QString, QVariantMap))));
    // The desktop's opener and its table of default applications: stand-ins
    // that say every file has one and write down what was opened.
    m_opened = m_bin.filePath(QStringLiteral("opened"));
    writeFile(m_bin.filePath(QStringLiteral("xdg-open")),
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + QFile::encodeName(m_opened) + "'\n");
    // The second argument tells the two questions apart: "query filetype" gets a MIME type, and
    // anything else gets the name of a desktop entry.
    writeFile(m_bin.filePath(QStringLiteral("xdg-mime")),
        "#!/bin/sh\n[ \"$2\" = filetype ] && echo text/plain || echo org.example.Editor.desktop\n");
    // The scripts need the execute bit to be run by name. Write permission goes away here, so this
    // follows the writing.
    for (const char* tool : { "xdg-open", "xdg-mime" })
        QFile::setPermissions(m_bin.filePath(QLatin1String(tool)), QFile::ReadOwner | QFile::ExeOwner);
    qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + qgetenv("PATH"));
}

void MainWindowCommandsTest::toolbarFollowsItsRulesAndEachEnabledItemActs_data()
{
    using namespace ToolbarItems;
    QTest::addColumn<State>("state");
    QTest::addColumn<QStringList>("enabled");
    // Both logs exist, the list is empty, nothing is selected.
    const QStringList always { openScanlog, openUpdatelog, preferences, clearConsole, clearList };
    // Start-up expects the same items as idle: a pending licence sheet does not turn off scanning
    // or updating in the toolbar.
    QTest::newRow("start-up") << State::StartUp << always + QStringList { startScan, updateDefs };
    QTest::newRow("idle") << State::Idle << always + QStringList { startScan, updateDefs };
    // The qualified name keeps this apart from the POSIX function pause().
    QTest::newRow("scanning") << State::Scanning << always + QStringList { stop, ToolbarItems::pause };
    QTest::newRow("paused") << State::Paused << always + QStringList { stop, ToolbarItems::pause };
    // An update can be stopped but not paused, so this row lacks the pause item that the scanning
    // rows have.
    QTest::newRow("updating") << State::Updating << always + QStringList { stop };
}

// During start-up the toolbar showed its items enabled but sent them through
// the menu's commands, which start-up disables, so they did nothing; Clear
// List did nothing with an empty list either, leaving the badge.
void MainWindowCommandsTest::toolbarFollowsItsRulesAndEachEnabledItemActs()
{
    QFETCH(State, state);
    QFETCH(QStringList, enabled);
    AppFixture::Options options;
    // Leaving the notice unaccepted is what holds the application in start-up; the StartUp case
    // below finds the licence sheet still pending.
    options.noticeAccepted = state != State::StartUp;
    AppFixture app(options);
    makeToolsWait(app);
    const QString scanned = app.home() + QStringLiteral("/Downloads");
    writeFile(scanned + QStringLiteral("/notes.txt"), "clean\n");
    // The StartUp row uses launch(), after which startingUp() must still be true; the other rows
    // wait first.
    AppController& controller = state == State::StartUp ? app.launch() : app.launchAndWait();
    const QString scanLog = controller.utils()->pathToScanLog();
    const QString updateLog = controller.utils()->updateLogPath();
    writeFile(scanLog, "scan log\n");
    writeFile(updateLog, "update log\n");
    controller.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    MainToolbar* toolbar = controller.toolbar();
    // All allowed items are put on the toolbar, so that the loop below can check each one.
    toolbar->setItemIdentifiers(ToolbarItems::allowedItemIdentifiers());
    const auto item = [toolbar](const QString& identifier) { return toolbar->itemForIdentifier(identifier); };

    switch (state) {
    case State::StartUp:
        QCOMPARE(app.sheets.pendingTag(), QStringLiteral("Licence"));
        QVERIFY(controller.startingUp());
        break;
    case State::Idle:
        break;
    case State::Scanning:
    case State::Paused:
        controller.openFiles({ scanned });
        QTRY_VERIFY_WITH_TIMEOUT(controller.scanning(), 20000);
        if (state == State::Paused) {
            item(ToolbarItems::pause)->trigger();
            // The stop takes effect in another process, so its state is polled until it reads 'T'.
            QTRY_COMPARE(processState(app.engine->path() + QStringLiteral("/scan.pid")), 'T');
        }
        break;
    case State::Updating:
        controller.updateDefs();
        QTRY_VERIFY_WITH_TIMEOUT(controller.updating(), 20000);
        break;
    }
    controller.revalidateCommands();
    for (const QString& identifier : ToolbarItems::allowedItemIdentifiers()) {
        // Identifiers without an action or without an entry in ToolbarItems are passed over. The
        // comparison works both ways: an item that is enabled but not listed fails as much as a
        // listed one that is off.
        if (QAction* action = item(identifier); action && ToolbarItems::itemForIdentifier(identifier))
            QVERIFY2(action->isEnabled() == enabled.contains(identifier), qPrintable(identifier));
    }

    // Each item that is always enabled does what it says.
    controller.appendToConsole(QStringLiteral("a line\n"));
    item(ToolbarItems::clearConsole)->trigger();
    QCOMPARE(controller.consoleText(), QString());
    // Earlier updates are dropped so that the removed badge can only come from this trigger. The
    // list is empty here, and the update must be sent all the same.
    m_dock.updates.clear();
    item(ToolbarItems::clearList)->trigger();
    QTRY_VERIFY(m_dock.heardBadgeRemoved());
    // Starting from no file makes the comparison exact: the scan log's path, then the update
    // log's, and nothing else. It is polled because a separate process writes it.
    QFile::remove(m_opened);
    item(ToolbarItems::openScanlog)->trigger();
    item(ToolbarItems::openUpdatelog)->trigger();
    QTRY_COMPARE(readFile(m_opened), QFile::encodeName(scanLog) + '\n' + QFile::encodeName(updateLog) + '\n');
    item(ToolbarItems::preferences)->trigger();
    QTRY_VERIFY(controller.prefsController() && controller.prefsController()->prefsWindow()->isVisible());
    controller.prefsController()->prefsWindow()->hide();

    // Only the StartUp and Idle rows enter here. Afterwards something is running in each of the
    // five rows, which gives Stop something to end.
    if (enabled.contains(ToolbarItems::updateDefs)) {
        item(ToolbarItems::updateDefs)->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(controller.updating(), qPrintable(controller.consoleText() + controller.statusText()), 20000);
    }
    // Stop ends whatever runs.
    controller.revalidateCommands();
    QVERIFY(item(ToolbarItems::stop)->isEnabled() == (controller.scanning() || controller.updating()));
    if (item(ToolbarItems::stop)->isEnabled()) {
        item(ToolbarItems::stop)->trigger();
        // In the Paused row the tool is in state 'T', where an ordinary termination signal stays
        // pending until the process continues. Stop has to end it from there too.
        QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning() && !controller.updating(), 20000);
    }
}

// The toolbar's Pause said "Continue" in the scans after a paused one was
// stopped, and pressing it then paused the scan.
void MainWindowCommandsTest::pauseSaysPauseAgainAfterAPausedScanWasStopped()
{
    AppFixture app;
    makeToolsWait(app);
    const QString scanned = app.home() + QStringLiteral("/Downloads");
    writeFile(scanned + QStringLiteral("/notes.txt"), "clean\n");
    AppController& controller = app.launchAndWait();
    QAction* pause = controller.toolbar()->itemForIdentifier(ToolbarItems::pause);
    QAction* stop = controller.toolbar()->itemForIdentifier(ToolbarItems::stop);
    QAction* menuPause = controller.command(QStringLiteral("pauseCurrentProcess:"));
    const QString pid = app.engine->path() + QStringLiteral("/scan.pid");
    const QString pauseText = Localization::text(QStringLiteral("TOOLBAR_PAUSE"));
    const QString continueText = Localization::text(QStringLiteral("TOOLBAR_CONTINUE"));

    controller.openFiles({ scanned });
    // Scanning may be reported before the script has written its id, and processState() needs that
    // id, so both are awaited.
    QTRY_VERIFY_WITH_TIMEOUT(controller.scanning() && QFile::exists(pid), 20000);
    QCOMPARE(pause->text(), pauseText);
    pause->trigger();
    QTRY_COMPARE(processState(pid), 'T');
    QCOMPARE(pause->text(), continueText);
    stop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 20000);
    QCOMPARE(pause->text(), pauseText);
    // The menu's command is compared only after a revalidation, while the toolbar's text above has
    // to be right as soon as the scan has ended.
    controller.commands()->revalidateCommands();
    QCOMPARE(menuPause->text(), pauseText);

    // The first run's id file must go, or the next wait would be met by the old file and
    // processState() would look at a process that has ended.
    QFile::remove(pid);
    controller.openFiles({ scanned });
    QTRY_VERIFY_WITH_TIMEOUT(controller.scanning() && QFile::exists(pid), 20000);
    // 'S' shows that the second scan really runs; the label alone could be right while the process
    // was stopped.
    QTRY_COMPARE(processState(pid), 'S');
    QCOMPARE(pause->text(), pauseText);
    pause->trigger();
    QVERIFY(controller.utils()->paused());
    QTRY_COMPARE(processState(pid), 'T');
    QCOMPARE(pause->text(), continueText);
    // The second press on the same action resumes the scan: the state goes from 'T' back to 'S'
    // and the label from Continue to Pause.
    pause->trigger();
    QTRY_COMPARE(processState(pid), 'S');
    QCOMPARE(pause->text(), pauseText);
    stop->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 20000);
}

// Show Path, Show in Folder and Scan are in the lists' context menus, and a
// right click on a row acts on that row.
void MainWindowCommandsTest::contextMenusShowPathsRevealAndScan()
{
    FakeFileManager manager;
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager"));
    QVERIFY(peer.registerObject(
        QStringLiteral("/org/freedesktop/FileManager1"), &manager, QDBusConnection::ExportAllSlots));
    // The name is claimed after the object is registered, so a caller that finds the service also
    // finds the object.
    QVERIFY(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));

    AppFixture app;
    const QString file = writeFile(app.home() + QStringLiteral("/Downloads/eicar.com"), eicar());
    // Two sources are stored before launch: row 0 is the test file and row 1 a folder. The second
    // row allows the selection to be seen moving, and shows later that only the clicked row is
    // scanned.
    app.store(QVPrefs::SourceContents,
        QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Downloads/eicar.com") } },
            QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Documents") } } });
    AppController& controller = app.launchAndWait();
    controller.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));

    QTableView* sources = controller.sourcePanel()->tableView();
    QMenu* menu = contextMenuAtFirstRow(sources, QVXSourceViewArrayController::NameColumn);
    QVERIFY(menu);
    QCOMPARE(controller.sourcePanel()->sourceList()->selectionIndexes(), QList<int> { 0 });
    for (const char* name : { "showSourceItemPath:", "revealSourceInFinder:", "startScanFromCM:", "removeFromSourceList:" }) {
        QAction* action = actionNamed(menu, QLatin1String(name));
        QVERIFY2(action && action->isEnabled(), name);
    }
    actionNamed(menu, QStringLiteral("showSourceItemPath:"))->trigger();
    // Triggering an action from code does not close its menu. It is hidden by hand, or
    // visibleMenu() could return it in place of the next one.
    menu->hide();
    QVXFloatingPathWindow* callout = shownCallout();
    QVERIFY(callout);
    // The source was stored with a leading "~", but the callout shows the full path.
    QCOMPARE(callout->text(), file);
    QVERIFY(callout->attachedPoint().x() > 0);

    // The menu key leaves the selection as it is, wherever the pointer is.
    controller.sourcePanel()->sourceList()->setSelectionIndexes({ 1 });
    const QPoint onFirstRow = sources->visualRect(sources->model()->index(0, 1)).center();
    // The event points at row 0 while row 1 is selected, so a handler that ignored the Keyboard
    // reason would move the selection to row 0.
    QContextMenuEvent key(QContextMenuEvent::Keyboard, onFirstRow, sources->viewport()->mapToGlobal(onFirstRow));
    QApplication::sendEvent(sources->viewport(), &key);
    menu = visibleMenu();
    QVERIFY(menu);
    QCOMPARE(controller.sourcePanel()->sourceList()->selectionIndexes(), QList<int> { 1 });
    menu->hide();

    menu = contextMenuAtFirstRow(sources, QVXSourceViewArrayController::NameColumn);
    QVERIFY(menu);
    QCOMPARE(controller.sourcePanel()->sourceList()->selectionIndexes(), QList<int> { 0 });
    actionNamed(menu, QStringLiteral("revealSourceInFinder:"))->trigger();
    menu->hide();
    QTRY_COMPARE(manager.shown.size(), 1);
    QCOMPARE(manager.shown.first(), QStringList { QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) });

    menu = contextMenuAtFirstRow(sources, QVXSourceViewArrayController::NameColumn);
    QVERIFY(menu);
    actionNamed(menu, QStringLiteral("startScanFromCM:"))->trigger();
    menu->hide();
    // Not scanning is also true before a scan begins, so the wait needs the one infected record as
    // well. The engine's own tools run here, since makeToolsWait() is not called, hence the long
    // limit.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning() && controller.infectedList()->count() == 1, 60000);
    QCOMPARE(controller.pathsToScan(), QStringList { file });

    QVXTableView* infected = controller.window()->infectedListTableView();
    // With the selection emptied first, row 0 can only become selected through the right click.
    controller.infectedList()->clearSelection();
    menu = contextMenuAtFirstRow(infected, QVXInfectedViewArrayController::FileNameColumn);
    QVERIFY(menu);
    QCOMPARE(controller.infectedList()->selectionIndexes(), QList<int> { 0 });
    for (const char* name : { "showInfectedPath:", "revealInFinder:", "deleteFile:", "excludeFilesFromFutureScans:",
             "removeSelectedFromInfectedList:" }) {
        QAction* action = actionNamed(menu, QLatin1String(name));
        QVERIFY2(action && action->isEnabled(), name);
    }
    // Put Back is in the menu but off, as the file still lies at the path where it was found.
    QVERIFY(actionNamed(menu, QStringLiteral("putBack:")) && !actionNamed(menu, QStringLiteral("putBack:"))->isEnabled());
    actionNamed(menu, QStringLiteral("showInfectedPath:"))->trigger();
    menu->hide();
    callout = shownCallout();
    QVERIFY(callout);
    QCOMPARE(callout->text(), file);

    menu = contextMenuAtFirstRow(infected, QVXInfectedViewArrayController::FileNameColumn);
    actionNamed(menu, QStringLiteral("revealInFinder:"))->trigger();
    menu->hide();
    // The count goes on from the source list's call, so this one is the second entry.
    QTRY_COMPARE(manager.shown.size(), 2);
    QCOMPARE(manager.shown.last(), QStringList { QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded) });
    // Look Up Online opens the file's SHA-256 on the look-up page, and only
    // when chosen.
    QList<QUrl> opened;
    // The lambda refers to the local list, so the opener is reset below, before the list goes out
    // of scope.
    LookUpOnline::setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    menu = contextMenuAtFirstRow(infected, QVXInfectedViewArrayController::FileNameColumn);
    QAction* lookUp = actionNamed(menu, QStringLiteral("lookUpOnline:"));
    QVERIFY(lookUp && lookUp->isEnabled());
    QVERIFY(opened.isEmpty());
    lookUp->trigger();
    menu->hide();
    // The expected hash is computed here from the file's bytes, independently of LookUpOnline;
    // toHex() gives lower-case digits.
    const QByteArray sha256 = QCryptographicHash::hash(readFile(file), QCryptographicHash::Sha256).toHex();
    QCOMPARE(opened, QList<QUrl> { QUrl("https://www.virustotal.com/gui/file/" + QString::fromLatin1(sha256)) });
    LookUpOnline::setOpener({});
    // Clearing the list takes the callout down.
    controller.clearInfectedList();
    QVERIFY(!shownCallout());

    // The name and the connection outlive this function unless released, while the manager object
    // they lead to is a local.
    peer.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
}

QTEST_MAIN(MainWindowCommandsTest)
#include "MainWindowCommandsTest.moc"
