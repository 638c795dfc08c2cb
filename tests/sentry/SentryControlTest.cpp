/*
 * Drives the agent through its states in one process, against a temporary home, canned alert
 * answers and a notification server made anew for each test. A test puts its preferences and
 * answers in place, starts the agent through launched(), and then calls a start-up outcome such as
 * clamdStarted() or engineNotFound() itself. What came of it is read back from menu validation,
 * the shown image, the infected list, the dispatcher's lists, the captured log and the fixture's
 * count of terminations. Signals of logind travel over a second bus daemon, which main() has to
 * start before QApplication exists. The test of later starts differs: it runs the built agent as
 * separate processes and watches its name on the session bus.
 */
#include "ChildProcess.h"
#include "FeedServer.h"
#include "InfectedItemsWindow.h"
#include "PropertyList.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "SentryFixture.h"
#include "TemporaryFiles.h"

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QScopeGuard>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstdlib>
#include <signal.h>
#include <sys/stat.h>

using namespace TestEnvironment;

namespace {

// Every item of a menu and its submenus, with what it would be now.
QHash<QString, bool> enabledItems(QuorvexSentry_AppDelegate& agent, QMenu* menu)
{
    // Keyed by the string in the item's data, such as "quit:". Items with the same string share
    // one entry, and the one visited last decides its value.
    QHash<QString, bool> items;
    for (QAction* item : menu->actions()) {
        // Separators stand for no action, so they would add a meaningless entry.
        if (item->isSeparator())
            continue;
        // The rule is asked directly instead of reading isEnabled(), so the answer holds for this
        // moment even though the menu was not opened.
        items.insert(item->data().toString(), agent.validateMenuItem(item));
        // An item whose submenu is the very menu being walked would recurse without end, hence the
        // second condition. Entries of a submenu replace entries of the same key found so far.
        if (item->menu() && item->menu() != menu)
            items.insert(enabledItems(agent, item->menu()));
    }
    return items;
}

// A newer release than any build of ours.
const QByteArray newerRelease
    = "<?xml version=\"1.0\"?><rss version=\"2.0\" "
      "xmlns:qv=\"https://quorvex.org/xmlns/update\"><channel>"
      "<item><title>Quorvex 9</title><enclosure url=\"https://example.org/q.tar.gz\" "
      "length=\"1\" qv:version=\"9999\" qv:shortVersionString=\"9.0\"/></item>"
      "</channel></rss>";

// The system bus of this test: a second dbus-daemon, started before the
// application connects to any bus.
QByteArray systemBusPid;

// Puts the bus address into the environment, where both the agent and prepareForSleep() find it
// when they connect to the system bus. On failure it only prints a message and returns, so the
// other tests still run.
void startSystemBus()
{
    // Private like the test's session bus: none of the machine's services.
    const QByteArray command = "dbus-daemon --config-file='" + qgetenv("QUORVEX_TEST_BUS_CONFIG")
        + "' --fork --print-address=1 --print-pid=1";
    // The command goes through a shell, which is why the configuration path is quoted. With --fork
    // the started command ends once the bus runs in the background, so the pclose() below does not
    // wait for the bus itself.
    FILE* daemon = popen(command.constData(), "r");
    char address[512] = {}, pid[64] = {};
    // The address is read first and the pid second. If either line is missing,
    // DBUS_SYSTEM_BUS_ADDRESS stays as it was, and when that is empty sleepAndWakeComeFromLogind()
    // skips itself.
    if (!daemon || !fgets(address, sizeof address, daemon) || !fgets(pid, sizeof pid, daemon)) {
        fprintf(stderr, "could not start a dbus-daemon for the system bus\n");
        return;
    }
    pclose(daemon);
    // fgets() keeps the newline, which must not become part of the address.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray(address).trimmed());
    // Kept as text so that an empty value can mean that no bus was started here.
    systemBusPid = QByteArray(pid).trimmed();
}

// The bus was forked into the background and would outlive the test program if it were not ended
// here.
void stopSystemBus()
{
    // An empty pid would convert to 0, and kill() with pid 0 signals the caller's whole process
    // group, this test included.
    if (!systemBusPid.isEmpty())
        ::kill(pid_t(systemBusPid.toLongLong()), SIGTERM);
}

// logind on the second system bus.
void prepareForSleep(bool sleeping)
{
    // A connection with a name of its own, separate from the shared systemBus() connection, so the
    // signal reaches the agent from another client of the bus, as it would from logind.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("logind"));
    // A receiver that subscribed to signals of this service name gets them only while the sender
    // owns the name. On later calls the connection already has it.
    bus.registerService(QStringLiteral("org.freedesktop.login1"));
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    // The signal carries one boolean: true just before the machine sleeps, false once it is awake
    // again.
    signal << sleeping;
    bus.send(signal);
}

} // namespace

// The agent's states, driven through the answers the engine check would
// give; the engine check itself is left out.
class SentryControlTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() by name around every test function, and around each row
    // of a test that has a data table.
    void init();
    void cleanup();
    void startingUpDisablesEveryItem();
    void laterStartsHandOverToTheRunningAgent();
    void watchingItemsFollowTheWatchingState();
    void secondStartupKeepsOneWatchAndOneVersionTimer();
    void updateOnLaunchWatchesButDoesNotScan();
    void updatesTheDistributionsEngineWithFreshclam();
    // The suffix _data ties a table to the test of the same name. The test body then runs once for
    // each row, with a fresh fixture each time.
    void engineAlertsLaunchUpdateOrQuit_data();
    void engineAlertsLaunchUpdateOrQuit();
    void clamdThatDidNotStartIsToldOnce();
    void nothingToWatchEndsTheAgent_data();
    void nothingToWatchEndsTheAgent();
    void sleepAndWakeComeFromLogind();
    void updateStatusesNotify_data();
    void updateStatusesNotify();
    void findingsOfOneBatchShareOneNotification();
    void sameFileTwiceKeepsOneRecordAndAlertsAgainOnlyOnceChanged();
    void handOverScansEachPathOnce();
    void abortEndsOnlyOurClamdscan();
    void animationRunsBothWays();
    void menuRulesFollowScansUpdatesAndLogs();
    void listRulesFollowTheSelection();
    void quarantineTreatsEverySelectedRecord();
    void itemsOfEarlierScansAreRemedied();
    void eventRulesFeedTheDispatcher_data();
    void eventRulesFeedTheDispatcher();
    void versionCheckFetchesAtMostOnceADay();
    void restartRunsACopyOfTheRelaunchTool();
    void withoutInotifyGfsloggerWatches_data();
    void withoutInotifyGfsloggerWatches();
    void gfsloggerOfABuildTreeIsNeverMadeSetUserId();

private:
    // Starts the agent and leaves it in its starting-up state until the test calls one of the
    // start-up outcomes. Preferences the launch depends on must be set before this call. The agent
    // belongs to the fixture, so the returned reference must not be used after the fixture is
    // gone.
    QuorvexSentry_AppDelegate& launched(SentryFixture& fixture, SentryEnvironment environment = {})
    {
        // Set after the caller filled in its values, so a test cannot switch the check on by
        // passing its own environment. The parameter is a copy, and the caller's object stays
        // unchanged.
        environment.checkEngineAtLaunch = false;
        QuorvexSentry_AppDelegate& agent = fixture.create(environment);
        agent.applicationDidFinishLaunching();
        return agent;
    }

    // Records the notifications the agent sends. Tests read the whole history from shown and those
    // still up from standing().
    std::unique_ptr<NotificationServer> m_server;
};

