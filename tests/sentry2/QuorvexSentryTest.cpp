/*
 * Runs the agent end to end inside the test process and judges it by its effects: log lines, moved
 * files, posted notifications, windows and bus traffic. For each test, init() builds a throw-away
 * home, engine and root folder. The test then writes its preferences, starts an agent or drives a
 * local one, and polls, because scans and daemons run in other processes and threads. cleanup()
 * quits the agent while those folders still exist and only then removes them. Tests that depend on
 * live file events skip without superuser rights, and the last test runs the built program as a
 * separate process.
 */
#include "AnchoredFiles.h"
#include "QuarantineRecords.h"
#include "QuorvexSentry.h"
#include "Bundle.h"
#include "Dispatcher.h"
#include "DistributedNotifications.h"
#include "FSEventWatcher.h"
#include "FileRemover.h"
#include "Localization.h"
#include "NotificationServer.h"
#include "MyMenuItem.h"
#include "NotificationNames.h"
#include "PatientScanner.h"
#include "PropertyList.h"
#include "RootPath.h"
#include "SentryLogLines.h"
#include "TemporaryFiles.h"
#include "TestEnvironment.h"
#include "Throbber.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// The agent as a whole, in this process: the real clamd and clamdscan of a
// throw-away engine path, the real gfslogger, the test's own session bus.
// The process list the agent reads is narrowed to that engine path (a
// stand-in ps under a root folder of the test's), so that other daemons on
// the machine are not taken for ours.
class QuorvexSentryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void preferencesDecideTheScanCommand();
    void clampdStartedByUsIsStoppedAtQuit();
    void quarantineMode();
    void trashMode();
    void batchOfFindingsIsOneNotificationNamingTheCount();
    void warningDialogMode();
    void deadClamdIsRestarted();
    void abortEndsOnlyOurOwnScans();
    void definitionsUpdateOutcomes();
    void restartThroughTheBusProperty();
    void noEngineShowsItsWindow();
    void openPreferencesReachesAQuorvexThatWasNotRunning();
    void sleepStopsAndWakeRestarts();
    void programObeysTheMainApplication();

private:
    void writePreferences(const QVariantMap& extra);
    void startAgent();
    bool waitUntilWatching();
    QString eicarIn(const QString& name) const;
    qint64 clamdPid() const;
    static void endProcessesNaming(const QString& argument);

    // Held by pointer so that init() can build them anew for each test function and cleanup() can
    // end them in an order of its own: the agent first, then the folders it works in.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<QuorvexSentry> m_sentry;
    std::unique_ptr<LogLines> m_log;
    // Statuses passed to the exit function that startAgent() installs. Quitting is recorded here
    // instead of ending the test process, so one quit is expected to leave exactly one entry.
    QList<int> m_exits;
    QString m_watched, m_quarantine;
};

void QuorvexSentryTest::initTestCase()
{
    QuorvexSentry::setLogRedirectionEnabled(false);
    // Points bundle lookups at the built application, the same bundle that
    // programObeysTheMainApplication() launches as a process of its own.
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/QuorvexSentryII.app"));
}

