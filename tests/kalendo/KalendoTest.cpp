/*
 * Runs the Kalendo program as a child process and checks what it leaves behind: the arguments its
 * engine tools recorded, the scan log, the captured log messages and the notifications shown. A
 * test writes its settings with store(), starts Kalendo through runKalendo() or a QProcess of its
 * own, and then reads those traces. The temporary home, the engine folder and the capture path are
 * members shared by the helpers, and they are made anew for each test. The scan log has to exist
 * before a run if the test expects a header in it.
 */
#include "Localization.h"
#include "JobRegistration.h"
#include "NotificationServer.h"
#include "Preferences.h"
#include "QVCleanFileRecord.h"
#include "QVPreferenceKeys.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <thread>

using namespace TestEnvironment;
using namespace JobRegistration;

// Runs the real Kalendo program against a throw-away engine path whose tools
// record their arguments; the scans are the real clamscan's.
class KalendoTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls these two around each test function, and around each row of a test that has
    // data.
    void init();
    void cleanup();

    void scanArgumentsCarryTheExclusions();
    void twoFoldersGiveTwoHeadersAndTwoRunsInOrder();
    void scanOfRootKeepsOutSystemFolders();
    void findingLandsInTheScanLog();
    void missingScanLogGetsNoHeader();
    // Qt Test finds the rows by this name: the test's own name with "_data" added.
    void updateRunsRunFreshclamWhenPresent_data();
    void updateRunsRunFreshclamWhenPresent();
    void noEngineDoesNothing();
    void wrongArgumentCountIsLogged();
    void logsAreOpenedWhenAsked();
    void findingsOfACronJobReachTheDesktop();
    void failedScanIsToldAndCleanScanIsNot();
    void secondRunReadsOnlyWhatChanged();
    void countsItsOwnScanBesideTheMainApplications();
    void savesItsRecordWhileOtherProgramsWriteIt();

private:
    // The status stays -1 when the process crashed, so it can't be taken for the 0 that the tests
    // expect.
    struct Result {
        int status = -1;
        QByteArray standardError;
    };
    Result runKalendo(const QStringList& arguments, const QStringList& extraPath = {});
    void store(const QVariantMap& values);
    QString scanLog() const { return m_home->path() + QStringLiteral("/.local/state/quorvex/scan.log"); }
    // Kalendo writes its "Scheduled scan of:" header only into a log that is already there, so
    // tests that look for headers call this first.
    void createScanLog() const { writeFile(scanLog(), ""); }
    QString readScanLog() const;
    // A stand-in for the desktop's opener that notes what it was asked to
    // open in the returned file; its folder is put in `bin`.
    QString standInOpener(QString* bin) const;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
    // Handed to Kalendo as QUORVEX_LOG_CAPTURE. The tests read its log messages from this file.
    QString m_captured;
};

void KalendoTest::init()
{
    // The order matters: the capture path needs the home, and the settings stored at the end need
    // the engine's path.
    m_home = std::make_unique<TempHome>();
    m_engine = std::make_unique<EnginePrefix>();
    // When a check fails in init(), Qt Test skips the test function, so no test runs against a
    // broken engine folder.
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    m_captured = m_home->path() + QStringLiteral("/syslog.txt");
    // The command lines below are those of a scan without the record of
    // clean files, which gives the engine the folder itself.
    store({ { QVPrefs::PathToClamav, m_engine->path() }, { QVPrefs::RememberCleanFiles, false } });
}

// Qt Test calls this after a failed test too. The engine folder goes first, the reverse of the
// order in init().
void KalendoTest::cleanup()
{
    m_engine.reset();
    m_home.reset();
}

// Starts Kalendo with a copy of this process's environment, waits for it to end and returns its
// exit code and error output. For runs that have to be watched or answered while they last, the
// tests start a QProcess themselves.
KalendoTest::Result KalendoTest::runKalendo(const QStringList& arguments, const QStringList& extraPath)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), m_captured);
    // With { "/tmp/h/bin" } and a PATH of "/usr/bin:/bin" the child gets
    // "/tmp/h/bin:/usr/bin:/bin". Without extra folders PATH stays as it is.
    if (!extraPath.isEmpty())
        environment.insert(QStringLiteral("PATH"),
            extraPath.join(QLatin1Char(':')) + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KALENDO_PATH), arguments);
    // Waits up to two minutes and blocks without running the event loop. The notification tests
    // poll with the QTRY macros instead, which do process events.
    process.waitForFinished(120000);
    Result result;
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.standardError = process.readAllStandardError();
    return result;
}

