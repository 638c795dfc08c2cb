#include "AnchoredFiles.h"
#include "Bundle.h"
#include "Preferences.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonScanner.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>

#include <sqlite3.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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
    void itemCouldNotBeScanned(const QString& report) override { notScanned << report; }
    void cleanFilesTaken(qint64 count) override { taken = count; }
    bool useClamd() override { return m_clamd; }
    bool wantScanStatusUpdates() override { return true; }
    bool clamdMayFallBack() override { return mayFallBack; }
    void scanningWithoutDaemon(const QString& why) override { fellBack << why; }

    bool mayFallBack = false;
    QStringList fellBack;

    QStringList notScanned;
    qint64 taken = -1;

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
    void daemonKilledMidScanReportsTheFilesNotScanned_data();
    void daemonKilledMidScanReportsTheFilesNotScanned();
    void filesFoundCleanAreNotReadAgainUntilTheyChange_data();
    void filesFoundCleanAreNotReadAgainUntilTheyChange();
    void daemonOverTcpStreamsFilesWithinItsLimit();
    void pauseHoldsTheScanAndStopEndsIt();
    void aHeldRecordLockDoesNotHoldUpTheScan();
    void maxThreadsIsReadFromTheConfiguration();
    void aNameWithALineFeedHandsTheWalkToClamscanWithNothingToldTwice();
    void connectionsFollowMaxThreads_data();
    void connectionsFollowMaxThreads();
    void engineDaemonRunsAThreadPerCoreAndAScanUsesThemAll();
    void daemonThatCannotStartHandsTheScanToClamscan();
    void poolSpreadsTheScanOverItsDaemons_data();
    void poolSpreadsTheScanOverItsDaemons();
    void daemonGoneMidScanHandsItsFilesToTheOthers_data();
    void daemonGoneMidScanHandsItsFilesToTheOthers();
    void engineDaemonThatCannotStartLeavesTheScanToThePool();
    void daemonOnAnotherHostNamedInThePoolIsSentStreamsAndRemembersNothing();

private:
    struct Result {
        QSet<QString> infections;
        quint64 progress = 0;
        int status = -1;
        qint64 taken = -1;
        QStringList notScanned;
    };
    Result scan(bool clamd, const QStringList& paths, const QVariantMap& preferences);
    void startDaemon();
    // This engine path, the workers, the exclusions and quarantine settings.
    void prepare(QVUtils* utils);
    void killDaemon();
    QString makeTree(int files);
    // The engine's daemon listens on a TCP port of 127.0.0.1 instead of its
    // socket, with `extra` lines in its configuration.
    void listenOnTcp(const QByteArray& extra = QByteArray());
    // Another daemon of this engine, started with a configuration of its
    // own (`name`.conf beside the engine's, its socket, pid file and log in
    // run/), which logs every verdict and holds `extra`; its configuration's
    // path. The engine's own daemon logs every verdict too.
    QString startOtherDaemon(const QByteArray& name, const QByteArray& extra = QByteArray());
    qint64 otherDaemonPid(const QByteArray& name) const;
    void logCleanFilesInOwnDaemon();
    // The files a daemon's own log names a verdict on.
    QStringList verdictsInDaemonLog(const QString& logPath) const;

    QList<QByteArray> m_otherDaemons;

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
    // The scans are the watching agent's (clamdscan) rather than the main
    // application's.
    bool m_asAgent = false;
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
    m_asAgent = false;
    for (const QByteArray& name : std::exchange(m_otherDaemons, {})) {
        const pid_t pid = pid_t(otherDaemonPid(name));
        if (pid > 0 && ::kill(pid, SIGKILL) == 0)
            QTRY_VERIFY(::kill(pid, 0) != 0);
    }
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
    // As the engine check finds it for every engine of today.
    utils->setEngineSupportsFileListFlag(true);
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
    Preferences preferences(m_asAgent ? QVPrefs::SentryIdentifier : QVPrefs::ApplicationIdentifier);
    for (auto it = values.begin(); it != values.end(); ++it)
        preferences.setValue(it.key(), it.value());
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles(paths);
    [&] { QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000); }();
    [&] { QVERIFY2(owner.crash.isEmpty(), qPrintable(owner.crash)); }();
    return { owner.infections, owner.progress, owner.status, owner.taken, owner.notScanned };
}

void DaemonScannerTest::listenOnTcp(const QByteArray& extra)
{
    // A port nobody uses now.
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    const QString confPath = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    QByteArray conf;
    for (const QByteArray& line : readFile(confPath).split('\n'))
        if (!line.startsWith("LocalSocket"))
            conf += line + '\n';
    conf += "TCPSocket " + QByteArray::number(ntohs(address.sin_port)) + "\nTCPAddr 127.0.0.1\n" + extra;
    writeFile(confPath, conf);
}