void QuorvexSentryTest::init()
{
    m_home = std::make_unique<TempHome>();
    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    m_dir = std::make_unique<QTemporaryDir>();
    m_watched = m_dir->filePath(QStringLiteral("watched"));
    m_quarantine = m_dir->filePath(QStringLiteral("quarantine"));
    QVERIFY(QDir().mkpath(m_watched) && QDir().mkpath(m_quarantine));
    m_root = std::make_unique<QTemporaryDir>();
    // The script forwards its arguments to the real ps, named by absolute path so that it cannot
    // call itself, and keeps only lines with this engine's path. grep -F takes the path literally,
    // and the trailing slash stops a longer sibling from matching: "/tmp/e1/" is not found in
    // "/tmp/e12/sbin/clamd".
    const QString ps = writeFile(m_root->filePath(QStringLiteral("bin/ps")),
        "#!/bin/sh\n/bin/ps \"$@\" | /usr/bin/grep -F '" + QFile::encodeName(m_engine->path()) + "/'\n");
    // setPermissions() replaces the whole set of bits. A script needs the read bit as well as the
    // execute bit, because its interpreter has to open it.
    QFile::setPermissions(ps, QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY(QDir().mkpath(m_root->filePath(QStringLiteral("usr/bin"))));
    // The ps script calls the real grep by its absolute path; this link serves lookups that go
    // through the test's root folder.
    QVERIFY(QFile::link(QStringLiteral("/usr/bin/grep"), m_root->filePath(QStringLiteral("usr/bin/grep"))));
    // Set only once both tools are in place below the folder, and before any agent exists that
    // could look there.
    RootPath::setRoot(m_root->path());
    m_log = std::make_unique<LogLines>();
    m_exits.clear();
}

void QuorvexSentryTest::cleanup()
{
    // No agent is held here when a test was skipped or used a local one. Otherwise it quits before
    // the root is set back, so that what it looks up while ending still goes through the narrowed
    // process list.
    if (m_sentry) {
        m_sentry->quit(); // stops the daemon we started
        m_sentry.reset();
    }
    m_log.reset();
    RootPath::setRoot(QString());
    // Catches a daemon that is still up: one brought up by a local agent that was not quit, or one
    // left when a test failed half way.
    if (const qint64 pid = clamdPid(); pid > 0)
        ::kill(pid_t(pid), SIGTERM);
    // A daemon started for this engine whose pid file another one has since
    // taken over (a restart, a second agent) must not outlive the test.
    if (m_engine)
        endProcessesNaming(m_engine->path() + QStringLiteral("/etc/clamd.conf"));
    // Each restores what it found, so in the reverse order of making.
    m_root.reset();
    m_dir.reset();
    m_engine.reset();
    m_home.reset();
}

// Writes a complete preferences file: engine path, update log, one watched folder with its
// subfolders, and the quarantine folder, with the entries of extra on top. An entry with the same
// key replaces the basic one. The map is built afresh on each call, so a setting passed to an
// earlier call is gone after the next, which the tests that go through several rows count on.
void QuorvexSentryTest::writePreferences(const QVariantMap& extra)
{
    QVariantMap preferences {
        { QStringLiteral("PathToClamav"), m_engine->path() },
        { QStringLiteral("PathToUpdateLog"),
            m_engine->path() + QStringLiteral("/share/clamav/freshclam.log") },
        { QStringLiteral("SentryFolderArray"),
            QVariantList { QVariantMap {
                { QStringLiteral("pathName"), m_watched }, { QStringLiteral("WatchSubdirs"), true } } } },
        { QStringLiteral("QuarantineFolder"), QVariantMap { { QStringLiteral("path"), m_quarantine } } },
    };
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        preferences.insert(it.key(), it.value());
    QVERIFY(QDir().mkpath(m_home->configFolder() + QStringLiteral("/quorvex")));
    QVERIFY(PropertyList::write(
        m_home->configFolder() + QStringLiteral("/quorvex/org.quorvex.Quorvex.plist"), preferences));
}

// Starts an agent with the preferences found at this moment, so writePreferences() has to come
// first. The exit function is set before the launch step, because an exit during start-up would
// otherwise not be recorded.
void QuorvexSentryTest::startAgent()
{
    m_sentry = std::make_unique<QuorvexSentry>();
    m_sentry->setExitFunction([this](int status) { m_exits << status; });
    m_sentry->applicationDidFinishLaunching();
}

bool QuorvexSentryTest::waitUntilWatching()
{
    // A clean file written until it has been scanned: gfslogger, the
    // dispatcher and a scanner are all at work then.
    const QString probe = m_dir->filePath(QStringLiteral("watched/probe.txt"));
    // A file written before the watcher is up may raise no event that anyone sees, so the probe is
    // written again each round, with the round number making the content new. The limit is 20
    // rounds of 10 waits of 100 ms, about 20 seconds, after which the result is false.
    for (int i = 0; i < 20; ++i) {
        writeFile(probe, QByteArray::number(i) + " clean text");
        for (int j = 0; j < 10; ++j) {
            QTest::qWait(100);
            if (m_log->count(probe + QStringLiteral(": OK")) > 0)
                return true;
        }
    }
    return false;
}

// Writes the EICAR test content under the given name into the watched folder and returns the full
// path. The callers do this after waitUntilWatching(), when a new file is known to reach a
// scanner. The name matters to them because the file keeps it in the quarantine or the trash.
QString QuorvexSentryTest::eicarIn(const QString& name) const
{
    return writeFile(m_watched + QLatin1Char('/') + name, eicar());
}

// Sends SIGTERM to each process that has the given text as one whole argument, then waits until
// they are gone, so that the engine folder is not removed under a running daemon.
void QuorvexSentryTest::endProcessesNaming(const QString& argument)
{
    const QByteArray wanted = QFile::encodeName(argument);
    QList<pid_t> ended;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries of /proc that are not processes, such as "meminfo", convert to 0 and are
        // skipped.
        const pid_t pid = pid_t(entry.toInt());
        if (pid <= 0)
            continue;
        QFile cmdline(QStringLiteral("/proc/") + entry + QStringLiteral("/cmdline"));
        // Arguments in cmdline are separated by NUL bytes, so splitting there compares whole
        // arguments: "/e/etc/clamd.conf" does not match "/e/etc/clamd.conf.bak". Only processes
        // that took the signal are listed, so one that vanished in between is not waited for.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(wanted)
            && ::kill(pid, SIGTERM) == 0)
            ended << pid;
    }
    // Signal 0 delivers nothing and only tests whether the process can be signalled; the call
    // fails once it is gone. Each process gets up to 10 seconds.
    for (const pid_t pid : ended)
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 10000);
}

