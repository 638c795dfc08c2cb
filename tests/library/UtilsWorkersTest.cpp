/*
 * Runs the QVUtils facade against a temporary home and engines that are real, scripted or absent.
 * The tests build an Owner, a Preferences and then a QVUtils, so the facade is destroyed before
 * the two objects it was given pointers to. Work starts with calls such as checkEngine() or
 * scanFiles(), made after setup(), and its outcome comes back through the Owner's callbacks into
 * plain fields. The QTRY macros poll those fields while the event loop runs, which is what lets
 * the reports arrive. The last test instead drives the report queue directly from threads of its
 * own.
 */
#include "Bundle.h"
#include "Preferences.h"
#include "QVMainThread.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace TestEnvironment;

namespace {

// An owner that notes every report, in order, as the main application or the
// agent would receive them.
class Owner : public QVUtilsDelegate {
public:
    // The flag is only the answer useClamd() gives; with the default false the facade is told not
    // to use the daemon.
    explicit Owner(bool clamd = false)
        : m_clamd(clamd)
    {
        timer.start();
    }
    void scanStarted() override { events << QStringLiteral("scanStarted"); }
    void scanFinishedWithStatus(int status) override
    {
        events << QStringLiteral("scanFinished %1").arg(status);
        finished = true;
    }
    void scanCrashed(const QString& reason) override
    {
        events << QStringLiteral("scanCrashed ") + reason;
        // A crash also sets finished, so a test waiting for the end goes on at once and the events
        // list shows which end it was.
        finished = true;
    }
    void infectionFound(const QString& signature, const QString& path) override
    {
        events << QStringLiteral("infection %1 in %2").arg(signature, path);
    }
    void appendToConsole(const QString& text) override { console << text; }
    // The four outcomes of an engine check share walkEnd, so it holds the latest one and stays
    // empty until the first arrives.
    void engineNotFound() override { walkEnd = QStringLiteral("engineNotFound"); }
    void engineFoundWithVersionString(const QString& version) override
    {
        walkEnd = QStringLiteral("found ") + version;
    }
    void needToUpdateDB() override { walkEnd = QStringLiteral("needToUpdateDB"); }
    void needToUpdateEngineDisplayVersionString(const QString&) override
    {
        walkEnd = QStringLiteral("needToUpdateEngine");
    }
    void clamdStarted() override { clamd = QStringLiteral("started"); }
    void clamdAlreadyRunning() override { clamd = QStringLiteral("alreadyRunning"); }
    void clamdFailedToStart() override { clamd = QStringLiteral("failed"); }
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) override { progress = count; }
    void fileCounterReturned(qint64 count) override { counted = count; }
    bool useClamd() override { return m_clamd; }
    bool wantScanStatusUpdates() override { return true; }

    QStringList events;
    QStringList console;
    QString walkEnd;
    QString clamd;
    quint64 progress = 0;
    // -1 means no count was reported, which keeps it apart from a reported count of 0.
    qint64 counted = -1;
    bool finished = false;
    QElapsedTimer timer;

private:
    bool m_clamd;
};

} // namespace

// The facade with its real workers and the real engine of a throw-away
// engine path.
class UtilsWorkersTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void failingBuiltInCandidatesEndInEngineNotFound();
    void failedWalkForgetsOnlyAnEngineThatIsGone_data();
    void failedWalkForgetsOnlyAnEngineThatIsGone();
    void savedPathIsTheLastCandidate();
    void scanThroughTheFacade();
    void stopDuringAScanAlsoCancelsTheCount();
    void daemonStartedByTheCheckerScansAndQuits();
    void teardownDropsQueuedReportsAndLetsWaitingWorkersGo();

private:
    std::unique_ptr<TempHome> m_home;
};

// Runs before each test and each data row. Root and bundle path are process-wide settings, so they
// are set anew here, with the root inside the fresh home.
void UtilsWorkersTest::init()
{
    m_home = std::make_unique<TempHome>();
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
}