QString DaemonScannerTest::startOtherDaemon(const QByteArray& name, const QByteArray& extra)
{
    // clamd takes the first of a directive given twice: those of `extra`
    // replace the engine's.
    QByteArray conf;
    for (const QByteArray& line : readFile(m_engine->path() + QStringLiteral("/etc/clamd.conf")).split('\n'))
        if (!line.isEmpty() && !extra.contains(line.split(' ').first() + ' '))
            conf += line + '\n';
    conf.replace("/run/clamd.", "/run/" + name + '.');
    // Over TCP alone when it names a port.
    if (extra.contains("TCPSocket"))
        conf.replace("LocalSocket ", "#LocalSocket ");
    conf += "LogClean yes\n" + extra;
    const QString path
        = writeFile(m_engine->path() + QStringLiteral("/etc/") + QString::fromLatin1(name) + ".conf", conf);
    m_otherDaemons << name;
    [&] {
        QCOMPARE(QProcess::execute(
                     m_engine->path() + QStringLiteral("/sbin/clamd"), { QStringLiteral("-c"), path }),
            0);
    }();
    return path;
}

qint64 DaemonScannerTest::otherDaemonPid(const QByteArray& name) const
{
    return readFile(m_engine->path() + QStringLiteral("/run/") + QString::fromLatin1(name) + ".pid")
        .trimmed()
        .toLongLong();
}

void DaemonScannerTest::logCleanFilesInOwnDaemon()
{
    const QString confPath = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    writeFile(confPath, readFile(confPath) + "LogClean yes\n");
}

QStringList DaemonScannerTest::verdictsInDaemonLog(const QString& logPath) const
{
    QStringList files;
    for (const QByteArray& line : readFile(logPath).split('\n')) {
        if (!line.endsWith(": OK") && !line.endsWith(" FOUND"))
            continue;
        files << QString::fromUtf8(line.left(line.lastIndexOf(": ")));
    }
    return files;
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
    writeFile(home + QStringLiteral("/.local/state/quorvex/scan.log"), QByteArray());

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
    QFile log(home + QStringLiteral("/.local/state/quorvex/scan.log"));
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

void DaemonScannerTest::daemonKilledMidScanReportsTheFilesNotScanned_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("socket") << false;
    QTest::newRow("tcp") << true;
}

void DaemonScannerTest::daemonKilledMidScanReportsTheFilesNotScanned()
{
    QFETCH(bool, tcp);
    const int files = 6000;
    const QString tree = makeTree(files);
    if (tcp)
        listenOnTcp();
    // Older than the scan by more than the file system's granularity, so
    // that what is found clean may be recorded.
    QTest::qWait(1100);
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

    // Of the verdicts, only those of the daemon that stayed were recorded.
    const Result whole = scan(true, { tree }, {});
    QCOMPARE(whole.status, 0);
    QCOMPARE(whole.taken, qint64(owner.unscanned.size()));
    QCOMPARE(whole.progress, quint64(files));
}

void DaemonScannerTest::filesFoundCleanAreNotReadAgainUntilTheyChange_data()
{
    // The main application through the daemon's sessions and with clamscan
    // (our walk, then only the files to read in clamscan's list), and the
    // watching agent's clamdscan with such a list.
    QTest::addColumn<bool>("clamd");
    QTest::addColumn<bool>("agent");
    QTest::newRow("daemon sessions") << true << false;
    QTest::newRow("clamscan") << false << false;
    QTest::newRow("agent's clamdscan") << true << true;
}