// Process number of the engine's running daemon, or 0 when there is no engine, no pid file, no
// number in it, or no such process. A pid file left by a killed daemon therefore reads as "not
// running", and callers can poll this for both start and stop.
qint64 QuorvexSentryTest::clamdPid() const
{
    if (!m_engine)
        return 0;
    QFile file(m_engine->path() + QStringLiteral("/run/clamd.pid"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const qint64 pid = file.readAll().trimmed().toLongLong();
    // The test for a positive number comes first because kill() takes 0 and negative numbers as
    // process groups, not as single processes.
    return pid > 0 && ::kill(pid_t(pid), 0) == 0 ? pid : 0;
}

// Goes from preferences to the scan command without starting the watcher. One agent serves all
// rows, so an option or mode that survived from an earlier row would show as a mismatch in the
// next.
void QuorvexSentryTest::preferencesDecideTheScanCommand()
{
    struct Row {
        const char* name;
        QVariantMap preferences;
        QStringList options; // after the clamdscan path
        QString mode;
    };
    const QString trashFiles = m_home->path() + QStringLiteral("/.local/share/Trash/files");
    // The multiscan value is compared with its case: "yes" adds --multiscan, "YES" does not.
    // Quarantine and trash both work through clamdscan's --move and differ in the target folder
    // and in the mode letter, which is empty when neither is set.
    const QList<Row> rows {
        { "nothing", {}, { QStringLiteral("--stdout") }, QString() },
        { "multiscan in capitals", { { QStringLiteral("multiscan"), QStringLiteral("YES") } },
            { QStringLiteral("--stdout") }, QString() },
        { "multiscan", { { QStringLiteral("multiscan"), QStringLiteral("yes") } },
            { QStringLiteral("--multiscan"), QStringLiteral("--stdout") }, QString() },
        { "trash", { { QStringLiteral("SentryTrashFiles"), true } },
            { QStringLiteral("--move=") + trashFiles, QStringLiteral("--stdout") }, QStringLiteral("T") },
        { "both: quarantine wins",
            { { QStringLiteral("SentryTrashFiles"), true },
                { QStringLiteral("SentryQuarantineFiles"), true } },
            { QStringLiteral("--move=") + m_quarantine, QStringLiteral("--stdout") }, QStringLiteral("Q") },
    };
    QuorvexSentry sentry;
    for (const Row& row : rows) {
        writePreferences(row.preferences);
        m_log->clear();
        QVERIFY2(sentry.readPrefs(), row.name);
        sentry.setScanParameters();
        // A local list that is taken apart from the front: first the menu object, then the
        // clamdscan path, and what remains are the options to compare with the row.
        QVariantList parameters = sentry.scanParameters();
        QCOMPARE(parameters.takeFirst().value<QObject*>(), static_cast<QObject*>(sentry.mainMenu()));
        QCOMPARE(parameters.takeFirst().toString(), m_engine->path() + QStringLiteral("/bin/clamdscan"));
        QStringList options;
        for (const QVariant& option : std::as_const(parameters))
            options << option.toString();
        QVERIFY2(options == row.options, qPrintable(options.join(u' ')));
        QCOMPARE(sentry.getQuarantineOrTrash(), row.mode);
        // With both switches on, both intentions are logged although only quarantine takes effect,
        // so the log lines do not tell which mode is in force; getQuarantineOrTrash() does.
        if (QLatin1String(row.name).startsWith(QLatin1String("both"))) {
            QVERIFY(m_log->contains(QStringLiteral("I will delete infected files\n")));
            QVERIFY(m_log->contains(QStringLiteral("I will quarantine infected files\n")));
        }
    }
    QCOMPARE(sentry.freshclamPath(), m_engine->path() + QStringLiteral("/bin/freshclam"));
    QCOMPARE(sentry.clamdSocket(), m_engine->path() + QStringLiteral("/run/clamd.sock"));
    // The daemon answers although the agent was never launched in full: reading the preferences
    // and setting the parameters was enough. This local agent is not told to quit, so ending a
    // daemon that remains is left to cleanup().
    QVERIFY(sentry.clamdStillAlive());
    // The folders of ours lie in this process's private folder, closed to
    // everyone else; the animation folder is emptied at every reading.
    QVERIFY(sentry.tempDirToWatch().startsWith(TemporaryFiles::folder() + QLatin1Char('/')));
    struct stat info;
    // lstat() does not follow a symbolic link, so a link to a folder would fail the S_ISDIR check
    // below, where stat() would let it pass.
    QCOMPARE(::lstat(QFile::encodeName(sentry.throbberTempDir()).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, 0700u);
    writeFile(sentry.throbberTempDir() + QStringLiteral("/old"), "x");
    QVERIFY(sentry.readPrefs());
    QVERIFY(QDir(sentry.throbberTempDir()).isEmpty());
    // Every reading derives the flags afresh.
    writePreferences({ { QStringLiteral("NeedsExit1FreshclamFlag"), true } });
    QVERIFY(sentry.readPrefs());
    QVERIFY(sentry.needsExit1FreshclamFlag());
    QCOMPARE(sentry.getQuarantineOrTrash(), QString());
    QVERIFY(!sentry.quarantineInfected() && !sentry.deleteInfected());
}

void QuorvexSentryTest::clampdStartedByUsIsStoppedAtQuit()
{
    writePreferences({});
    // No daemon may run yet, or the agent would adopt it and weLaunchedClamd() would be false.
    QVERIFY(clamdPid() == 0);
    startAgent();
    QVERIFY(m_sentry->weLaunchedClamd());
    QVERIFY(m_log->contains(QStringLiteral("clamd launched successfully.  Continuing...\n")));
    QVERIFY(clamdPid() > 0);
    QCOMPARE(m_sentry->clamdPath(), m_engine->path() + QStringLiteral("/sbin/clamd"));

    DistributedNotifications observer;
    QSignalSpy heard(&observer, &DistributedNotifications::notificationReceived);
    // Registered before either agent quits, so that both farewells are counted. The callback is
    // empty because the spy on notificationReceived does the counting.
    observer.addObserver(
        QStringLiteral("QuorvexSentryHasQuit"), QStringLiteral("QuorvexSentry"), [](auto, auto) {});
    // A second agent finds it answering on the engine path's socket and
    // leaves it alone.
    {
        // readPrefs() alone lets this agent find the running daemon and its paths. Its quit()
        // announces the end like any other but must leave the daemon alone, since another agent
        // launched it.
        QuorvexSentry other;
        other.setExitFunction([](int) {});
        QVERIFY(other.readPrefs());
        QVERIFY(!other.weLaunchedClamd());
        QCOMPARE(other.clamdPath(), m_engine->path() + QStringLiteral("/sbin/clamd"));
        QCOMPARE(other.clamdConfPath(), m_engine->path() + QStringLiteral("/etc/clamd.conf"));
        other.quit();
        QVERIFY(clamdPid() > 0);
    }

    // The list of exits is compared right after this call because cleanup() calls quit() on the
    // same agent once more.
    m_sentry->quit();
    QCOMPARE(m_exits, QList<int> { 0 });
    QVERIFY(m_log->contains(QStringLiteral("trying to quit clamd\n")));
    // quit() asks the daemon to stop, and the process needs time to go, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() == 0, 10000);
    QTRY_COMPARE(heard.size(), 2); // one from each agent
}

void QuorvexSentryTest::quarantineMode()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    writePreferences({ { QStringLiteral("SentryQuarantineFiles"), true } });
    startAgent();
    // Attached before any infected file is written, so that the first recorded signal is the one
    // for the finding.
    QSignalSpy posted(m_sentry.get(), &QuorvexSentry::notificationPosted);
    QVERIFY(waitUntilWatching());
    const QString file = eicarIn(QStringLiteral("eicar.com"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_quarantine + QStringLiteral("/eicar.com")), 15000);
    // The engine may copy the file and then remove it.
    QTRY_VERIFY(!QFile::exists(file));
    QTRY_VERIFY(!posted.isEmpty());
    // The first argument tells the kind of notification: 2 here for quarantine, 3 in trashMode()
    // and 6 in noEngineShowsItsWindow().
    QCOMPARE(posted.first().at(0).toInt(), 2);
    // In quarantine mode the text is clamdscan's whole result line, while trash mode passes the
    // path alone. ClamAV appends ".UNOFFICIAL" to names that come from signatures outside its
    // official databases.
    QCOMPARE(
        posted.first().at(2).toString(), file + QStringLiteral(": Eicar-Test-Signature.UNOFFICIAL FOUND"));
    // Either of the two scanners may have taken the file, so the dialog may belong to either.
    QTRY_VERIFY(m_sentry->firstPatientScanner()->theDialog || m_sentry->secondPatientScanner()->theDialog);
    // The quarantine window learns where it came from.
    QTRY_COMPARE(QuarantineRecords::readAll().size(), 1);
    const QuarantineRecord record = QuarantineRecords::readAll().first();
    QCOMPARE(record.originalPath, QFile::encodeName(file));
    QCOMPARE(record.quarantinedPath, QFile::encodeName(m_quarantine + QStringLiteral("/eicar.com")));
    QCOMPARE(record.infectionName, QStringLiteral("Eicar-Test-Signature.UNOFFICIAL"));
    // Compares the recorded identity of the original folder with that of the watched folder as it
    // is found now, not just the two path strings.
    QVERIFY(record.originalFolderIdentity.sameFolder(AnchoredFiles::identify("/", QFile::encodeName(m_watched))));
    // That nothing more happens cannot be polled for, so this waits a fixed time. Moving the file
    // is itself a change on disk, and it must not lead to a second report.
    QTest::qWait(2500);
    QCOMPARE(m_log->count(QStringLiteral(" FOUND")), 1);
}

void QuorvexSentryTest::trashMode()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    writePreferences({ { QStringLiteral("SentryTrashFiles"), true } });
    startAgent();
    QSignalSpy posted(m_sentry.get(), &QuorvexSentry::notificationPosted);
    QVERIFY(waitUntilWatching());
    // The name carries a space and a non-ASCII letter on purpose. In the trash record it must
    // appear percent-encoded, as "Rechnung%20M%C3%A4rz.pdf.exe", with the two UTF-8 bytes of the
    // letter encoded one by one.
    const QString file = eicarIn(QStringLiteral("Rechnung März.pdf.exe"));
    const QString trash = m_home->path() + QStringLiteral("/.local/share/Trash");
    const QString record = trash + QStringLiteral("/info/Rechnung März.pdf.exe.trashinfo");
    // Only the record is waited for. Once it exists, the file must already lie in the trash and be
    // gone from the watched folder, so the next two checks do not poll.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 15000);
    QVERIFY(QFile::exists(trash + QStringLiteral("/files/Rechnung März.pdf.exe")));
    QVERIFY(!QFile::exists(file));
    QFile info(record);
    QVERIFY(info.open(QIODevice::ReadOnly));
    const QByteArray text = info.readAll();
    // Slashes are exempt from the encoding and stay readable in the path. The comparison stops at
    // "DeletionDate=" because the value depends on the time of the run.
    QVERIFY2(text.startsWith("[Trash Info]\nPath=" + QUrl::toPercentEncoding(file, "/") + "\nDeletionDate="),
        text.constData());
    QTRY_VERIFY(!posted.isEmpty());
    QCOMPARE(posted.first().at(0).toInt(), 3);
    QCOMPARE(posted.first().at(2).toString(), file);
    QTest::qWait(2500);
    QCOMPARE(m_log->count(QStringLiteral(" FOUND")), 1);
}

void QuorvexSentryTest::batchOfFindingsIsOneNotificationNamingTheCount()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    // The server has to be on the bus before the agent starts and posts; other tests here run
    // without one.
    NotificationServer server;
    QVERIFY(server.registered);
    writePreferences({ { QStringLiteral("SentryTrashFiles"), true } });
    startAgent();
    QVERIFY(waitUntilWatching());
    // Three infected files written together, the last two a moment after
    // the first: two passes of the dispatcher, maybe both scanners.
    const QStringList files { eicarIn(QStringLiteral("one.com")) };
    QTest::qWait(1200);
    const QStringList later { eicarIn(QStringLiteral("two.com")), eicarIn(QStringLiteral("three.com")) };
    QTRY_COMPARE_WITH_TIMEOUT(m_log->count(QStringLiteral(" FOUND")), 3, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(server.standing().size(), 1, 10000);
    // Every finding was told, each in the same notification, the last
    // naming the count.
    QTRY_VERIFY_WITH_TIMEOUT(server.standing().first().body.contains(QStringLiteral("3")), 10000);
    // Which file is named last depends on the order of scanning, so the expected text is rebuilt
    // from the body itself: the part after the last ": " is put back into the localized pattern
    // together with the count 3. This checks the wording and the count, not the choice of file.
    QCOMPARE(server.standing().first().body,
        Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST"))
            .arg(3)
            .arg(server.standing().first().body.section(QStringLiteral(": "), -1)));
    // The first notification gives the id, and each later one must name it as the one to replace.
    // That is how three findings end up as a single standing notification.
    const uint id = server.shown.first().id;
    for (qsizetype i = 1; i < server.shown.size(); ++i)
        QCOMPARE(server.shown.at(i).replacesId, id);
    // Quiet for a while, a new finding starts a notification of its own.
    QTest::qWait(4000);
    eicarIn(QStringLiteral("four.com"));
    QTRY_COMPARE_WITH_TIMEOUT(server.standing().size(), 2, 20000);
    // In the desktop notification protocol a replaces id of 0 asks for a new notification, so the
    // earlier one stays and two are standing.
    QCOMPARE(server.shown.last().replacesId, 0u);
}

void QuorvexSentryTest::warningDialogMode()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    // With neither quarantine nor trash set, the agent moves nothing by itself and opens one
    // warning per infected file.
    writePreferences({});
    startAgent();
    QVERIFY(waitUntilWatching());
    const QString first = eicarIn(QStringLiteral("first.com"));
    const QString second = eicarIn(QStringLiteral("second.com"));
    const QString third = eicarIn(QStringLiteral("third.com"));
    QTRY_VERIFY_WITH_TIMEOUT(m_sentry->dialogList().size() == 3, 15000);
    // Left in place until the user acts.
    QVERIFY(QFile::exists(first));
    FileRemover* firstRemover = nullptr;
    // The order of the warnings follows the scans, not the writing, so the one wanted is found by
    // its text. The colon after the path keeps "first.com" from also matching a longer name that
    // begins the same way.
    for (FileRemover* remover : m_sentry->dialogList()) {
        if (remover->theMessage->text().startsWith(first + QLatin1Char(':')))
            firstRemover = remover;
    }
    QVERIFY(firstRemover);
    QVERIFY(firstRemover->theDialog->isVisible());
    // The delete button moves the file to the trash with its record rather than erasing it, and
    // takes this one warning off the list, leaving two.
    QTest::mouseClick(firstRemover->deleteButton, Qt::LeftButton);
    QTRY_VERIFY(!QFile::exists(first));
    const QString trash = m_home->path() + QStringLiteral("/.local/share/Trash");
    QVERIFY(QFile::exists(trash + QStringLiteral("/files/first.com")));
    QVERIFY(QFile::exists(trash + QStringLiteral("/info/first.com.trashinfo")));
    QCOMPARE(m_sentry->dialogList().size(), 2);
    // Ctrl on the ignore button closes every warning and acts on none.
    FileRemover* next = m_sentry->dialogList().first();
    QTest::mouseClick(next->ignoreButton, Qt::LeftButton, Qt::ControlModifier);
    QTRY_VERIFY(m_sentry->dialogList().isEmpty());
    QVERIFY(QFile::exists(second) && QFile::exists(third));
}