// Changes only the keys given. Tests rely on the others staying, for example on the engine path
// that init() stored. A failed QVERIFY here marks the test as failed but returns only from this
// helper, so the caller goes on.
void KalendoTest::store(const QVariantMap& values)
{
    QHash<QString, QVariant> changes;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        changes.insert(it.key(), it.value());
    QVERIFY(Preferences(QVPrefs::ApplicationIdentifier).setValues(changes));
}

// A log that can't be opened reads as an empty string, so a missing log and an empty one look the
// same to callers.
QString KalendoTest::readScanLog() const
{
    QFile file(scanLog());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// One record of the exclusion list. With regEx false the pattern is plain text, which Kalendo has
// to escape before the engine sees it.
static QVariantMap exclusion(const QString& pattern, bool enabled, bool regEx)
{
    return { { "excludePattern", pattern }, { "excludeEnabled", enabled }, { "excludeRegEx", regEx },
        { "excludeComments", "" } };
}

// Turns paths into schedule records, one per path and in the same order, which is also the order
// the scans are expected to run in.
static QVariantList scheduled(const QStringList& paths)
{
    QVariantList list;
    for (const QString& path : paths)
        list.append(QVariantMap { { "schedulePaths", path } });
    return list;
}

// Of the five stored exclusions only the first two may reach the engine. The disabled one, the one
// with an empty pattern and the entry that isn't a record have to be dropped without stopping the
// scan.
void KalendoTest::scanArgumentsCarryTheExclusions()
{
    // The setting names this folder as "~/Scheduled", while the engine has to be given the full
    // path.
    const QString folder = m_home->path() + QStringLiteral("/Scheduled");
    QDir().mkpath(folder);
    store({
        { QVPrefs::ScheduledScans, scheduled({ QStringLiteral("~/Scheduled") }) },
        { QVPrefs::ExcludePatterns,
            QVariantList {
                exclusion(QStringLiteral("\\.iso$"), true, true),
                exclusion(QStringLiteral("~/Music (old).d"), true, false),
                exclusion(QStringLiteral("disabled"), false, false),
                exclusion(QString(), true, false),
                QStringLiteral("not a record"),
            } },
    });
    // "ScanEmail" is never stored and Kalendo registers no defaults.
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);

    const auto runs = m_engine->recordedRuns();
    // A failed QCOMPARE returns from the test, so runs[0] is not read from an empty list.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].tool, QStringLiteral("clamscan"));
    // The engine logs into a file of Kalendo's, which then goes into the
    // scan log whole.
    QVERIFY2(runs[0].arguments.value(2).startsWith(QStringLiteral("--log=/"))
            && runs[0].arguments.value(2) != "--log=" + scanLog(),
        qPrintable(runs[0].arguments.value(2)));
    // The log option at index 2 holds a path that differs from run to run, so the list is compared
    // in two pieces around it.
    QCOMPARE(runs[0].arguments.mid(0, 2), QStringList({ "-ri", "--quiet" }));
    // Each kept pattern gives an --exclude and an --exclude-dir. The regular expression goes
    // through unchanged. The plain text "~/Music (old).d" loses its tilde and has its brackets and
    // dot escaped, giving "/Music \(old\)\.d".
    QCOMPARE(runs[0].arguments.mid(3),
        QStringList({
            "--scan-mail=no",
            "--exclude=\\.iso$",
            "--exclude-dir=\\.iso$",
            "--exclude=/Music \\(old\\)\\.d",
            "--exclude-dir=/Music \\(old\\)\\.d",
            folder,
        }));
}