void DaemonScannerTest::filesFoundCleanAreNotReadAgainUntilTheyChange()
{
    QFETCH(bool, clamd);
    QFETCH(bool, agent);
    m_asAgent = agent;
    const QString tree = m_home->path() + QStringLiteral("/Record");
    for (int i = 0; i < 20; ++i)
        writeFile(tree + QStringLiteral("/docs/f%1.txt").arg(i), "clean " + QByteArray::number(i));
    const QString inPlace = tree + QStringLiteral("/in-place.com");
    const QString renamed = tree + QStringLiteral("/renamed.com");
    writeFile(inPlace, QByteArray(68, 'x'));
    writeFile(renamed, QByteArray(68, 'y'));
    writeFile(tree + QStringLiteral("/eicar.com"), eicar());
    QTest::qWait(1100);
    // Written just before the scan: within the granularity of its start.
    writeFile(tree + QStringLiteral("/late.txt"), "late");
    startDaemon();
    const QString eicarFound = tree + QStringLiteral("/eicar.com Eicar-Test-Signature");

    const Result first = scan(clamd, { tree }, {});
    QCOMPARE(first.taken, 0);
    QCOMPARE(first.infections, QSet<QString> { eicarFound });
    QTest::qWait(1100);
    // The unchanged files are taken from the record, all but the one
    // written just before; the infected file is scanned again.
    const Result second = scan(clamd, { tree }, {});
    QCOMPARE(second.taken, 22);
    QCOMPARE(second.infections, QSet<QString> { eicarFound });
    // clamdscan tells no progress of its own.
    if (!agent)
        QCOMPARE(second.progress, quint64(24));
    QCOMPARE(second.status, 1);
    // The scan log says so.
    const QString logPath = m_home->path()
        + (agent ? QStringLiteral("/.local/state/quorvex/sentry.log")
                 : QStringLiteral("/.local/state/quorvex/scan.log"));
    writeFile(logPath, QByteArray());
    QCOMPARE(scan(clamd, { tree }, {}).taken, 23);
    QVERIFY(readFile(logPath).contains("Files found clean before and unchanged: 23\n"));

    // Changed in place with its size and modification time restored, and
    // replaced by rename with the same: only the change time tells.
    struct stat before;
    QCOMPARE(::stat(QFile::encodeName(inPlace).constData(), &before), 0);
    const timespec times[2] = { { 0, UTIME_OMIT }, before.st_mtim };
    {
        QFile file(inPlace);
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.write(eicar());
    }
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(inPlace).constData(), times, 0), 0);
    const QString replacement = renamed + QStringLiteral(".new");
    writeFile(replacement, eicar());
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(replacement).constData(), times, 0), 0);
    QCOMPARE(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(renamed).constData()), 0);
    const Result changed = scan(clamd, { tree }, {});
    QCOMPARE(changed.infections,
        QSet<QString>({ eicarFound, inPlace + QStringLiteral(" Eicar-Test-Signature"),
            renamed + QStringLiteral(" Eicar-Test-Signature") }));
    QCOMPARE(changed.taken, 21);
    QVERIFY(QFile::remove(inPlace) && QFile::remove(renamed));

    // Another exclusion set changes no verdict: what is still scanned is
    // still taken.
    const QVariantMap excludeRecord { { QVPrefs::ExcludePattern, QStringLiteral("/f1") },
        { QVPrefs::ExcludeEnabled, true }, { QVPrefs::ExcludeRegEx, false } };
    const Result excluding = scan(clamd, { tree }, { { QVPrefs::ExcludePatterns, QVariantList { excludeRecord } } });
    QCOMPARE(excluding.taken, 21 - 11); // f1 and f10 to f19 are left out

    // The preference off: everything is read.
    const Result off = scan(clamd, { tree },
        { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::ExcludePatterns, QVariantList() } });
    if (!agent)
        QCOMPARE(off.progress, quint64(22));
    QCOMPARE(off.taken, -1);

    // A signature file added to the definitions: everything is scanned.
    writeFile(m_engine->path() + QStringLiteral("/share/clamav/extra.hdb"),
        "0123456789abcdef0123456789abcdef:5:Never-Seen\n");
    QCOMPARE(scan(clamd, { tree }, { { QVPrefs::RememberCleanFiles, true } }).taken, 0);
    QCOMPARE(scan(clamd, { tree }, {}).taken, 21);

    // A damaged record is ignored, and rebuilt.
    const QString recordFile = m_home->path() + QStringLiteral("/.cache/quorvex/clean-files.db");
    QByteArray damaged = readFile(recordFile);
    QVERIFY(damaged.size() > 100);
    damaged.replace(0, 16, QByteArray(16, '!'));
    writeFile(recordFile, damaged);
    QCOMPARE(scan(clamd, { tree }, {}).taken, 0);
    QCOMPARE(scan(clamd, { tree }, {}).taken, 21);

    // "Scan Everything Again" empties it.
    Owner owner(clamd);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    QVERIFY(utils.forgetCleanFiles());
    QCOMPARE(scan(clamd, { tree }, {}).taken, 0);
}

void DaemonScannerTest::daemonOverTcpStreamsFilesWithinItsLimit()
{
    const QString tree = m_home->path() + QStringLiteral("/Tcp");
    writeFile(tree + QStringLiteral("/eicar.com"), eicar());
    for (int i = 0; i < 30; ++i)
        writeFile(tree + QStringLiteral("/clean/f%1.txt").arg(i), QByteArray(i * 1000 + 1, 'c'));
    // Larger than a chunk of the stream and within the limit, and past it.
    writeFile(tree + QStringLiteral("/within.bin"), QByteArray(1000 * 1000, 'w'));
    writeFile(tree + QStringLiteral("/beyond.bin"), QByteArray(1100 * 1000, 'b'));
    listenOnTcp("StreamMaxLength 1M\n");
    QTest::qWait(1100);
    startDaemon();

    const QSet<QString> expected { tree + QStringLiteral("/eicar.com Eicar-Test-Signature") };
    for (int pass = 0; pass < 2; ++pass) {
        const Result result = scan(true, { tree }, {});
        QCOMPARE(result.infections, expected);
        QCOMPARE(result.status, 1);
        // The file past the limit is not scanned, and never called clean or
        // recorded as such.
        QCOMPARE(result.notScanned.size(), 1);
        QVERIFY2(result.notScanned.first().startsWith(tree + QStringLiteral("/beyond.bin: "))
                && result.notScanned.first().endsWith(QStringLiteral(" ERROR")),
            qPrintable(result.notScanned.first()));
        QCOMPARE(result.taken, pass == 0 ? 0 : 31);
    }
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

// The record held by another program's write, or a cache folder another
// user made with his lock held in it: the scan ends all the same, and
// nothing of it is recorded.
void DaemonScannerTest::aHeldRecordLockDoesNotHoldUpTheScan()
{
    const QString tree = makeTree(30);
    // Older than the scans' start by more than the time granularity.
    QTest::qWait(1100);
    startDaemon();
    {
        // The record made by another scan, then held in a write of another
        // program's.
        QVCleanFileRecord other;
        other.load("another context");
        other.add({ 1, 1, 1, 1, 1 });
        QVERIFY(other.save());
    }
    sqlite3* held = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(QVCleanFileRecord::defaultLocation()).constData(), &held), SQLITE_OK);
    QCOMPARE(sqlite3_exec(held, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    QCOMPARE(scan(true, { tree }, {}).status, 0);
    {
        // Stopped while it waits for the lock: it ends at once.
        Owner owner(true);
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&owner, &preferences);
        prepare(&utils);
        utils.scanFiles({ tree });
        QTRY_VERIFY_WITH_TIMEOUT(owner.progress >= 30, 30000);
        QVERIFY(!owner.finished);
        utils.stop();
        QTRY_VERIFY_WITH_TIMEOUT(owner.finished, AnchoredFiles::Lock::defaultWaitMs - 2000);
        QCOMPARE(owner.status, 15);
    }
    sqlite3_close_v2(held);
    QCOMPARE(scan(true, { tree }, {}).taken, 0);
    QCOMPARE(scan(true, { tree }, {}).taken, 30);

    if (::geteuid() != 0)
        QSKIP("another user's folder needs root to be made");
    OtherUser other("h29g");
    QVERIFY(other.made());
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString cache = shared.filePath(QStringLiteral("cache"));
    QVERIFY(other.run("mkdir -p '" + QFile::encodeName(cache) + "/quorvex'"));
    QProcess holder;
    holder.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=") + QString::fromLatin1(other.name()), QStringLiteral("--regid=100"),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("exec 9>>\"$0\" && flock 9 && exec sleep 120"), cache + QStringLiteral("/quorvex/clean-files.lock") });
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY(QFileInfo::exists(cache + QStringLiteral("/quorvex/clean-files.lock")));
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    const Result first = scan(true, { tree }, {});
    const Result second = scan(true, { tree }, {});
    qputenv("XDG_CACHE_HOME", oldCache);
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(first.status, 0);
    QCOMPARE(second.taken, 0);
    QCOMPARE(QDir(cache + QStringLiteral("/quorvex")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("clean-files.lock") });
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), cache });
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

