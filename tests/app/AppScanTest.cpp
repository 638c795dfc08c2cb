/*
 * Drives the application's controller through whole scans with the real engine and checks what a
 * user would get from them: infected list, console, status text, notifications, sheets and log.
 * Apart from the check of the report parser, a test builds an AppFixture, writes files under its
 * throwaway home, stores preferences and then launches with paths or hands them over later. Scans
 * run asynchronously, so the tests wait on scanning() together with statusText() before they look
 * at results. Those that involve clamd find it through the pid file in the engine prefix, and a
 * scope guard ends it there even when a check returns early.
 */
#include "AppFixture.h"
#include "Localization.h"
#include "NotificationServer.h"
#include "Paths.h"
#include "ProcessList.h"
#include "Bundle.h"

#include <QMessageBox>
#include "ScanSessionView.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QProcess>

#include <QScopeGuard>
#include <algorithm>
#include <csignal>
#include <unistd.h>

using namespace TestEnvironment;

// Qt Test runs the private slots in the order declared here. A slot whose name ends in _data fills
// the table for the slot of the same name without the ending, which then runs once for each row.
class AppScanTest : public QObject {
    Q_OBJECT

private slots:
    void folderHandedOverIsScannedQuarantinedAndRestored();
    void daemonLostMidScanIsReportedAndTheRestOffered();
    void byDefaultScansGoThroughADaemonThatQuitsWithUs_data();
    void byDefaultScansGoThroughADaemonThatQuitsWithUs();
    void byDefaultADaemonThatCannotStartMeansClamscanSaidOnce();
    void scanOptionsReachOurDaemonAndOthersAreTold_data();
    void scanOptionsReachOurDaemonAndOthersAreTold();
    void lineFeedInANameQuarantinesThatFileOnly();
    void oneNotificationPerScanReplacedInPlace();
    void shortcutsAndTheAboutBox();
    void unscannedItemsAreNamedWithTheEnginesReason_data();
    void unscannedItemsAreNamedWithTheEnginesReason();
    void firstFiveUnscannedItemsAreNamed();
    void killedScannerIsACrashNamingWhatWasNotScanned_data();
    void killedScannerIsACrashNamingWhatWasNotScanned();
    void scanLogOnAFullDiskIsToldOnceAndTheResultStillShown();
};

namespace {

// Ends the clamd of an engine path, by the pid it left.
void killDaemon(const QString& enginePath)
{
    QFile pidFile(enginePath + QStringLiteral("/run/clamd.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLong());
    pidFile.close();
    // Removed before the signal goes out, so that a second call, such as a scope guard's after an
    // explicit one, finds no file and does not signal a pid the system may have given to another
    // process. A daemon started in between leaves a new file, and that one is acted on.
    QFile::remove(pidFile.fileName());
    // An empty or unreadable number becomes 0, and kill() with 0 would signal this test's whole
    // process group, hence the check for a positive pid. SIGKILL takes effect asynchronously, so
    // the loop probes with signal 0 until the process no longer exists.
    if (pid > 0 && ::kill(pid, SIGKILL) == 0)
        QTRY_VERIFY(::kill(pid, 0) != 0);
}

// The pid the clamd of an engine path left; 0 for none.
pid_t daemonPid(const QString& enginePath)
{
    QFile pidFile(enginePath + QStringLiteral("/run/clamd.pid"));
    // Text that is not a number gives 0 as well. The pid is not checked to be alive, so callers
    // probe it with signal 0 themselves.
    return pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toLong()) : 0;
}

// A child of this process running `name`; 0 for none.
pid_t childNamed(const QByteArray& name)
{
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = pid_t(entry.toLong(&number));
        // /proc also holds folders such as "self" and "sys", which are not processes.
        if (!number)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // The program name stands in parentheses and may itself contain spaces or parentheses, so
        // it is taken from the first "(" to the last ")". In "1234 (clamscan) R 1200 ..." these
        // are at 5 and 14, and the 8 characters from 6 are "clamscan". Linux keeps only 15
        // characters of the name here, so a longer one would not match.
        const qsizetype open = stat.indexOf('(');
        const qsizetype close = stat.lastIndexOf(')');
        if (open < 0 || close < 0 || stat.mid(open + 1, close - open - 1) != name)
            continue;
        // Skips the ") " after the name, which leaves the state as field 0 and the parent's pid as
        // field 1: "R 1200 ..." gives 1200. Comparing it with our own pid leaves out scanners that
        // other programs on the machine are running.
        const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLong() == ::getpid())
            return pid;
    }
    return 0;
}

} // namespace