// One folder is stored as a full path and one with a tilde, so both forms are covered. Each needs
// an engine run and a header of its own, in stored order.
void KalendoTest::twoFoldersGiveTwoHeadersAndTwoRunsInOrder()
{
    const QString first = m_home->path() + QStringLiteral("/First");
    const QString second = m_home->path() + QStringLiteral("/Second");
    QDir().mkpath(first);
    QDir().mkpath(second);
    store({ { QVPrefs::ScheduledScans, scheduled({ first, QStringLiteral("~/Second") }) },
        { QVPrefs::ScanEmail, true } });
    createScanLog();
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);

    const auto runs = m_engine->recordedRuns();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs[0].arguments.last(), first);
    QCOMPARE(runs[1].arguments.last(), second);
    // Index 3 follows "-ri", "--quiet" and the log option.
    QCOMPARE(runs[0].arguments.at(3), QStringLiteral("--scan-mail=yes"));

    const QString log = readScanLog();
    // Two line feeds, 79 dashes, a time with its offset from UTC, then the path up to the end of
    // the line. The lookahead leaves that last line feed unread: if the next header follows at
    // once, it needs both of its leading line feeds to match.
    static const QRegularExpression header(
        QStringLiteral("\n\n-{79}\n\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} Scheduled scan of: "
                       "(/[^\n]*?)(?=\n|$)"));
    QStringList scanned;
    for (auto it = header.globalMatch(log); it.hasNext();)
        scanned << it.next().captured(1);
    QCOMPARE(scanned.size(), 2);
    // The capture runs to the end of the line, where more text may follow the path, so only its
    // start is compared.
    QVERIFY(scanned[0].startsWith(first));
    QVERIFY(scanned[1].startsWith(second));
    QVERIFY(log.indexOf(first) < log.indexOf(second));
}

void KalendoTest::scanOfRootKeepsOutSystemFolders()
{
    // A stand-in clamscan that records and does not walk the whole machine.
    m_engine->replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\nPREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\nmkdir -p \"$PREFIX/record\"\n"
        "printf '%s\\0' \"$@\" > \"$PREFIX/record/$(date +%s%N)-$$-clamscan\"\n");
    store({ { QVPrefs::ScheduledScans, scheduled({ QStringLiteral("/") }) },
        { QVPrefs::ExcludePatterns, QVariantList { exclusion(QStringLiteral("x"), true, true) } } });
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);
    const auto runs = m_engine->recordedRuns();
    QCOMPARE(runs.size(), 1);
    // Skips "-ri", "--quiet", the log and the mail option. The user's pair comes first, then the
    // seven system folders as --exclude and the same seven as --exclude-dir. The leading ^ ties
    // them to the root, so a folder such as /home/me/dev is still scanned.
    QCOMPARE(runs[0].arguments.mid(4),
        QStringList({ "--exclude=x", "--exclude-dir=x", "--exclude=^/Volumes", "--exclude=^/dev",
            "--exclude=^/proc", "--exclude=^/sys", "--exclude=^/run", "--exclude=^/media", "--exclude=^/mnt",
            "--exclude-dir=^/Volumes", "--exclude-dir=^/dev", "--exclude-dir=^/proc", "--exclude-dir=^/sys",
            "--exclude-dir=^/run", "--exclude-dir=^/media", "--exclude-dir=^/mnt", "/" }));
}

// clamscan adds ".UNOFFICIAL" to the names of signatures from a database that isn't officially
// signed, so it is part of the expected line.
void KalendoTest::findingLandsInTheScanLog()
{
    const QString folder = m_home->path() + QStringLiteral("/Downloads");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    writeFile(folder + QStringLiteral("/clean.txt"), "nothing to see");
    store({ { QVPrefs::ScheduledScans, scheduled({ folder }) } });
    createScanLog();
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);
    const QString log = readScanLog();
    QVERIFY2(log.contains(folder + QStringLiteral("/eicar.com: Eicar-Test-Signature.UNOFFICIAL FOUND")),
        qPrintable(log));
    // With -i the engine reports infected files only, so the clean file's name must not turn up.
    QVERIFY(!log.contains(QStringLiteral("clean.txt")));
}

// There is no createScanLog() here on purpose. The finding has to reach the log even though the
// file was missing when Kalendo started.
void KalendoTest::missingScanLogGetsNoHeader()
{
    const QString folder = m_home->path() + QStringLiteral("/Docs");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    store({ { QVPrefs::ScheduledScans, scheduled({ folder }) } });
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);
    // The engine's own log option started the file; no header of ours in it.
    const QString log = readScanLog();
    QVERIFY(log.contains(QStringLiteral("FOUND")));
    QVERIFY(!log.contains(QStringLiteral("Scheduled scan of:")));
    // Its first run made the logs folder, and nothing under ~/Library.
    QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/Library")));
}

// The two rows cover an engine folder with the RunFreshclam tool and one without it, where plain
// freshclam has to be used.
void KalendoTest::updateRunsRunFreshclamWhenPresent_data()
{
    QTest::addColumn<bool>("withRunFreshclam");
    QTest::newRow("RunFreshclam") << true;
    QTest::newRow("freshclam") << false;
}

