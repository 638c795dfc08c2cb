// 10,000 small files, a few of them infected, dropped into a folder the
// earlier agent watches at once: the time until the agent has scanned them
// all, against one `clamdscan --multiscan` over the same files, and the
// number of infections each found. Real clamd, clamdscan and gfslogger;
// needs root (gfslogger).
#include "BenchEngine.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "QuorvexSentry.h"
#include "RootPath.h"
#include "SentryLog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int fileCount = 10000;
constexpr int infectedCount = 10;

const QByteArray eicar
    = QByteArrayLiteral("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (::geteuid() != 0) {
        std::printf("bench_sentry2_dispatch: skipped (gfslogger needs root)\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QApplication application(argc, argv);
    // The agent's log lines go to a scan log in the throw-away home.
    Bundle::setMainBundlePath(QStringLiteral(QUORVEX_BUILD_DIR "/QuorvexSentryII.app"));

    QTemporaryDir engine(QStringLiteral("/tmp/qvb-XXXXXX"));
    if (!layOutBenchEngine(engine.path())) {
        std::printf("bench_sentry2_dispatch: the engine could not be laid out\n");
        return 1;
    }
    // Only this engine path's daemon counts (see the agent's tests).
    QTemporaryDir root;
    QDir().mkpath(root.filePath(QStringLiteral("bin")));
    QDir().mkpath(root.filePath(QStringLiteral("usr/bin")));
    writeFile(root.filePath(QStringLiteral("bin/ps")),
        "#!/bin/sh\n/bin/ps \"$@\" | /usr/bin/grep -F '" + QFile::encodeName(engine.path()) + "/'\n");
    QFile::setPermissions(root.filePath(QStringLiteral("bin/ps")), QFile::ReadOwner | QFile::ExeOwner);
    QFile::link(QStringLiteral("/usr/bin/grep"), root.filePath(QStringLiteral("usr/bin/grep")));
    RootPath::setRoot(root.path());

    QTemporaryDir work;
    const QString staging = work.filePath(QStringLiteral("staging"));
    const QString watched = work.filePath(QStringLiteral("watched"));
    const QString quarantine = work.filePath(QStringLiteral("quarantine"));
    for (const QString& folder : { staging, watched, quarantine })
        QDir().mkpath(folder);
    for (int i = 0; i < fileCount; ++i) {
        const QString path = staging + QStringLiteral("/file%1.txt").arg(i, 5, 10, QLatin1Char('0'));
        const bool infected = i % (fileCount / infectedCount) == 0;
        writeFile(path, infected ? eicar : QByteArray("small clean file number ") + QByteArray::number(i));
    }

    // The reference: one daemon run over the whole folder.
    const QString clamd = engine.path() + QStringLiteral("/sbin/clamd");
    QProcess::execute(clamd, { QStringLiteral("-c"), engine.path() + QStringLiteral("/etc/clamd.conf") });
    QElapsedTimer timer;
    timer.start();
    QProcess reference;
    reference.start(engine.path() + QStringLiteral("/bin/clamdscan"),
        { QStringLiteral("--multiscan"), QStringLiteral("--stdout"), staging });
    reference.waitForFinished(-1);
    const qint64 referenceMs = timer.elapsed();
    const int referenceFound = int(reference.readAllStandardOutput().count(" FOUND\n"));

    // The agent, quarantining without dialogs.
    const QVariantMap preferences {
        { QStringLiteral("PathToClamav"), engine.path() },
        { QStringLiteral("PathToUpdateLog"), engine.path() + QStringLiteral("/share/clamav/freshclam.log") },
        { QStringLiteral("SentryFolderArray"),
            QVariantList { QVariantMap {
                { QStringLiteral("pathName"), watched }, { QStringLiteral("WatchSubdirs"), false } } } },
        { QStringLiteral("SentryQuarantineFiles"), true },
        { QStringLiteral("SuppressInfoDialogs"), true },
        { QStringLiteral("QuarantineFolder"), quarantine },
    };
    QDir().mkpath(home.path() + QStringLiteral("/.config/quorvex"));
    PropertyList::write(
        home.path() + QStringLiteral("/.config/quorvex/org.quorvex.Quorvex.plist"), preferences);
    std::atomic<int> scanned { 0 }, found { 0 };
    SentryLog::setSink([&](const QString& line) {
        if (line.endsWith(QLatin1String(": OK\n")))
            ++scanned;
        else if (line.endsWith(QLatin1String(" FOUND\n")))
            ++found, ++scanned;
    });
    const int report = ::dup(STDOUT_FILENO); // the agent points standard output at its log
    QuorvexSentry sentry;
    sentry.setExitFunction([](int) {});
    sentry.applicationDidFinishLaunching();
    // Until gfslogger reports: a probe written until it has been scanned.
    const QString probe = watched + QStringLiteral("/probe");
    for (int i = 0; i < 100 && scanned == 0; ++i) {
        writeFile(probe, "probe " + QByteArray::number(i));
        QTest::qWait(200);
    }
    QTest::qWait(1500);
    QFile::remove(probe);
    scanned = 0;

    timer.restart();
    for (const QString& name : QDir(staging).entryList(QDir::Files))
        QFile::rename(staging + QLatin1Char('/') + name, watched + QLatin1Char('/') + name);
    const qint64 dropMs = timer.elapsed();
    while (scanned < fileCount && timer.elapsed() < 600000)
        QTest::qWait(50);
    const qint64 agentMs = timer.elapsed();
    SentryLog::setSink({});
    sentry.quit();
    // The daemon was started for the reference run, so the agent left it.
    QFile pidFile(engine.path() + QStringLiteral("/run/clamd.pid"));
    if (pidFile.open(QIODevice::ReadOnly))
        QProcess::execute(QStringLiteral("kill"), { QString::fromLatin1(pidFile.readAll().trimmed()) });

    ::dprintf(report, "bench_sentry2_dispatch: %d files (%d infected) dropped in %lld ms\n", fileCount,
        infectedCount, static_cast<long long>(dropMs));
    ::dprintf(report, "  agent: all scanned after %lld ms, %d of %d scanned, %d infections found\n",
        static_cast<long long>(agentMs), scanned.load(), fileCount, found.load());
    ::dprintf(report, "  one clamdscan --multiscan: %lld ms, %d infections found\n",
        static_cast<long long>(referenceMs), referenceFound);
    ::dprintf(
        report, "  ratio agent / multiscan: %.2f\n", double(agentMs) / double(qMax<qint64>(1, referenceMs)));
    return 0;
}
