#include "Bundle.h"
#include "Preferences.h"
#include "QVDaemonScanner.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <csignal>

using namespace TestEnvironment;

namespace {

class Owner : public QVUtilsDelegate {
public:
    explicit Owner(bool clamd)
        : m_clamd(clamd)
    {
    }
    void scanStarted() override { }
    void scanFinishedWithStatus(int value) override
    {
        status = value;
        finished = true;
    }
    void scanCrashed(const QString& reason) override
    {
        crash = reason;
        finished = true;
    }
    void infectionFound(const QString& signature, const QString& path) override
    {
        infections.insert(path + QStringLiteral(" ") + signature);
    }
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) override { progress = count; }
    void scanInterrupted(const QString& why, const QStringList& files) override
    {
        reason = why;
        unscanned = files;
    }
    bool useClamd() override { return m_clamd; }
    bool wantScanStatusUpdates() override { return true; }

    QSet<QString> infections;
    quint64 progress = 0;
    int status = -1;
    bool finished = false;
    QString crash;
    QString reason;
    QStringList unscanned;

private:
    bool m_clamd;
};

} // namespace

// Scans through a real clamd of a throw-away engine path, beside the same
// scans with clamscan.
class DaemonScannerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sameFindingsCountAndExclusionsAsClamscan();
    void daemonKilledMidScanReportsTheFilesNotScanned();
    void pauseHoldsTheScanAndStopEndsIt();
    void maxThreadsIsReadFromTheConfiguration();

private:
    struct Result {
        QSet<QString> infections;
        quint64 progress = 0;
        int status = -1;
    };
    Result scan(bool clamd, const QStringList& paths, const QVariantMap& preferences);
    void startDaemon();
    // This engine path, the workers, the exclusions and quarantine settings.
    void prepare(QVUtils* utils);
    void killDaemon();
    QString makeTree(int files);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
};

void DaemonScannerTest::init()
{
    m_home = std::make_unique<TempHome>();
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
}

void DaemonScannerTest::cleanup()
{
    killDaemon();
    m_engine.reset();
    RootPath::setRoot(QString());
    m_home.reset();
}

