/*
 * Tests the watcher from its path filter up to its handling of a failing logger program. The
 * filter tests give lists straight to an FSEventWatcher without a sentry and ask accepts about
 * single paths. The others build a QuorvexSentry, fill its watch list and look at the dispatcher's
 * intake list, which is where accepted paths and new volumes arrive. For the failure cases a shell
 * script replaces the logger, and its exit status selects the path taken: 1 leads to the repair of
 * rights, 2 and 3 to another try later. Callbacks, notifications and log lines record what the
 * agent did.
 */
#include "ByteNames.h"
#include "Dispatcher.h"
#include "Localization.h"
#include "FSEventWatcher.h"
#include "Paths.h"
#include "QuorvexSentry.h"
#include "RootPath.h"
#include "SentryLog.h"
#include "SentryLogLines.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Lets the enum be used as a column type in addColumn and QFETCH.
Q_DECLARE_METATYPE(Administrator::SetUserIdRepair)

using namespace TestEnvironment;

// The path filter, the watch list and new volumes, and the watcher thread
// with the real gfslogger and with a stand-in that lacks the rights.
class WatcherTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuorvexSentry::setLogRedirectionEnabled(false); }
    void pathFilter_data();
    void pathFilter();
    void trashedFilesAreNotAccepted();
    void watchListAndNewVolumes();
    void realGfsloggerFeedsTheDispatcher();
    void missingRightsAreRepairedOrTheAgentEnds_data();
    void missingRightsAreRepairedOrTheAgentEnds();
    void watchingUnavailableForNowIsToldOnceAndTriedAgain();
};

void WatcherTest::pathFilter_data()
{
    QTest::addColumn<QString>("quarantine");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("accepted");
    const QString q = QStringLiteral("/home/u/Quarantine");
    QTest::newRow("flat: file in folder") << q << "/home/u/Downloads/a.zip" << true;
    // Downloads is listed with false, so only files directly inside it count.
    QTest::newRow("flat: file in subfolder") << q << "/home/u/Downloads/sub/a.zip" << false;
    // Watched folders end in a slash, so "/home/u/Downloads/" is no prefix of
    // "/home/u/Downloads2/a.zip". The home folder is a prefix, but it is watched without its
    // subfolders.
    QTest::newRow("sibling folder") << q << "/home/u/Downloads2/a.zip" << false;
    // Work is listed with true, which admits any depth; here the file lies two folders down.
    QTest::newRow("deep: subfolder") << q << "/home/u/Work/x/y/z.doc" << true;
    // Lies in the deep Work tree and would pass by its folder alone; the resource fork part of the
    // path rules it out.
    QTest::newRow("resource fork") << q << "/home/u/Work/z.doc/..namedfork/rsrc" << false;
    QTest::newRow("quarantined") << q << "/home/u/Quarantine/evil.exe" << false;
    // An empty quarantine folder must exclude nothing. Taken as a plain prefix it would match
    // every path and refuse them all.
    QTest::newRow("no quarantine folder") << QString() << "/home/u/Quarantine/evil.exe" << true;
    QTest::newRow("empty line") << q << "" << false;
    QTest::newRow("elsewhere") << q << "/etc/passwd" << false;
}

void WatcherTest::pathFilter()
{
    QFETCH(QString, quarantine);
    QFETCH(QString, line);
    // No sentry is needed as long as the watcher is not started: setLists supplies all that
    // accepts needs here.
    FSEventWatcher watcher(nullptr);
    // The quarantine folder lies inside a watched tree.
    watcher.setLists(
        { QStringLiteral("/home/u/Downloads/"), QStringLiteral("/home/u/Work/"), QStringLiteral("/home/u/") },
        { { QStringLiteral("/home/u/Downloads/"), false }, { QStringLiteral("/home/u/Work/"), true },
            { QStringLiteral("/home/u/"), false } },
        quarantine);
    // For this row the home folder becomes the only watched folder, with subfolders, so the file
    // two levels down is within reach and the empty quarantine path decides nothing.
    if (QTest::currentDataTag() == QLatin1String("no quarantine folder"))
        watcher.setLists(
            { QStringLiteral("/home/u/") }, { { QStringLiteral("/home/u/"), true } }, quarantine);
    QTEST(watcher.accepts(line), "accepted");
}

