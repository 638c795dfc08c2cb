// A generated database of 30,000 signatures and 4,000 files of 64 KB: the
// bare clamscan -r against Quorvex's scan through the daemon, whole scans
// from the user's start to the summary, pinned to 4 cores and on all cores,
// then a second scan of the unchanged tree (from the record of files found
// clean, and with the record off, from the daemon's own cache), a scan after
// one signature file was touched (everything again); and the same tree with
// two exclusions, where Quorvex's clamscan and daemon scans must agree.
// Then a tree of real files copied from this machine (/usr/share/doc and
// /usr/lib, at least 30,000 files) on all cores: bare clamscan -r,
// clamdscan --multiscan --fdpass (first and cached), Quorvex through the
// daemon (first, from the record, from the daemon's cache) with the sessions
// it chose, and Quorvex's clamscan mode (first and from the record).
// Then the connections curve on the real tree: Quorvex's first scan (a fresh
// daemon, the record off) with 4 up to twice the cores sessions, each as a
// ratio against clamdscan --multiscan --fdpass on a fresh daemon in the same
// run, on all cores and pinned to 4 (taskset), beside the count Quorvex
// chooses from the daemon's MaxThreads.
// QUORVEX_BENCH_REAL_TREE=0 leaves the real tree out; QUORVEX_BENCH_REAL_BARE=0
// leaves out its bare clamscan -r and clamdscan runs (the slowest);
// QUORVEX_BENCH_CURVE_ONLY=1 runs only the connections curve.
// Then a pool of daemons on a generated tree of its own: two daemons, each pinned
// (taskset) to one half of the cores, against one daemon on one half, each
// a first scan on fresh daemons with the record off, one daemon and the
// pair three times by turns, the ratio of the medians;
// QUORVEX_BENCH_POOL_ONLY=1 runs only this case.
// Last, the real tree on all cores through a pool of two daemons of our own
// (the engine's and a second on a socket of its own, neither pinned) against
// clamdscan --multiscan --fdpass and Quorvex on the engine's daemon alone,
// each on fresh daemons, twice by turns: one clamd hands its files to its
// threads from one thread, which small files keep busy before the cores are;
// QUORVEX_BENCH_REAL_POOL_ONLY=1 runs only this case.
#include "BenchApp.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonScanner.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>

using namespace BenchApp;

