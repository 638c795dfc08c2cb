// The cost of gfslogger on a build: 20,000 files written into 200 folders
// (a few kilobytes each, as compiler output is), with and without gfslogger
// running and its output read. Needs root.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int fileCount = 20000;
constexpr int folderCount = 200;
constexpr int rounds = 3;

double build()
{
    QTemporaryDir dir;
    const QByteArray content(4096, 'o');
    QElapsedTimer timer;
    timer.start();
    for (int f = 0; f < folderCount; ++f) {
        const QString folder = dir.filePath(QStringLiteral("obj%1").arg(f));
        QDir().mkdir(folder);
        for (int i = 0; i < fileCount / folderCount; ++i) {
            QFile file(folder + QStringLiteral("/unit%1.o").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(content);
        }
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (::geteuid() != 0) {
        std::printf("bench_gfslogger_overhead: skipped (gfslogger needs root)\n");
        return 0;
    }
    const QString logger
        = QStringLiteral(QUORVEX_BUILD_DIR "/QuorvexSentryII.app/Contents/Resources/gfslogger");
    std::vector<double> without, with;
    for (int round = 0; round < rounds; ++round) {
        without.push_back(build());
        // gfslogger's output goes through a pipe to a reader that counts
        // the paths (each ends with a NUL byte), as the agent would read them.
        QProcess counter, child;
        child.setStandardOutputProcess(&counter);
        counter.start(QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("tr -cd '\\000' | wc -c") });
        child.start(logger, {});
        child.waitForStarted();
        QThread::msleep(300);
        with.push_back(build());
        QThread::msleep(500);
        child.terminate();
        child.waitForFinished();
        counter.waitForFinished();
        const long long lines = counter.readAllStandardOutput().trimmed().toLongLong();
        std::printf("  round %d: %lld paths reported\n", round + 1, lines);
    }
    const double a = median(without), b = median(with);
    std::printf(
        "bench_gfslogger_overhead: %d files in %d folders: %.0f ms without gfslogger, %.0f ms with it "
        "(median of %d), overhead %.1f%%\n",
        fileCount, folderCount, a, b, rounds, (b - a) / a * 100.0);
    return 0;
}
