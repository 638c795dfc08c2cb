// The main application's peak memory in a clamscan-mode scan with the record
// of clean files, by the number of files: a first scan (every file listed
// for the engine) and a second (every file taken from the record, the engine
// not run), as a figure per file beside the application's own at rest, the
// anchor measured in the same run. Files: QUORVEX_BENCH_MEMORY_FILES (a
// comma-separated list of counts, 100000 by default); they are made in
// QUORVEX_BENCH_MEMORY_TREE when set (a tmpfs holds a million small files
// better than a disk), else in the bench's home.
#include "BenchApp.h"
#include "Paths.h"
#include "QVCleanFileRecord.h"

#include <QFileInfo>
#include <QThread>

using namespace BenchApp;

namespace {

// The peak resident memory so far (VmHWM), in bytes.
qint64 peakResident()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Starts the peak over from what is resident now.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void makeTree(const QString& tree, int files)
{
    for (int i = 0; i < files; ++i) {
        const QString folder = tree + QStringLiteral("/d%1/e%2").arg(i % 100).arg(i / 100 % 50);
        if (i < 5000)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/file-with-a-name-of-ordinary-length-%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("clean " + QByteArray::number(i));
    }
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication application(argc, argv);
    Surroundings surroundings;
    Engine engine;
    if (!engine.isValid()) {
        std::printf("bench_scan_memory: the engine installer script failed; nothing measured\n");
        return 0;
    }
    // The scan log, where the programs keep it.
    QDir().mkpath(QFileInfo(Paths::scanLog()).path());
    QFile(Paths::scanLog()).open(QIODevice::WriteOnly);
    QList<int> counts;
    for (const QString& count : qEnvironmentVariable("QUORVEX_BENCH_MEMORY_FILES", QStringLiteral("100000"))
                                    .split(QLatin1Char(','), Qt::SkipEmptyParts))
        counts << count.toInt();

    // The anchor: a scan of one file, the application and its window at rest.
    const QString small = surroundings.home.path() + QStringLiteral("/Small");
    makeTree(small, 1);
    const QVariantMap recordOn { { QVPrefs::RememberCleanFiles, true } };
    resetPeak();
    scan(application, engine, { small }, false, recordOn);
    const qint64 rest = peakResident();
    std::printf("bench_scan_memory: clamscan mode with the record; a scan of one file peaks at %.1f MB\n",
        double(rest) / 1e6);

    for (const int files : std::as_const(counts)) {
        const QString treeBase = qEnvironmentVariable("QUORVEX_BENCH_MEMORY_TREE", surroundings.home.path());
        const QString tree = treeBase + QStringLiteral("/Tree%1").arg(files);
        makeTree(tree, files);
        // Files are remembered only once their times are a second old.
        QThread::msleep(1100);
        QVCleanFileRecord::clear();
        resetPeak();
        const ScanResult first = scan(application, engine, { tree }, false, recordOn);
        const qint64 firstPeak = peakResident();
        resetPeak();
        const ScanResult second = scan(application, engine, { tree }, false, recordOn);
        const qint64 secondPeak = peakResident();
        std::printf(
            "  %7d files: first scan %.1f s, peak %.1f MB (%.0f bytes a file over the one-file scan); "
            "second %.1f s, peak %.1f MB (%.0f bytes a file); scanned %lld then %lld\n",
            files, first.wallSeconds, double(firstPeak) / 1e6, double(firstPeak - rest) / files,
            second.wallSeconds, double(secondPeak) / 1e6, double(secondPeak - rest) / files,
            static_cast<long long>(first.scanned), static_cast<long long>(second.scanned));
        QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), tree });
    }
    return 0;
}