void WatcherTest::trashedFilesAreNotAccepted()
{
    TempHome home;
    const QString trashed = writeFile(home.path() + QStringLiteral("/.local/share/Trash/files/x.exe"), "x");
    const QString kept = writeFile(home.path() + QStringLiteral("/Documents/x.exe"), "x");
    FSEventWatcher watcher(nullptr);
    // The whole home is watched with subfolders, so both files pass the folder rule and only the
    // place in the trash separates them. TempHome unsets XDG_DATA_HOME, which puts the trash under
    // ~/.local/share.
    watcher.setLists(
        { home.path() + QLatin1Char('/') }, { { home.path() + QLatin1Char('/'), true } }, QString());
    QVERIFY(!watcher.accepts(trashed));
    QVERIFY(watcher.accepts(kept));
}

void WatcherTest::watchListAndNewVolumes()
{
    TempHome home;
    QTemporaryDir dir;
    const QString volume = dir.filePath(QStringLiteral("STICK"));
    QVERIFY(QDir().mkpath(volume));
    QuorvexSentry sentry;
    // Paths are given without a final slash and come back with one, which is the form the filter
    // compares with. The missing folder below is left out of the list.
    sentry.addToWatchList(dir.path(), false);
    sentry.addToWatchList(volume, true);
    sentry.addToWatchList(dir.filePath(QStringLiteral("missing")), true);
    QCOMPARE(sentry.getWatchedFolderList(),
        QStringList({ dir.path() + QLatin1Char('/'), volume + QLatin1Char('/') }));
    QCOMPARE(sentry.getCheckSubDirs().value(volume + QLatin1Char('/')), true);

    // A watched volume appearing queues nothing; another one is scanned
    // only when "SentryScanVolumes" asks for it.
    sentry.newVolumeAppeared(volume);
    sentry.newVolumeAppeared(QStringLiteral("/media/u/OTHER"));
    // Without the preference neither volume is queued, so scanning new volumes is off by default.
    QVERIFY(sentry.theDispatcher()->intakeList().isEmpty());
    // Written while the sentry is already running: the calls below must see the new value, so the
    // preference may not be remembered from construction.
    writeFile(home.configFolder() + QStringLiteral("/quorvex/org.quorvex.Quorvex.plist"),
        "<?xml version=\"1.0\"?><plist "
        "version=\"1.0\"><dict><key>SentryScanVolumes</key><true/></dict></plist>");
    sentry.newVolumeAppeared(volume);
    sentry.newVolumeAppeared(QStringLiteral("/media/u/OTHER"));
    // The watched volume stays out even with the preference on.
    QCOMPARE(sentry.theDispatcher()->intakeList(), QStringList { QStringLiteral("/media/u/OTHER") });
}

void WatcherTest::realGfsloggerFeedsTheDispatcher()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    TempHome home;
    QTemporaryDir dir;
    QuorvexSentry sentry;
    FSEventWatcher* watcher = sentry.gfsLogger();
    // The program and the watch list are set before start, so the thread begins with both in
    // place.
    watcher->setProgram(buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/gfslogger"));
    sentry.addToWatchList(dir.path(), false);
    watcher->start(&sentry);
    QVERIFY(watcher->isWatching());
    // Written until seen: the logger's marks take a moment.
    const QString file = dir.filePath(QStringLiteral("new file.txt"));
    const QString nested = dir.filePath(QStringLiteral("sub/nested.txt"));
    // The comma expression writes the file again at every poll, so a write made before the logger
    // was listening does not fail the test.
    QTRY_VERIFY_WITH_TIMEOUT(
        (writeFile(file, "x"), sentry.theDispatcher()->intakeList().contains(file)), 10000);
    // Lies in a subfolder of a folder watched without subfolders. Its absence is checked only
    // further down, after a later file has arrived.
    writeFile(nested, "y");
    // A name with a line feed, and a name that is not UTF-8: each reaches
    // the dispatcher whole, with its own bytes, and no piece of the first
    // passes for a path of its own.
    const QByteArray folder = QFile::encodeName(dir.path());
    // Split at the line feed, this name would yield a path ending in "/z", which is looked for
    // below and must not be there.
    const QByteArray injected = folder + "/z\nplanted.exe";
    // The bytes E9 FF are not valid UTF-8, so an ordinary conversion to QString would lose them.
    const QByteArray odd = folder + "/caf\xe9\xff.bin";
    for (const QByteArray& name : { injected, odd }) {
        // Opened with the raw bytes, so no conversion of names takes part in creating the file.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);
    }
    QTRY_VERIFY(sentry.theDispatcher()->intakeList().contains(ByteNames::decode(injected)));
    QTRY_VERIFY(sentry.theDispatcher()->intakeList().contains(ByteNames::decode(odd)));
    // Decoding and encoding must give back the same bytes, or the queued path would no longer name
    // the file.
    QCOMPARE(ByteNames::encode(ByteNames::decode(odd)), odd);
    QVERIFY(!sentry.theDispatcher()->intakeList().contains(dir.filePath(QStringLiteral("z"))));
    writeFile(dir.filePath(QStringLiteral("after.txt")), "z");
    // Serves as a marker: once this later file is in the list, the event for the nested one has
    // had its turn, and its absence means that it was refused.
    QTRY_VERIFY(sentry.theDispatcher()->intakeList().contains(dir.filePath(QStringLiteral("after.txt"))));
    QVERIFY(!sentry.theDispatcher()->intakeList().contains(nested));
    watcher->stopWatching();
    // stopWatching only asks the thread to end; isWatching turns false some time later.
    QTRY_VERIFY(!watcher->isWatching());
}