void QuorvexSentryTest::deadClamdIsRestarted()
{
    if (::geteuid() != 0)
        QSKIP("gfslogger needs the superuser's rights");
    // quarantineMode() shows that a finding opens a dialog. With information dialogs suppressed,
    // the final check that neither scanner has one can only fail over an error dialog.
    writePreferences({ { QStringLiteral("SentryQuarantineFiles"), true },
        { QStringLiteral("SuppressInfoDialogs"), true } });
    startAgent();
    QVERIFY(waitUntilWatching());
    const qint64 first = clamdPid();
    QVERIFY(first > 0);
    ::kill(pid_t(first), SIGKILL);
    QTRY_VERIFY(::kill(pid_t(first), 0) != 0);
    // SIGKILL cannot be handled, so the daemon has no chance to remove its own socket file, and
    // the test does it. The stale pid file may stay: clamdPid() returns 0 for it because the
    // process is gone.
    QFile::remove(m_engine->path() + QStringLiteral("/run/clamd.sock"));
    // The run that meets the dead daemon restarts it; that batch is lost.
    const QString lost = eicarIn(QStringLiteral("during.com"));
    QTRY_VERIFY_WITH_TIMEOUT(
        m_log->count(QStringLiteral("clamd appears to have died - attempting restart...")) > 0, 15000);
    // A positive number alone is not enough; it must differ from the killed daemon's to prove a
    // new one was started.
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() > 0 && clamdPid() != first, 10000);
    // Once the new daemon answers, the next file is found again.
    QTRY_VERIFY_WITH_TIMEOUT(m_sentry->clamdStillAlive(), 20000);
    const QString next = eicarIn(QStringLiteral("after.com"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_quarantine + QStringLiteral("/after.com")), 15000);
    // The file from the failed run is still where it was written, since nothing scans that batch a
    // second time.
    QVERIFY(QFile::exists(lost));
    QTRY_VERIFY(!QFile::exists(next)); // the engine may copy before it removes
    // The daemon answered PING again after the failed run: no error dialog.
    QVERIFY(!m_sentry->firstPatientScanner()->theDialog && !m_sentry->secondPatientScanner()->theDialog);
}