// Gives each test an empty history of notifications, so that counts such as "exactly one" mean
// this test alone. If the server is not registered, the check fails here and Qt Test does not run
// the test body.
void SentryControlTest::init()
{
    m_server = std::make_unique<NotificationServer>();
    QVERIFY(m_server->registered);
}

// Without this reset, the assignment in init() would build the new server while the old one still
// existed, because the old value is destroyed only after the new one is made.
void SentryControlTest::cleanup()
{
    m_server.reset();
}

// No start-up outcome is called after launched(), so the agent stays in the state in which even
// Quit is disabled.
void SentryControlTest::startingUpDisablesEveryItem()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    QVERIFY(agent.startingUp());
    const QHash<QString, bool> items = enabledItems(agent, agent.mainMenu());
    // These two lookups make sure the walk found real items. With an empty table the loop below
    // would pass without checking anything.
    QVERIFY(items.contains(QStringLiteral("quit:")));
    QVERIFY(items.contains(QStringLiteral("copy:")));
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        QVERIFY2(!it.value(), qPrintable(it.key()));
    QCOMPARE(agent.shownImageName(), QStringLiteral("default"));
}

// Follows one agent from watching to stopped and compares the menu rules on both sides: start is
// offered when stopped, while stop, restart and the folders item are offered when watching.
void SentryControlTest::watchingItemsFollowTheWatchingState()
{
    SentryFixture fixture;
    const QString data = fixture.home() + QStringLiteral("/Data");
    QDir().mkpath(data);
    // One folder is given with a tilde and one as a full path. Both the submenu and the event
    // stream must show the tilde form expanded to fixture.watched, in the order given.
    fixture.watchFolders({ QStringLiteral("~/Downloads"), data });
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdAlreadyRunning();
    QVERIFY(agent.watching());
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    QStringList titles;
    for (QAction* item : agent.foldersBeingWatchedSubmenu()->actions())
        titles << item->data().toString();
    QCOMPARE(titles, (QStringList { fixture.watched, data }));
    // The submenu and the stream are compared with each other, so the menu cannot list a folder
    // that the stream was not given.
    QCOMPARE(agent.events()->roots(), titles);
    // A snapshot taken now; it does not change when the agent stops, so a second one is taken
    // further down.
    const auto watching = enabledItems(agent, agent.mainMenu());
    QVERIFY(!watching.value(QStringLiteral("startWatching:")));
    QVERIFY(watching.value(QStringLiteral("stopWatching:")));
    QVERIFY(watching.value(QStringLiteral("restartWatching:")));
    QVERIFY(watching.value(QStringLiteral("doNothing:")));
    QVERIFY(watching.value(QStringLiteral("quit:")));

    agent.menuItem(QStringLiteral("stopWatching:"))->trigger();
    QVERIFY(!agent.watching());
    QVERIFY(agent.foldersBeingWatchedSubmenu()->actions().isEmpty());
    // With watching off, the icon falls back to the image it had during start-up.
    QCOMPARE(agent.shownImageName(), QStringLiteral("default"));
    // Stopping stores the SinceNow marker in the agent's own settings, in place of the number of a
    // particular event.
    QCOMPARE(
        fixture.own->persistentDomain().value(QVPrefs::LastEvent).toULongLong(), FileEventStream::SinceNow);
    const auto stopped = enabledItems(agent, agent.mainMenu());
    QVERIFY(stopped.value(QStringLiteral("startWatching:")));
    QVERIFY(!stopped.value(QStringLiteral("stopWatching:")));
    QVERIFY(!stopped.value(QStringLiteral("restartWatching:")));
    QVERIFY(!stopped.value(QStringLiteral("doNothing:")));
    agent.stopWatching(); // stopping again is harmless
}

// The engine check may answer more than once in the life of an agent, for example again after an
// update. Both answers used here lead to watching, and the second must find everything already in
// place.
void SentryControlTest::secondStartupKeepsOneWatchAndOneVersionTimer()
{
    SentryFixture fixture;
    // Set before the launch so that there is a version timer which a second start-up could
    // disturb.
    fixture.shared->setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    // The pointer is remembered so that the comparison after the second call shows the same stream
    // object still in use, not an equal replacement.
    FileEventStream* stream = agent.events();
    QVERIFY(agent.readyToScan());
    QVERIFY(agent.versionCheckScheduled());
    agent.clamdAlreadyRunning();
    QCOMPARE(agent.events(), stream);
    QVERIFY(agent.watching());
    QVERIFY(agent.versionCheckScheduled());
}

// Watching and being ready to scan are separate states: with an update pending at launch the
// folders are watched at once, while scans are held back. The notification is looked up by an
// empty summary, because results of updates are sent without one.
void SentryControlTest::updateOnLaunchWatchesButDoesNotScan()
{
    SentryFixture fixture;
    fixture.shared->setValue(QVPrefs::UpdateDefsOnLaunch, true);
    fixture.alerts.answers = { SentryAlerts::SecondButton, SentryAlerts::SecondButton };
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    QVERIFY(agent.watching());
    QVERIFY(!agent.readyToScan());
    // The update of this engine-less root cannot even start: it ends at
    // once, as a failure, and until the engine check after it answers, the
    // agent stays not ready.
    QTRY_VERIFY(m_server->count(QString()) >= 1);
    // Why, as far as it is known: no updater could be started.
    QVERIFY2(m_server->shown.first().body.startsWith(Localization::text(QStringLiteral("UPDATE_FAILED_UNKNOWN"))),
        qPrintable(m_server->shown.first().body));
    // Still not ready although the update has ended, since its end alone does not release the
    // scans.
    QVERIFY(!agent.readyToScan());
}

void SentryControlTest::updatesTheDistributionsEngineWithFreshclam()
{
    // The distribution's engine under /usr has no RunFreshclam: the agent
    // runs its freshclam, as Kalendo does. The real one, in a network
    // namespace of its own where this user may make one; a stand-in that
    // fails as it does without a network otherwise.
    SentryFixture fixture;
    const QString root = fixture.root();
    const QByteArray r = QFile::encodeName(root);
    // A complete configuration inside the temporary root, so that database and log stay away from
    // the machine's own when the real freshclam is run.
    writeFile(root + QStringLiteral("/etc/clamav/freshclam.conf"),
        "DatabaseDirectory " + r + "/var/lib/clamav\nUpdateLogFile " + r
            + "/var/log/clamav/freshclam.log\nDatabaseOwner root\nDatabaseMirror database.clamav.net\n");
    QDir().mkpath(root + QStringLiteral("/var/lib/clamav"));
    QDir().mkpath(root + QStringLiteral("/var/log/clamav"));
    // Tries out whether this user may make a network namespace. execute() returns a negative
    // number when unshare is missing or crashes, so those cases count as "not possible" as well.
    const bool offline = QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("-n"), QStringLiteral("true") }) == 0;
    const QString freshclam = root + QStringLiteral("/usr/bin/freshclam");
    // The script notes its arguments in a file beside itself, one per line, before it does
    // anything else. In the real case exec replaces the shell, so the exit status the agent sees
    // is freshclam's own; otherwise the script ends with 11 after one line of output.
    writeFile(freshclam,
        "#!/bin/sh\n"
        "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/freshclam-ran\"\n"
            + (offline ? "exec unshare -n /usr/bin/freshclam --config-file='" + r + "/etc/clamav/freshclam.conf' \"$@\"\n"
                       : QByteArray("echo \"WARNING: remote_cvdhead: Download failed (6) Message: Couldn't resolve host name\"\n"
                                    "exit 11\n")));
    // A written file does not become executable by itself, and the agent could not start it as a
    // program without this.
    QFile::setPermissions(freshclam, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    // Points the agent at the engine in the temporary root. This has to come before updateDefs(),
    // which would otherwise have no freshclam of this root to run.
    QVERIFY(agent.utils()->useEnginePathCandidate(root + QStringLiteral("/usr")));
    agent.updateDefs();
    // The long limit leaves the real freshclam time to give up on its own; the script without a
    // namespace ends at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_server->count(QString()) >= 1, 180000);
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/usr/bin/freshclam-ran")));
    // One argument per line means that the first line is the first argument the agent passed.
    // Arguments added by the script itself are not in this file.
    QCOMPARE(readFile(root + QStringLiteral("/usr/bin/freshclam-ran")).split('\n').first(), QByteArray("--stdout"));
    // Told why, in the user's words.
    const QString body = m_server->shown.first().body;
    // Only the beginning is compared, because the translated sentence is followed by the reason
    // freshclam printed.
    QVERIFY2(body.startsWith(Localization::text(QStringLiteral("UPDATE_FAILED_NO_NETWORK"))), qPrintable(body));
    // For the script's output, "Couldn't resolve host name", this fragment matches from "resolve"
    // on. It is kept short so that other wordings with "resolve hostname" match too.
    QVERIFY2(body.contains(QStringLiteral("resolve host")), qPrintable(body));
}