void DaemonScannerTest::aNameWithALineFeedHandsTheWalkToClamscanWithNothingToldTwice()
{
    const QString tree = makeTree(30);
    QTest::qWait(1100);
    const QVariantMap recordOn { { QVPrefs::RememberCleanFiles, true } };
    QCOMPARE(scan(false, { tree }, recordOn).taken, 0);
    QCOMPARE(scan(false, { tree }, recordOn).taken, 30);
    // A name the scan list cannot hold: clamscan walks the folder itself,
    // and the files the record knew are told once, as clamscan scans them.
    const QString odd = tree + QStringLiteral("/d3/bad\nname.com");
    writeFile(odd, eicar());
    const Result result = scan(false, { tree }, recordOn);
    QCOMPARE(result.status, 1);
    QCOMPARE(result.progress, quint64(31));
    QCOMPARE(result.infections, QSet<QString> { odd + QStringLiteral(" Eicar-Test-Signature") });
}

void DaemonScannerTest::connectionsFollowMaxThreads_data()
{
    QTest::addColumn<QByteArray>("configuration");
    QTest::addColumn<int>("connections");
    QTest::newRow("clamd's defaults (10 threads, queue of 100)") << QByteArray("LocalSocket /x\n") << 10;
    QTest::newRow("the distribution's (12 threads)") << QByteArray("MaxThreads 12\nMaxQueue 100\n") << 12;
    QTest::newRow("one thread") << QByteArray("MaxThreads 1\n") << 1;
    QTest::newRow("more threads than this machine's cores") << QByteArray("MaxThreads 64\nMaxQueue 1000\n") << 64;
    QTest::newRow("a queue too small for a session per thread")
        << QByteArray("MaxThreads 64\nMaxQueue 100\n") << 18;
    QTest::newRow("a tiny queue still gets one") << QByteArray("MaxThreads 8\nMaxQueue 2\n") << 1;
    QTest::newRow("given twice: clamd runs the first")
        << QByteArray("MaxThreads 3\nMaxQueue 100\nMaxThreads 7\nMaxQueue 8\n") << 3;
    QTest::newRow("commented out and nonsense values keep the defaults")
        << QByteArray("# MaxThreads 50\nMaxThreads -3\nMaxQueue x\n") << 10;
}

void DaemonScannerTest::connectionsFollowMaxThreads()
{
    QFETCH(QByteArray, configuration);
    QFETCH(int, connections);
    const QString conf = m_home->path() + QStringLiteral("/clamd.conf");
    writeFile(conf, configuration);
    QCOMPARE(QVDaemonScanner::connectionsFor(QVDaemonConfiguration::read(conf)), connections);
}

void DaemonScannerTest::engineDaemonRunsAThreadPerCoreAndAScanUsesThemAll()
{
    // The engine path's own configuration, as the installer lays it out.
    const QVDaemonConfiguration configuration
        = QVDaemonConfiguration::read(m_engine->path() + QStringLiteral("/etc/clamd.conf"));
    QCOMPARE(configuration.maxThreads, QThread::idealThreadCount());
    QCOMPARE(QVDaemonScanner::connectionsFor(configuration), QThread::idealThreadCount());

    // A scan of many files opens them all.
    const QString tree = makeTree(600);
    startDaemon();
    Owner owner(true);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    QCOMPARE(owner.status, 0);
    QCOMPARE(owner.progress, quint64(600));
    QCOMPARE(utils.daemonSessionsUsed(), std::min(QThread::idealThreadCount(), 600 / 4));
}