void UtilsWorkersTest::cleanup()
{
    // The root is reset before the home goes, so it does not point into a removed folder.
    RootPath::setRoot(QString());
    m_home.reset();
}

void UtilsWorkersTest::failingBuiltInCandidatesEndInEngineNotFound()
{
    LogCapture log;
    // Leaves an old log path without any engine path beside it; the failed walk is expected to
    // clear it too.
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValue(QVPrefs::PathToUpdateLog, QStringLiteral("/old.log"));
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setup();
    QElapsedTimer elapsed;
    elapsed.start();
    utils.checkEngine();
    QTRY_COMPARE_WITH_TIMEOUT(owner.walkEnd, QStringLiteral("engineNotFound"), 10000);
    // Five pauses of 0.2 seconds between the six candidates (the user's
    // own engine among them).
    QVERIFY(elapsed.elapsed() >= 1000);
    QVERIFY(utils.enginePath().isNull());
    QVERIFY(!preferences.persistentDomain().contains(QVPrefs::PathToClamav));
    QVERIFY(!preferences.persistentDomain().contains(QVPrefs::PathToUpdateLog));
    QVERIFY(log.contains(QStringLiteral("engine not found")));
}

void UtilsWorkersTest::failedWalkForgetsOnlyAnEngineThatIsGone_data()
{
    QTest::addColumn<bool>("folderThere");
    QTest::addColumn<bool>("kept");
    // A volume or network home not mounted yet: the engine comes back.
    QTest::newRow("folder not reachable") << false << true;
    // The folder is there and the engine is not: it was removed.
    QTest::newRow("engine removed") << true << false;
}

void UtilsWorkersTest::failedWalkForgetsOnlyAnEngineThatIsGone()
{
    QFETCH(bool, folderThere);
    QFETCH(bool, kept);
    const QString custom = m_home->path() + QStringLiteral("/media/disk/clamav");
    // Creates the engine folder with just a share folder in it, so the path exists but holds no
    // bin/clamscan. Without this the whole path is missing, as with an unmounted disk.
    if (folderThere)
        QVERIFY(QDir().mkpath(custom + QStringLiteral("/share")));
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValues({ { QVPrefs::PathToClamav, custom }, { QVPrefs::PathToUpdateLog, custom + "/u.log" } });
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setRetryDelaysForTests(0, 1000);
    utils.setup();
    utils.checkEngine();
    QTRY_COMPARE_WITH_TIMEOUT(owner.walkEnd, QStringLiteral("engineNotFound"), 10000);
    // A removed key gives an invalid QVariant, whose toString() is empty and so equals QString()
    // in the row that expects no path.
    QCOMPARE(preferences.persistentDomain().value(QVPrefs::PathToClamav).toString(), kept ? custom : QString());
    // The log path shares the engine path's fate: both stay or both go.
    QCOMPARE(preferences.persistentDomain().contains(QVPrefs::PathToUpdateLog), kept);
}

void UtilsWorkersTest::savedPathIsTheLastCandidate()
{
    EnginePrefix engine;
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    // A stand-in for "-V" of an engine with definitions, which cannot be
    // downloaded here.
    engine.replaceTool(
        QStringLiteral("bin/clamscan"), "#!/bin/sh\necho 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'\n");
    Preferences(QVPrefs::ApplicationIdentifier).setValue(QVPrefs::PathToClamav, engine.path());
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // The saved path adds a seventh entry to the six candidates walked when none is saved.
    QCOMPARE(utils.enginePathsArray().size(), 7);
    utils.setup();
    utils.checkEngine();
    QTRY_VERIFY_WITH_TIMEOUT(owner.walkEnd.startsWith(QStringLiteral("found")), 10000);
    QVERIFY(owner.walkEnd.endsWith(QStringLiteral("ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026")));
    QCOMPARE(utils.enginePath(), engine.path());
    QCOMPARE(utils.updateLogPath(), QStringLiteral("/tmp/freshclam.log"));
    QCOMPARE(preferences.persistentDomain().value(QVPrefs::PathToClamav).toString(), engine.path());
    QVERIFY(utils.updaterNeedsExit1FreshclamFlag());
    QVERIFY(utils.engineSupportsFileListFlag());
    // The short form is what stands between "ClamAV " and the first slash of the version line.
    QCOMPARE(utils.engineShortVersionString(), QStringLiteral("1.4.6"));
    // Polled rather than compared once, since the stored flag may follow the report that ended the
    // walk.
    QTRY_COMPARE(preferences.persistentDomain().value(QVPrefs::NeedsExit1FreshclamFlag), QVariant(true));
}