void QuorvexSentryTest::abortEndsOnlyOurOwnScans()
{
    // A clamdscan that never finishes, and another program's clamdscan.
    m_engine->replaceTool(QStringLiteral("bin/clamdscan"), "#!/bin/sh\nexec sleep 60\n");
    const QString foreignProgram = m_dir->filePath(QStringLiteral("clamdscan"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), foreignProgram));
    QProcess foreign;
    foreign.start(foreignProgram, { QStringLiteral("60") });
    QVERIFY(foreign.waitForStarted());
    writePreferences({});
    QuorvexSentry sentry;
    sentry.setExitFunction([](int) {});
    // The order matters: the preferences give the paths, setScanParameters() builds the command
    // from them, and only then can the scanner be handed the command and its file list.
    QVERIFY(sentry.readPrefs());
    sentry.setScanParameters();
    sentry.firstPatientScanner()->setMenuAndParams(sentry.scanParameters());
    sentry.firstPatientScanner()->setScanList({ writeFile(m_dir->filePath(QStringLiteral("a")), "x") });
    std::thread scan([&] { sentry.firstPatientScanner()->performScan(); });
    QTRY_COMPARE(sentry.scannerCount(), 1);
    QTest::qWait(300);
    sentry.abortScans();
    QTRY_COMPARE_WITH_TIMEOUT(sentry.scannerCount(), 0, 5000);
    // Joined before the agent leaves its scope, since the thread works on one of the agent's
    // scanners.
    scan.join();
    QCOMPARE(foreign.state(), QProcess::Running);
    foreign.kill();
    foreign.waitForFinished();
    sentry.quit();
}