void DaemonScannerTest::daemonThatCannotStartHandsTheScanToClamscan()
{
    const QString tree = m_home->path() + QStringLiteral("/Fallback");
    writeFile(tree + QStringLiteral("/eicar.com"), eicar());
    for (int i = 0; i < 5; ++i)
        writeFile(tree + QStringLiteral("/clean%1.txt").arg(i), "clean");
    m_engine->replaceTool(QStringLiteral("sbin/clamd"), "#!/bin/sh\n# Stand-in for a clamd that cannot start.\nexit 1\n");

    // By choice: the scan fails, as the daemon did.
    Owner chosen(true);
    {
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&chosen, &preferences);
        prepare(&utils);
        utils.scanFiles({ tree });
        QTRY_VERIFY_WITH_TIMEOUT(chosen.finished, 60000);
    }
    QVERIFY(chosen.fellBack.isEmpty());
    QVERIFY(chosen.infections.isEmpty());

    // By default: clamscan scans instead, and says why.
    Owner byDefault(true);
    byDefault.mayFallBack = true;
    {
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&byDefault, &preferences);
        prepare(&utils);
        utils.scanFiles({ tree });
        QTRY_VERIFY_WITH_TIMEOUT(byDefault.finished, 60000);
    }
    QVERIFY2(byDefault.crash.isEmpty(), qPrintable(byDefault.crash));
    QCOMPARE(byDefault.fellBack.size(), 1);
    QCOMPARE(byDefault.status, 1);
    QCOMPARE(byDefault.infections,
        QSet<QString> { tree + QStringLiteral("/eicar.com Eicar-Test-Signature") });
    QCOMPARE(byDefault.progress, quint64(6));
}

namespace {

// The verdict lines of the last scan in the scan log, by file.
QHash<QString, int> verdictsInScanLog(const QString& logPath, const QString& tree)
{
    const QByteArray text = readFile(logPath);
    QHash<QString, int> verdicts;
    for (const QByteArray& line : text.mid(text.lastIndexOf(QByteArray(79, '-'))).split('\n')) {
        if (!line.startsWith(tree.toUtf8()) || !(line.endsWith(": OK") || line.endsWith(" FOUND")))
            continue;
        ++verdicts[QString::fromUtf8(line.left(line.lastIndexOf(": ")))];
    }
    return verdicts;
}

// The last scan's count of files each daemon scanned, by its address.
QHash<QString, qint64> countsInScanLog(const QString& logPath)
{
    const QByteArray text = readFile(logPath);
    QHash<QString, qint64> counts;
    const QByteArray lead = "Files scanned by the daemon at ";
    for (const QByteArray& line : text.mid(text.lastIndexOf(QByteArray(79, '-'))).split('\n'))
        if (line.startsWith(lead)) {
            const qsizetype colon = line.lastIndexOf(": ");
            counts.insert(QString::fromUtf8(line.mid(lead.size(), colon - lead.size())),
                line.mid(colon + 2).toLongLong());
        }
    return counts;
}

} // namespace

void DaemonScannerTest::poolSpreadsTheScanOverItsDaemons_data()
{
    // How the other daemon is named, and whether it is one to scan.
    QTest::addColumn<QString>("named");
    QTest::addColumn<bool>("scans");
    QTest::newRow("by its socket (its MaxThreads asked)") << QStringLiteral("socket") << true;
    QTest::newRow("by its configuration") << QStringLiteral("configuration") << true;
    QTest::newRow("by a TCP port of this machine (streams)") << QStringLiteral("tcp") << true;
    QTest::newRow("a socket where nothing listens") << QStringLiteral("nothing") << false;
    QTest::newRow("an entry that is no address") << QStringLiteral("nonsense") << false;
}