void WatcherTest::missingRightsAreRepairedOrTheAgentEnds_data()
{
    using Administrator::SetUserIdRepair;
    // The check column is the answer to whether a repair can be offered, the other one the outcome
    // of the repair itself. Only the value Done in the first leads to the second.
    QTest::addColumn<SetUserIdRepair>("check");
    QTest::addColumn<SetUserIdRepair>("repairResult");
    QTest::newRow("refused") << SetUserIdRepair::Done << SetUserIdRepair::Refused;
    QTest::newRow("granted") << SetUserIdRepair::Done << SetUserIdRepair::Done;
    // In this row and the next the repair would succeed if asked, so an empty list of repairs
    // shows that the check alone stopped it.
    QTest::newRow("a copy in a build tree") << SetUserIdRepair::Unsafe << SetUserIdRepair::Done;
    QTest::newRow("no package installed") << SetUserIdRepair::NotInstalled << SetUserIdRepair::Done;
}

void WatcherTest::missingRightsAreRepairedOrTheAgentEnds()
{
    using Administrator::SetUserIdRepair;
    QFETCH(SetUserIdRepair, check);
    QFETCH(SetUserIdRepair, repairResult);
    TempHome home;
    QTemporaryDir dir;
    // A stand-in that reports missing rights until it is "repaired".
    const QString granted = dir.filePath(QStringLiteral("granted"));
    // Exits with 1 while the file "granted" is missing. Once it exists the script becomes a sleep
    // of 30 seconds and so stays running as a working logger would.
    const QString logger = writeFile(dir.filePath(QStringLiteral("gfslogger")),
        "#!/bin/sh\n[ -e '" + QFile::encodeName(granted) + "' ] && exec sleep 30\nexit 1\n");
    QFile::setPermissions(logger, QFile::ReadOwner | QFile::ExeOwner);
    // No clamd anywhere and no engine: a start-up after the repair ends at
    // the engine check, which shows that it was asked for.
    QTemporaryDir root;
    // Lists no processes, so the search for a running clamd finds nothing, whatever runs on the
    // machine.
    writeFile(root.filePath(QStringLiteral("bin/ps")), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(root.filePath(QStringLiteral("bin/ps")), QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("usr/bin"))));
    QFile::link(QStringLiteral("/usr/bin/grep"), root.filePath(QStringLiteral("usr/bin/grep")));
    RootPath::setRoot(root.path());
    // Runs at every return, also after a failed check. It is declared after the folder and before
    // the sentry, so the sentry goes first, then the root is reset, then the folder is removed.
    auto restoreRoot = qScopeGuard([] { RootPath::setRoot(QString()); });
    QuorvexSentry sentry;
    QStringList repaired;
    QStringList checked;
    QList<int> exits;
    // The first callback is the repair, the second the check. The repair creates "granted" before
    // it reports Done, so the next start of the script already finds it.
    sentry.setPrivilegeRepair(
        [&](const QString& path) {
            repaired << path;
            if (repairResult == SetUserIdRepair::Done)
                writeFile(granted, "");
            return repairResult;
        },
        [&](const QString& path) {
            checked << path;
            return check;
        });
    // Records the status instead of ending the process, which would take the test program with it.
    sentry.setExitFunction([&exits](int status) { exits << status; });
    LogLines logged;
    QSignalSpy posted(&sentry, &QuorvexSentry::notificationPosted);
    sentry.gfsLogger()->setProgram(logger);
    sentry.gfsLogger()->start(&sentry);
    // The check comes first and is given the path of the logger program, once.
    QTRY_COMPARE(checked, QStringList { logger });
    QTRY_VERIFY(!posted.isEmpty());
    QCOMPARE(posted.first().at(0).toInt(), 6);
    if (check != SetUserIdRepair::Done) {
        // Never made set-user-ID, so never asked: the agent says how to get
        // system-wide watching and ends as after a refusal.
        QTRY_COMPARE(exits, QList<int> { 0 });
        QVERIFY(repaired.isEmpty());
        QCOMPARE(posted.first().at(2).toString(), Localization::text(QStringLiteral("GFSLOGGER_NEEDS_PACKAGE")));
        return;
    }
    // By the time the notification is out, the repair has been asked for exactly once.
    QCOMPARE(repaired, QStringList { logger });
    QCOMPARE(posted.first().at(2).toString(), Localization::text(QStringLiteral("FSEVENT_NOT_SETUID")));
    if (repairResult == SetUserIdRepair::Done) {
        // The root holds no engine, so this line shows that the start-up went on after the grant.
        // It must not end the agent through the exit function.
        QTRY_VERIFY(
            logged.contains(QStringLiteral("ClamAV installation couldn't be found.  Quitting now.\n")));
        QVERIFY(exits.isEmpty());
    } else {
        // A refusal ends the agent with status 0, not with an error status.
        QTRY_COMPARE(exits, QList<int> { 0 });
        QVERIFY(logged.contains(QStringLiteral("Authentication failed. Sorry!\n")));
    }
}