void QuorvexSentryTest::definitionsUpdateOutcomes()
{
    // A stand-in freshclam with a chosen status (no network here).
    struct Row {
        bool flag;
        int status;
        bool notify;
        QString window; // "" = no window
    };
    // The flag changes what status 0 means. With it, freshclam is asked to exit with 1 after an
    // update, so 0 means there was nothing new; without it, 0 is reported as success. Status 1
    // with notify off stays silent, while 11 opens a window even with notify off.
    const QList<Row> rows {
        { false, 0, true, Localization::text(QStringLiteral("SUCCESSFUL")) },
        { true, 0, true, Localization::text(QStringLiteral("ALREADY_UP_TO_DATE")) },
        { false, 1, false, QString() },
        { false, 11, false, Localization::text(QStringLiteral("UNKNOWN_ERROR")) },
    };
    QuorvexSentry sentry;
    sentry.setExitFunction([](int) {});
    for (const Row& row : rows) {
        // Written anew for each row because the status is fixed in the script. It also leaves its
        // arguments in a file beside itself, which is compared at the end of the round.
        m_engine->replaceTool(QStringLiteral("bin/freshclam"),
            "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/args\"\nexit " + QByteArray::number(row.status)
                + "\n");
        writePreferences({ { QStringLiteral("NeedsExit1FreshclamFlag"), row.flag } });
        QVERIFY(sentry.readPrefs());
        // The agent is shared by the rows, so a window left open by the previous one would make
        // this row's check pass without cause.
        if (sentry.updateWindow())
            sentry.updateWindow()->hide();
        sentry.updateVirusDefs(row.notify);
        // A running update counts as a scanner, so a count of 0 means it has ended. The short wait
        // after it leaves room for a window that opens a moment later.
        QTRY_COMPARE(sentry.scannerCount(), 0);
        QTest::qWait(100);
        // No notification server on this bus: the update window stands in.
        if (row.window.isEmpty()) {
            QVERIFY(!sentry.updateWindow() || !sentry.updateWindow()->isVisible());
        } else {
            QTRY_VERIFY(sentry.updateWindow() && sentry.updateWindow()->isVisible());
            QCOMPARE(sentry.updateWindow()->findChild<QLabel*>()->text(), row.window);
        }
        QFile args(m_engine->path() + QStringLiteral("/bin/args"));
        QVERIFY(args.open(QIODevice::ReadOnly));
        QByteArray expected = "--log=" + QFile::encodeName(m_engine->path()) + "/share/clamav/freshclam.log";
        if (row.flag)
            expected += " --on-update-execute=EXIT_1";
        QCOMPARE(args.readAll().trimmed(), expected);
    }
    sentry.quit();
}