void DaemonScannerTest::poolSpreadsTheScanOverItsDaemons()
{
    QFETCH(QString, named);
    QFETCH(bool, scans);
    const int files = 2000;
    const QString tree = makeTree(files);
    writeFile(tree + QStringLiteral("/d7/eicar.com"), eicar());
    const QString log = writeFile(m_home->logsFolder() + QStringLiteral("/scan.log"), QByteArray());
    logCleanFilesInOwnDaemon();
    startDaemon();
    const QString engineRun = m_engine->path() + QStringLiteral("/run/");
    QString entry;
    QString shownAs;
    int threads = 0;
    if (named == QLatin1String("socket")) {
        startOtherDaemon("other", "MaxThreads 2\n");
        entry = shownAs = engineRun + QStringLiteral("other.sock");
        threads = 2;
    } else if (named == QLatin1String("configuration")) {
        entry = startOtherDaemon("other", "MaxThreads 3\n");
        shownAs = engineRun + QStringLiteral("other.sock");
        threads = 3;
    } else if (named == QLatin1String("tcp")) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t length = sizeof address;
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(probe);
        const QByteArray port = QByteArray::number(ntohs(address.sin_port));
        startOtherDaemon("other", "MaxThreads 2\nTCPSocket " + port + "\nTCPAddr 127.0.0.1\n");
        entry = shownAs = QStringLiteral("127.0.0.1:") + QString::fromLatin1(port);
        threads = 2;
    } else if (named == QLatin1String("nothing")) {
        entry = shownAs = m_home->path() + QStringLiteral("/nobody.sock");
    } else {
        entry = shownAs = QStringLiteral("scanner.lan:99999");
    }
    const QString own = engineRun + QStringLiteral("clamd.sock");

    Owner owner(true);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValue(QVPrefs::DaemonPool, QStringLiteral(" ") + entry + QStringLiteral(" , ") + entry);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    QCOMPARE(owner.status, 1);
    QCOMPARE(owner.infections, QSet<QString> { tree + QStringLiteral("/d7/eicar.com Eicar-Test-Signature") });
    QCOMPARE(owner.progress, quint64(files + 1));

    // Every file has one verdict in the scan log, and one line per daemon
    // (the same daemon named twice counts once) says how many it scanned.
    const QHash<QString, int> verdicts = verdictsInScanLog(log, tree);
    QCOMPARE(verdicts.size(), files + 1);
    for (auto it = verdicts.cbegin(); it != verdicts.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    const QHash<QString, qint64> counts = countsInScanLog(log);
    QCOMPARE(counts.size(), 2);
    QCOMPARE(counts.value(own) + counts.value(shownAs), qint64(files + 1));
    const QList<QVDaemonScanner::DaemonUse> used = utils.theDaemonScanner()->daemonsUsed();
    QCOMPARE(used.size(), 2);
    QCOMPARE(used[1].address, shownAs);
    if (!scans) {
        QCOMPARE(counts.value(shownAs), 0);
        QVERIFY(!used[1].reached);
        QVERIFY2(
            readFile(log).contains(("The daemon at " + shownAs + " is not used in this scan: ").toUtf8()),
            readFile(log).constData());
        return;
    }
    QVERIFY2(counts.value(shownAs) > 0, readFile(log).constData());
    QVERIFY(counts.value(own) > 0);
    // As many sessions as it runs threads at most, whether told by its
    // configuration or asked.
    QVERIFY(used[1].sessions >= 1 && used[1].sessions <= threads);
    QCOMPARE(used[1].files, counts.value(shownAs));
    // The daemons' own logs agree: each file went to one of them.
    const QStringList ours = verdictsInDaemonLog(engineRun + QStringLiteral("clamd.log"));
    QCOMPARE(qint64(ours.size()), counts.value(own));
    if (named == QLatin1String("tcp"))
        return; // a stream's verdict names no file in the daemon's log
    const QStringList theirs = verdictsInDaemonLog(engineRun + QStringLiteral("other.log"));
    QCOMPARE(qint64(theirs.size()), counts.value(shownAs));
    QSet<QString> all(ours.cbegin(), ours.cend());
    for (const QString& file : theirs)
        QVERIFY2(!all.contains(file), qPrintable(file));
}

void DaemonScannerTest::daemonGoneMidScanHandsItsFilesToTheOthers_data()
{
    // Which daemon goes (the other one, the engine's own, both) and how:
    // killed, stopped and then killed, stopped past the time limit.
    QTest::addColumn<QString>("victim");
    QTest::addColumn<QString>("how");
    QTest::newRow("the other killed") << QStringLiteral("other") << QStringLiteral("kill");
    QTest::newRow("the other stopped, then killed")
        << QStringLiteral("other") << QStringLiteral("stop, kill");
    QTest::newRow("the other stopped past the time limit")
        << QStringLiteral("other") << QStringLiteral("stop");
    QTest::newRow("the engine's own killed") << QStringLiteral("own") << QStringLiteral("kill");
    QTest::newRow("both killed") << QStringLiteral("both") << QStringLiteral("kill");
}