void KalendoTest::updateRunsRunFreshclamWhenPresent()
{
    QFETCH(bool, withRunFreshclam);
    EngineOptions options;
    options.runFreshclam = withRunFreshclam;
    // Takes the place of the folder made by init(). The new one is built before the old one is
    // deleted, so its path differs and has to be stored again below.
    m_engine = std::make_unique<EnginePrefix>(options);
    m_engine->replaceFreshclamWithFailingStandIn();
    const QString updateLog = m_engine->path() + QStringLiteral("/share/clamav/freshclam.log");
    store({ { QVPrefs::PathToClamav, m_engine->path() }, { QVPrefs::PathToUpdateLog, updateLog } });
    // An update that fails, as freshclam does without a network.
    QCOMPARE(runKalendo({ QStringLiteral("update") }).status, 0);
    // Only the first run is checked. How many follow it is left open.
    const auto runs = m_engine->recordedRuns();
    QVERIFY(!runs.isEmpty());
    QCOMPARE(runs[0].tool, withRunFreshclam ? QStringLiteral("RunFreshclam") : QStringLiteral("freshclam"));
    QCOMPARE(
        runs[0].arguments, QStringList({ "--stdout", "--quiet", "--no-warnings", "--log=" + updateLog }));
    QFile captured(m_captured);
    QVERIFY(captured.open(QIODevice::ReadOnly));
    QVERIFY(captured.readAll().contains("perform update schedule"));
}

// The scheduled folder exists, so only the missing engine can stop the scan. The second call has
// one argument too many and still logs nothing, which shows that the engine is looked for before
// the arguments are counted.
void KalendoTest::noEngineDoesNothing()
{
    store({ { QVPrefs::PathToClamav, m_home->path() + QStringLiteral("/nowhere") },
        { QVPrefs::ScheduledScans, scheduled({ m_home->path() }) } });
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);
    QCOMPARE(runKalendo({ QStringLiteral("scan"), QStringLiteral("extra") }).status, 0);
    QVERIFY(m_engine->recordedRuns().isEmpty());
    QVERIFY(!QFile::exists(m_captured)); // nothing logged either
}

// Tries too few arguments and then too many. Each has to log one line and start no engine,
// although a scan is scheduled and could run.
void KalendoTest::wrongArgumentCountIsLogged()
{
    store({ { QVPrefs::ScheduledScans, scheduled({ m_home->path() }) } });
    QCOMPARE(runKalendo({}).status, 0);
    QCOMPARE(runKalendo({ QStringLiteral("scan"), QStringLiteral("update") }).status, 0);
    QVERIFY(m_engine->recordedRuns().isEmpty());
    QFile captured(m_captured);
    QVERIFY(captured.open(QIODevice::ReadOnly));
    // trimmed() takes off the last line feed. Without it the split would give an empty third
    // entry.
    const QList<QByteArray> lines = captured.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0],
        QByteArray(
            "Oops, something went wrong whilst setting the schedule. Please launch Quorvex and try saving "
            "your schedule prefs again."));
}

void KalendoTest::logsAreOpenedWhenAsked()
{
    // A stand-in for the desktop's opener that notes what it was asked to open.
    const QString bin = m_home->path() + QStringLiteral("/bin");
    const QString opened = m_home->path() + QStringLiteral("/opened.txt");
    writeFile(bin + QStringLiteral("/xdg-open"),
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.toUtf8() + "\"\n");
    // The script can be started by name only with the execute bit set.
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    // With no folders scheduled no engine has to run, so the test sees only the opening of the
    // log.
    store({ { QVPrefs::ScheduledScans, QVariantList() }, { QVPrefs::AutoOpenScanLog, true } });
    // No scan log: a beep, nothing opened.
    Result result = runKalendo({ QStringLiteral("scan") }, { bin });
    // The beep is the bell character, written to standard error.
    QVERIFY(result.standardError.contains('\a'));
    QVERIFY(!QFile::exists(opened));

    createScanLog();
    result = runKalendo({ QStringLiteral("scan") }, { bin });
    QVERIFY(!result.standardError.contains('\a'));
    QFile file(opened);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing the whole content also catches a log that was opened twice.
    QCOMPARE(file.readAll(), scanLog().toUtf8() + '\n');
}