// Reading this bus property acts as a command: the answer is a fixed text, and the read itself
// asks for a restart. The log is therefore the only place where a request that was carried out
// differs from one that was dropped.
void QuorvexSentryTest::restartThroughTheBusProperty()
{
    if (::geteuid() != 0)
        QSKIP("the agent restarts only a watcher it has, and gfslogger needs the superuser's rights");
    writePreferences({});
    startAgent();
    auto read = [] {
        QProcess client;
        client.start(QStringLiteral("dbus-send"),
            { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                QStringLiteral("--dest=org.quorvex.QuorvexSentryII"),
                QStringLiteral("/org/quorvex/QuorvexSentryII"),
                QStringLiteral("org.freedesktop.DBus.Properties.Get"),
                QStringLiteral("string:org.quorvex.QuorvexSentryII"),
                QStringLiteral("string:restartWatchingViaAS") });
        // The agent answers from this thread's event loop, which has to run while the client
        // waits. The spy's wait() runs it; a blocking wait for the process would leave the request
        // unanswered until the timeout.
        QSignalSpy done(&client, &QProcess::finished);
        done.wait(15000);
        return QString::fromUtf8(client.readAllStandardOutput());
    };
    // A request counts only while Restart is enabled, which happens some time after the start.
    QTRY_VERIFY(m_sentry->mainMenu()->restartMenuItem->isEnabled());
    QVERIFY(read().contains(QStringLiteral("\"Restart Requested\"")));
    QTRY_COMPARE(m_log->count(QStringLiteral("restartWatcher")), 1);
    // With Restart disabled the request is dropped, the answer the same.
    m_sentry->mainMenu()->enableMenuItems(0);
    QTRY_VERIFY(!m_sentry->mainMenu()->restartMenuItem->isEnabled());
    QVERIFY(read().contains(QStringLiteral("\"Restart Requested\"")));
    QTest::qWait(200);
    QCOMPARE(m_log->count(QStringLiteral("restartWatcher")), 1);
}

void QuorvexSentryTest::noEngineShowsItsWindow()
{
    // Nothing in the preferences: no engine path, no clamd to be found.
    QuorvexSentry sentry;
    sentry.setExitFunction([](int) {});
    QSignalSpy posted(&sentry, &QuorvexSentry::notificationPosted);
    // Called directly, without a launch. The narrowed process list also keeps a daemon elsewhere
    // on the machine from being taken as the missing engine.
    sentry.startWatcher(false);
    QVERIFY(sentry.noEngineWindow()->isVisible());
    QVERIFY(!sentry.mainMenu()->startMenuItem->isEnabled());
    QVERIFY(sentry.mainMenu()->quitMenuItem->isEnabled());
    QVERIFY(!sentry.gfsLogger()->isWatching());
    QTRY_VERIFY(!posted.isEmpty());
    QCOMPARE(posted.first().at(0).toInt(), 6);
}

void QuorvexSentryTest::openPreferencesReachesAQuorvexThatWasNotRunning()
{
    // Quorvex's launcher entry starts a stand-in that only starts; this test
    // comes up as Quorvex on the bus two seconds later, as a slow start does.
    const QString data = m_home->path() + QStringLiteral("/.local/share");
    writeFile(data + QStringLiteral("/applications/org.quorvex.Quorvex.desktop"),
        "[Desktop Entry]\nType=Application\nName=Quorvex\nExec=/bin/true\n");
    // Kept to be put back at the end. qgetenv() returns a null array for an unset variable and an
    // empty one for a variable set to nothing, and isNull() tells the two apart when restoring.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    QuorvexSentry sentry;
    int exits = 0;
    sentry.setExitFunction([&exits](int) { ++exits; });
    DistributedNotifications observer;
    bool heard = false;
    // Listening starts before the click, so that a message sent too early would be noticed as
    // well.
    observer.addObserver(NotificationNames::ShouldOpenPrefs, NotificationNames::SentryObject,
        [&heard](const QString&, const QString&) { heard = true; });
    sentry.startWatcher(false);
    QVERIFY(sentry.noEngineWindow()->isVisible());
    QPushButton* openPrefs = nullptr;
    // The window is searched by the button's localized text, compared with the same lookup in the
    // string table, so the test holds in any language.
    for (QPushButton* button : sentry.noEngineWindow()->findChildren<QPushButton*>())
        if (button->text() == Localization::text(QStringLiteral("OPEN_PREFERENCES")))
            openPrefs = button;
    QVERIFY(openPrefs);
    openPrefs->click();
    // The agent waits for Quorvex rather than ending at once.
    QTest::qWait(2000);
    // Two seconds on, nothing may have been posted and the agent may not have ended: a message
    // sent before Quorvex is on the bus would reach nobody.
    QCOMPARE(exits, 0);
    QVERIFY(!heard);
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Owning the name makes this process look like the started Quorvex. That is what the agent
    // waits for: it posts the request and then exits once.
    QVERIFY(bus.registerService(QuorvexSentry::applicationIdentifier));
    QTRY_VERIFY_WITH_TIMEOUT(heard, 5000);
    QTRY_COMPARE(exits, 1);
    // Given back so that a later test does not find a running Quorvex on the bus.
    bus.unregisterService(QuorvexSentry::applicationIdentifier);
    if (dataHome.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome);
}