namespace {

constexpr int signatureCount = 30000;
constexpr int fileCount = 4000;
constexpr int fileSize = 64 * 1024;

bool pinSelf(int cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (int cpu = 0; cpu < (cpus > 0 ? cpus : int(online)); ++cpu)
        CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

double bareClamscan(const Engine& engine, const QString& tree, const QString& cpus)
{
    QElapsedTimer wall;
    wall.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QString clamscan = engine.path() + QStringLiteral("/bin/clamscan");
    if (cpus.isEmpty())
        process.start(clamscan, { QStringLiteral("-r"), tree });
    else
        process.start(
            QStringLiteral("taskset"), { QStringLiteral("-c"), cpus, clamscan, QStringLiteral("-r"), tree });
    process.waitForFinished(-1);
    return double(wall.elapsed()) / 1000.0;
}

// Copies regular files (no links) from `sources` into `tree` until `files`
// are there, leaving out files over `largest` bytes; answers the count and
// sets the bytes copied.
qint64 copyRealFiles(const QStringList& sources, const QString& tree, qint64 files, qint64 largest, qint64* bytes)
{
    qint64 copied = 0;
    *bytes = 0;
    for (const QString& source : sources) {
        QDirIterator it(source, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext() && copied < files) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if (info.isSymLink() || !info.isFile() || info.size() > largest || !info.isReadable())
                continue;
            const QString target = tree + path;
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (QFile::copy(path, target)) {
                ++copied;
                *bytes += info.size();
            }
        }
    }
    return copied;
}

// clamdscan --multiscan --fdpass over the tree, through the engine's daemon.
double clamdscan(const Engine& engine, const QString& tree, const QString& cpus = QString())
{
    QElapsedTimer wall;
    wall.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments { QStringLiteral("--multiscan"), QStringLiteral("--fdpass"),
        QStringLiteral("--no-summary"), QStringLiteral("--config-file=") + engine.path() + QStringLiteral("/etc/clamd.conf"),
        tree };
    if (cpus.isEmpty())
        process.start(QStringLiteral("/usr/bin/clamdscan"), arguments);
    else
        process.start(QStringLiteral("taskset"),
            QStringList { QStringLiteral("-c"), cpus, QStringLiteral("/usr/bin/clamdscan") } + arguments);
    process.waitForFinished(-1);
    return double(wall.elapsed()) / 1000.0;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

void report(const char* what, const ScanResult& result)
{
    std::printf("  %-44s %7.2f s  scanned %lld, infected %lld; CPU: window %.2f s, engine %.2f s (%.1f %%)\n",
        what, result.wallSeconds, static_cast<long long>(result.scanned),
        static_cast<long long>(result.infected), result.appCpu, result.engineCpu,
        100.0 * result.appCpu / std::max(0.001, result.engineCpu));
}

// Quorvex's first scan of `tree` against clamdscan --multiscan --fdpass, each
// on a fresh daemon of `threads` threads (pinned to `cpus` when given), for
// every session count of `counts` (0: the count Quorvex chooses).
void connectionsCurve(QApplication& application, Engine& engine, const QString& tree, int threads,
    const QString& cpus, const QList<int>& counts)
{
    const QVariantMap recordOff { { QVPrefs::RememberCleanFiles, false } };
    auto anchor = [&] {
        engine.startDaemon(threads, cpus);
        return clamdscan(engine, tree, cpus);
    };
    const double before = anchor();
    std::vector<std::pair<int, ScanResult>> results;
    for (const int count : counts) {
        QVDaemonScanner::setConnectionsForBenchmarks(count);
        engine.startDaemon(threads, cpus);
        results.emplace_back(count, scan(application, engine, { tree }, true, recordOff));
    }
    QVDaemonScanner::setConnectionsForBenchmarks(0);
    const double after = anchor();
    const double multiscan = (before + after) / 2;
    std::printf("  connections curve, %s, MaxThreads %d: clamdscan --multiscan --fdpass %.2f s "
                "(%.2f s before, %.2f s after)\n",
        cpus.isEmpty() ? "all cores" : qPrintable(QStringLiteral("cores ") + cpus), threads, multiscan, before,
        after);
    for (const auto& [count, result] : results)
        std::printf("    %2d sessions%s: %6.2f s, %.2f x multiscan, daemon CPU %.1f cores on average, "
                    "scanned %lld\n",
            result.sessions, count == 0 ? " (chosen)" : "         ", result.wallSeconds,
            multiscan / result.wallSeconds, result.engineCpu / std::max(0.001, result.wallSeconds),
            static_cast<long long>(result.scanned));
}

// 4, then steps of about a third of the cores up to twice the cores.
QList<int> curveCounts(int cores)
{
    QList<int> counts { 4 };
    const int step = std::max(1, cores / 3);
    for (int count = 4 + step; count < 2 * cores; count += step)
        counts << count;
    if (!counts.contains(cores))
        counts << cores;
    counts << 2 * cores;
    std::sort(counts.begin(), counts.end());
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    counts << 0;
    return counts;
}

// The last scan's lines of which daemon scanned how many files.
QStringList poolLines(const Surroundings& surroundings)
{
    QFile log(surroundings.home.path() + QStringLiteral("/.local/state/quorvex/scan.log"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = log.readAll();
    const QByteArray last = text.mid(text.lastIndexOf(QByteArray(79, '-')));
    QStringList lines;
    for (const QByteArray& line : last.split('\n'))
        if (line.startsWith("Files scanned by the daemon at "))
            lines << QString::fromUtf8(line.mid(31));
    return lines;
}

// `count` files of 64 KB of random bytes, one of them EICAR.
QString poolTree(const Surroundings& surroundings, int count)
{
    const QString tree = surroundings.home.path() + QStringLiteral("/Pool");
    QRandomGenerator random(4242);
    for (int i = 0; i < count; ++i) {
        const QString folder = tree + QStringLiteral("/d%1").arg(i % 100);
        QByteArray contents(fileSize, '\0');
        for (qsizetype at = 0; at + 4 <= contents.size(); at += 4) {
            const quint32 word = random.generate();
            std::memcpy(contents.data() + at, &word, 4);
        }
        if (i == 7)
            contents
                = QByteArrayLiteral("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(contents);
    }
    ::sync();
    return tree;
}

// A second daemon of ours: the engine's configuration with a socket, pid
// file and log of its own. Answers its configuration's path.
QString secondDaemonConfiguration(const Engine& engine)
{
    const QString secondConf = engine.path() + QStringLiteral("/etc/clamd-second.conf");
    QFile conf(engine.path() + QStringLiteral("/etc/clamd.conf"));
    conf.open(QIODevice::ReadOnly);
    QByteArray text = conf.readAll();
    conf.close();
    text.replace("/run/clamd.", "/run/second.");
    QFile out(secondConf);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(text);
    return secondConf;
}

// Starts it from that configuration on `cpus` (taskset), or on every core
// when empty.
void startSecondDaemon(const Engine& engine, const QString& conf, const QString& cpus)
{
    const QString clamd = engine.path() + QStringLiteral("/sbin/clamd");
    if (cpus.isEmpty())
        QProcess::execute(clamd, { QStringLiteral("-c"), conf });
    else
        QProcess::execute(QStringLiteral("taskset"), { QStringLiteral("-c"), cpus, clamd, QStringLiteral("-c"), conf });
}

void stopSecondDaemon(const Engine& engine)
{
    QFile pidFile(engine.path() + QStringLiteral("/run/second.pid"));
    const qint64 pid = pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    if (pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0)
        for (int i = 0; i < 200 && ::kill(pid_t(pid), 0) == 0; ++i)
            usleep(50000);
    QFile::remove(pidFile.fileName());
}

// Two daemons on disjoint halves of the cores against one on one half, on
// a tree of its own (QUORVEX_BENCH_POOL_FILES files of 64 KB, 12,000 when
// unset): long enough scans that what every scan costs besides the files
// does not hide the daemons' share.
void twoDaemons(QApplication& application, Engine& engine, const Surroundings& surroundings)
{
    const int count = qEnvironmentVariableIntValue("QUORVEX_BENCH_POOL_FILES") > 0
        ? qEnvironmentVariableIntValue("QUORVEX_BENCH_POOL_FILES")
        : 12000;
    const QString tree = poolTree(surroundings, count);
    const auto removeTree = qScopeGuard([&] { QDir(tree).removeRecursively(); });
    std::printf("  pool: %d files of %d KB\n", count, fileSize / 1024);
    const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
    const int half = cores / 2;
    if (half < 1) {
        std::printf("  two daemons vs one: needs at least 2 cores, this machine has %d\n", cores);
        return;
    }
    const QString first = QStringLiteral("0-%1").arg(half - 1);
    const QString second = QStringLiteral("%1-%2").arg(half).arg(2 * half - 1);
    const QString secondConf = secondDaemonConfiguration(engine);
    const QVariantMap alone { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::DaemonPool, QString() } };
    const QVariantMap pooled { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::DaemonPool, secondConf } };
    auto one = [&] {
        engine.startDaemon(half, first);
        return scan(application, engine, { tree }, true, alone);
    };
    auto two = [&] {
        engine.startDaemon(half, first);
        startSecondDaemon(engine, secondConf, second);
        const ScanResult result = scan(application, engine, { tree }, true, pooled);
        stopSecondDaemon(engine);
        return result;
    };
    std::printf("  pool: nproc %d, load %.1f before\n", cores, loadAverage());
    // One daemon and two by turns, three times each: the ratio of the medians.
    std::vector<double> ones, twos;
    qint64 scannedOne = 0, scannedTwo = 0;
    for (int round = 0; round < 3; ++round) {
        const ScanResult alone = one();
        report("pool: one daemon on one half", alone);
        ones.push_back(alone.wallSeconds);
        scannedOne = alone.scanned;
        const ScanResult pair = two();
        report("pool: two daemons, one on each half", pair);
        std::printf(
            "    files per daemon: %s\n", qPrintable(poolLines(surroundings).join(QStringLiteral("; "))));
        twos.push_back(pair.wallSeconds);
        scannedTwo = pair.scanned;
    }
    engine.stopDaemon();
    std::sort(ones.begin(), ones.end());
    std::sort(twos.begin(), twos.end());
    const double oneSeconds = ones[1];
    const double twoSeconds = twos[1];
    std::printf(
        "  two daemons vs one: %.2f x (medians of 3: one daemon on cores %s, %d threads: %.2f s; two "
        "daemons on cores %s and %s: %.2f s; %lld and %lld files scanned), nproc %d, load %.1f after\n",
        oneSeconds / twoSeconds, qPrintable(first), half, oneSeconds, qPrintable(first), qPrintable(second),
        twoSeconds, static_cast<long long>(scannedOne), static_cast<long long>(scannedTwo), cores,
        loadAverage());
}

// The real tree's first scan on all cores: clamdscan --multiscan --fdpass on
// the engine's daemon, Quorvex on that daemon alone, and Quorvex through the
// pool of it and a second daemon of ours, each on fresh daemons, twice by
// turns; the means' ratios against clamdscan's.
void realTreeThroughTwoDaemons(QApplication& application, Engine& engine, const Surroundings& surroundings,
    const QString& real, int cores)
{
    const QString secondConf = secondDaemonConfiguration(engine);
    const QVariantMap alone { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::DaemonPool, QString() } };
    const QVariantMap pooled { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::DaemonPool, secondConf } };
    std::vector<double> multiscans, ones, twos;
    for (int round = 0; round < 2; ++round) {
        engine.startDaemon(cores);
        multiscans.push_back(clamdscan(engine, real, QString()));
        engine.startDaemon(cores);
        const ScanResult one = scan(application, engine, { real }, true, alone);
        report("real tree, daemon alone, first scan", one);
        ones.push_back(one.wallSeconds);
        engine.startDaemon(cores);
        startSecondDaemon(engine, secondConf, QString());
        const ScanResult two = scan(application, engine, { real }, true, pooled);
        stopSecondDaemon(engine);
        report("real tree, two daemons of ours, first scan", two);
        std::printf(
            "    files per daemon: %s\n", qPrintable(poolLines(surroundings).join(QStringLiteral("; "))));
        twos.push_back(two.wallSeconds);
    }
    engine.stopDaemon();
    const auto mean = [](const std::vector<double>& values) { return (values[0] + values[1]) / 2; };
    const double multiscan = mean(multiscans);
    std::printf("  real tree, all %d cores: clamdscan --multiscan --fdpass %.2f s; Quorvex on that daemon "
                "%.2f s (%.2f x multiscan); Quorvex through two daemons of ours %.2f s (%.2f x multiscan); "
                "means of 2, load %.1f after\n",
        cores, multiscan, mean(ones), multiscan / mean(ones), mean(twos), multiscan / mean(twos),
        loadAverage());
}

QString realTree(const Surroundings& surroundings, qint64* files, qint64* bytes)
{
    const QString real = surroundings.home.path() + QStringLiteral("/Real");
    *files = copyRealFiles({ QStringLiteral("/usr/share/doc"), QStringLiteral("/usr/lib") }, real,
        qEnvironmentVariableIntValue("QUORVEX_BENCH_REAL_FILES") > 0
            ? qEnvironmentVariableIntValue("QUORVEX_BENCH_REAL_FILES")
            : 32000,
        32 * 1024 * 1024, bytes);
    ::sync();
    return real;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication application(argc, argv);
    Surroundings surroundings;

    // 30,000 body signatures of 16 random bytes each.
    QTemporaryDir database;
    {
        QFile ndb(database.filePath(QStringLiteral("bench.ndb")));
        ndb.open(QIODevice::WriteOnly);
        QRandomGenerator random(12345);
        for (int i = 0; i < signatureCount; ++i) {
            QByteArray bytes(16, '\0');
            for (char& byte : bytes)
                byte = char(random.bounded(256));
            ndb.write("Bench.Signature" + QByteArray::number(i) + ":0:*:" + bytes.toHex() + '\n');
        }
    }
    Engine engine(database.path());
    if (!engine.isValid()) {
        std::printf("bench_daemon_scan: the engine installer script failed; nothing measured\n");
        return 0;
    }

    // 4,000 files of 64 KB, three of them EICAR: one plain, one in a folder
    // kept out by a plain pattern, one kept out by a regular expression.
    const QString tree = surroundings.home.path() + QStringLiteral("/Tree");
    QRandomGenerator random(777);
    const QByteArray eicar
        = QByteArrayLiteral("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    for (int i = 0; i < fileCount; ++i) {
        QString folder = tree + QStringLiteral("/d%1").arg(i % 40);
        QString name = QStringLiteral("f%1.bin").arg(i);
        QByteArray contents(fileSize, '\0');
        for (qsizetype at = 0; at + 4 <= contents.size(); at += 4) {
            const quint32 word = random.generate();
            std::memcpy(contents.data() + at, &word, 4);
        }
        if (i == 1) {
            contents = eicar;
        } else if (i == 2) {
            folder += QStringLiteral("/Old Stuff (keep).d");
            contents = eicar;
        } else if (i == 3) {
            name = QStringLiteral("image.iso");
            contents = eicar;
        }
        QDir().mkpath(folder);
        QFile file(folder + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(contents);
    }
    QFile(surroundings.home.path() + QStringLiteral("/.local/state/quorvex/scan.log"))
        .open(QIODevice::WriteOnly);

    const int cores = QThread::idealThreadCount();
    std::printf("bench_daemon_scan: %d signatures, %d files of %d KB, %d cores\n", signatureCount, fileCount,
        fileSize / 1024, cores);

    if (qEnvironmentVariable("QUORVEX_BENCH_POOL_ONLY") == QLatin1String("1")) {
        twoDaemons(application, engine, surroundings);
        return 0;
    }
    if (qEnvironmentVariable("QUORVEX_BENCH_REAL_POOL_ONLY") == QLatin1String("1")) {
        qint64 files = 0;
        qint64 bytes = 0;
        const QString real = realTree(surroundings, &files, &bytes);
        std::printf("real tree: %lld files (%.0f MB), load %.1f\n", static_cast<long long>(files),
            double(bytes) / 1e6, loadAverage());
        realTreeThroughTwoDaemons(application, engine, surroundings, real, cores);
        return 0;
    }
    if (qEnvironmentVariable("QUORVEX_BENCH_CURVE_ONLY") == QLatin1String("1")) {
        qint64 files = 0;
        qint64 bytes = 0;
        const QString real = realTree(surroundings, &files, &bytes);
        std::printf("real tree: %lld files (%.0f MB), load %.1f\n", static_cast<long long>(files),
            double(bytes) / 1e6, loadAverage());
        connectionsCurve(application, engine, real, cores, QString(), curveCounts(cores));
        pinSelf(4);
        connectionsCurve(application, engine, real, 4, QStringLiteral("0-3"), { 4, 6, 8, 0 });
        pinSelf(0);
        engine.stopDaemon();
        return 0;
    }

    // Pinned to 4 cores: the tool, the daemon and the application alike.
    const double bare4 = bareClamscan(engine, tree, QStringLiteral("0-3"));
    pinSelf(4);
    engine.startDaemon(4, QStringLiteral("0-3"));
    const ScanResult first4 = scan(application, engine, { tree }, true);
    const ScanResult second4 = scan(application, engine, { tree }, true);
    pinSelf(0);

    // All cores, from an empty record.
    QVCleanFileRecord::clear();
    const double bareAll = bareClamscan(engine, tree, QString());
    engine.startDaemon(cores);
    const ScanResult firstAll = scan(application, engine, { tree }, true);
    const ScanResult secondAll = scan(application, engine, { tree }, true);
    const QVariantMap recordOff { { QVPrefs::RememberCleanFiles, false } };
    const ScanResult daemonCache = scan(application, engine, { tree }, true, recordOff);
    // One signature file touched: the record no longer holds.
    ::utimensat(AT_FDCWD, (QFile::encodeName(engine.path()) + "/share/clamav/bench.ndb").constData(), nullptr, 0);
    const ScanResult afterTouch = scan(application, engine, { tree }, true, { { QVPrefs::RememberCleanFiles, true } });

    std::printf("  4 cores:   bare clamscan -r %.2f s; Quorvex through the daemon %.2f s (%.1f x), "
                "second scan %.2f s (%.1f x)\n",
        bare4, first4.wallSeconds, bare4 / first4.wallSeconds, second4.wallSeconds,
        bare4 / second4.wallSeconds);
    std::printf("  all cores: bare clamscan -r %.2f s; Quorvex through the daemon %.2f s (%.1f x), "
                "second scan %.2f s (%.1f x)\n",
        bareAll, firstAll.wallSeconds, bareAll / firstAll.wallSeconds, secondAll.wallSeconds,
        bareAll / secondAll.wallSeconds);
    report("daemon, 4 cores, first scan", first4);
    report("daemon, 4 cores, second scan", second4);
    report("daemon, all cores, first scan", firstAll);
    report("daemon, all cores, second scan", secondAll);
    report("daemon, all cores, second scan, no record", daemonCache);
    report("daemon, all cores, a signature file touched", afterTouch);
    std::printf("  record: rescan %.2f s, %.1f x bare clamscan -r, %.1f x the daemon's own cached rescan "
                "(%.2f s); after a signature file was touched %.2f s (a first scan's %.2f s)\n",
        secondAll.wallSeconds, bareAll / secondAll.wallSeconds, daemonCache.wallSeconds / secondAll.wallSeconds,
        daemonCache.wallSeconds, afterTouch.wallSeconds, firstAll.wallSeconds);

    // Two exclusions: both modes must report the same.
    auto record = [](const char* pattern, bool regEx) {
        return QVariantMap { { QVPrefs::ExcludePattern, QString::fromLatin1(pattern) },
            { QVPrefs::ExcludeEnabled, true }, { QVPrefs::ExcludeRegEx, regEx } };
    };
    const QVariantMap exclusions { { QVPrefs::RememberCleanFiles, false }, { QVPrefs::ExcludePatterns,
        QVariantList { record("Old Stuff (keep).d", false), record("\\.iso$", true) } } };
    const ScanResult withClamscan = scan(application, engine, { tree }, false, exclusions);
    const ScanResult withDaemon = scan(application, engine, { tree }, true, exclusions);
    report("two exclusions, clamscan", withClamscan);
    report("two exclusions, daemon", withDaemon);
    const bool same
        = withClamscan.findings == withDaemon.findings && withClamscan.scanned == withDaemon.scanned;
    std::printf("  two exclusions: %s (clamscan %lld files, %s; daemon %lld files, %s)\n",
        same ? "same findings and count" : "DIFFERENT", static_cast<long long>(withClamscan.scanned),
        qPrintable(withClamscan.findings.join(QStringLiteral(", "))),
        static_cast<long long>(withDaemon.scanned),
        qPrintable(withDaemon.findings.join(QStringLiteral(", "))));

    twoDaemons(application, engine, surroundings);
    if (qEnvironmentVariable("QUORVEX_BENCH_REAL_TREE") == QLatin1String("0")) {
        engine.stopDaemon();
        return 0;
    }
    qint64 bytes = 0;
    qint64 realFiles = 0;
    const QString real = realTree(surroundings, &realFiles, &bytes);
    std::printf("real tree: %lld files (%.0f MB) from /usr/share/doc and /usr/lib, all %d cores, load %.1f\n",
        static_cast<long long>(realFiles), double(bytes) / 1e6, cores, loadAverage());
    QVCleanFileRecord::clear();
    const bool withBare = qEnvironmentVariable("QUORVEX_BENCH_REAL_BARE") != QLatin1String("0");
    const double realBare = withBare ? bareClamscan(engine, real, QString()) : -1;
    engine.startDaemon(cores);
    const double multiscanFirst = withBare ? clamdscan(engine, real) : -1;
    const double multiscanCached = withBare ? clamdscan(engine, real) : -1;
    // The scans above left the record off in the stored preferences.
    const QVariantMap recordOn { { QVPrefs::RememberCleanFiles, true } };
    // A fresh daemon, so that Quorvex's first scan finds no cache either.
    engine.startDaemon(cores);
    const ScanResult realFirst = scan(application, engine, { real }, true, recordOn);
    const ScanResult realSecond = scan(application, engine, { real }, true, recordOn);
    const ScanResult realCache = scan(application, engine, { real }, true, recordOff);
    const ScanResult realClamscanFirst = scan(application, engine, { real }, false, recordOn);
    const ScanResult realClamscanSecond = scan(application, engine, { real }, false, recordOn);
    report("real tree, daemon, first scan", realFirst);
    report("real tree, daemon, second scan (record)", realSecond);
    report("real tree, daemon, second scan, no record", realCache);
    report("real tree, clamscan mode, first scan", realClamscanFirst);
    report("real tree, clamscan mode, second (record)", realClamscanSecond);
    std::printf("  real tree: bare clamscan -r %.2f s; clamdscan --multiscan --fdpass %.2f s, cached %.2f s\n",
        realBare, multiscanFirst, multiscanCached);
    std::printf("  real tree: Quorvex first scan %.2f s (%.2f x multiscan) with %d sessions chosen; "
                "rescan from the record %.2f s: %.1f x bare clamscan -r, %.1f x clamdscan's cached rescan, "
                "%.1f x the daemon's own cached rescan (%.2f s)\n",
        realFirst.wallSeconds, multiscanFirst / realFirst.wallSeconds, realFirst.sessions, realSecond.wallSeconds,
        realBare / realSecond.wallSeconds, multiscanCached / realSecond.wallSeconds,
        realCache.wallSeconds / realSecond.wallSeconds, realCache.wallSeconds);
    std::printf("  real tree: clamscan mode first %.2f s, from the record %.2f s (%.1f x bare clamscan -r)\n",
        realClamscanFirst.wallSeconds, realClamscanSecond.wallSeconds,
        realBare / realClamscanSecond.wallSeconds);
    std::printf("  sessions chosen: generated tree %d (all cores), real tree %d\n", firstAll.sessions,
        realFirst.sessions);
    connectionsCurve(application, engine, real, cores, QString(), curveCounts(cores));
    pinSelf(4);
    connectionsCurve(application, engine, real, 4, QStringLiteral("0-3"), { 4, 6, 8, 0 });
    pinSelf(0);
    realTreeThroughTwoDaemons(application, engine, surroundings, real, cores);
    return 0;
}