QString KalendoTest::standInOpener(QString* bin) const
{
    *bin = m_home->path() + QStringLiteral("/bin");
    // Returned before the file exists. Callers can wait for it to appear as the sign that the
    // opener ran.
    const QString opened = m_home->path() + QStringLiteral("/opened.txt");
    writeFile(*bin + QStringLiteral("/xdg-open"),
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.toUtf8() + "\"\n");
    QFile::setPermissions(*bin + QStringLiteral("/xdg-open"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    return opened;
}

// The job as cron starts it: the crontab line our launchctl writes, run by
// the shell with nothing of the session's environment. Its session bus comes
// from the bus socket in the runtime folder.
void KalendoTest::findingsOfACronJobReachTheDesktop()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    // The socket is linked into another folder below, which needs a real path. Abstract sockets
    // and TCP addresses have none, so the test is skipped there.
    if (!address.startsWith("unix:path="))
        QSKIP("needs a session bus on a socket path");
    // "unix:path=" is 10 characters long. From "unix:path=/run/user/1000/bus,guid=12ab" this keeps
    // "/run/user/1000/bus".
    const QString socket = QString::fromLocal8Bit(address.mid(10).split(',').first());
    const QString runtime = m_home->path() + QStringLiteral("/run");
    QVERIFY(QDir().mkpath(runtime));
    // D-Bus clients without an address in their environment look for "bus" in XDG_RUNTIME_DIR,
    // which the job gets as its runtime folder.
    QVERIFY(QFile::link(socket, runtime + QStringLiteral("/bus")));
    QString bin;
    const QString opened = standInOpener(&bin);

    const QString folder = m_home->path() + QStringLiteral("/Downloads");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    writeFile(folder + QStringLiteral("/again.com"), eicar());
    writeFile(folder + QStringLiteral("/clean.txt"), "nothing to see");
    store({ { QVPrefs::ScheduledScans, scheduled({ folder }) } });
    createScanLog();

    // Has to be on the bus before the job starts, or the job's notification would find nobody to
    // show it.
    NotificationServer server;
    QVERIFY(server.registered);
    const QByteArray block = cronBlock(Job { QStringLiteral("org.quorvex.Quorvex.clamscan"),
                                           { QStringLiteral(KALENDO_PATH), QStringLiteral("scan") }, { {} } },
        currentEnvironment());
    // The block has several lines, and the crontab entry is the second.
    const QByteArray line = block.split('\n').at(1);
    // Past the five time fields.
    QByteArray command = line;
    // Each pass cuts up to the first space, so "0 3 * * 1 /x/kalendo scan" ends as "/x/kalendo
    // scan". Spaces inside the command stay. It relies on single spaces between the fields.
    for (int field = 0; field < 5; ++field)
        command = command.mid(command.indexOf(' ') + 1);

    QProcess job;
    // Starts empty, unlike systemEnvironment(). Whatever the job needs beyond these three
    // variables has to come from the command cronBlock() built.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), m_captured);
    job.setProcessEnvironment(environment);
    job.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QString::fromUtf8(command) });
    QVERIFY(job.waitForStarted());

    // Also stops waiting when the job ends, so a job that fails early is reported at once, with
    // its output, and not after two minutes.
    QTRY_VERIFY_WITH_TIMEOUT(server.shown.size() == 1 || job.state() == QProcess::NotRunning, 120000);
    QVERIFY2(server.shown.size() == 1,
        (job.readAllStandardOutput() + job.readAllStandardError() + readFile(m_captured)).constData());
    const NotificationServer::Shown shown = server.shown.first();
    QCOMPARE(shown.summary, QStringLiteral("The scheduled scan found 2 infected files"));
    QVERIFY2(shown.icon.endsWith(QStringLiteral("/Warning.svg")) && QFile::exists(shown.icon),
        qPrintable(shown.icon));
    QVERIFY(shown.actions.contains(QStringLiteral("open")));
    // Kalendo has to stay alive while the notification is up, or nobody would be left to act on
    // the click.
    QCOMPARE(job.state(), QProcess::Running);
    // Its button opens Quorvex on the scan log.
    server.click(shown.id, QStringLiteral("open"));
    QTRY_COMPARE_WITH_TIMEOUT(job.state(), QProcess::NotRunning, 30000);
    QCOMPARE(job.exitCode(), 0);
    // cron mails whatever a job prints, so even a scan with findings has to stay silent.
    QCOMPARE(job.readAllStandardOutput() + job.readAllStandardError(), QByteArray());
    // The opener is a process of its own and may write its file after the job has ended.
    QTRY_VERIFY(QFile::exists(opened));
    QFile file(opened);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("quorvex://scanlog\n"));
}

