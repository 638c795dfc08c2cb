// Feeds the scanner a million "Scanning" lines from a stand-in engine and
// measures how fast they are handled and whether the main thread keeps up
// with the reports.
#include "BenchScannerOwner.h"
#include "QVMainThread.h"
#include "QVScanner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace {

constexpr int lineCount = 1000000;

struct Figures {
    double seconds = 0;
    qint64 steps = 0;
    double longestLagMs = 0;
    double meanLagMs = 0;
    int probes = 0;
};

// Runs one scan with its own delegate, thread and scanner, so the two modes share no state. While
// the main event loop handles the reports, a second thread measures how late that loop gets to its
// work.
Figures run(const QString& engine, bool updates)
{
    BenchScannerOwner delegate(engine, QString(), updates);
    QThread thread;
    QVScanner scanner(&delegate);
    scanner.moveToThread(&thread);
    thread.start();

    // A probe posts to the main thread every 10 ms, into the queue the
    // scanner's reports go through; its delay is the queue's lag.
    std::atomic<bool> probing { true };
    QElapsedTimer clock;
    clock.start();
    // These need no lock although the probe thread names them: they change only inside the posted
    // functions, which run on the main thread. Only the probing flag is shared between threads and
    // therefore atomic.
    double longest = 0, total = 0;
    int probes = 0;
    QThread* probe = QThread::create([&] {
        while (probing) {
            const qint64 posted = clock.nsecsElapsed();
            // posted is copied because the loop's variable is gone by the time the function runs;
            // the others are references to locals of run().
            QVMainThread::post([&, posted] {
                const double lag = double(clock.nsecsElapsed() - posted) / 1e6;
                longest = std::max(longest, lag);
                total += lag;
                ++probes;
            });
            QThread::msleep(10);
        }
    });
    probe->start();

    QElapsedTimer elapsed;
    elapsed.start();
    QMetaObject::invokeMethod(&scanner, [&, settings = QVScanSettings::of(&delegate)] {
        scanner.runScanOnFiles({ QStringLiteral("/corpus") }, settings);
    });
    QCoreApplication::exec();
    Figures figures;
    figures.seconds = double(elapsed.nsecsElapsed()) / 1e9;
    figures.steps = delegate.steps;
    // The order matters. Once the probe thread has ended nothing new is posted, and
    // processEvents() then runs the probes still queued while the locals they refer to exist. The
    // lag figures are read after that, so late probes count too.
    probing = false;
    probe->wait();
    delete probe;
    QCoreApplication::processEvents();
    figures.longestLagMs = longest;
    figures.probes = probes;
    // Guards against dividing by zero when no probe was handled.
    figures.meanLagMs = probes ? total / probes : 0;
    thread.quit();
    thread.wait();
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QTemporaryDir engine;
    const QString tool = engine.path() + QStringLiteral("/bin/clamscan");
    QDir().mkpath(engine.path() + QStringLiteral("/bin"));
    QFile script(tool);
    script.open(QIODevice::WriteOnly);
    // yes repeats the line without end; head stops after lineCount lines, and the closed pipe then
    // ends yes.
    script.write("#!/bin/sh\n# Stand-in for clamscan: a million progress lines as fast as they can go.\n"
                 "yes 'Scanning /home/user/Documents/Projects/report-2024/chapter-07/figure.png' | head -n "
        + QByteArray::number(lineCount) + "\n");
    // Linux refuses to execute a file that is still open for writing, so the script has to be
    // closed before it is started.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The stand-in alone, its output thrown away, for comparison.
    QElapsedTimer bare;
    bare.start();
    QProcess process;
    // With the null device there is no pipe to drain, so this time is the script's own speed, the
    // ceiling for the scanner runs below.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(tool, {});
    process.waitForFinished(-1);
    const double bareSeconds = double(bare.nsecsElapsed()) / 1e9;

    std::printf("bench_scanner_lines: %d \"Scanning\" lines from a stand-in engine\n", lineCount);
    std::printf(
        "  stand-in alone, output discarded: %.3f s (%.0f lines/s)\n", bareSeconds, lineCount / bareSeconds);
    // The same million lines with and without progress wanted; the difference between the two is
    // the price of reporting.
    for (const bool updates : { true, false }) {
        const Figures figures = run(engine.path(), updates);
        std::printf("  scanner, %s: %.3f s, %.0f lines/s\n",
            updates ? "progress reported" : "no progress wanted", figures.seconds,
            lineCount / figures.seconds);
        if (updates)
            std::printf("    progress reports handled on the main thread: %lld of %d posted\n",
                static_cast<long long>(figures.steps), lineCount);
        std::printf("    main-thread queue lag (%d probes every 10 ms): longest %.2f ms, mean %.2f ms\n",
            figures.probes, figures.longestLagMs, figures.meanLagMs);
    }
    return 0;
}