// With no engine both answers end the agent, since the default button hands over to the main
// application. With definitions missing the default button starts an update and the agent stays,
// which makes this the one row that does not quit.
void SentryControlTest::engineAlertsLaunchUpdateOrQuit_data()
{
    QTest::addColumn<bool>("missingEngine");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("quits");
    // The buttons are cast because the column is declared as int, and Qt Test checks the type of
    // each value against its column.
    QTest::newRow("no engine, launch Quorvex") << true << int(SentryAlerts::DefaultButton) << true;
    QTest::newRow("no engine, quit") << true << int(SentryAlerts::SecondButton) << true;
    QTest::newRow("no definitions, update") << false << int(SentryAlerts::DefaultButton) << false;
    QTest::newRow("no definitions, quit") << false << int(SentryAlerts::SecondButton) << true;
}

void SentryControlTest::engineAlertsLaunchUpdateOrQuit()
{
    QFETCH(bool, missingEngine);
    QFETCH(int, answer);
    QFETCH(bool, quits);
    SentryFixture fixture;
    // The alert is answered from this list while engineNotFound() or needToUpdateDB() runs, so the
    // answer must be there beforehand.
    fixture.alerts.answers = { answer };
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    LogCapture log;
    if (missingEngine)
        agent.engineNotFound();
    else
        agent.needToUpdateDB();
    // The alerts are recorded by the keys of their texts, which makes the comparison independent
    // of the language in use.
    QCOMPARE(fixture.alerts.shown, QStringList { QStringLiteral("SENTRY_ERROR") });
    QCOMPARE(fixture.alerts.informative,
        QStringList { missingEngine ? QStringLiteral("ENGINE_NOT_FOUND") : QStringLiteral("MISSING_DEFS") });
    QVERIFY(
        log.contains(missingEngine ? QStringLiteral("engineNotFound") : QStringLiteral("needToUpdateDB")));
    // The fixture counts requests to terminate instead of ending the process, so the state after
    // quitting can still be looked at.
    QCOMPARE(fixture.terminations, quits ? 1 : 0);
    if (!quits)
        QTRY_VERIFY(m_server->count(QString()) == 1); // the update ran (and failed here)
}

// Reports the same failure twice, as repeated engine checks would, and expects a single
// notification. The agent stays in its starting-up state and does not quit.
void SentryControlTest::clamdThatDidNotStartIsToldOnce()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdFailedToStart();
    agent.clamdFailedToStart();
    QTRY_COMPARE(m_server->count(Localization::text(QStringLiteral("SENTRY_ERROR"))), 1);
    // The wait above returns as soon as the count is 1. This pause gives a second notification the
    // time to arrive before the total is checked.
    QTest::qWait(200);
    QCOMPARE(m_server->shown.size(), 1);
    QVERIFY2(m_server->shown.first().body.contains(QStringLiteral("journal")),
        qPrintable(m_server->shown.first().body));
    QVERIFY(agent.startingUp());
    QVERIFY(!agent.watching());
}

void SentryControlTest::nothingToWatchEndsTheAgent_data()
{
    QTest::addColumn<int>("answer");
    QTest::newRow("open preferences") << int(SentryAlerts::DefaultButton);
    QTest::newRow("quit") << int(SentryAlerts::SecondButton);
}

// Both buttons lead to the same end: the first asks for the preferences and then terminates, the
// second just terminates. The fixture is made without a watched folder, so clamdStarted() finds
// nothing to watch.
void SentryControlTest::nothingToWatchEndsTheAgent()
{
    QFETCH(int, answer);
    SentryFixture fixture({ .engine = false, .watchFolder = false });
    fixture.alerts.answers = { answer };
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    QCOMPARE(fixture.alerts.informative, QStringList { QStringLiteral("NOTHING_TO_WATCH_MESSAGE.") });
    QVERIFY(!agent.watching());
    QCOMPARE(agent.shownImageName(), QStringLiteral("default"));
    // Quorvex has no desktop entry in this home: the request beeps and the
    // agent ends all the same.
    QTRY_COMPARE(fixture.terminations, 1);
    QVERIFY(!agent.readyToScan());
}

// Sends the sleep and wake signals twice, first to an agent that is not watching and then to one
// that is. Signals come in through the event loop, so each step waits for its visible effect
// before the next is sent.
void SentryControlTest::sleepAndWakeComeFromLogind()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        QSKIP("no second bus for logind");
    SentryFixture fixture;
    const QString logs = fixture.home() + QStringLiteral("/.local/state/quorvex");
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    LogCapture log;

    // Not watching: only the good night.
    prepareForSleep(true);
    QTRY_VERIFY(log.contains(QStringLiteral("Nighty night!")));
    // Checked after the good-night line has appeared, so the signal is known to have been handled
    // and the absence of the second message means something.
    QVERIFY(!log.contains(QStringLiteral("We're currently watching")));
    prepareForSleep(false);
    QTRY_VERIFY(log.contains(QStringLiteral("Wakey wakey!")));
    // Waking must not start a watch that was not running when the machine went to sleep.
    QVERIFY(!agent.watching());

    agent.clamdStarted();
    QVERIFY(agent.watching());
    // A scan log over the rotation size, so that the start after waking
    // shows in the log folder.
    fixture.shared->setValue(QVPrefs::RotateScanlogWhenSizeReaches, 1);
    writeFile(logs + QStringLiteral("/sentry.log"), QByteArray(4096, 'x'));
    // Counted after the large log is written, so that a higher number later can come only from
    // files added since, such as the rotated log.
    const int filesBefore = QDir(logs).entryList(QDir::Files).size();
    prepareForSleep(true);
    QTRY_VERIFY(!agent.watching());
    // The agent remembers that it stopped because of sleep. The flag tells waking whether to start
    // again, and it must be cleared once that has happened.
    QVERIFY(agent.startWatchingAfterSleep());
    QVERIFY(log.contains(QStringLiteral("We're currently watching for changes")));
    // Written between the two signals, while no watch is running. The empty waiting list at the
    // end shows that the new watch does not bring it up afterwards.
    writeFile(fixture.watched + QStringLiteral("/while-asleep.txt"), "x");
    prepareForSleep(false);
    QTRY_VERIFY(agent.watching());
    QVERIFY(!agent.startWatchingAfterSleep());
    QTRY_VERIFY(QDir(logs).entryList(QDir::Files).size() > filesBefore);
    // The large log held 4096 bytes, so a smaller size under the same name shows that the old
    // contents were moved aside.
    QVERIFY(QFileInfo(logs + QStringLiteral("/sentry.log")).size() < 4096);
    QVERIFY(agent.dispatcher()->waitingList().isEmpty());
}