void DaemonScannerTest::daemonGoneMidScanHandsItsFilesToTheOthers()
{
    QFETCH(QString, victim);
    QFETCH(QString, how);
    const int files = 5000;
    const QString tree = makeTree(files);
    writeFile(tree + QStringLiteral("/d0/eicar.com"), eicar());
    writeFile(tree + QStringLiteral("/d39/eicar.com"), eicar());
    const QString log = writeFile(m_home->logsFolder() + QStringLiteral("/scan.log"), QByteArray());
    logCleanFilesInOwnDaemon();
    startDaemon();
    // Its time limit: 2 x 1 s + 5 s and the time to read the files.
    const QString conf = startOtherDaemon("other", "MaxScanTime 1000\n");
    const QString engineRun = m_engine->path() + QStringLiteral("/run/");
    const QString own = engineRun + QStringLiteral("clamd.sock");
    const QString other = engineRun + QStringLiteral("other.sock");
    QList<pid_t> victims;
    if (victim != QLatin1String("own"))
        victims << pid_t(otherDaemonPid("other"));
    if (victim != QLatin1String("other"))
        victims << pid_t(readFile(engineRun + QStringLiteral("clamd.pid")).trimmed().toLong());

    Owner owner(true);
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValue(QVPrefs::DaemonPool, conf);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    // While both have files outstanding.
    QTRY_VERIFY_WITH_TIMEOUT(owner.progress >= 50 || owner.finished, 30000);
    QVERIFY(!owner.finished);
    for (const pid_t pid : victims)
        ::kill(pid, how.startsWith(QLatin1String("stop")) ? SIGSTOP : SIGKILL);
    if (how == QLatin1String("stop, kill")) {
        QTest::qWait(1000);
        for (const pid_t pid : victims)
            ::kill(pid, SIGKILL);
    }
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    for (const pid_t pid : victims)
        ::kill(pid, SIGKILL);

    const QByteArray text = readFile(log);
    if (victim == QLatin1String("both")) {
        // None left: what was not answered is named, as with one daemon.
        QCOMPARE(owner.status, QVDaemonScanner::DaemonFailedStatus);
        QVERIFY2(!owner.unscanned.isEmpty(), "the daemons finished before they were killed");
        QCOMPARE(owner.progress + quint64(owner.unscanned.size()), quint64(files + 2));
        QVERIFY(text.contains("The scan through clamd ended early: "));
        return;
    }
    QCOMPARE(owner.status, 1);
    QVERIFY(owner.unscanned.isEmpty());
    QVERIFY2(owner.notScanned.isEmpty(), qPrintable(owner.notScanned.join(QLatin1Char('\n'))));
    QCOMPARE(owner.infections,
        QSet<QString>({ tree + QStringLiteral("/d0/eicar.com Eicar-Test-Signature"),
            tree + QStringLiteral("/d39/eicar.com Eicar-Test-Signature") }));
    QCOMPARE(owner.progress, quint64(files + 2));
    // Every file has exactly one verdict in the scan log.
    const QHash<QString, int> verdicts = verdictsInScanLog(log, tree);
    QCOMPARE(verdicts.size(), files + 2);
    for (auto it = verdicts.cbegin(); it != verdicts.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    // The daemon that went is named, with the files it still owed.
    const QString gone = victim == QLatin1String("own") ? own : other;
    const QByteArray failed = ("The daemon at " + gone + " failed during the scan (").toUtf8();
    QVERIFY2(text.contains(failed), text.right(2000).constData());
    const qsizetype at = text.indexOf("the other daemons take its ", text.indexOf(failed));
    QVERIFY(text.mid(at + 27).split(' ').first().toInt() > 0);
    if (how == QLatin1String("stop"))
        QVERIFY(text.mid(text.indexOf(failed)).startsWith(failed + "no reply within 7 s)"));
    const QHash<QString, qint64> counts = countsInScanLog(log);
    QCOMPARE(counts.value(own) + counts.value(other), qint64(files + 2));
    // No file whose verdict came back from one daemon went to the other: of
    // those the daemons' own logs name, none is in both.
    const QStringList ours = verdictsInDaemonLog(engineRun + QStringLiteral("clamd.log"));
    const QStringList theirs = verdictsInDaemonLog(engineRun + QStringLiteral("other.log"));
    QVERIFY(!ours.isEmpty() && !theirs.isEmpty());
    const QSet<QString> oursSet(ours.cbegin(), ours.cend());
    for (const QString& file : theirs)
        QVERIFY2(!oursSet.contains(file), qPrintable(file));
}

void DaemonScannerTest::engineDaemonThatCannotStartLeavesTheScanToThePool()
{
    const QString tree = m_home->path() + QStringLiteral("/Pool");
    writeFile(tree + QStringLiteral("/eicar.com"), eicar());
    for (int i = 0; i < 5; ++i)
        writeFile(tree + QStringLiteral("/clean%1.txt").arg(i), "clean");
    const QString log = writeFile(m_home->logsFolder() + QStringLiteral("/scan.log"), QByteArray());
    const QString conf = startOtherDaemon("other");
    m_engine->replaceTool(
        QStringLiteral("sbin/clamd"), "#!/bin/sh\n# Stand-in for a clamd that cannot start.\nexit 1\n");

    // Not handed to clamscan: the other daemon scans it all, and the scan
    // log says why the engine's own was not used.
    Owner owner(true);
    owner.mayFallBack = true;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValue(QVPrefs::DaemonPool, conf);
    QVUtils utils(&owner, &preferences);
    prepare(&utils);
    utils.scanFiles({ tree });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 90000);
    QVERIFY(owner.fellBack.isEmpty());
    QCOMPARE(owner.status, 1);
    QCOMPARE(owner.infections, QSet<QString> { tree + QStringLiteral("/eicar.com Eicar-Test-Signature") });
    QCOMPARE(owner.progress, quint64(6));
    const QString own = m_engine->path() + QStringLiteral("/run/clamd.sock");
    const QString other = m_engine->path() + QStringLiteral("/run/other.sock");
    QVERIFY(readFile(log).contains(("The daemon at " + own + " is not used in this scan: ").toUtf8()));
    const QHash<QString, qint64> counts = countsInScanLog(log);
    QCOMPARE(counts.value(own, -1), 0);
    QCOMPARE(counts.value(other), 6);
}