void QuorvexSentryTest::sleepStopsAndWakeRestarts()
{
    writePreferences({});
    // The scan log is rotated at every start once it reaches the size.
    const QString log = m_home->path() + QStringLiteral("/.local/state/quorvex/sentry.log");
    // Planted before the start. A compressed copy and a current log below 4096 bytes together show
    // that the old content was moved out and not merely copied.
    writeFile(log, QByteArray(4096, 'x'));
    writePreferences({ { QStringLiteral("rotateScanlogWhenSizeReaches"), 2 } });
    startAgent();
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/Library")));
    QTRY_VERIFY(QFileInfo::exists(log + QStringLiteral(".0.bz2")));
    QVERIFY(QFileInfo(log).size() < 4096);
    QTRY_VERIFY(m_sentry->gfsLogger()->isWatching());
    // Watching must have ended when this call returns, so the check after it does not poll.
    m_sentry->goingToSleep();
    QVERIFY(!m_sentry->gfsLogger()->isWatching());
    QVERIFY(m_log->contains(QStringLiteral("Nighty night!\n")));
    QVERIFY(!m_sentry->mainMenu()->stopMenuItem->isEnabled());
    m_sentry->wakingUp();
    QVERIFY(m_log->contains(QStringLiteral("Wakey wakey!\n")));
    QVERIFY(m_sentry->gfsLogger()->isWatching());
    // The watcher is back as soon as wakingUp() returns, but the menu follows later, so only the
    // menu is polled.
    QTRY_VERIFY(m_sentry->mainMenu()->stopMenuItem->isEnabled());
    // Waking without having slept while watching starts nothing.
    m_sentry->stopWatcher();
    // Sleep remembers whether the agent was watching. After a stop by hand it was not, so the
    // wake-up has nothing to resume.
    m_sentry->goingToSleep();
    m_sentry->wakingUp();
    QVERIFY(!m_sentry->gfsLogger()->isWatching());
}

void QuorvexSentryTest::programObeysTheMainApplication()
{
    if (::geteuid() != 0)
        QSKIP("the agent restarts only a watcher it has, and gfslogger needs the superuser's rights");
    // The real program, as the desktop starts it.
    writePreferences({});
    DistributedNotifications observer;
    QSignalSpy heard(&observer, &DistributedNotifications::notificationReceived);
    observer.addObserver(
        QStringLiteral("QuorvexSentryHasQuit"), QStringLiteral("QuorvexSentry"), [](auto, auto) {});
    QProcess agent;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // RootPath::setRoot() acts in this process only; the variable hands the same folder, with its
    // narrowed ps, to the started program.
    environment.insert(QStringLiteral("QUORVEX_ROOT"), m_root->path());
    agent.setProcessEnvironment(environment);
    agent.start(buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/MacOS/QuorvexSentryII"), {});
    QVERIFY(agent.waitForStarted());
    const QString log = m_home->path() + QStringLiteral("/.local/state/quorvex/sentry.log");
    auto logText = [&log] {
        // Gives an empty text while the log does not exist yet, so the waits below can poll from
        // the first moment.
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral("clamd launched successfully.")), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() > 0, 10000);
    // Sent again until heard: the agent observes once its start-up is done.
    auto restartHeard = [&logText] {
        DistributedNotifications::post(
            QStringLiteral("QuorvexSentryShouldRestart"), QStringLiteral("QuorvexMainApp"));
        return logText().contains(QStringLiteral("restartWatcher\n"));
    };
    // Several requests may have been sent by the time one is logged, so only the presence of the
    // line is checked, not its count.
    QTRY_VERIFY_WITH_TIMEOUT(restartHeard(), 10000);
    // Sent once: the restart that was heard proves that the program is observing by now.
    DistributedNotifications::post(
        QStringLiteral("QuorvexSentryShouldQuit"), QStringLiteral("QuorvexMainApp"));
    QSignalSpy finished(&agent, &QProcess::finished);
    // The second operand accepts a program that ended without wait() seeing the signal.
    QVERIFY(finished.wait(20000) || agent.state() == QProcess::NotRunning);
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QTRY_COMPARE(heard.size(), 1);
    QVERIFY(logText().contains(QStringLiteral("trying to quit clamd\n")));
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() == 0, 10000);

    // The end of the desktop session (SIGTERM) ends it the same way.
    agent.start(buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/MacOS/QuorvexSentryII"), {});
    QVERIFY(agent.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() > 0, 20000);
    // The log still holds lines from the first run, so finding one would say nothing about this
    // run. The test waits for a count of at least 3 before it sends the signal.
    QTRY_VERIFY_WITH_TIMEOUT(logText().count(QStringLiteral("clamdconfEncoding")) >= 3, 10000);
    agent.terminate();
    QVERIFY(agent.waitForFinished(20000));
    // terminate() sends SIGTERM, whose default action would be reported as a crash exit. A normal
    // exit with status 0 shows that the program caught it and went through its own quit, which the
    // second farewell and the stopped daemon confirm.
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QTRY_COMPARE(heard.size(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(clamdPid() == 0, 10000);
}

QTEST_MAIN(QuorvexSentryTest)
#include "QuorvexSentryTest.moc"