// An empty message stands for "no notification at all". For other failures the status is put into
// the text, so status 2 expects the crash message with "2" filled in.
void SentryControlTest::updateStatusesNotify_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("already current") << 0 << Localization::text(QStringLiteral("UPDATE_ALREADY"));
    QTest::newRow("updated") << 1 << Localization::text(QStringLiteral("UPDATE_COMPLETE"));
    QTest::newRow("cancelled") << 9 << QString();
    QTest::newRow("failed") << 2 << Localization::text(QStringLiteral("UPDATE_CRASHED")).arg(2);
}

// Walks one update from start to end. While it runs, the agent is not ready to scan and the icon
// is animated; after each of the statuses the flags are cleared and the watching image returns.
void SentryControlTest::updateStatusesNotify()
{
    QFETCH(int, status);
    QFETCH(QString, message);
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    agent.updateStarted();
    QVERIFY(agent.utils()->updating());
    QVERIFY(!agent.readyToScan());
    QVERIFY(agent.animating());
    // Updates animate backwards and therefore begin at 8, the highest frame number;
    // animationRunsBothWays() checks the full round.
    QCOMPARE(agent.throbberAnimationCurrentFrame(), 8);
    agent.updateFinishedWithStatus(status);
    QVERIFY(!agent.animating());
    QVERIFY(!agent.utils()->updating());
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    // A cancelled update gives no event to wait for, so all rows wait the same fixed time and then
    // look at what was shown.
    QTest::qWait(300);
    if (message.isEmpty()) {
        QVERIFY(m_server->shown.isEmpty());
    } else {
        QCOMPARE(m_server->shown.size(), 1);
        QCOMPARE(m_server->shown.first().summary, QString());
        QCOMPARE(m_server->shown.first().body, message);
    }
}

void SentryControlTest::itemsOfEarlierScansAreRemedied()
{
    // The list lives across scans; each record keeps the file its scan saw.
    SentryFixture fixture;
    // Sends the Trash to the temporary home. Without it, an XDG_DATA_HOME from the user's session
    // would decide where the deleted file goes.
    qputenv("XDG_DATA_HOME", QFile::encodeName(fixture.home() + QStringLiteral("/.local/share")));
    // A failed check returns from the function at once; the guard still removes the variable, so
    // later tests do not inherit it.
    const auto back = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    // Reads the quarantine folder from the settings before the first quarantine is asked for.
    agent.utils()->determineQuarantineSettings();
    const QString first = writeFile(fixture.watched + QStringLiteral("/first.exe"), eicar());
    const QString second = writeFile(fixture.watched + QStringLiteral("/second.exe"), eicar());
    const QString third = writeFile(fixture.watched + QStringLiteral("/third.exe"), eicar());
    // Each round replaces the scanned items with a single path, like three scans in a row. After
    // the loop only the third path is left there, yet the first two records must still be
    // treatable.
    for (const QString& path : { first, second, third }) {
        agent.utils()->setScannedItems({ path });
        agent.infectionFound(QStringLiteral("Sig"), path);
    }

    agent.infectedList()->setSelectionIndexes({ 0 });
    agent.quarantineFile();
    // Row 1 is still the second file: a quarantined record stays in the list at its place.
    agent.infectedList()->setSelectionIndexes({ 1 });
    agent.deleteFile();
    // The contents are compared and not just the existence of the file, so a move that lost or
    // changed data would show.
    QCOMPARE(readFile(fixture.quarantine + QStringLiteral("/first.exe")), eicar());
    QCOMPARE(readFile(fixture.home() + QStringLiteral("/.local/share/Trash/files/second.exe")), eicar());
    QVERIFY(!QFile::exists(first) && !QFile::exists(second));
    QCOMPARE(agent.infectedList()->objectAt(0).status, Localization::text(QStringLiteral("QUARANTINED")));
    QCOMPARE(agent.infectedList()->objectAt(1).status, Localization::text(QStringLiteral("TRASHED")));
    // The third file was in no selection and has to be where it was, unchanged.
    QCOMPARE(readFile(third), eicar());
}

// A record is tied to its path, while the alert depends on whether the file has changed since it
// was last reported. Two reports of an unchanged file give one record and one notification; a
// report after a rewrite gives a second notification but still one record.
void SentryControlTest::sameFileTwiceKeepsOneRecordAndAlertsAgainOnlyOnceChanged()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    const QString path = writeFile(fixture.watched + QStringLiteral("/bad.exe"), "x");
    agent.infectionFound(QStringLiteral("Eicar-Test-Signature"), path);
    agent.infectionFound(QStringLiteral("Eicar-Test-Signature"), path);
    QCOMPARE(agent.infectedList()->count(), 1);
    QCOMPARE(agent.infectedList()->objectAt(0).fileName, QStringLiteral("bad.exe"));
    QCOMPARE(agent.shownImageName(), QStringLiteral("watchingWithAlert"));
    QTRY_COMPARE(m_server->count(QStringLiteral("Infection Found!")), 1);
    QCOMPARE(m_server->shown.first().body, QStringLiteral("bad.exe infected with Eicar-Test-Signature"));
    // Written again since: a new finding, told again.
    writeFile(path, "xy");
    // The rewrite made the file one byte longer, so it differs in size even if both writes carry
    // the same time.
    agent.infectionFound(QStringLiteral("Eicar-Test-Signature"), path);
    QTRY_COMPARE(m_server->count(QStringLiteral("Infection Found!")), 2);
    QCOMPARE(agent.infectedList()->count(), 1);
    // A scan's end keeps the alert image.
    agent.scanStarted();
    agent.scanFinishedWithStatus(1);
    QCOMPARE(agent.shownImageName(), QStringLiteral("watchingWithAlert"));
    agent.clearInfectedList();
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    // This is the image the icon returns to after an animation. If clearing the list reset just
    // the visible image, the next scan would bring the alert back.
    QCOMPARE(agent.throbberWatchingImageName(), QStringLiteral("watching"));
}

// A batch lasts from scanStarted() to scanFinishedWithStatus(). Findings within it update one
// standing notification, and the first finding of the next batch opens a new one.
void SentryControlTest::findingsOfOneBatchShareOneNotification()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    agent.scanStarted();
    for (const char* name : { "a.exe", "b.exe", "c.exe" }) {
        agent.infectionFound(QStringLiteral("Eicar-Test-Signature"),
            writeFile(fixture.watched + QLatin1Char('/') + QLatin1String(name), "x"));
    }
    QTRY_VERIFY(!m_server->shown.isEmpty()
        && m_server->shown.last().body
            == Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(3).arg(QStringLiteral("c.exe")));
    // The history may hold several versions of the notification, but they replaced one another, so
    // a single one is still up.
    QCOMPARE(m_server->standing().size(), 1);
    // The first version names its one file; the last gives the total, 3, and the latest name,
    // c.exe.
    QCOMPARE(m_server->shown.first().body, QStringLiteral("a.exe infected with Eicar-Test-Signature"));
    const NotificationServer::Shown shown = m_server->shown.last();
    QVERIFY2(shown.icon.endsWith(QStringLiteral("/Warning.svg")) && QFile::exists(shown.icon),
        qPrintable(shown.icon));
    QVERIFY(shown.actions.contains(QStringLiteral("open")));
    m_server->click(shown.id, QStringLiteral("open"));
    // The window pointer is tested first, as this condition is polled while the click may still be
    // on its way.
    QTRY_VERIFY(agent.infectionListWindow() && agent.infectionListWindow()->isVisible());
    agent.scanFinishedWithStatus(1);

    // The next batch has a notification of its own.
    agent.scanStarted();
    agent.infectionFound(
        QStringLiteral("Eicar-Test-Signature"), writeFile(fixture.watched + QStringLiteral("/d.exe"), "x"));
    // The first batch's notification is still standing, so the new one makes two.
    QTRY_COMPARE(m_server->standing().size(), 2);
    QCOMPARE(m_server->standing().last().body, QStringLiteral("d.exe infected with Eicar-Test-Signature"));
}