void WatcherTest::watchingUnavailableForNowIsToldOnceAndTriedAgain()
{
    TempHome home;
    QTemporaryDir dir;
    // A stand-in that finds no fanotify group (status 2), then the limit of
    // this user's instances (status 3), and counts its runs.
    const QString runs = dir.filePath(QStringLiteral("runs"));
    // Each run adds a line and then counts them. The first run counts 1, writes its message and
    // exits with 2; the second counts 2, which is more than 1, and exits with 3, as do all later
    // ones.
    const QString logger = writeFile(dir.filePath(QStringLiteral("gfslogger")),
        "#!/bin/sh\necho run >> '" + QFile::encodeName(runs)
            + "'\n[ $(wc -l < '" + QFile::encodeName(runs)
            + "') -gt 1 ] && exit 3\necho 'gfslogger: no watch to give now' >&2\nexit 2\n");
    QFile::setPermissions(logger, QFile::ReadOwner | QFile::ExeOwner);
    QuorvexSentry sentry;
    bool asked = false;
    // Only the repair is replaced. It must not be reached, since these two statuses do not mean
    // missing rights.
    sentry.setPrivilegeRepair([&](const QString&) {
        asked = true;
        return Administrator::SetUserIdRepair::Done;
    });
    QList<int> exits;
    sentry.setExitFunction([&exits](int status) { exits << status; });
    LogLines logged;
    QSignalSpy posted(&sentry, &QuorvexSentry::notificationPosted);
    FSEventWatcher* watcher = sentry.gfsLogger();
    watcher->setProgram(logger);
    // Short enough for three runs to fit into the default waiting time of QTRY_VERIFY.
    watcher->setRetryInterval(100);
    watcher->start(&sentry);
    // Three runs cover status 2 once and status 3 at least once, with a further try after it.
    QTRY_VERIFY(readFile(runs).count('\n') >= 3);
    // The watcher counts as watching between the tries, although the program has ended each time.
    QVERIFY(watcher->isWatching());
    // One notification for all the failed runs, although the status changed from 2 to 3.
    QCOMPARE(posted.size(), 1);
    QCOMPARE(posted.first().at(2).toString(), Localization::text(QStringLiteral("GFSLOGGER_UNAVAILABLE")));
    QVERIFY(!asked);
    QVERIFY(exits.isEmpty());
    // What the logger writes to its standard error ends up in the agent's log.
    QVERIFY(logged.contains(QStringLiteral("gfslogger: no watch to give now\n")));
    watcher->stopWatching();
    QTRY_VERIFY(!watcher->isWatching());
}

QTEST_MAIN(WatcherTest)
#include "WatcherTest.moc"