// Another host: a clamd in a network namespace of its own, reached over a
// virtual link, so that its address is none of this machine's.
void DaemonScannerTest::daemonOnAnotherHostNamedInThePoolIsSentStreamsAndRemembersNothing()
{
    if (::geteuid() != 0)
        QSKIP("a network namespace for the other host needs root");
    const QString suffix = QString::number(::getpid());
    const QString space = QStringLiteral("qvpool") + suffix;
    const QString here = QStringLiteral("qva") + suffix;
    const QString there = QStringLiteral("qvb") + suffix;
    const QString subnet = QStringLiteral("10.213.%1.").arg(::getpid() % 250);
    auto ip = [](const QStringList& arguments) { return QProcess::execute(QStringLiteral("ip"), arguments) == 0; };
    auto inSpace = [&](const QStringList& arguments) {
        return QProcess::execute(QStringLiteral("ip"), QStringList { QStringLiteral("netns"), QStringLiteral("exec"), space } + arguments) == 0;
    };
    if (!ip({ QStringLiteral("netns"), QStringLiteral("add"), space }))
        QSKIP("no network namespace can be made here");
    const auto removeSpace = qScopeGuard([&] {
        const pid_t pid = pid_t(otherDaemonPid("remote"));
        if (pid > 0)
            ::kill(pid, SIGKILL);
        ip({ QStringLiteral("link"), QStringLiteral("del"), here });
        ip({ QStringLiteral("netns"), QStringLiteral("del"), space });
    });
    QVERIFY(ip({ QStringLiteral("link"), QStringLiteral("add"), here, QStringLiteral("type"), QStringLiteral("veth"),
        QStringLiteral("peer"), QStringLiteral("name"), there }));
    QVERIFY(ip({ QStringLiteral("link"), QStringLiteral("set"), there, QStringLiteral("netns"), space }));
    QVERIFY(ip({ QStringLiteral("addr"), QStringLiteral("add"), subnet + QStringLiteral("1/30"), QStringLiteral("dev"), here }));
    QVERIFY(ip({ QStringLiteral("link"), QStringLiteral("set"), here, QStringLiteral("up") }));
    QVERIFY(inSpace({ QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"), subnet + QStringLiteral("2/30"),
        QStringLiteral("dev"), there }));
    QVERIFY(inSpace({ QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), there, QStringLiteral("up") }));
    QVERIFY(inSpace({ QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up") }));

    const QString tree = makeTree(200);
    writeFile(tree + QStringLiteral("/d3/eicar.com"), eicar());
    const QString log = writeFile(m_home->logsFolder() + QStringLiteral("/scan.log"), QByteArray());
    // Older than the scans by more than the file system's granularity, so
    // that what is found clean may be recorded.
    QTest::qWait(1100);
    startDaemon();
    // The other host's daemon: this engine's definitions, over TCP only.
    QByteArray conf;
    for (const QByteArray& line : readFile(m_engine->path() + QStringLiteral("/etc/clamd.conf")).split('\n'))
        if (!line.isEmpty() && !line.startsWith("LocalSocket") && !line.startsWith("MaxThreads"))
            conf += line + '\n';
    conf.replace("/run/clamd.", "/run/remote.");
    conf += "TCPSocket 3310\nTCPAddr " + subnet.toLatin1() + "2\nMaxThreads 2\nLogClean yes\n";
    const QString confPath = writeFile(m_engine->path() + QStringLiteral("/etc/remote.conf"), conf);
    QVERIFY(inSpace({ QStringLiteral("/usr/sbin/clamd"), QStringLiteral("-c"), confPath }));
    const QString remote = subnet + QStringLiteral("2:3310");
    const QString own = m_engine->path() + QStringLiteral("/run/clamd.sock");

    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValue(QVPrefs::DaemonPool, remote);
    auto poolScan = [&](Owner* owner) {
        QVUtils utils(owner, &preferences);
        prepare(&utils);
        utils.scanFiles({ tree });
        QTRY_VERIFY_WITH_TIMEOUT(owner->finished, 60000);
    };
    Owner first(true);
    poolScan(&first);
    QCOMPARE(first.status, 1);
    QCOMPARE(first.infections, QSet<QString> { tree + QStringLiteral("/d3/eicar.com Eicar-Test-Signature") });
    const QByteArray text = readFile(log);
    QVERIFY2(text.contains(("Files go to the daemon at " + remote + " on another host too").toUtf8()), text.constData());
    const QHash<QString, qint64> counts = countsInScanLog(log);
    QCOMPARE(counts.value(own) + counts.value(remote), qint64(201));
    QVERIFY(counts.value(remote) > 0);
    // Its files went as streams: its log names no file of ours.
    const QStringList theirs = verdictsInDaemonLog(m_engine->path() + QStringLiteral("/run/remote.log"));
    QCOMPARE(qint64(theirs.size()), counts.value(remote));
    for (const QString& name : theirs)
        QVERIFY2(!name.startsWith(tree), qPrintable(name));

    // Only what the engine's own daemon found clean was remembered.
    Owner second(true);
    poolScan(&second);
    QCOMPARE(second.status, 1);
    QVERIFY2(second.taken >= counts.value(own) - 1 && second.taken <= counts.value(own),
        qPrintable(QStringLiteral("%1 taken, %2 scanned by ours").arg(second.taken).arg(counts.value(own))));
}

QTEST_GUILESS_MAIN(DaemonScannerTest)
#include "DaemonScannerTest.moc"