// Takes one infected file through its whole life: found, quarantined during the scan, put back by
// command, then moved to the Trash. The scan uses clamscan, because the fixture stores
// ScanWithDaemon as false unless told otherwise.
void AppScanTest::folderHandedOverIsScannedQuarantinedAndRestored()
{
    // Declared before the fixture, so it is on the bus before the application can post, and it
    // outlives the controller that the fixture destroys.
    NotificationServer notifications;
    QVERIFY(notifications.registered);

    AppFixture app;
    QTemporaryDir quarantine;
    const QString folder = app.home() + QStringLiteral("/Downloads");
    const QString infected = writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    // A clean file next to the infected one keeps the two counts apart: 2 scanned, 1 infected.
    writeFile(folder + QStringLiteral("/notes.txt"), "nothing to see here\n");
    app.store(QVPrefs::QuarantineInfected, true);
    app.store(QVPrefs::QuarantineFolder, QVariantMap { { QStringLiteral("path"), quarantine.path() } });
    app.store(QVPrefs::LogScans, true);
    app.store(QVPrefs::RotateScanlogWhenSizeReaches, 1);
    // A log past its size, so that this scan starts a fresh one.
    const QString scanLog = app.home() + QStringLiteral("/.local/state/quorvex/scan.log");
    // The run of "x" is also a marker: the check further down that the new log has no "xxxx" shows
    // that nothing of the old one was carried over.
    writeFile(scanLog, QByteArray(2048, 'x'));

    // launch() rather than launchAndWait(), because the folder is seen in draggedFiles() only
    // until the scan takes it. By the end of the scan the list is empty, which is checked below.
    AppController& controller = app.launch({ folder });
    QCOMPARE(controller.draggedFiles(), QStringList { folder });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    // The scan of two files may be over before the start-up wait ends.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);

    // One record, moved at once to the quarantine folder.
    QCOMPARE(controller.infectedList()->count(), 1);
    const QVInfectedItem record = controller.infectedList()->objectAt(0);
    QCOMPARE(record.fileName, QStringLiteral("eicar.com"));
    QCOMPARE(record.infectionName, QStringLiteral("Eicar-Test-Signature"));
    QCOMPARE(record.status, Localization::text(QStringLiteral("QUARANTINED")));
    // filePath follows the file to its present place, here the quarantine folder, and reads as the
    // old path again after putBack(). Where the file was found stays in originalFilePath.
    QCOMPARE(record.filePath, quarantine.filePath(QStringLiteral("eicar.com")));
    QVERIFY(!QFile::exists(infected));
    QCOMPARE(controller.infectedFileCount(), 1);
    QCOMPARE(controller.scannedFileCount(), 2);

    // The desktop heard of it.
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty(), 10000);
    QCOMPARE(notifications.shown.first().summary, QStringLiteral("Infection Found!"));
    QCOMPARE(
        notifications.shown.first().body, QStringLiteral("eicar.com infected with Eicar-Test-Signature"));
    // The finding and the summary are separate posts over the bus, so the second may arrive well
    // after the scan has ended.
    QTRY_COMPARE_WITH_TIMEOUT(notifications.shown.size(), 2, 10000);
    // The summary replaced the finding's notification.
    QCOMPARE(notifications.standing().size(), 1);
    QCOMPARE(notifications.shown.at(1).summary, Localization::text(QStringLiteral("SCAN_COMPLETE")));
    QCOMPARE(notifications.shown.at(1).body, Localization::text(QStringLiteral("NOTIFY_INFECTED_ONE")));

    // The summary and one verdict end the console.
    const QString console = controller.consoleText();
    QVERIFY(console.startsWith(Localization::text(QStringLiteral("SCAN_STARTING"))));
    QCOMPARE(console.count(Localization::text(QStringLiteral("SUMMARY"))), 1);
    QVERIFY(console.contains(Localization::text(QStringLiteral("SUMMARY_SCANNED_FILES")).arg(2)));
    QVERIFY(console.contains(Localization::text(QStringLiteral("SUMMARY_INFECTED_FILES")).arg(1)));
    QVERIFY(console.contains(
        Localization::text(QStringLiteral("SUMMARY_ENGINE_VERSION")).arg(QStringLiteral("1.4.6"))));
    QVERIFY(console.endsWith(Localization::text(QStringLiteral("SCAN_QUARANTINED"))));
    // Trimmed, so that the verdict for a clean scan would be found whatever white space stood
    // around it.
    QVERIFY(!console.contains(Localization::text(QStringLiteral("SCAN_CLEAN")).trimmed()));
    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("SCAN_COMPLETE")));
    QVERIFY(controller.draggedFiles().isEmpty());

    // The full log was archived and this scan wrote a fresh one.
    QStringList archives;
    // The pattern needs a dot after "scan.log", so the current log does not match and only
    // archives are collected. The loop has no step of its own, since next() moves the iterator on.
    for (QDirIterator it(Paths::parent(scanLog), { QStringLiteral("scan.log.*") }); it.hasNext();)
        archives.append(it.next());
    QCOMPARE(archives.size(), 1);
    QFile log(scanLog);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    QVERIFY(!logged.contains("xxxx"));
    QVERIFY(logged.contains("eicar.com"));

    // Put back, then into the Trash.
    controller.infectedList()->setSelectionIndexes({ 0 });
    // putBack() and deleteFile() work on the selected rows, so row 0 is selected before each of
    // them.
    controller.putBack();
    QVERIFY(QFile::exists(infected));
    QCOMPARE(controller.infectedList()->objectAt(0).filePath, infected);
    controller.infectedList()->setSelectionIndexes({ 0 });
    controller.deleteFile();
    const QVInfectedItem trashed = controller.infectedList()->objectAt(0);
    const QString place = trashed.filePath;
    // Only the folder is compared. The name inside a freedesktop Trash may differ from the
    // original, because a name already taken there has to be changed.
    QVERIFY2(place.startsWith(app.home() + QStringLiteral("/.local/share/Trash/files/")), qPrintable(place));
    QVERIFY(QFile::exists(place));
    QVERIFY(!QFile::exists(infected));
    // A missing original path becomes an empty string and fails the comparison, where
    // dereferencing an empty optional would be undefined.
    QCOMPARE(trashed.originalFilePath.value_or(QString()), infected);
    QCOMPARE(trashed.status, Localization::text(QStringLiteral("TRASHED")));
}