// Two runs against one notification server: the first must add nothing to its list, so that the
// single entry seen later belongs to the second.
void KalendoTest::failedScanIsToldAndCleanScanIsNot()
{
    const QString clean = m_home->path() + QStringLiteral("/Clean");
    writeFile(clean + QStringLiteral("/notes.txt"), "nothing to see");
    const QString missing = m_home->path() + QStringLiteral("/Gone");
    createScanLog();
    NotificationServer server;
    QVERIFY(server.registered);

    // Starts Kalendo and returns while it is still running. runKalendo() wouldn't do for the
    // second run, which ends only after its notification is closed.
    auto start = [this](QProcess* process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), m_captured);
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KALENDO_PATH), { QStringLiteral("scan") });
        return process->waitForStarted();
    };

    // Clean: nothing on the desktop.
    store({ { QVPrefs::ScheduledScans, scheduled({ clean }) } });
    QProcess first;
    QVERIFY(start(&first));
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QProcess::NotRunning, 120000);
    // Checked after the process has ended, so no late notification can be missed.
    QVERIFY(server.shown.isEmpty());

    // A folder that is gone fails its scan, and says so.
    store({ { QVPrefs::ScheduledScans, scheduled({ clean, missing }) } });
    QProcess second;
    QVERIFY(start(&second));
    QTRY_COMPARE_WITH_TIMEOUT(server.shown.size(), 1, 120000);
    QCOMPARE(server.shown.first().summary, Localization::text(QStringLiteral("KALENDO_FAILED_TITLE")));
    // One failed folder must not hide which one it was: the text names the missing folder and
    // leaves out the one that scanned well.
    QVERIFY2(server.shown.first().body.contains(missing) && !server.shown.first().body.contains(clean + QLatin1Char(' ')),
        qPrintable(server.shown.first().body));
    // Dismissed, Kalendo ends.
    server.close(server.shown.first().id);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 10000);
}

// Follows the record of clean files through four runs by the counts in the log. An infected file
// is never remembered, so it is read in each of them.
void KalendoTest::secondRunReadsOnlyWhatChanged()
{
    const QString folder = m_home->path() + QStringLiteral("/Documents");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    for (int i = 0; i < 20; ++i)
        writeFile(folder + QStringLiteral("/sub%1/note%2.txt").arg(i % 3).arg(i), "note " + QByteArray::number(i));
    // A name that is not UTF-8 is listed and remembered by its bytes.
    writeFile(QFile::decodeName(QFile::encodeName(folder) + "/caf\xe9.txt"), "latin-1 name");
    writeFile(folder + QStringLiteral("/Excluded/skip.txt"), "kept out");
    store({ { QVPrefs::ScheduledScans, scheduled({ folder }) }, { QVPrefs::RememberCleanFiles, true },
        { QVPrefs::ExcludePatterns, QVariantList { exclusion(QStringLiteral("/Excluded"), true, false) } } });
    createScanLog();
    // A file is remembered only once its times lie a file system's time
    // granularity (a second here) before the scan's start.
    const auto settle = [] { QTest::qWait(1100); };
    // Without this wait the files would be too new to be remembered, and the second run would read
    // all of them.
    settle();
    auto runAndRead = [&] {
        // The length is in decoded characters, not bytes, and so is the cut below. Both read the
        // log the same way, so the cut falls where the new text begins.
        const qsizetype before = readScanLog().size();
        // QCOMPARE returns without a value when it fails, which doesn't compile in a lambda that
        // returns a string. The inner lambda takes that return.
        [&] { QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0); }();
        return readScanLog().mid(before);
    };
    // Gives -1 when the log has no such line, so a run without a summary can't pass for any
    // expected count.
    auto scannedCount = [](const QString& log) {
        static const QRegularExpression scanned(QStringLiteral("^Scanned files: (\\d+)$"),
            QRegularExpression::MultilineOption);
        const QRegularExpressionMatch match = scanned.match(log);
        return match.hasMatch() ? match.captured(1).toInt() : -1;
    };

    const QString first = runAndRead();
    // The infected file, 20 notes and the one with the odd name make 22. The file in the excluded
    // folder isn't counted.
    QCOMPARE(scannedCount(first), 22);
    QVERIFY2(first.contains(QStringLiteral("Files found clean before and unchanged: 0")), qPrintable(first));
    QVERIFY(first.contains(QStringLiteral("eicar.com: Eicar-Test-Signature.UNOFFICIAL FOUND")));

    // Two files change, one is new: those and the infected one are read.
    writeFile(folder + QStringLiteral("/sub0/note0.txt"), "changed");
    writeFile(folder + QStringLiteral("/sub1/note1.txt"), "changed too");
    writeFile(folder + QStringLiteral("/new.txt"), "new");
    // Lets the changed and new files be remembered by the second run. Otherwise the third would
    // read them again and not come to 1.
    settle();
    const QString second = runAndRead();
    // Two changed files, one new and the infected one. Of the 21 clean files of the first run, 19
    // are unchanged.
    QCOMPARE(scannedCount(second), 4);
    QVERIFY2(second.contains(QStringLiteral("Files found clean before and unchanged: 19")), qPrintable(second));
    QVERIFY(second.contains(QStringLiteral("eicar.com: Eicar-Test-Signature.UNOFFICIAL FOUND")));
    QVERIFY(!second.contains(QStringLiteral("skip.txt")));

    // Nothing changed but the infected file: only it is read.
    QCOMPARE(scannedCount(runAndRead()), 1);

    // With the record off, everything is read again, the engine walking.
    store({ { QVPrefs::RememberCleanFiles, false } });
    // The 22 files of the first run and new.txt. The excluded file stays out here too, though the
    // engine now walks the folder itself.
    QCOMPARE(scannedCount(runAndRead()), 23);
    const auto runs = m_engine->recordedRuns();
    QVERIFY(!runs.isEmpty());
    // Shows the two ways of starting the engine: with the record off it gets the folder, with it
    // on it gets a list of files.
    QCOMPARE(runs.last().arguments.last(), folder);
    QVERIFY(std::any_of(runs.cbegin(), runs.cend(),
        [](const auto& run) { return run.arguments.last().startsWith(QStringLiteral("--file-list=")); }));
}