void DaemonScannerTest::startDaemon()
{
    QCOMPARE(QProcess::execute(m_engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
}

void DaemonScannerTest::prepare(QVUtils* utils)
{
    utils->setEnginePath(m_engine->path());
    utils->setup();
    utils->determineQuarantineSettings();
    utils->determineWhatToExcludeFromThisScan();
}

void DaemonScannerTest::killDaemon()
{
    if (!m_engine)
        return;
    QFile pidFile(m_engine->path() + QStringLiteral("/run/clamd.pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLong());
    pidFile.close();
    if (pid > 0 && ::kill(pid, SIGKILL) == 0)
        QTRY_VERIFY(::kill(pid, 0) != 0);
    QFile::remove(pidFile.fileName());
}

QString DaemonScannerTest::makeTree(int files)
{
    const QString tree = m_home->path() + QStringLiteral("/Many");
    for (int i = 0; i < files; ++i)
        writeFile(tree + QStringLiteral("/d%1/f%2.txt").arg(i % 40).arg(i),
            QByteArray("clean ") + QByteArray::number(i));
    return tree;
}

DaemonScannerTest::Result DaemonScannerTest::scan(
    bool clamd, const QStringList& paths, const QVariantMap& values)
{
    Owner owner(clamd);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    for (auto it = values.begin(); it != values.end(); ++it)
        preferences.setValue(it.key(), it.value());
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles(paths);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000); }();
    [&] { QVERIFY2(owner.crash.isEmpty(), qPrintable(owner.crash)); }();
    return { owner.infections, owner.progress, owner.status };
}

void DaemonScannerTest::sameFindingsCountAndExclusionsAsClamscan()
{
    // Findings at the top and deep down, files kept out by a plain pattern,
    // by a regular expression, as mail and as quarantined, a link to a
    // finding (not followed below a named folder), an empty file, clean files.
    const QString home = m_home->path();
    const QString tree = home + QStringLiteral("/Scan");
    const QByteArray virus = eicar();
    writeFile(tree + QStringLiteral("/eicar.com"), virus);
    writeFile(tree + QStringLiteral("/a/b/c/deep.com"), virus);
    writeFile(tree + QStringLiteral("/Keep Out (old).d/hidden.com"), virus);
    writeFile(tree + QStringLiteral("/images/disk.iso"), virus);
    writeFile(tree + QStringLiteral("/images/disk.isox"), virus);
    writeFile(tree + QStringLiteral("/Quarantine/old.com"), virus);
    writeFile(tree + QStringLiteral("/empty"), QByteArray());
    for (int i = 0; i < 30; ++i)
        writeFile(tree + QStringLiteral("/clean/f%1.txt").arg(i), "nothing here");
    QFile::link(tree + QStringLiteral("/eicar.com"), tree + QStringLiteral("/link.com"));
    QDir().mkpath(tree + QStringLiteral("/Quarantine"));
    // The mail folders are the home folder's own.
    writeFile(home + QStringLiteral("/.thunderbird/mail.com"), virus);

    auto record = [](const QString& pattern, bool regEx) {
        return QVariantMap { { QVPrefs::ExcludePattern, pattern }, { QVPrefs::ExcludeEnabled, true },
            { QVPrefs::ExcludeRegEx, regEx } };
    };
    const QVariantMap preferences {
        { QVPrefs::ExcludePatterns,
            QVariantList { record(QStringLiteral("Keep Out (old).d"), false),
                record(QStringLiteral("\\.iso$"), true) } },
        { QVPrefs::ScanEmail, false },
        { QVPrefs::QuarantineInfected, true },
        { QVPrefs::QuarantineFolder,
            QVariantMap { { QStringLiteral("path"), tree + QStringLiteral("/Quarantine") } } },
    };
    const QStringList paths { tree, home + QStringLiteral("/.thunderbird") };
    // The scan log is written only when it exists (the application's log
    // rotation makes it).
    writeFile(home + QStringLiteral("/Library/Logs/quorVex-scan.log"), QByteArray());

    const Result clamscan = scan(false, paths, preferences);
    startDaemon();
    const Result daemon = scan(true, paths, preferences);

    const QSet<QString> expected {
        tree + QStringLiteral("/eicar.com Eicar-Test-Signature"),
        tree + QStringLiteral("/a/b/c/deep.com Eicar-Test-Signature"),
        tree + QStringLiteral("/images/disk.isox Eicar-Test-Signature"),
    };
    QCOMPARE(clamscan.infections, expected);
    QCOMPARE(daemon.infections, expected);
    QCOMPARE(daemon.progress, clamscan.progress);
    QCOMPARE(daemon.progress, quint64(33));
    QCOMPARE(daemon.status, 1);
    QCOMPARE(clamscan.status, 1);

    // The scan log reads as a clamscan scan's: the header with the items, a
    // line per file, the findings with the engine's own signature.
    QFile log(home + QStringLiteral("/Library/Logs/quorVex-scan.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    const QByteArray daemonPart = text.mid(text.lastIndexOf(QByteArray(79, '-')));
    QVERIFY(daemonPart.contains("Items to be scanned:\n" + tree.toUtf8() + "\n"));
    QVERIFY(daemonPart.contains(tree.toUtf8() + "/a/b/c/deep.com: Eicar-Test-Signature.UNOFFICIAL FOUND\n"));
    QVERIFY(daemonPart.contains(tree.toUtf8() + "/clean/f7.txt: OK\n"));
    QVERIFY(daemonPart.contains(tree.toUtf8() + "/link.com: Symbolic link\n"));
    QVERIFY(daemonPart.contains(tree.toUtf8() + "/images/disk.iso: Excluded\n"));
    QVERIFY(daemonPart.contains("Scanned files: 33\n"));
}

void DaemonScannerTest::daemonKilledMidScanReportsTheFilesNotScanned()
{
    const int files = 6000;
    const QString tree = makeTree(files);
    startDaemon();

    Owner owner(true);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    QTRY_VERIFY_WITH_TIMEOUT(owner.progress >= 100 || owner.finished, 30000);
    killDaemon();
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 30000);

    QCOMPARE(owner.status, QVDaemonScanner::DaemonFailedStatus);
    QVERIFY(!owner.reason.isEmpty());
    QVERIFY2(!owner.unscanned.isEmpty(), "the daemon finished before it was killed");
    // Every file was either scanned or is named as not scanned.
    QCOMPARE(owner.progress + quint64(owner.unscanned.size()), quint64(files));
    QVERIFY(owner.unscanned.first().startsWith(tree + QStringLiteral("/d")));

    // Scanning them again starts the daemon, which is gone, and scans the rest.
    Owner again(true);
    QVUtils second(&again, &preferences);
    prepare(&second);
    second.scanFiles(owner.unscanned);
    QTRY_VERIFY_WITH_TIMEOUT(again.finished, 60000);
    QCOMPARE(again.status, 0);
    QVERIFY(again.unscanned.isEmpty());
    QCOMPARE(again.progress, quint64(owner.unscanned.size()));
}

void DaemonScannerTest::pauseHoldsTheScanAndStopEndsIt()
{
    const QString tree = makeTree(20000);
    startDaemon();
    Owner owner(true);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    QTRY_VERIFY_WITH_TIMEOUT(utils.scanning() && owner.progress > 0, 30000);
    utils.pauseResume();
    QVERIFY(utils.paused());
    // What the daemon had already is finished; then nothing moves.
    QTest::qWait(300);
    const quint64 held = owner.progress;
    QTest::qWait(500);
    QCOMPARE(owner.progress, held);
    utils.pauseResume();
    QVERIFY(!utils.paused());
    QTRY_VERIFY(owner.progress > held);
    utils.stop();
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 30000);
    QCOMPARE(owner.status, 15);
    QVERIFY(owner.progress < 20000);
    QVERIFY(owner.unscanned.isEmpty());
}

void DaemonScannerTest::maxThreadsIsReadFromTheConfiguration()
{
    const QString conf = m_home->path() + QStringLiteral("/clamd.conf");
    writeFile(conf, "# MaxThreads 50\nLocalSocket /x\nMaxThreads 3\n");
    QCOMPARE(QVDaemonScanner::maxThreadsInConfiguration(conf), 3);
    writeFile(conf, "LocalSocket /x\n");
    QCOMPARE(QVDaemonScanner::maxThreadsInConfiguration(conf), 10);
    QCOMPARE(QVDaemonScanner::maxThreadsInConfiguration(conf + QStringLiteral(".missing")), 10);
}

QTEST_GUILESS_MAIN(DaemonScannerTest)
#include "DaemonScannerTest.moc"