// Paths lying below another path of the list are dropped, and so are repeats; the rest keep their
// order.
void SentryControlTest::handOverScansEachPathOnce()
{
    // Here "/w/new" covers "/w/new/eicar.com" and "/w/new/a/b". "/w/newer" merely begins with the
    // same letters and is no child of it, so it stays, once. Six entries become three.
    const QStringList items
        = { QStringLiteral("/w/new/eicar.com"), QStringLiteral("/w/new"), QStringLiteral("/w/newer"),
              QStringLiteral("/w/new/a/b"), QStringLiteral("/w/newer"), QStringLiteral("/x") };
    QCOMPARE(QuorvexSentry_AppDelegate::withoutCoveredItems(items),
        (QStringList { QStringLiteral("/w/new"), QStringLiteral("/w/newer"), QStringLiteral("/x") }));
}

// Two processes with the same program name run side by side, one a child of this process and one
// not. Aborting must tell them apart by parentage, as the name cannot.
void SentryControlTest::abortEndsOnlyOurClamdscan()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    QTemporaryDir tools;
    const QString clamdscan = tools.path() + QStringLiteral("/clamdscan");
    // A copy of sleep under the name clamdscan does nothing but stay alive long enough to be
    // looked for.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), clamdscan));
    QProcess ours;
    ours.start(clamdscan, { QStringLiteral("60") });
    QVERIFY(ours.waitForStarted());
    // Another program's clamdscan: not a child of this process.
    QByteArray otherPid;
    // With "sh -c", the argument after the script becomes $0, here the path of the copied program.
    // Its output is redirected so that it does not hold the captured pipe open after the shell
    // ends, and $! prints its pid.
    QVERIFY(ChildProcess::runCapturing(QStringLiteral("/bin/sh"),
                { QStringLiteral("-c"), QStringLiteral("\"$0\" 60 >/dev/null 2>&1 & echo $!"), clamdscan },
                &otherPid)
        == 0);
    const pid_t other = pid_t(otherPid.trimmed().toLongLong());
    // A pid of 0 would turn the kill() calls below against the test's own process group.
    QVERIFY(other > 0);

    const QString waiting = writeFile(fixture.watched + QStringLiteral("/w"), "1");
    // Gives the dispatcher some work, so that its empty lists after the abort show that the work
    // was dropped.
    agent.addToWaitingList(waiting);
    agent.dispatcher()->updateSizesInWaitingList();
    agent.addToWaitingList(waiting);
    // The second button confirms the abort; the default button, used at the end of this test,
    // declines it.
    fixture.alerts.answers = { SentryAlerts::SecondButton };
    agent.abortScans();
    QCOMPARE(fixture.alerts.shown, QStringList { QStringLiteral("REALLY_ABORT_SCANS") });
    QVERIFY(agent.dispatcher()->waitingList().isEmpty());
    QVERIFY(agent.dispatcher()->readyList().isEmpty());
    QVERIFY(ours.waitForFinished(5000));
    // Qt reports a process ended by a signal as a crash. The helper then gives the number of that
    // signal, and 9 is SIGKILL.
    QCOMPARE(ours.exitStatus(), QProcess::CrashExit);
    QCOMPARE(ChildProcess::exitStatus(ours), 9);
    // Signal 0 delivers nothing and just asks whether the process still exists.
    QCOMPARE(::kill(other, 0), 0);
    ::kill(other, SIGKILL);

    // "No" only logs.
    LogCapture log;
    fixture.alerts.answers = { SentryAlerts::DefaultButton };
    agent.abortScans();
    QVERIFY(log.contains(QStringLiteral("do nothing")));
}

// There are nine frames, 0 to 8. Scans run through them upwards and updates downwards, and ten
// steps are taken each way so that the turn from the last frame back to the first is seen.
void SentryControlTest::animationRunsBothWays()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.scanStarted();
    QVERIFY(agent.animating());
    QStringList forward;
    for (int step = 0; step < 10; ++step) {
        // The steps are called without going back to the event loop, so the animation's own timer
        // cannot add a step in between.
        agent.forwardAnimation();
        // Cuts off the common prefix of the image name and leaves the number of the frame.
        forward << agent.shownImageName().mid(QStringLiteral("animationFrame").size());
    }
    QCOMPARE(forward.join(QLatin1Char(' ')), QStringLiteral("0 1 2 3 4 5 6 7 8 0"));
    // Ends the scan before the update begins, so that one animation is stopped when the other one
    // starts.
    agent.scanFinishedWithStatus(0);
    QVERIFY(!agent.animating());
    agent.updateStarted();
    QStringList backward;
    for (int step = 0; step < 10; ++step) {
        agent.reverseAnimation();
        backward << agent.shownImageName().mid(QStringLiteral("animationFrame").size());
    }
    QCOMPARE(backward.join(QLatin1Char(' ')), QStringLiteral("8 7 6 5 4 3 2 1 0 8"));
    // And the timer drives it by itself.
    QTRY_VERIFY(agent.throbberAnimationCurrentFrame() != 8);
    // Looks at one frame from the middle to show that a frame's name leads to an actual picture.
    QVERIFY(!QuorvexSentry_AppDelegate::image(QStringLiteral("animationFrame4")).isNull());
}

// The busy flags are set directly, without a real scan or update. An update may be started when
// neither is running, and aborting is offered while a scan runs.
void SentryControlTest::menuRulesFollowScansUpdatesAndLogs()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    QVERIFY(fixture.terminations == 0);
    // Goes through the same validation as the real menu; the action name is the key under which
    // the item is found.
    auto enabled
        = [&](const char* action) { return agent.validateMenuItem(agent.menuItem(QLatin1String(action))); };
    QVERIFY(enabled("updateDefs:"));
    QVERIFY(!enabled("abortScans:"));
    agent.utils()->setScanning(true);
    QVERIFY(!enabled("updateDefs:"));
    QVERIFY(enabled("abortScans:"));
    agent.utils()->setScanning(false);
    agent.utils()->setUpdating(true);
    QVERIFY(!enabled("updateDefs:"));
    QVERIFY(!enabled("abortScans:"));
    agent.utils()->setUpdating(false);

    // The log items need their files.
    QVERIFY(!enabled("openQuorvexScanLog:"));
    QVERIFY(!enabled("openUpdateLog:"));
    // Creating the file is enough to enable its item, so existence is checked anew at each
    // validation.
    writeFile(agent.quorvexScanLogPath(), "log");
    QCOMPARE(agent.quorvexScanLogPath(), fixture.home() + QStringLiteral("/.local/state/quorvex/scan.log"));
    QVERIFY(enabled("openQuorvexScanLog:"));
    QVERIFY(enabled("openScanLog:")); // rotation at the start of watching made it

    // Alt held as the menu opens shows the main application's log item.
    emit agent.mainMenu()->aboutToShow();
    QVERIFY(agent.menuItem(QStringLiteral("openScanLog:"))->isVisible());
    QVERIFY(!agent.menuItem(QStringLiteral("openQuorvexScanLog:"))->isVisible());
    // QIcon returns a cache key of 0 for a null icon, so this checks that the tray item has a
    // picture.
    QCOMPARE(agent.throbberStatusItem()->icon().cacheKey() != 0, true);
    emit agent.mainMenu()->aboutToHide();
    // Takes the place of the real keyboard state. It must be set before the menu is about to show,
    // since that is when the agent chooses between the two log items.
    fixture.modifiers = Qt::AltModifier;
    emit agent.mainMenu()->aboutToShow();
    QVERIFY(!agent.menuItem(QStringLiteral("openScanLog:"))->isVisible());
    QVERIFY(agent.menuItem(QStringLiteral("openQuorvexScanLog:"))->isVisible());
    emit agent.mainMenu()->aboutToHide();
    // After opening and closing the menu twice, the icon must be back at the image of the watching
    // state.
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
}

