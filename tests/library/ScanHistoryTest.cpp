#include "Bundle.h"
#include "Clock.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVScanHistory.h"
#include "QVScanLogRotation.h"
#include "QVScanner.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace TestEnvironment;
using QVScanHistory::Ending;
using QVScanHistory::Entry;
using QVScanHistory::Program;

namespace {

// The facade's part of a scan, as the main application (clamscan) and the
// watching agent (clamdscan) run it.
class LogOnlyDelegate : public QVScannerDelegate {
public:
    QString engine;
    QString scanLog;
    bool clamd = false;
    int ends = 0;

    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString&) override { return {}; }
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { ++ends; }
    void scanCrashed(const QString&) override { ++ends; }
    void infectionFound(const QString&) override { }
    bool engineSupportsFileListFlag() override { return true; }
    bool quarantineFiles() override { return false; }
    bool scanEmailFiles() override { return false; }
    bool logScans() override { return true; }
    bool suppressSummary() override { return false; }
    bool useClamd() override { return clamd; }
    QStringList exclusionStrings() override { return {}; }
    QStringList exclusionStringsForRootVolScan() override { return {}; }
    QString enginePath() override { return engine; }
    QString pathToScanLog() override { return scanLog; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return {}; }
    QString additionalCmdArgs() override { return {}; }
    bool wantScanStatusUpdates() override { return false; }
};

void scanWith(LogOnlyDelegate* delegate, const QStringList& paths)
{
    QThread thread;
    QVScanner scanner(delegate);
    scanner.moveToThread(&thread);
    thread.start();
    QVScanner* worker = &scanner;
    worker->jobs()->post([worker, paths, settings = QVScanSettings::of(delegate)] {
        worker->runScanOnFiles(paths, settings);
    });
    QVERIFY(QTest::qWaitFor([&] { return delegate->ends > 0; }, 120000));
    worker->jobs()->postAndWait([] {});
    thread.quit();
    thread.wait();
}

} // namespace

class ScanHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void scansOfEveryProgramAndTheRotatedPartAreListed();
    void earlierAgentLinesAndOlderLogsAreRead();
};