void UtilsWorkersTest::scanThroughTheFacade()
{
    EnginePrefix engine;
    QVERIFY(engine.isValid());
    const QString folder = m_home->path() + QStringLiteral("/Downloads");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    writeFile(folder + QStringLiteral("/letter.txt"), "hello");
    writeFile(m_home->path() + QStringLiteral("/.local/state/quorvex/scan.log"), "");
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // Engine path and file list flag are set by hand, so this scan needs no checkEngine() before
    // it.
    utils.setEnginePath(engine.path());
    utils.setEngineSupportsFileListFlag(true);
    utils.setup();
    utils.determineWhatToExcludeFromThisScan();
    utils.determineQuarantineSettings();
    utils.countFiles({ folder });
    utils.scanFiles({ folder });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    utils.setScanning(false);
    // The whole list is compared, so order counts and the harmless letter.txt must cause no event.
    // The signature arrives without the ".UNOFFICIAL" ending that the log keeps, and 1 is
    // clamscan's exit status for a virus found.
    QCOMPARE(owner.events,
        QStringList({ "scanStarted", "infection Eicar-Test-Signature in " + folder + "/eicar.com",
            "scanFinished 1" }));
    QCOMPARE(owner.progress, quint64(2));
    // The counter works apart from the scan and may report after it, so its result is waited for.
    QTRY_COMPARE(owner.counted, qint64(2));
    QFile log(utils.pathToScanLog());
    QVERIFY(log.open(QIODevice::ReadOnly));
    // The log keeps the engine's own line.
    QVERIFY(log.readAll().contains("eicar.com: Eicar-Test-Signature.UNOFFICIAL FOUND"));
}

void UtilsWorkersTest::stopDuringAScanAlsoCancelsTheCount()
{
    EnginePrefix engine;
    QVERIFY(engine.isValid());
    // A stand-in engine that takes its time, so the stop meets it running.
    engine.replaceTool(QStringLiteral("bin/clamscan"), "#!/bin/sh\nexec sleep 30\n");
    const QString tree = m_home->path() + QStringLiteral("/tree");
    // Spreads 2000 files over 50 folders, 40 in each: files 0, 50, 100 and so on land in d0.
    for (int i = 0; i < 2000; ++i)
        writeFile(tree + QStringLiteral("/d%1/f%2").arg(i % 50).arg(i), "x");
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setEnginePath(engine.path());
    utils.setup();
    utils.scanFiles({ tree });
    QTRY_VERIFY(utils.scanning());
    // Naming the same tree fifty times makes 100000 files to count, enough work for the stop to
    // come before the end.
    QStringList fiftyTimes;
    for (int i = 0; i < 50; ++i)
        fiftyTimes << tree;
    utils.countFiles(fiftyTimes);
    utils.stop();
    // The scripted engine sleeps for 30 seconds, so an end within 10 shows that the stop caused
    // it. The status 15 checked next is the number of SIGTERM.
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 10000);
    QCOMPARE(owner.events.last(), QStringLiteral("scanFinished 15"));
    // A counter stopped before it began reports nothing; one stopped on its
    // way reports what it had counted. Neither counts the whole selection.
    QTest::qWait(1000);
    // The initial -1 passes as well, which covers a counter that never reported.
    QVERIFY2(owner.counted < 50 * 2000, qPrintable(QString::number(owner.counted)));
}