// The real Kalendo scans and saves while three threads of another program
// keep saving scans of their own into the same record: every save of each
// goes in, and Kalendo's second run reads nothing.
void KalendoTest::savesItsRecordWhileOtherProgramsWriteIt()
{
    const QString folder = m_home->path() + QStringLiteral("/Documents");
    constexpr int files = 400;
    for (int i = 0; i < files; ++i)
        writeFile(folder + QStringLiteral("/sub%1/note%2.txt").arg(i % 7).arg(i), "note " + QByteArray::number(i));
    store({ { QVPrefs::ScheduledScans, scheduled({ folder }) }, { QVPrefs::RememberCleanFiles, true } });
    createScanLog();
    // The files must be old enough to be remembered, or the second run could not skip all 400.
    QTest::qWait(1100);

    // A context other than Kalendo's, so the writers' entries count for this context only while
    // sharing the file.
    const QByteArray theirs = QVCleanFileRecord::contextOf({ "clamd", "another program" });
    std::atomic<bool> done { false };
    std::atomic<int> failures { 0 };
    std::atomic<quint64> rounds[3] = { 0, 0, 0 };
    std::vector<std::thread> writers;
    // The thread's number is captured by value because the loop variable changes. Everything else
    // is captured by reference and has to outlive the threads, which are joined before the test
    // ends.
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&, t] {
            while (!done) {
                // A new record in each round, so load() starts from what all the programs have
                // saved by then.
                QVCleanFileRecord record;
                record.load(theirs);
                // Only thread t changes rounds[t], so the number stays the same for the whole
                // round.
                const quint64 round = rounds[t];
                // Round 0 adds the numbers 1 to 5000, round 1 adds 5001 to 10000. The first field,
                // 1000 + t, keeps the three writers' entries apart.
                for (quint64 i = 0; i < 5000; ++i)
                    record.add({ quint64(1000 + t), round * 5000 + i + 1, 5, 100, 100 });
                QString error;
                // The round counts only after a successful save. After a failure the same numbers
                // are tried again, so the final check expects no entry that was never saved.
                if (record.save(&error)) {
                    ++rounds[t];
                } else {
                    ++failures;
                    qWarning("writer %d: %s", t, qPrintable(error));
                }
            }
        });
    const auto scanned = [&](const QString& log) {
        static const QRegularExpression line(
            QStringLiteral("^Scanned files: (\\d+)$"), QRegularExpression::MultilineOption);
        return line.match(log).captured(1).toInt();
    };
    const qsizetype before = readScanLog().size();
    const Result first = runKalendo({ QStringLiteral("scan") });
    const QString firstLog = readScanLog().mid(before);
    // The threads are joined before the first check. A failed check returns from the test, and
    // destroying a thread that is still joinable ends the whole program.
    done = true;
    for (std::thread& writer : writers)
        writer.join();
    QCOMPARE(first.status, 0);
    QCOMPARE(scanned(firstLog), files);
    QCOMPARE(failures.load(), 0);
    QVERIFY(!readFile(m_captured).contains("could not be saved"));

    const qsizetype middle = readScanLog().size();
    QCOMPARE(runKalendo({ QStringLiteral("scan") }).status, 0);
    const QString second = readScanLog().mid(middle);
    QVERIFY2(second.contains(QStringLiteral("Files found clean before and unchanged: %1").arg(files)),
        qPrintable(second));
    QVCleanFileRecord record;
    // Loaded after all writers have stopped, so it has to hold each of their saves. An entry
    // overwritten by Kalendo or another thread shows up as missing below.
    QVERIFY(record.load(theirs));
    for (int t = 0; t < 3; ++t) {
        // Without a single finished round the loop below would check nothing and pass.
        QVERIFY(rounds[t] > 0);
        for (quint64 i = 0; i < rounds[t] * 5000; ++i)
            if (!record.isClean({ quint64(1000 + t), i + 1, 5, 100, 100 }))
                QFAIL(qPrintable(QStringLiteral("writer %1, file %2").arg(t).arg(i)));
    }
}

