// Scans a generated corpus through the scanner and with the same clamscan
// command line run directly, and prints what the library adds.
#include "BenchEngine.h"
#include "BenchScannerOwner.h"
#include "QVScanner.h"
#include "TemporaryFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int fileCount = 3000;
// Odd, so that the median is a real measurement: of 9 sorted values, index 4 has four on either
// side.
constexpr int rounds = 9;

// CPU seconds used so far by this process and by its ended children.
struct CpuTime {
    double own = 0;
    double children = 0;
};

// Joins whole seconds and microseconds: 2 s and 500,000 us give 2.5.
double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

// Adds user and system time. The kernel credits a child to RUSAGE_CHILDREN only once it has ended
// and been waited for, so a difference between two calls is meaningful only when the engine
// process has finished in between.
CpuTime cpuTime()
{
    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return { seconds(self.ru_utime) + seconds(self.ru_stime),
        seconds(children.ru_utime) + seconds(children.ru_stime) };
}

// Takes a copy, so sorting leaves the caller's list in round order. The list must not be empty; an
// even count would give the upper of the two middle values.
double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir engine(QStringLiteral("/tmp/qvb-XXXXXX"));
    if (!layOutBenchEngine(engine.path())) {
        std::printf("bench_scan_overhead: the engine installer script failed; nothing measured\n");
        return 0;
    }

    QTemporaryDir corpus;
    for (int i = 0; i < fileCount; ++i) {
        // A hundred files to a folder: file 250 goes to d2, and 3000 files fill d0 to d29.
        QDir().mkpath(corpus.path() + QStringLiteral("/d%1").arg(i / 100));
        QFile file(corpus.path() + QStringLiteral("/d%1/file%2.txt").arg(i / 100).arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray("small file number ") + QByteArray::number(i) + QByteArray(200, 'x') + '\n');
    }
    QFile eicar(corpus.path() + QStringLiteral("/eicar.com"));
    eicar.open(QIODevice::WriteOnly);
    eicar.write("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
    // This object lives until main() ends, so without closing it the text could stay in its write
    // buffer and the scans would find an empty file.
    eicar.close();
    const QString log = corpus.path() + QStringLiteral("/scan.log");
    QFile(log).open(QIODevice::WriteOnly);

    BenchScannerOwner delegate(engine.path(), log, true);
    QThread thread;
    QVScanner scanner(&delegate);
    // Calls queued to the scanner now run on its own thread, which leaves the main thread free to
    // handle the reports.
    scanner.moveToThread(&thread);
    thread.start();
    const QStringList paths { corpus.path() };
    const QString tool = engine.path() + QStringLiteral("/bin/clamscan");

    // Times one scan from request to end. The call is queued to the scanner's thread, and the main
    // event loop then runs until it is told to quit.
    const auto throughScanner = [&] {
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&scanner,
            [&, settings = QVScanSettings::of(&delegate)] { scanner.runScanOnFiles(paths, settings); });
        QCoreApplication::exec();
        // The scan is over once its thread has closed the log.
        QMetaObject::invokeMethod(
            &scanner, [] {}, Qt::BlockingQueuedConnection);
        return double(timer.nsecsElapsed()) / 1e9;
    };
    const auto directly = [&] {
        // The same command line, list file included, run directly.
        const QString listFile = QVScanner::pathForTemporaryFileWithPrefix(QStringLiteral("bench"));
        // Asking the scanner for its own command line keeps both ways comparable. This happens
        // before the timer starts, and no scan is running then, because throughScanner waits for
        // the scanner's thread before it returns.
        const QVScanner::CommandLine command = scanner.commandLine(paths, listFile);
        QElapsedTimer timer;
        timer.start();
        TemporaryFiles::createExclusively(listFile, command.listText);
        QProcess process;
        process.start(tool, command.arguments);
        process.waitForFinished(-1);
        process.readAll();
        QFile::remove(listFile);
        return double(timer.nsecsElapsed()) / 1e9;
    };

    // One unmeasured run of each warms the caches; then the order alternates.
    throughScanner();
    directly();
    QList<double> library, direct;
    CpuTime libraryCpu, directCpu;
    // Wraps one run and adds its CPU use to running totals, which are divided by the rounds when
    // printed. The warm-up runs bypass it and so stay out of the times and totals.
    const auto measure = [](const auto& run, QList<double>* times, CpuTime* cpu) {
        const CpuTime before = cpuTime();
        *times << run();
        const CpuTime after = cpuTime();
        cpu->own += after.own - before.own;
        cpu->children += after.children - before.children;
    };
    for (int round = 0; round < rounds; ++round) {
        // Even rounds start with the direct run, odd ones with the scanner, so neither regularly
        // profits from what the other left in the caches.
        if (round % 2) {
            measure(throughScanner, &library, &libraryCpu);
            measure(directly, &direct, &directCpu);
        } else {
            measure(directly, &direct, &directCpu);
            measure(throughScanner, &library, &libraryCpu);
        }
    }
    // The thread must have stopped before the scanner and the QThread are destroyed at the end of
    // main(); destroying a running QThread aborts the program.
    thread.quit();
    thread.wait();

    // Paired rounds share the machine's load of the moment; their ratio is
    // steadier than either time.
    QList<double> ratios;
    for (int round = 0; round < rounds; ++round)
        ratios << library[round] / direct[round];
    const double viaLibrary = median(library), bare = median(direct);
    std::printf(
        "bench_scan_overhead: %d small files and one EICAR file, %d rounds, medians\n", fileCount, rounds);
    std::printf("  bare clamscan: %.3f s\n", bare);
    // The delegate also counted the warm-up scan, hence rounds + 1: ten scans with one finding
    // each give 10 / 10 = 1. The status is not averaged.
    std::printf("  through the scanner (log, progress and findings reported): %.3f s, %lld progress steps, "
                "%d finding(s), status %d\n",
        viaLibrary, static_cast<long long>(delegate.steps) / (rounds + 1), delegate.findings / (rounds + 1),
        delegate.status);
    const double directTotal = directCpu.own + directCpu.children;
    std::printf("  CPU per scan: clamscan %.3f s; this process %.3f s through the scanner, %.3f s running it "
                "directly\n",
        directCpu.children / rounds, libraryCpu.own / rounds, directCpu.own / rounds);
    // Compares this process's own CPU time only, leaving out the engine's variation between runs.
    // With 0.9 s against 0.45 s of own time and a direct total of 45 s, it prints +1.0 %.
    std::printf(
        "  library overhead in CPU time: %+.1f %% (this process's extra CPU over the direct run's total)\n",
        (libraryCpu.own - directCpu.own) / directTotal * 100.0);
    // A median ratio of 1.03 prints as +3.0 %; the second figure compares the two medians without
    // pairing the rounds.
    std::printf(
        "  library overhead in wall time: %+.1f %% (median of paired rounds; of the medians %+.1f %%)\n",
        (median(ratios) - 1.0) * 100.0, (viaLibrary - bare) / bare * 100.0);
    return 0;
}