// Kills clamd while it is scanning and checks the bookkeeping: a file counts either as scanned or
// as unscanned, and the unscanned ones can be scanned afterwards from the sheet.
void AppScanTest::daemonLostMidScanIsReportedAndTheRestOffered()
{
    AppFixture app;
    const QString folder = app.home() + QStringLiteral("/Many");
    const int files = 8000;
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    // Starts at 1 because eicar.com is the first of the 8000. The rest are spread over 50 folders
    // by remainder, so number 51 becomes d1/f51.txt, and each holds its own number, so no two have
    // the same content.
    for (int i = 1; i < files; ++i)
        writeFile(folder + QStringLiteral("/d%1/f%2.txt").arg(i % 50).arg(i), QByteArray::number(i));
    app.store(QVPrefs::ScanWithDaemon, true);
    // clamd puts itself in the background and its first process then exits with 0, so the daemon
    // is up before the application looks for one.
    QCOMPARE(QProcess::execute(app.engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
    // Declared after the fixture and therefore run before it is destroyed, while the engine prefix
    // with the pid file still exists.
    const auto daemonGuard = qScopeGuard([&] { killDaemon(app.engine->path()); });

    AppController& controller = app.launch({ folder });
    // Waits for proof that the scan is under way. The number of files leaves plenty to do after
    // the first 50, and the check for unscanned files below fails if the scan was over before the
    // kill.
    QTRY_VERIFY_WITH_TIMEOUT(controller.scannedFileCount() >= 50, 60000);
    killDaemon(app.engine->path());
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 60000);

    const qsizetype unscanned = controller.unscannedFiles().size();
    QVERIFY2(unscanned > 0, "the scan ended before the daemon was gone");
    // No file may be lost or counted twice. If 300 were scanned before the daemon went, exactly
    // 7700 must be listed as unscanned.
    QCOMPARE(controller.scannedFileCount() + unscanned, files);
    QCOMPARE(controller.statusText(),
        Localization::plural(QStringLiteral("SCAN_DAEMON_FAILED"), unscanned).arg(unscanned));
    const QString console = controller.consoleText();
    QVERIFY(!console.contains(Localization::text(QStringLiteral("SCAN_CLEAN")).trimmed()));
    QVERIFY(console.contains(
        Localization::text(QStringLiteral("SUMMARY_SCANNED_FILES")).arg(controller.scannedFileCount())));
    // The detail after the daemon's reason: how many files were not scanned.
    const QString detail = Localization::plural(QStringLiteral("SCAN_DAEMON_FAILED_DETAIL"), unscanned)
                               .section(QStringLiteral("%1"), 1)
                               .replace(QStringLiteral("%L2"), QLocale().toString(unscanned))
                               .trimmed();
    // Only the part after %1 is compared, because the daemon's reason that fills %1 is not known
    // beforehand. The count is formatted by the locale, so 7700 reads 7,700 in an English one.
    QVERIFY2(console.contains(detail), qPrintable(console.right(400)));
    QCOMPARE(app.sheets.pendingTag(), QStringLiteral("UnscannedFiles"));

    // Scanning them starts the daemon again and finishes the job.
    app.sheets.answer(SheetPresenter::FirstButton);
    // Until the answer the status still gave the daemon's failure, so SCAN_COMPLETE can come only
    // from the second scan.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
    // The count begins again with the second scan: it equals the files left over, not 8000.
    QCOMPARE(controller.scannedFileCount(), unscanned);
    QVERIFY(controller.unscannedFiles().isEmpty());
    QVERIFY(app.sheets.pending.isEmpty());
}

// There is no row with both columns true. The branch for the other program expects the daemon to
// end with its last user, which holds for a daemon we started and not for one that ran before.
void AppScanTest::byDefaultScansGoThroughADaemonThatQuitsWithUs_data()
{
    QTest::addColumn<bool>("runningBefore");
    QTest::addColumn<bool>("anotherProgramUsesIt");
    QTest::newRow("started by us") << false << false;
    QTest::newRow("someone else's") << true << false;
    QTest::newRow("started by us, used by another program of ours") << false << true;
}

namespace {

// Another program of ours that scans through the same daemon, as the agent
// does: a facade of its own that answers that it uses clamd.
class DaemonUser : public QVUtilsDelegate {
public:
    // Makes this facade a user of the daemon. The empty overrides below are there because the
    // interface asks for them; no scan is run through this object.
    bool useClamd() override { return true; }
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { }
    void scanCrashed(const QString&) override { }
    void infectionFound(const QString&, const QString&) override { }
    void engineFoundWithVersionString(const QString&) override { found = true; }
    // Either answer ends the wait in the test, whether the daemon was found running or had to be
    // started.
    void clamdAlreadyRunning() override { answered = true; }
    void clamdStarted() override { answered = true; }
    bool found = false;
    bool answered = false;
};

} // namespace

// Follows the daemon's life beyond the scan: it is started once at most, and when the controller
// goes it ends only if we started it and no other program of ours still uses it.
void AppScanTest::byDefaultScansGoThroughADaemonThatQuitsWithUs()
{
    QFETCH(bool, runningBefore);
    QFETCH(bool, anotherProgramUsesIt);
    AppFixture::Options options;
    // Leaves the preference unstored, so the application's default decides. The check below that
    // it is still unstored shows that the application used the daemon without writing the choice
    // down.
    options.scanWithDaemon = std::nullopt;
    AppFixture app(options);
    const QString folder = app.home() + QStringLiteral("/Default");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    writeFile(folder + QStringLiteral("/notes.txt"), "notes\n");
    const QString engine = app.engine->path();
    const auto daemonGuard = qScopeGuard([&] { killDaemon(engine); });
    if (runningBefore)
        QCOMPARE(QProcess::execute(engine + QStringLiteral("/sbin/clamd"), {}), 0);

    // Has to exist before the launch, since the lines counted below are written during start-up.
    LogCapture log;
    AppController& controller = app.launch({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
    QCOMPARE(controller.infectedList()->count(), 1);
    // The start-up's engine check and the scan handed over both need the
    // daemon: it is started once.
    QCOMPARE(log.lines().count(QStringLiteral("starting clamd...")), runningBefore ? 0 : 1);
    QVERIFY(!app.stored(QVPrefs::ScanWithDaemon).isValid());
    // Through the daemon: it runs, and clamscan's fallback was not needed.
    const pid_t pid = daemonPid(engine);
    // Signal 0 only asks whether the process exists. The pid must be checked first: daemonPid()
    // gives 0 for no file, and kill(0, 0) would succeed on our own process group.
    QVERIFY(pid > 0 && ::kill(pid, 0) == 0);
    // Cut at the first "(", so the check rests on the fixed opening of the message and not on what
    // the brackets hold.
    QVERIFY2(!controller.consoleText().contains(
                 Localization::text(QStringLiteral("SCAN_WITHOUT_DAEMON")).section(QStringLiteral("("), 0, 0)),
        qPrintable(controller.consoleText()));

    // The other program takes the daemon up while the application runs.
    DaemonUser user;
    // A second Preferences object with the application's identifier, so the other program reads
    // the same stored settings, the engine path among them.
    Preferences userPreferences(QVPrefs::ApplicationIdentifier);
    // Optional, so that the facade is built for one row only and can be ended at a chosen moment.
    // It is declared after the delegate and the preferences it points to, and so is destroyed
    // before them.
    std::optional<QVUtils> other;
    if (anotherProgramUsesIt) {
        other.emplace(&user, &userPreferences);
        other->setup();
        other->checkEngine();
        // The application must not go before the other program has its answer about the daemon;
        // otherwise there might be no second user yet when the daemon's fate is decided.
        QTRY_VERIFY_WITH_TIMEOUT(user.answered, 30000);
    }

    // Ends the application alone. The fixture stays, and with it the engine prefix that the
    // running daemon uses.
    app.controller.reset();
    if (anotherProgramUsesIt) {
        // Still in use: it stays; it goes when that program, the last, ends.
        QTest::qWait(500);
        QVERIFY2(::kill(pid, 0) == 0, "a daemon another program of ours uses was told to quit");
        // This facade did not start the daemon, but it is now the last user, so its call is the
        // one that ends it.
        other->quitClamdWeStarted();
        other.reset();
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
        return;
    }
    if (runningBefore) {
        // That nothing happens cannot be polled for, so a fixed wait gives a mistaken request to
        // quit the time to take effect.
        QTest::qWait(500);
        QVERIFY2(::kill(pid, 0) == 0, "a daemon we did not start was told to quit");
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
    }
}

void AppScanTest::scanOptionsReachOurDaemonAndOthersAreTold_data()
{
    QTest::addColumn<bool>("ours");
    QTest::newRow("the engine's own daemon") << true;
    QTest::newRow("a daemon configured by someone else") << false;
}

// DetectPUA has to reach clamd through its configuration file. In a file of our own the option is
// written; in one that belongs to another user the file stays as it is and the console says that
// the options are not followed.
void AppScanTest::scanOptionsReachOurDaemonAndOthersAreTold()
{
    QFETCH(bool, ours);
    if (!ours && ::getuid() != 0)
        QSKIP("giving the configuration to another user needs root");
    AppFixture::Options options;
    options.scanWithDaemon = true;
    AppFixture app(options);
    app.store(QVPrefs::DetectPUA, true);
    const QString engine = app.engine->path();
    const QString configuration = engine + QStringLiteral("/etc/clamd.conf");
    // As an administrator lays it out for the user: theirs, readable.
    if (!ours)
        QCOMPARE(::chown(QFile::encodeName(configuration).constData(), 65534, 65534), 0);
    // Read after the change of owner and before the launch, so any difference later on is the
    // application's doing.
    const QByteArray before = readFile(configuration);
    const auto daemonGuard = qScopeGuard([&] { killDaemon(engine); });
    const QString folder = app.home() + QStringLiteral("/Options");
    writeFile(folder + QStringLiteral("/notes.txt"), "notes\n");

    AppController& controller = app.launch({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
    const QString note = Localization::text(QStringLiteral("SCAN_OPTIONS_NOT_FOLLOWED")).section(u'(', 0, 0);
    QCOMPARE(controller.consoleText().contains(note), !ours);
    // The line feeds on both sides make this match a whole line, so "#DetectPUA yes" would not
    // count. In the other row the test runs as root, who could write the file regardless of its
    // owner, so unchanged bytes show that the application held back by itself.
    if (ours)
        QVERIFY(readFile(configuration).contains("\nDetectPUA yes\n"));
    else
        QCOMPARE(readFile(configuration), before);
}

// With the default setting a clamd that fails to start must not cost the user the scan: clamscan
// takes over, and the console says so for the first scan only.
void AppScanTest::byDefaultADaemonThatCannotStartMeansClamscanSaidOnce()
{
    AppFixture::Options options;
    options.scanWithDaemon = std::nullopt;
    AppFixture app(options);
    app.engine->replaceTool(
        QStringLiteral("sbin/clamd"), "#!/bin/sh\n# Stand-in for a clamd that cannot start.\nexit 1\n");
    const QString folder = app.home() + QStringLiteral("/NoDaemon");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    writeFile(folder + QStringLiteral("/notes.txt"), "notes\n");

    AppController& controller = app.launch({ folder });
    const auto done = [&] {
        return !controller.scanning() && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE"));
    };
    QTRY_VERIFY_WITH_TIMEOUT(done(), 120000);
    QCOMPARE(controller.infectedList()->count(), 1);
    const QString said = Localization::text(QStringLiteral("SCAN_WITHOUT_DAEMON")).section(QStringLiteral("("), 0, 0);
    QCOMPARE(controller.consoleText().count(said), 1);
    // A second scan: clamscan again, and nothing more is said.
    controller.openFiles({ folder });
    // The status still reads SCAN_COMPLETE from the first scan, so done() would be true at once.
    // Seeing the second scan begin comes first.
    QTRY_VERIFY_WITH_TIMEOUT(controller.scanning(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(done(), 120000);
    QCOMPARE(controller.infectedList()->count(), 1);
    // The console starts afresh with a scan, so the message from the first one is gone and any
    // occurrence here would be new.
    QVERIFY(!controller.consoleText().contains(said));
    QVERIFY(!app.stored(QVPrefs::ScanWithDaemon).isValid());
}

// clamscan reports a finding by path, and a line feed in the name splits that report in two. The
// rest, "b.com: ... FOUND", looks like a finding for a relative path, so the test puts a clean
// b.com exactly where such a path would lead.
void AppScanTest::lineFeedInANameQuarantinesThatFileOnly()
{
    AppFixture app;
    QTemporaryDir quarantine, working;
    const QString folder = app.home() + QStringLiteral("/scan");
    const QString infected = writeFile(folder + QStringLiteral("/a\nb.com"), eicar());
    // The file a misread finding "b.com" would name.
    const QString innocent = writeFile(working.filePath(QStringLiteral("b.com")), "clean\n");
    const QString workingFolder = QDir::currentPath();
    // Done before the launch, because relative paths are resolved against this folder and child
    // processes inherit it.
    QDir::setCurrent(working.path());
    // Declared after the temporary folder, so the old working folder is back before this one is
    // deleted.
    const auto back = qScopeGuard([&] { QDir::setCurrent(workingFolder); });
    app.store(QVPrefs::QuarantineInfected, true);
    // Stored here as a plain path, while the first test stores a map with "path". The check of
    // record.filePath shows that this form leads to the folder too.
    app.store(QVPrefs::QuarantineFolder, quarantine.path());

    AppController& controller = app.launch({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);

    QCOMPARE(controller.infectedList()->count(), 1);
    const QVInfectedItem record = controller.infectedList()->objectAt(0);
    QCOMPARE(record.originalFilePath, std::optional<QString>(infected));
    QCOMPARE(record.filePath, quarantine.filePath(QStringLiteral("a\nb.com")));
    QVERIFY(!QFile::exists(infected));
    QVERIFY(QFile::exists(innocent));
}

// The rows differ in where the path ends. In "unreadable" the path itself contains ": " and the
// last one divides it from the reason; in "daemon" the reason contains ": " and the division comes
// before "lstat()". A prefix "WARNING: ", a final full stop and a trailing "ERROR" belong to
// neither part.
void AppScanTest::unscannedItemsAreNamedWithTheEnginesReason_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unreadable") << "WARNING: Can't open file /home/a/x: y: Permission denied"
                                << "/home/a/x: y" << "Permission denied";
    QTest::newRow("gone") << "WARNING: /home/a/gone: Can't access file" << "/home/a/gone" << "Can't access file";
    QTest::newRow("folder") << "/home/a/dir: Can't open directory." << "/home/a/dir" << "Can't open directory";
    QTest::newRow("daemon") << "/home/a/x: lstat() failed: Permission denied. ERROR" << "/home/a/x"
                            << "lstat() failed: Permission denied";
    QTest::newRow("no item") << "Can't allocate memory ERROR" << "" << "Can't allocate memory";
}

// Calls the parser directly, so neither an engine nor a controller is needed.
void AppScanTest::unscannedItemsAreNamedWithTheEnginesReason()
{
    QFETCH(QString, report);
    const ScanSessionView::UnscannedItem item = ScanSessionView::unscannedItemOfReport(report);
    QTEST(item.path, "path");
    QTEST(item.reason, "reason");
}

void AppScanTest::firstFiveUnscannedItemsAreNamed()
{
    AppFixture app;
    // Seven items that are gone by the time the scan looks, one with ": "
    // in its name.
    QStringList items;
    // Gives "gone-0: x" and then "gone-1" to "gone-6". The first name holds the separator that
    // also stands between path and reason.
    for (int i = 0; i < 7; ++i)
        items.append(app.home() + QStringLiteral("/gone-%1").arg(i) + (i == 0 ? QStringLiteral(": x") : QString()));
    AppController& controller = app.launch(items);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
    const QString console = controller.consoleText();
    QVERIFY2(console.contains(Localization::text(QStringLiteral("SCAN_ITEMS_NOT_SCANNED")).arg(7)),
        qPrintable(console));
    const QString item = Localization::text(QStringLiteral("SCAN_UNSCANNED_ITEM"));
    QVERIFY2(console.contains(item.arg(app.home() + QStringLiteral("/gone-0: x"), QStringLiteral("Can't access file"))),
        qPrintable(console));
    // Counts the names that the console lists: "gone-3: " is found only if that item has its line.
    // Five of the seven are named, and the closing line gives the remaining 7 - 5 = 2.
    int named = 0;
    for (int i = 0; i < 7; ++i)
        named += console.contains(app.home() + QStringLiteral("/gone-%1").arg(i) + QStringLiteral(": "));
    QCOMPARE(named, 5);
    QVERIFY(console.endsWith(Localization::text(QStringLiteral("SCAN_UNSCANNED_MORE")).arg(2)));
}

// The generated code is included because the class with Q_OBJECT is declared in a source file;
// without it the test would not link. Tests defined further down run all the same, since their
// slots are taken from the class declaration.
QTEST_MAIN(AppScanTest)
#include "AppScanTest.moc"

void AppScanTest::oneNotificationPerScanReplacedInPlace()
{
    NotificationServer notifications;
    QVERIFY(notifications.registered);
    AppFixture app;
    const QString folder = app.home() + QStringLiteral("/Downloads");
    for (const char* name : { "a.com", "b.com", "c.com", "d.com" })
        writeFile(folder + QLatin1Char('/') + QLatin1String(name), eicar());

    AppController& controller = app.launch({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
    QCOMPARE(controller.infectedFileCount(), 4);
    // Waits for the summary itself. A fixed number of posts would not show that the last one had
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty()
            && notifications.shown.last().summary == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        10000);

    // Four findings and the summary stand as one notification: each post
    // after the first named the one before it.
    const QList<NotificationServer::Shown> standing = notifications.standing();
    QCOMPARE(standing.size(), 1);
    // A notification that replaces another keeps its id, so the posts after the first all name the
    // same one.
    for (qsizetype i = 1; i < notifications.shown.size(); ++i)
        QCOMPARE(notifications.shown.at(i).replacesId, standing.first().id);
    QCOMPARE(notifications.shown.first().summary, QStringLiteral("Infection Found!"));
    // "N infected files found — latest: NAME", in the language of the run.
    const QString latest = Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST"));
    // The piece between the number and the name: for a text of the form above, " infected files
    // found — latest: ". Cutting it out of the translated text keeps the check independent of
    // number, name and language.
    const QString between = latest.mid(latest.indexOf(QLatin1Char(' ')),
        latest.lastIndexOf(QLatin1Char('%')) - latest.indexOf(QLatin1Char(' ')));
    // Leaves out the first post, which has a text of its own, and the summary at the end. Of five
    // posts, mid(1, 3) gives the three in the middle.
    for (const NotificationServer::Shown& each : notifications.shown.mid(1, notifications.shown.size() - 2))
        QVERIFY2(each.body.contains(between), qPrintable(each.body));
    const NotificationServer::Shown& summary = standing.first();
    QCOMPARE(summary.body, Localization::text(QStringLiteral("NOTIFY_INFECTED_MANY")).arg(4));
    // Our own warning picture, and a button that opens the window.
    QVERIFY2(summary.icon.endsWith(QStringLiteral("/Warning.svg")) && QFile::exists(summary.icon),
        qPrintable(summary.icon));
    // The desktop's notification protocol sends actions as a flat list of key and label in turn.
    // "default" is the click on the notification itself and needs no label.
    QCOMPARE(summary.actions,
        QStringList({ QStringLiteral("default"), QString(), QStringLiteral("open"),
            Localization::text(QStringLiteral("NOTIFY_SHOW_WINDOW")) }));
    controller.window()->hide();
    notifications.click(summary.id, QStringLiteral("open"));
    QTRY_VERIFY(controller.window()->isVisible());

    // The next scan has a notification of its own.
    const qsizetype before = notifications.shown.size();
    controller.openFiles({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(notifications.shown.size() > before, 120000);
    // The size taken beforehand is the index of the next post. A replaces id of 0 asks the server
    // for a new notification, so the finished scan's result is not overwritten.
    QCOMPARE(notifications.shown.at(before).replacesId, 0u);
}

void AppScanTest::shortcutsAndTheAboutBox()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    // Escape stops a running scan (the command is enabled only then); the
    // preferences have the desktop's key.
    QCOMPARE(controller.command(QStringLiteral("stopProcess:"))->shortcut(), QKeySequence(Qt::Key_Escape));
    QVERIFY(!controller.command(QStringLiteral("stopProcess:"))->isEnabled());
    QVERIFY(!controller.command(QStringLiteral("openPrefs:"))->shortcut().isEmpty());

    controller.command(QStringLiteral("orderFrontStandardAboutPanel:"))->trigger();
    // trigger() has returned with the box still up, so it can be looked up by its object name and
    // closed from here.
    QMessageBox* about = controller.window()->findChild<QMessageBox*>(QStringLiteral("aboutBox"));
    QVERIFY(about);
    QTRY_VERIFY(about->isVisible());
    const QString text = about->text();
    QVERIFY2(text.contains(Bundle::shortVersionString()) && text.contains(QStringLiteral("1.4.6"))
            && text.contains(QStringLiteral("GPL-3.0-or-later")) && text.contains(QStringLiteral("https://quorvex.org")),
        qPrintable(text));
    // The licence links to its full text in the bundle.
    QVERIFY(text.contains(QStringLiteral("/Contents/Resources/LICENSE\"")));
    about->close();
}

void AppScanTest::killedScannerIsACrashNamingWhatWasNotScanned_data()
{
    QTest::addColumn<bool>("rememberCleanFiles");
    // Our walk lists the files, or clamscan walks the folder itself.
    QTest::newRow("files listed") << true;
    QTest::newRow("folder walked by the tool") << false;
}

// Kills clamscan in mid-scan and checks that status, console and notification agree on the
// failure, and that the sheet offers to scan what was left.
void AppScanTest::killedScannerIsACrashNamingWhatWasNotScanned()
{
    QFETCH(bool, rememberCleanFiles);
    NotificationServer notifications;
    QVERIFY(notifications.registered);
    AppFixture app;
    app.store(QVPrefs::RememberCleanFiles, rememberCleanFiles);
    const QString folder = app.home() + QStringLiteral("/Many");
    const int files = 4000;
    for (int i = 0; i < files; ++i)
        writeFile(folder + QStringLiteral("/d%1/f%2.txt").arg(i % 40).arg(i), QByteArray::number(i));

    AppController& controller = app.launch({ folder });
    // Twenty results prove that the tool is at work, and most of the 4000 files are still to come.
    QTRY_VERIFY_WITH_TIMEOUT(controller.scannedFileCount() >= 20, 60000);
    // As the out-of-memory killer would.
    const pid_t tool = childNamed("clamscan");
    QVERIFY(tool > 0);
    QCOMPARE(::kill(tool, SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 60000);

    const QStringList unscanned = controller.unscannedFiles();
    // With our own list, the files without a result can be named one by one, and some must have
    // been done already. When the tool walks the folder itself, the folder as a whole is what
    // remains to be scanned.
    if (rememberCleanFiles) {
        QVERIFY2(unscanned.size() > 0 && unscanned.size() < files, qPrintable(QString::number(unscanned.size())));
        for (const QString& path : unscanned)
            QVERIFY2(path.startsWith(folder + QLatin1Char('/')) && QFileInfo(path).isFile(), qPrintable(path));
    } else {
        QCOMPARE(unscanned, QStringList { folder });
    }
    // 9 is the number of SIGKILL. The second argument counts the entries in the unscanned list,
    // which is 1 when only the folder is named.
    const QString status = Localization::plural(QStringLiteral("SCAN_TOOL_FAILED"), unscanned.size())
                               .arg(9)
                               .arg(unscanned.size());
    QCOMPARE(controller.statusText(), status);
    const QString console = controller.consoleText();
    QVERIFY(!console.contains(Localization::text(QStringLiteral("SCAN_CLEAN")).trimmed()));
    QVERIFY2(console.contains(QStringLiteral("clamscan was ended by signal 9")), qPrintable(console.right(400)));
    QTRY_VERIFY_WITH_TIMEOUT(!notifications.shown.isEmpty(), 10000);
    QCOMPARE(notifications.shown.last().summary, status);
    QCOMPARE(app.sheets.pendingTag(), QStringLiteral("UnscannedFiles"));

    // What was not scanned is scanned on request.
    app.sheets.answer(SheetPresenter::FirstButton);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning()
            && controller.statusText() == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        120000);
}

// A log that cannot be written must not harm the scan: the finding, the summary and the
// notification still appear, and the console mentions the full disk once, not for each failed
// write.
void AppScanTest::scanLogOnAFullDiskIsToldOnceAndTheResultStillShown()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small file system needs administrator rights");
    NotificationServer notifications;
    QVERIFY(notifications.registered);
    AppFixture app;
    app.store(QVPrefs::LogScans, true);
    const QString folder = app.home() + QStringLiteral("/Lots");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    // The 600 names alone come to more than 24,000 characters, so a log that lists them outgrows
    // the little room left on the disk.
    for (int i = 0; i < 600; ++i)
        writeFile(folder + QStringLiteral("/a-rather-long-name-for-a-clean-file-%1.txt").arg(i), "clean\n");
    AppController& controller = app.launchAndWait();
    // The log's disk, nearly full: a small home of its own.
    const QString scanLog = controller.utils()->pathToScanLog();
    // Mounted over the log's folder only after start-up, which therefore runs on a normal home.
    // The path comes from the application, so the mount is where it will write.
    SmallDisk disk(Paths::parent(scanLog), QStringLiteral("1m"));
    QVERIFY(disk.mounted());
    // The log is created before the disk is filled, so that opening it still works and it is the
    // writing that runs out of space.
    writeFile(scanLog, QByteArray());
    disk.fill(8192);

    controller.openFiles({ folder });
    // No scan has run since the launch, so waiting only for scanning() to be false would succeed
    // before this one had begun.
    QTRY_VERIFY_WITH_TIMEOUT(controller.scanning(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning(), 120000);

    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("SCAN_COMPLETE")));
    QCOMPARE(controller.infectedList()->count(), 1);
    const QString console = controller.consoleText();
    // The text before %1, without the details that are filled in, so that occurrences can be
    // counted. The path and the system's reason are checked separately.
    const QString told
        = Localization::text(QStringLiteral("SCAN_LOG_NOT_WRITTEN")).section(QStringLiteral("%1"), 0, 0).trimmed();
    QCOMPARE(console.count(told), 1);
    QVERIFY2(console.contains(scanLog) && console.contains(QStringLiteral("No space left on device")),
        qPrintable(console));
    // The summary and the verdict are there all the same.
    QVERIFY(console.contains(Localization::text(QStringLiteral("SUMMARY_INFECTED_FILES")).arg(1)));
    QTRY_VERIFY_WITH_TIMEOUT(
        !notifications.shown.isEmpty()
            && notifications.shown.last().summary == Localization::text(QStringLiteral("SCAN_COMPLETE")),
        10000);
    // The log holds what fitted.
    QVERIFY(QFileInfo(scanLog).size() > 0);
}