// Two scans write to one log at the same time: Kalendo's with one infected file, the other with
// three. If Kalendo counted all that was added to the log it would report 4 and not 1.
void KalendoTest::countsItsOwnScanBesideTheMainApplications()
{
    const QString mine = m_home->path() + QStringLiteral("/Scheduled");
    writeFile(mine + QStringLiteral("/eicar.com"), eicar());
    writeFile(mine + QStringLiteral("/notes.txt"), "nothing to see");
    const QString theirs = m_home->path() + QStringLiteral("/Downloads");
    for (int i = 0; i < 3; ++i)
        writeFile(theirs + QStringLiteral("/eicar%1.com").arg(i), eicar());
    store({ { QVPrefs::ScheduledScans, scheduled({ mine }) } });
    createScanLog();
    // Kalendo's engine waits until the main application has scanned
    // meanwhile, into the same log.
    const QString go = m_home->path() + QStringLiteral("/go");
    const QString started = m_home->path() + QStringLiteral("/started");
    m_engine->replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\n# The real clamscan, started once the test lets it.\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\ntouch '"
            + started.toUtf8() + "'\nwhile [ ! -e '" + go.toUtf8()
            + "' ]; do sleep 0.05; done\n"
              "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
    NotificationServer server;
    QVERIFY(server.registered);
    QProcess kalendo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), m_captured);
    kalendo.setProcessEnvironment(environment);
    kalendo.start(QStringLiteral(KALENDO_PATH), { QStringLiteral("scan") });
    QVERIFY(kalendo.waitForStarted());
    // From here on Kalendo is waiting for its engine, so the other scan falls within its run.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(started), 60000);
    // The main application's scan of three infected files, summary and all.
    QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/clamscan"),
                 { QStringLiteral("--database=") + m_engine->path() + QStringLiteral("/share/clamav"),
                     QStringLiteral("-r"), QStringLiteral("--quiet"), QStringLiteral("--log=") + scanLog(), theirs }),
        1);
    // Makes sure the other scan's lines are in the log before Kalendo's engine goes on.
    QVERIFY(readScanLog().contains(QStringLiteral("Infected files: 3")));
    writeFile(go, "");

    QTRY_COMPARE_WITH_TIMEOUT(server.shown.size(), 1, 120000);
    QCOMPARE(server.shown.first().summary, QStringLiteral("The scheduled scan found 1 infected file"));
    server.close(server.shown.first().id);
    QTRY_COMPARE_WITH_TIMEOUT(kalendo.state(), QProcess::NotRunning, 10000);
    // Nothing for cron to mail.
    QCOMPARE(kalendo.readAllStandardError(), QByteArray());
    // Both scans are in the log, Kalendo's whole after its header.
    const QString log = readScanLog();
    QVERIFY2(log.contains(mine + QStringLiteral("/eicar.com: Eicar-Test-Signature.UNOFFICIAL FOUND")), qPrintable(log));
    QVERIFY(log.indexOf(QStringLiteral("Scheduled scan of: ") + mine) < log.indexOf(mine + QStringLiteral("/eicar.com:")));
    // One summary from each scan: neither is lost and neither is written twice.
    QCOMPARE(log.count(QStringLiteral("Infected files: ")), 2);
}

// Runs with a QCoreApplication, so no display is needed. The .moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(KalendoTest)
#include "KalendoTest.moc"
