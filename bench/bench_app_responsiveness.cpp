// Scans 100,000 small files through the main application's controller with
// its window up, once with clamscan and once through the daemon, and prints
// how long the main thread stalled at most while the per-file progress
// arrived (a 5 ms heartbeat), and the application's CPU time beside the
// engine's (clamscan's, or the daemon's).
#include "BenchApp.h"

#include <QThread>

using namespace BenchApp;

namespace {

constexpr int fileCount = 100000;

void report(const char* mode, const ScanResult& result)
{
    std::printf(
        "bench_app_responsiveness (%s): %lld files scanned in %.1f s; longest main-thread stall %lld ms; "
        "CPU: application %.2f s, engine %.2f s (application %.1f %% of the engine's)\n",
        mode, static_cast<long long>(result.scanned), result.wallSeconds,
        static_cast<long long>(result.longestStallMs), result.appCpu, result.engineCpu,
        100.0 * result.appCpu / std::max(0.001, result.engineCpu));
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication application(argc, argv);
    Surroundings surroundings;
    Engine engine;
    if (!engine.isValid()) {
        std::printf("bench_app_responsiveness: the engine installer script failed; nothing measured\n");
        return 0;
    }

    const QString corpus = surroundings.home.path() + QStringLiteral("/corpus");
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = corpus + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray("small file ") + QByteArray::number(i) + '\n');
    }
    QFile(surroundings.home.path() + QStringLiteral("/.local/state/quorvex/scan.log"))
        .open(QIODevice::WriteOnly);

    report("clamscan", scan(application, engine, { corpus }, false));
    if (engine.startDaemon(QThread::idealThreadCount()))
        report("daemon", scan(application, engine, { corpus }, true));
    else
        std::printf("bench_app_responsiveness (daemon): clamd did not start; nothing measured\n");
    return 0;
}