// Checks the menu rules and the toolbar rules side by side. The list gets three records, row 0 in
// a watched folder, row 1 in the Trash and row 2 in quarantine, and the selection then moves
// between them.
void SentryControlTest::listRulesFollowTheSelection()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    InfectedItemsWindow* window = agent.infectionListWindow();
    auto enabled
        = [&](const char* action) { return agent.validateMenuItem(agent.menuItem(QLatin1String(action))); };
    auto toolbar
        = [&](const char* identifier) { return window->validateToolbarItem(QLatin1String(identifier)); };
    QVERIFY(!enabled("showInfectionListWindow:"));
    QVERIFY(!enabled("clearInfectedList:"));
    QVERIFY(!toolbar("Clear List Item Identifier"));

    const QString plain = writeFile(fixture.watched + QStringLiteral("/a.exe"), "a");
    agent.infectionFound(QStringLiteral("Sig"), plain);
    const QString trash = fixture.home() + QStringLiteral("/.local/share/Trash/files/b.exe");
    writeFile(trash, "b");
    agent.addToInfectedListTheFile(QStringLiteral("b.exe"), trash, QStringLiteral("Sig"), QString());
    // Put in as a record with its status already set; no file is written for it.
    agent.addToInfectedListTheFile(QStringLiteral("c.exe"), fixture.quarantine + QStringLiteral("/c.exe"),
        QStringLiteral("Sig"), Localization::text(QStringLiteral("QUARANTINED")));
    QVERIFY(enabled("showInfectionListWindow:"));
    QVERIFY(enabled("clearInfectedList:"));
    QVERIFY(toolbar("Clear List Item Identifier"));
    // The list is filled but nothing is selected, so each action that works on a selection is off.
    // A failing check prints the name of the action.
    for (const char* action : { "revealInFinder:", "showInfectedPath:", "removeSelectedFromInfectedList:",
             "putBack:", "quarantineFile:", "deleteFile:", "copy:" })
        QVERIFY2(!enabled(action), action);
    QVERIFY(!toolbar("ViewInFinder Item Identifier"));

    // A file already in the Trash cannot be deleted again, but it can still be quarantined or
    // shown.
    agent.infectedList()->setSelectionIndexes({ 1 }); // only an item in the Trash
    QVERIFY(!enabled("deleteFile:"));
    QVERIFY(!toolbar("Delete Item Identifier"));
    QVERIFY(enabled("quarantineFile:"));
    QVERIFY(enabled("revealInFinder:"));
    QVERIFY(toolbar("ViewInFinder Item Identifier"));
    QVERIFY(!enabled("putBack:")); // never moved

    agent.infectedList()->setSelectionIndexes({ 2 }); // only a quarantined item
    QVERIFY(!enabled("quarantineFile:"));
    QVERIFY(!toolbar("Quarantine Item Identifier"));
    QVERIFY(enabled("deleteFile:"));

    agent.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(enabled("quarantineFile:"));
    // None chosen: the user's default folder serves.
    fixture.shared->setValue(QVPrefs::QuarantineFolder, QVariant());
    QVERIFY(enabled("quarantineFile:"));
    // The root folder is refused as a place for quarantine, and the item goes off although the
    // selection has not changed.
    fixture.shared->setValue(QVPrefs::QuarantineFolder, QStringLiteral("/"));
    QVERIFY(!enabled("quarantineFile:"));
    QVERIFY(!toolbar("Quarantine Item Identifier"));

    // The action menu is enabled only while the window is the key window.
    QVERIFY(!enabled("doNothingForActionMenu:"));
    agent.showInfectionListWindow();
    // Makes the window active directly, so the test does not depend on a window manager giving it
    // the focus.
    QApplication::setActiveWindow(window);
    QTRY_VERIFY(enabled("doNothingForActionMenu:"));

    // The callout shows the first selected path, and goes with the list.
    agent.showInfectedPath();
    QVERIFY(agent.pathPopup()->attachedWindow());
    QCOMPARE(agent.pathPopup()->attachedWindow()->text(), plain);
    // Row 0 is still selected, so it goes and two of the three records remain. The callout pointed
    // at that record and has to close with it.
    agent.removeSelectedFromInfectedList();
    QVERIFY(!agent.pathPopup()->attachedWindow());
    QCOMPARE(agent.infectedList()->count(), 2);
}

// One action has to handle the whole selection. Both files must end up in quarantine, not just the
// first of them.
void SentryControlTest::quarantineTreatsEverySelectedRecord()
{
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    agent.clamdStarted();
    agent.utils()->determineQuarantineSettings();
    const QString first = writeFile(fixture.watched + QStringLiteral("/one.exe"), "1");
    const QString second = writeFile(fixture.watched + QStringLiteral("/two.exe"), "2");
    agent.infectionFound(QStringLiteral("Sig"), first);
    agent.infectionFound(QStringLiteral("Sig"), second);
    agent.infectedList()->setSelectionIndexes({ 0, 1 });
    agent.menuItem(QStringLiteral("quarantineFile:"))->trigger();
    QVERIFY(QFileInfo::exists(fixture.quarantine + QStringLiteral("/one.exe")));
    QVERIFY(QFileInfo::exists(fixture.quarantine + QStringLiteral("/two.exe")));
    // The selection is cleared once the files are moved, while the records stay in the list with
    // their new status.
    QVERIFY(agent.infectedList()->selectionIndexes().isEmpty());
    for (int row = 0; row < 2; ++row)
        QCOMPARE(
            agent.infectedList()->objectAt(row).status, Localization::text(QStringLiteral("QUARANTINED")));
}

// Each row gives the flags of one event, whether its path must be waiting afterwards, and what the
// log must say; an empty text means that the log is not looked at. A removal outweighs a creation
// in the same event, and a changed folder counts only when its subfolders must be scanned again.
void SentryControlTest::eventRulesFeedTheDispatcher_data()
{
    using F = FileEventStream::Flag;
    QTest::addColumn<quint32>("flags");
    QTest::addColumn<bool>("waits");
    QTest::addColumn<QString>("logged");
    QTest::newRow("created") << quint32(F::ItemCreated | F::ItemIsFile) << true << QString();
    QTest::newRow("renamed") << quint32(F::ItemRenamed | F::ItemIsFile) << true << QString();
    QTest::newRow("modified file") << quint32(F::ItemModified | F::ItemIsFile) << true << QString();
    QTest::newRow("created and removed")
        << quint32(F::ItemCreated | F::ItemRemoved | F::ItemIsFile) << false << QString();
    QTest::newRow("attributes only") << quint32(F::ItemInodeMetaMod | F::ItemIsFile) << false << QString();
    QTest::newRow("modified folder") << quint32(F::ItemModified | F::ItemIsDir) << false
                                     << QStringLiteral("modified dir ignore");
    QTest::newRow("folder to rescan")
        << quint32(F::ItemModified | F::ItemIsDir | F::MustScanSubDirs) << true
        << QStringLiteral("modified dir with kFSEventStreamEventFlagMustScanSubDirs");
}