void UtilsWorkersTest::daemonStartedByTheCheckerScansAndQuits()
{
    EnginePrefix engine;
    QVERIFY(engine.isValid());
    // The real scanner moves to clamscan.real, and the script put in its place hands over to it
    // for everything but -V.
    const QString real = engine.path() + QStringLiteral("/bin/clamscan");
    // The version check answers as an engine with definitions would; the
    // daemon and clamdscan stay the real ones.
    QFile::rename(real, real + QStringLiteral(".real"));
    engine.replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
        "exec \"$0.real\" \"$@\"\n");
    const QString folder = m_home->path() + QStringLiteral("/Watched");
    writeFile(folder + QStringLiteral("/eicar.com"), eicar());

    Owner owner(true);
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setEnginePath(engine.path());
    utils.setup();
    utils.checkEngine();
    // Waits for any answer about the daemon and compares afterwards, so a failed start shows at
    // once instead of after a minute.
    QTRY_VERIFY_WITH_TIMEOUT(!owner.clamd.isEmpty(), 60000);
    QCOMPARE(owner.clamd, QStringLiteral("started"));
    QVERIFY(utils.clamdResponding());
    QVERIFY(utils.clamdRunning());

    utils.setScanning(true);
    utils.scanFiles({ folder + QStringLiteral("/eicar.com") });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    QVERIFY2(owner.events.contains("infection Eicar-Test-Signature in " + folder + "/eicar.com"),
        qPrintable(owner.events.join(QLatin1Char('\n'))));

    utils.quitClamd();
    QTRY_VERIFY_WITH_TIMEOUT(!utils.clamdResponding(), 20000);
}

void UtilsWorkersTest::teardownDropsQueuedReportsAndLetsWaitingWorkersGo()
{
    Owner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    auto utils = std::make_unique<QVUtils>(&owner, &preferences);
    // The worker below may still call through this pointer once utils is reset, so the test relies
    // on the queue outliving the facade.
    QVCallQueue* receiver = utils->reportReceiver();

    // While the program lives, a report posted from a worker runs on the
    // main thread and a waiting worker goes on once it has.
    std::atomic<bool> answered { false };
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { answered = receiver->postAndWait([&] { owner.events << QStringLiteral("live"); }); }));
    worker->start();
    // Polling keeps the main thread's event loop running. A plain worker->wait() would block the
    // very thread that has to run the report, and neither side would go on.
    QTRY_VERIFY(worker->isFinished());
    QVERIFY(answered);
    QCOMPARE(owner.events, QStringList { QStringLiteral("live") });

    // At teardown the main thread is no longer there to run reports: one
    // queued and one a worker waits for are dropped, and the worker is let go
    // whether its report was queued before the end or refused after it.
    std::atomic<bool> queued { false };
    // Set to true first, so that the false checked at the end can only come from postAndWait().
    answered = true;
    worker.reset(QThread::create([&] {
        receiver->post([&] { owner.events << QStringLiteral("queued"); });
        queued = true;
        answered = receiver->postAndWait([&] { owner.events << QStringLiteral("waited"); });
    }));
    worker->start();
    // Spins without running the event loop; a QTRY macro here would deliver the queued report
    // before teardown.
    while (!queued)
        QThread::yieldCurrentThread();
    utils.reset();
    // The main thread blocks here and runs no reports, so the worker can end only if the teardown
    // let it go.
    QVERIFY(worker->wait(10000));
    QVERIFY(!answered);
    // Gives a report that survived the teardown its chance to run, so the unchanged list proves
    // that both were dropped.
    QCoreApplication::processEvents();
    QCOMPARE(owner.events, QStringList { QStringLiteral("live") });
}

// Creates a QCoreApplication, whose event loop the reports need, without requiring a display.
QTEST_GUILESS_MAIN(UtilsWorkersTest)
#include "UtilsWorkersTest.moc"