// A log the way our users' grows: a scan of the main application, then the
// rotation, another scan, Kalendo's scheduled scan; and the agent's scan in
// its own log. All real scans of the real engine.
void ScanHistoryTest::scansOfEveryProgramAndTheRotatedPartAreListed()
{
    TempHome home;
    EnginePrefix engine({ .eicar = true, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    const QString logs = home.path() + "/.local/state/quorvex";
    QDir().mkpath(logs);
    const QString mainLog = writeFile(logs + "/scan.log", "");
    const QString agentLog = writeFile(logs + "/sentry.log", "");
    const QString infected = writeFile(home.path() + "/Downloads/eicar.com", eicar());
    const QString clean = writeFile(home.path() + "/Documents/letter.txt", "Dear reader\n");

    // Enough files for the first scan's log to pass the rotation size.
    for (int i = 0; i < 20; ++i)
        writeFile(
            home.path() + QStringLiteral("/Downloads/a-rather-long-file-name-for-the-log-%1.txt").arg(i),
            "x");
    LogOnlyDelegate first;
    first.engine = engine.path();
    first.scanLog = mainLog;
    scanWith(&first, { home.path() + "/Downloads" });

    // The log reaches the rotation size: its text goes into ".0.bz2".
    {
        // Our rotation tool, as where the system has none.
        QTemporaryDir root;
        RootPath::setRoot(root.path());
        Bundle::setMainBundlePath(buildDir() + "/Quorvex.app");
        const auto back = qScopeGuard([] { RootPath::setRoot(QString()); });
        QVScanLogRotation::rotateLogFile(mainLog, 1);
    }
    // Compressed by a process of the tool's own.
    QTRY_VERIFY(QFileInfo::exists(mainLog + ".0.bz2"));
    // Scans a second apart, as the logs date them.
    QTest::qSleep(1100);

    LogOnlyDelegate second;
    second.engine = engine.path();
    second.scanLog = mainLog;
    scanWith(&second, { home.path() + "/Documents" });

    QVERIFY(Preferences(QVPrefs::ApplicationIdentifier)
                .setValues({ { QVPrefs::PathToClamav, engine.path() },
                    { QVPrefs::ScheduledScans,
                        QVariantList { QVariantMap { { "schedulePaths", "~/Documents" } } } } }));
    QTest::qSleep(1100);
    QProcess kalendo;
    kalendo.start(QStringLiteral(KALENDO_PATH), { "scan" });
    QVERIFY(kalendo.waitForFinished(120000));

    QTest::qSleep(1100);
    // The agent's scan goes through the engine's own clamd.
    QProcess::execute(engine.path() + "/sbin/clamd", {});
    const auto quit = qScopeGuard([&] {
        QProcess::execute("/bin/sh", { "-c", "kill $(cat \"$0\")", engine.path() + "/run/clamd.pid" });
    });
    LogOnlyDelegate agent;
    agent.engine = engine.path();
    agent.scanLog = agentLog;
    agent.clamd = true;
    scanWith(&agent, { infected });

    QStringList errors;
    const QList<Entry> entries = QVScanHistory::read({ mainLog, agentLog }, &errors);
    QCOMPARE(errors, QStringList());
    QCOMPARE(entries.size(), 4);
    // Newest first.
    const Entry& byAgent = entries.at(0);
    QCOMPARE(byAgent.program, Program::QuorvexSentry);
    QCOMPARE(byAgent.places, QStringList { infected });
    QCOMPARE(byAgent.infected, 1);
    QCOMPARE(byAgent.ending, Ending::Found);
    QCOMPARE(byAgent.findings, QStringList { infected + ": Eicar-Test-Signature.UNOFFICIAL FOUND" });
    QCOMPARE(byAgent.file, agentLog);

    const Entry& byKalendo = entries.at(1);
    QCOMPARE(byKalendo.program, Program::Kalendo);
    QCOMPARE(byKalendo.places, QStringList { home.path() + "/Documents" });
    QCOMPARE(byKalendo.filesScanned, 1);
    QCOMPARE(byKalendo.infected, 0);
    QCOMPARE(byKalendo.ending, Ending::Clean);
    QVERIFY(byKalendo.durationSeconds >= 0);

    const Entry& later = entries.at(2);
    QCOMPARE(later.program, Program::Quorvex);
    QCOMPARE(later.places, QStringList { home.path() + "/Documents" });
    QCOMPARE(later.filesScanned, 1);
    QCOMPARE(later.ending, Ending::Clean);
    QCOMPARE(later.file, mainLog);
    QVERIFY(later.text.contains(clean + ": OK"));

    const Entry& rotated = entries.at(3);
    QCOMPARE(rotated.program, Program::Quorvex);
    QCOMPARE(rotated.file, mainLog + ".0.bz2");
    QCOMPARE(rotated.places, QStringList { home.path() + "/Downloads" });
    QCOMPARE(rotated.filesScanned, 21);
    QCOMPARE(rotated.infected, 1);
    QCOMPARE(rotated.ending, Ending::Found);
    QVERIFY(rotated.durationSeconds >= 0 && rotated.durationSeconds < 120);
    QVERIFY(rotated.started <= later.started && later.started <= byKalendo.started);

    // Deleting the rotated scan and Kalendo's leaves the others, and the
    // rotated part stays a bzip2 archive of its name.
    QVERIFY(QVScanHistory::remove({ rotated, byKalendo }, &errors));
    const QList<Entry> left = QVScanHistory::read({ mainLog, agentLog });
    QCOMPARE(left.size(), 2);
    QCOMPARE(left.at(0).program, Program::QuorvexSentry);
    QCOMPARE(left.at(1).started, later.started);
    QCOMPARE(left.at(1).text, later.text);
    QByteArray archive;
    QVERIFY(QVScanHistory::readPart(mainLog + ".0.bz2", &archive));
    QVERIFY(!archive.contains("Eicar"));
    // An entry whose text changed on disk meanwhile is refused, not cut.
    Entry stale = left.at(1);
    stale.text.replace("OK", "KO");
    QVERIFY(!QVScanHistory::remove({ stale }, &errors));
    QCOMPARE(QVScanHistory::read({ mainLog }).size(), 1);
}

void ScanHistoryTest::earlierAgentLinesAndOlderLogsAreRead()
{
    // The earlier agent writes one stamped line per result; lines close
    // together are one scan. A scan logged before scans ended with their
    // status counts from its summary; one cut short by the daemon is told.
    const QByteArray log
        = "2027-01-04 10:00:01 /home/a/x: OK\n"
          "2027-01-04 10:00:02 /home/a/y: Eicar-Test-Signature FOUND\n"
          "2027-01-04 11:30:00 /home/a/z: OK\n"
          "-------------------------------------------------------------------------------\n"
          "2027-01-04 12:00:00 +0000\nItems to be scanned:\n/home/a\n\n"
          "/home/a/x: OK\n\n----------- SCAN SUMMARY -----------\nScanned files: 7\n"
          "Infected files: 0\nTime: 4.200 sec (0 m 4 s)\n\n"
          "-------------------------------------------------------------------------------\n"
          "2027-01-04 13:00:00 +0000\nItems to be scanned:\n/srv\n\n"
          "The scan through clamd ended early: the daemon went away. 3 files were not scanned.\n";
    const QList<Entry> entries = QVScanHistory::parse(log, "/l");
    QCOMPARE(entries.size(), 4);
    QCOMPARE(entries.at(0).program, Program::QuorvexSentryII);
    QCOMPARE(entries.at(0).places, (QStringList { "/home/a/x", "/home/a/y" }));
    QCOMPARE(entries.at(0).infected, 1);
    QCOMPARE(entries.at(0).ending, Ending::Found);
    QCOMPARE(entries.at(0).durationSeconds, 1.0);
    QCOMPARE(entries.at(1).program, Program::QuorvexSentryII);
    QCOMPARE(entries.at(2).filesScanned, 7);
    QCOMPARE(entries.at(2).durationSeconds, 4.2);
    QCOMPARE(entries.at(2).ending, Ending::Clean);
    QCOMPARE(entries.at(3).ending, Ending::Interrupted);
    QCOMPARE(entries.at(3).places, QStringList { "/srv" });
    // The parts cover the log without a gap.
    qint64 covered = 0;
    for (const Entry& entry : entries) {
        QCOMPARE(entry.offset, covered);
        covered += entry.length;
    }
    QCOMPARE(covered, log.size());
    QCOMPARE(QVScanHistory::endLine(Clock::parse("2027-01-04 12:00:05 +0000"), 15),
        QStringLiteral("End of scan: 2027-01-04 12:00:05 +0000, exit status 15"));
}

QTEST_GUILESS_MAIN(ScanHistoryTest)
#include "ScanHistoryTest.moc"