// Hands a single event straight to the agent without touching the disk, so the outcome depends on
// the flags and not on what the kernel reports.
void SentryControlTest::eventRulesFeedTheDispatcher()
{
    QFETCH(quint32, flags);
    QFETCH(bool, waits);
    QFETCH(QString, logged);
    SentryFixture fixture;
    QuorvexSentry_AppDelegate& agent = launched(fixture);
    LogCapture log;
    const QString path = fixture.watched + QStringLiteral("/item");
    // An unrelated path that waits already. It must survive each row, which shows that a removal
    // takes out its own path and nothing else.
    agent.addToWaitingList(fixture.watched + QStringLiteral("/other"));
    // For a removal the path is put in first. Otherwise its absence at the end would prove
    // nothing, as it might not have been added at all.
    if (flags & FileEventStream::ItemRemoved)
        agent.addToWaitingList(path);
    FileEventStream::Event event;
    event.id = 4711;
    event.path = path;
    event.flags = flags;
    agent.handleEvent(event);
    QCOMPARE(agent.dispatcher()->waitingList().contains(path), waits);
    QVERIFY(agent.dispatcher()->waitingList().contains(fixture.watched + QStringLiteral("/other")));
    // The number of the event is noted for ignored events too, so it keeps pace with the stream.
    QCOMPARE(agent.theLastEventSeen(), quint64(4711));
    if (!logged.isEmpty())
        QVERIFY(log.contains(logged + QStringLiteral(" ") + path));
}

