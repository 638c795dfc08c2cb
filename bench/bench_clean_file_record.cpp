// The record of clean files at scale, through the scan walk the scanners
// use, each figure against its anchor in the same run:
//  - a rescan of an unchanged tree (every file looked up and found clean)
//    against a stat walk of the same tree (the same walk without a record);
//  - the peak memory of that rescan, per file, beside the stat walk's;
//  - a scan of a small folder with a record of every file of the large tree
//    against the same scan with an empty record;
//  - the database itself: writing every file, and a lookup.
// Files: QUORVEX_BENCH_RECORD_FILES (comma-separated counts, 100000,1000000
// by default). Tree: QUORVEX_BENCH_RECORD_TREE, a folder on a volume the
// record keeps (a tmpfs or a disk, never a loop device); by default one
// below /var/tmp. The files are empty, so that millions fit on a tmpfs.
#include "QVCleanFileRecord.h"
#include "QVScanWalk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

qint64 statusField(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

qint64 peakResident()
{
    return statusField("VmHWM:");
}

qint64 resident()
{
    return statusField("VmRSS:");
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// 100 folders of 100 folders, files spread over them, names of ordinary
// length.
void makeTree(const QString& tree, int files)
{
    const QByteArray base = QFile::encodeName(tree);
    for (int i = 0; i < files; ++i) {
        const QByteArray folder = base + "/d" + QByteArray::number(i % 100) + "/e" + QByteArray::number(i / 100 % 100);
        if (i < 10000)
            QDir().mkpath(QFile::decodeName(folder));
        const QByteArray name = folder + "/file-with-a-name-of-ordinary-length-" + QByteArray::number(i) + ".txt";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
}

struct Walked {
    double seconds = 0;
    qint64 files = 0;
    qint64 remembered = 0;
    qint64 peak = 0;
};

// One walk of `tree`, as a scan makes it; with a record, files it knows are
// taken from it and the others added, as if found clean.
Walked walk(const QString& tree, QVCleanFileRecord* record)
{
    Walked walked;
    const std::atomic<bool> stopped { false };
    std::atomic<qint64> files { 0 }, remembered { 0 };
    QElapsedTimer timer;
    timer.start();
    QVScanWalk::walk(
        { tree }, {},
        [&](QVScanWalk::Found&& found) {
            if (found.kind == QVScanWalk::Found::Remembered) {
                ++remembered;
                record->taken(found.state);
            } else if (found.kind == QVScanWalk::Found::Scan && found.regular) {
                ++files;
                if (record)
                    record->add(found.state);
            }
            return true;
        },
        &stopped, record);
    if (record)
        record->save();
    walked.seconds = double(timer.nsecsElapsed()) / 1e9;
    walked.files = files + remembered;
    walked.remembered = remembered;
    walked.peak = peakResident();
    return walked;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // The record where the programs keep it, in a home of the bench's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/bench-record-XXXXXX"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/cache")));
    const QString treeBase = qEnvironmentVariable("QUORVEX_BENCH_RECORD_TREE");
    QTemporaryDir ownTree(QStringLiteral("/var/tmp/bench-record-tree-XXXXXX"));
    const QString base = treeBase.isEmpty() ? ownTree.path() : treeBase;
    QList<int> counts;
    for (const QString& count :
        qEnvironmentVariable("QUORVEX_BENCH_RECORD_FILES", QStringLiteral("100000,1000000"))
            .split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts << count.toInt();
    const QByteArray context = QVCleanFileRecord::contextOf({ "bench", "ClamAV 1.4.6/27000" });

    // A small folder, scanned below with a large and an empty record.
    const QString small = base + QStringLiteral("/Small");
    makeTree(small, 2000);
    {
        struct stat info;
        ::stat(QFile::encodeName(small).constData(), &info);
        QVCleanFileRecord probe;
        probe.load(context);
        if (!probe.keepsVolume(quint64(info.st_dev))) {
            std::printf("bench_clean_file_record: the record keeps no files of %s's volume; nothing measured\n",
                qPrintable(base));
            return 0;
        }
    }
    QThread::msleep(1100); // recorded only once their times are a second old

    std::printf("bench_clean_file_record: tree in %s, record in %s\n", qPrintable(base),
        qPrintable(QVCleanFileRecord::defaultLocation()));
    for (const int count : std::as_const(counts)) {
        const QString tree = base + QStringLiteral("/Tree%1").arg(count);
        makeTree(tree, count);
        QThread::msleep(1100);
        QVCleanFileRecord::clear();
        ::sync();

        // Warm the kernel's caches once, then the anchor: a stat walk.
        walk(tree, nullptr);
        const qint64 before = resident();
        QList<double> statWalks, rescans;
        qint64 statPeak = 0, rescanPeak = 0;
        for (int round = 0; round < 3; ++round) {
            resetPeak();
            const Walked plain = walk(tree, nullptr);
            statWalks << plain.seconds;
            statPeak = std::max(statPeak, plain.peak);
        }
        // The first scan: every file into the record.
        resetPeak();
        Walked first;
        {
            QVCleanFileRecord record;
            record.load(context);
            first = walk(tree, &record);
        }
        // Rescans: every file looked up and found clean.
        Walked rescan;
        for (int round = 0; round < 3; ++round) {
            resetPeak();
            QVCleanFileRecord record;
            record.load(context);
            rescan = walk(tree, &record);
            rescans << rescan.seconds;
            rescanPeak = std::max(rescanPeak, rescan.peak);
        }
        const double statSeconds = median(statWalks), rescanSeconds = median(rescans);
        std::printf("  %8d files: stat walk %.2f s (peak %.1f MB, %.0f B a file over %.1f MB before); "
                    "first scan into the record %.2f s (peak %.1f MB); rescan %.2f s, %lld of %lld from the record "
                    "(peak %.1f MB, %.0f B a file): rescan / stat walk %.2fx\n",
            count, statSeconds, double(statPeak) / 1e6, double(statPeak - before) / count, double(before) / 1e6,
            first.seconds, double(first.peak) / 1e6, rescanSeconds, static_cast<long long>(rescan.remembered),
            static_cast<long long>(rescan.files), double(rescanPeak) / 1e6, double(rescanPeak - before) / count,
            rescanSeconds / statSeconds);

        // The database alone: lookups on one thread.
        {
            QVCleanFileRecord record;
            record.load(context);
            QList<QVCleanFileRecord::State> states;
            const std::atomic<bool> notStopped { false };
            std::mutex statesMutex; // the walk calls from its threads
            QVScanWalk::walk(
                { tree }, {},
                [&](QVScanWalk::Found&& found) {
                    const std::lock_guard lock(statesMutex);
                    if (states.size() < 200000)
                        states << found.state;
                    return true;
                },
                &notStopped, nullptr);
            QElapsedTimer timer;
            timer.start();
            qint64 clean = 0;
            for (const QVCleanFileRecord::State& state : std::as_const(states))
                clean += record.isClean(state) ? 1 : 0;
            std::printf("  %8d files: %lld lookups, %.2f us each (%lld clean); database %.1f MB\n", count,
                static_cast<long long>(states.size()), double(timer.nsecsElapsed()) / 1e3 / double(states.size()),
                static_cast<long long>(clean),
                double(QFileInfo(QVCleanFileRecord::defaultLocation()).size()) / 1e6);
        }

        // A small folder with this record, and with an empty one.
        // Both records learn the small folder first; then each rescan of it
        // finds the same 2,000 files, among this tree's or alone.
        QList<double> withLarge, withEmpty;
        const QString smallRecord = home.path() + QStringLiteral("/small/clean-files.db");
        QVCleanFileRecord::clear(smallRecord);
        const auto smallScan = [&](const QString& file) {
            QElapsedTimer timer;
            timer.start();
            QVCleanFileRecord record(file);
            record.load(context);
            walk(small, &record);
            return double(timer.nsecsElapsed()) / 1e9;
        };
        smallScan(QVCleanFileRecord::defaultLocation());
        smallScan(smallRecord);
        for (int round = 0; round < 7; ++round) {
            withLarge << smallScan(QVCleanFileRecord::defaultLocation());
            withEmpty << smallScan(smallRecord);
        }
        std::printf("  %8d files: rescan of a 2,000-file folder with this record %.1f ms, with a record of that "
                    "folder alone %.1f ms: %.2fx\n",
            count, median(withLarge) * 1e3, median(withEmpty) * 1e3, median(withLarge) / median(withEmpty));
        QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), tree });
    }
    return 0;
}