// The timer may fire often, but the stored time of the last fetch limits automatic requests. A
// check the user asks for goes past that limit.
void SentryControlTest::versionCheckFetchesAtMostOnceADay()
{
    FeedServer feed;
    feed.body = newerRelease;
    SentryFixture fixture;
    // An agent bundle of our own, whose feed is the server here.
    QTemporaryDir bundles;
    const QString bundle = bundles.path() + QStringLiteral("/QuorvexSentry.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    // Starts from the real bundle's dictionary and changes just the feed address, so the version
    // and all other keys stay as built.
    QVariantMap info = Bundle::infoDictionaryOfBundle(Bundle::mainBundlePath());
    info.insert(QStringLiteral("SUFeedURL"), feed.url());
    QVERIFY(PropertyList::write(bundle + QStringLiteral("/Contents/Info.plist"), info));
    // Must come before the launch, because the agent looks up its feed through the main bundle.
    Bundle::setMainBundlePath(bundle);
    fixture.shared->setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    fixture.alerts.answers = { SentryAlerts::SecondButton, SentryAlerts::SecondButton };
    SentryEnvironment environment;
    environment.versionCheckIntervalMs = 50;
    QuorvexSentry_AppDelegate& agent = launched(fixture, environment);
    agent.clamdStarted();
    QTRY_COMPARE(fixture.alerts.shown, QStringList { QStringLiteral("QUORVEX_UPDATE_AVAILABLE_TITLE") });
    // With an interval of 50 ms the timer could fire about twenty times in this second. A single
    // request shows that the stored time, not the timer, holds the others back.
    QTest::qWait(1000);
    QCOMPARE(feed.requestLines.size(), 1);
    QVERIFY(agent.versionCheckScheduled()); // scheduled again after the alert
    agent.checkForQuorvexUpdate(true); // asked for: fetched at once
    QTRY_COMPARE(feed.requestLines.size(), 2);

    // Quitting forgets the framework's settings but not the last fetch.
    fixture.own->setValue(QStringLiteral("SUEnableAutomaticChecks"), true);
    agent.quit();
    const QVariantMap own = fixture.own->persistentDomain();
    QVERIFY(!own.contains(QStringLiteral("SUEnableAutomaticChecks")));
    // The time of the last fetch has to outlive the agent, or each restart would fetch again on
    // the same day.
    QVERIFY(own.contains(QStringLiteral("LastVersionFetch")));
}

// The tool is replaced by a script that records its own path and its first two arguments, one per
// line, which shows what would have been relaunched.
void SentryControlTest::restartRunsACopyOfTheRelaunchTool()
{
    SentryFixture fixture;
    QTemporaryDir tools;
    const QString record = tools.path() + QStringLiteral("/record");
    const QString tool = writeFile(tools.path() + QStringLiteral("/relaunch"),
        "#!/bin/sh\n# Stand-in for the relaunch tool: says where it ran from and what it was told.\n"
        "printf '%s\\n%s\\n%s\\n' \"$0\" \"$1\" \"$2\" > '"
            + record.toUtf8() + "'\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    SentryEnvironment environment;
    environment.relaunchTool = tool;
    QuorvexSentry_AppDelegate& agent = launched(fixture, environment);
    agent.clamdStarted();
    agent.restartSentry();
    // The agent asks to be terminated itself; starting again is left to the tool, which runs on
    // independently.
    QCOMPARE(fixture.terminations, 1);
    QVERIFY(!agent.watching());
    // The shell creates the file before printf fills it, so the size is awaited and not the mere
    // existence.
    QTRY_VERIFY(QFileInfo(record).size() > 0);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The script sees itself in the temporary folder and not at the path it was configured with,
    // so a copy was run.
    QCOMPARE(lines.value(0), TemporaryFiles::folder() + QStringLiteral("/relaunch"));
    // The tool is told which bundle to open and, in the next argument, the pid of the agent that
    // is quitting.
    QCOMPARE(lines.value(1), Bundle::mainBundlePath());
    QCOMPARE(lines.value(2), QString::number(QCoreApplication::applicationPid()));
}

// Covers two ways of losing inotify: it is ruled out at launch, or it turns out to be insufficient
// once the watch is set up. Either way the agent must end up with gfslogger and without an event
// stream.
void SentryControlTest::withoutInotifyGfsloggerWatches()
{
    const QString built = buildDir()
        + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app/Contents/Resources/gfslogger");
    if (!QFileInfo::exists(built) || geteuid() != 0)
        QSKIP("the real gfslogger needs to be built and run as root");
    SentryFixture fixture;
    // An agent bundle of our own in folders of root's, as an installed one
    // is, whose gfslogger lacks its rights until the repair (through a
    // stand-in pkexec that grants them, and the package's real helper)
    // gives them.
    QTemporaryDir bundles(QStringLiteral("/run/h17-bundle-XXXXXX"));
    ::chmod(QFile::encodeName(bundles.path()).constData(), 0755);
    const QString bundle = bundles.path() + QStringLiteral("/QuorvexSentry.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    const QString tool = bundle + QStringLiteral("/Contents/Resources/gfslogger");
    QVERIFY(QFile::copy(built, tool));
    QFile::copy(Bundle::mainBundlePath() + QStringLiteral("/Contents/Info.plist"),
        bundle + QStringLiteral("/Contents/Info.plist"));
    Bundle::setMainBundlePath(bundle);
    QDir().mkpath(fixture.root() + QStringLiteral("/usr/bin"));
    // Runs the command it is given with no question asked, so the repair goes through without a
    // dialog.
    writeFile(fixture.root() + QStringLiteral("/usr/bin/pkexec"), "#!/bin/sh\nexec \"$@\"\n");
    QFile::setPermissions(fixture.root() + QStringLiteral("/usr/bin/pkexec"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(fixture.root() + QStringLiteral("/usr/libexec/quorvex"));
    QFile::link(buildDir() + QStringLiteral("/libexec/quorvex/gfslogger-repair"),
        fixture.root() + QStringLiteral("/usr/libexec/quorvex/gfslogger-repair"));

    QFETCH(bool, watchesRunOut);
    SentryEnvironment environment;
    if (watchesRunOut) {
        // The kernel grants a watch for the watched folder, none for what
        // lies below: the first set-up finds it out and hands over.
        QVERIFY(QDir().mkpath(fixture.watched + QStringLiteral("/sub")));
        environment.inotifyWatchBudget = 1;
    } else {
        // Reports that inotify cannot serve whatever folders it is asked about, so the need for
        // gfslogger is known at launch.
        environment.inotifyCanServe = [](const QStringList&, const QStringList&) { return false; };
    }
    LogCapture log;
    QuorvexSentry_AppDelegate& agent = launched(fixture, environment);
    // Read right after the launch. With the budget of one watch nothing has been set up yet, so
    // the shortage is not known at this point.
    QCOMPARE(agent.needGfslogger(), !watchesRunOut);
    agent.clamdStarted();
    QVERIFY(agent.watching());
    QTRY_VERIFY_WITH_TIMEOUT(agent.needGfslogger(), 10000);
    QVERIFY(log.contains(QStringLiteral("we need to use gfslogger")));
    QVERIFY(log.contains(QStringLiteral("Authentication succeeded and permissions set accordingly")));
    QVERIFY(agent.watching());
    // The stream of inotify is gone, so whatever is heard below comes from gfslogger.
    QVERIFY(!agent.events());
    // The tool reports from the moment it has marked the file systems:
    // write until it is heard.
    const QString inside = fixture.watched + QStringLiteral("/sub/new.bin");
    const QString outside = fixture.home() + QStringLiteral("/Elsewhere/other.bin");
    // Both lists are asked, because a path may have moved from waiting to ready between two looks.
    const auto heard = [&] {
        return agent.dispatcher()->waitingList().contains(inside)
            || agent.dispatcher()->readyList().contains(inside);
    };
    // Up to 40 rounds of 250 ms, ten seconds in all, ending as soon as the file is heard of.
    for (int attempt = 0; attempt < 40 && !heard(); ++attempt) {
        writeFile(inside, "data");
        writeFile(outside, "data");
        QTest::qWait(250);
    }
    QVERIFY(heard());
    // The tool reports whole file systems, so the agent itself has to drop paths outside the
    // watched folders. The outside file was written in each round along with the inside one and
    // had the same chance to show up.
    QVERIFY(!agent.dispatcher()->waitingList().contains(outside));
    QVERIFY(!agent.dispatcher()->readyList().contains(outside));
    agent.stopWatching();
    QTRY_VERIFY(log.contains(QStringLiteral("attempting to terminate gfslogger")));
}

// The row decides when the change to gfslogger happens: at launch when inotify is ruled out,
// during the set-up of the watch when its watches run out.
void SentryControlTest::withoutInotifyGfsloggerWatches_data()
{
    QTest::addColumn<bool>("watchesRunOut");
    QTest::newRow("no inotify") << false;
    QTest::newRow("watches run out") << true;
}

// The agent must turn down the repair before it asks for any rights, and fall back to inotify even
// though that was reported as insufficient.
void SentryControlTest::gfsloggerOfABuildTreeIsNeverMadeSetUserId()
{
    SentryFixture fixture;
    // An agent bundle in a folder its user can change, as a build tree is,
    // with a pkexec that would grant anything.
    QTemporaryDir bundles;
    const QString bundle = bundles.path() + QStringLiteral("/QuorvexSentry.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    const QString tool = writeFile(bundle + QStringLiteral("/Contents/Resources/gfslogger"), "#!/bin/sh\nexit 1\n");
    QFile::setPermissions(tool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::copy(Bundle::mainBundlePath() + QStringLiteral("/Contents/Info.plist"),
        bundle + QStringLiteral("/Contents/Info.plist"));
    Bundle::setMainBundlePath(bundle);
    const QString asked = fixture.root() + QStringLiteral("/asked");
    // The script leaves a mark before it runs its command, so a missing file proves that pkexec
    // was not called at all.
    writeFile(fixture.root() + QStringLiteral("/usr/bin/pkexec"),
        "#!/bin/sh\ntouch '" + QFile::encodeName(asked) + "'\nexec \"$@\"\n");
    QFile::setPermissions(fixture.root() + QStringLiteral("/usr/bin/pkexec"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(fixture.root() + QStringLiteral("/usr/libexec/quorvex"));
    QFile::link(buildDir() + QStringLiteral("/libexec/quorvex/gfslogger-repair"),
        fixture.root() + QStringLiteral("/usr/libexec/quorvex/gfslogger-repair"));

    SentryEnvironment environment;
    environment.inotifyCanServe = [](const QStringList&, const QStringList&) { return false; };
    LogCapture log;
    QuorvexSentry_AppDelegate& agent = launched(fixture, environment);
    // Nothing asked, nothing changed, and inotify watches what it can.
    QVERIFY(log.contains(QStringLiteral("cannot be given the rights to watch every file system")));
    QVERIFY(!QFile::exists(asked));
    // The tool was created with rights for its owner only. None of the masked bits may have been
    // added.
    QCOMPARE(QFileInfo(tool).permissions() & (QFileDevice::ExeOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    struct stat info;
    // QFileInfo does not report the set-user-ID bit, so the mode is read with stat().
    QCOMPARE(::stat(QFile::encodeName(tool).constData(), &info), 0);
    QVERIFY(!(info.st_mode & S_ISUID));
    QVERIFY(!agent.needGfslogger());
    QVERIFY(!agent.gfsWatcher());
    agent.clamdStarted();
    QVERIFY(agent.watching());
    // Here the event stream exists, the reverse of withoutInotifyGfsloggerWatches(), where it must
    // be gone.
    QVERIFY(agent.events());
}

// The first process owns the agent's name on the session bus. Each later one must find it there
// and end normally with code 0, while the first keeps running.
void SentryControlTest::laterStartsHandOverToTheRunningAgent()
{
    // The built agent, started as a login item, Save or the Tools menu does.
    SentryFixture fixture;
    const QString program = Bundle::mainBundlePath() + QStringLiteral("/Contents/MacOS/QuorvexSentry");
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // An agent already on the bus would make even the first start hand over and end, and the test
    // would measure the wrong process.
    QVERIFY(!bus->isServiceRegistered(QVPrefs::SentryIdentifier).value());
    QProcess first;
    // Passes the child's output on to the test's own, so that its messages appear in the test log.
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(program, {});
    QVERIFY(first.waitForStarted());
    // The name on the bus is the sign that the first agent can be found; starting others sooner
    // would make them race with it.
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QVPrefs::SentryIdentifier).value(), 20000);
    for (int start = 0; start < 3; ++start) {
        QProcess later;
        later.setProcessChannelMode(QProcess::ForwardedChannels);
        later.start(program, {});
        QVERIFY(later.waitForFinished(20000));
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
    }
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    // The agent gets ten seconds to quit by itself before it is killed, so that no process stays
    // behind after the test.
    if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(5000);
    }
    // Waits until the name is free again, so that nothing of this agent is left on the bus for
    // what runs next.
    QTRY_VERIFY(!bus->isServiceRegistered(QVPrefs::SentryIdentifier).value());
}

// Written out instead of using QTEST_MAIN, because the second bus has to be in the environment
// before QApplication is created and has to be stopped after the tests.
int main(int argc, char* argv[])
{
    startSystemBus();
    QApplication application(argc, argv);
    SentryControlTest test;
    // The result is kept in a variable so that the bus can be stopped before it is returned as the
    // exit code.
    const int status = QTest::qExec(&test, argc, argv);
    stopSystemBus();
    return status;
}

#include "SentryControlTest.moc"
