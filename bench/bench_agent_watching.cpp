// The watching agent: how fast it sets up its watches against inotifywait on
// the same tree, what a watched folder costs in memory, how long a finding
// takes from the last write to the notification, and what the agent costs
// while it only watches.
#include "BenchAgent.h"
#include "Bundle.h"
#include "FileEventStream.h"
#include "NotificationServer.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "RootPath.h"
#include "SentryAlerts.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QByteArray eicarText = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Turns a nested event loop instead of sleeping, so that timers, signals and bus messages for this
// thread are still handled meanwhile.
void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Asks the condition before the first wait, so one that already holds returns at once. The time
// limit is looked at only between turns of 20 ms and can be overrun by about one turn. The
// condition is called repeatedly and must bear that.
template <typename Condition> bool waitFor(Condition condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < ms)
        wait(20);
    // Asked once more, so that a condition met during the last turn still counts.
    return condition();
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // The kernel gives the figure in kB: "VmRSS: 2048 kB" loses its label, is trimmed and cut at
    // the space to 2048, and becomes 2097152 bytes.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

// User and system time of all threads of this process; child processes are not in it.
double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Answers the time until inotifywait reports its watches, or -1 if it could not be started or
// ended without saying so.
double inotifywaitSetupMs(const QString& root)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("inotifywait"), { QStringLiteral("-r"), QStringLiteral("-m"), root });
    if (!process.waitForStarted())
        return -1;
    QByteArray error;
    while (!error.contains("Watches established") && process.state() == QProcess::Running) {
        process.waitForReadyRead(50);
        // Collected rather than looked at piece by piece, since the message may arrive split over
        // two reads.
        error += process.readAllStandardError();
    }
    // Taken before the kill, so that ending the process is not timed.
    const double ms = timer.nsecsElapsed() / 1e6;
    process.kill();
    process.waitForFinished();
    return error.contains("Watches established") ? ms : -1;
}

// Watch set-up and memory against inotifywait on the same tree.
void setupBenchmark(const QString& base, int folders)
{
    const QString root = QStringLiteral("%1/tree%2").arg(base).arg(folders);
    BenchAgent::makeTree(root, folders);
    double ours = 1e18, theirs = 1e18;
    qint64 bytesPerFolder = 0;
    qsizetype watched = 0;
    // The best of three rounds counts for either side, which keeps passing load on the machine out
    // of the ratio.
    for (int round = 0; round < 3; ++round) {
        {
            const qint64 before = residentBytes();
            // Lives only in this inner block, so it is destroyed before inotifywait starts on the
            // same tree.
            FileEventStream stream;
            QElapsedTimer timer;
            timer.start();
            stream.startWatching({ root });
            // The walk runs on the stream's own thread; it is done when the
            // stream says so.
            QEventLoop established;
            QObject::connect(&stream, &FileEventStream::watchesEstablished, &established, &QEventLoop::quit);
            // A walk that is already done must not be waited for, as its signal may be past and
            // the loop would not end.
            if (stream.settingUp())
                established.exec();
            ours = std::min(ours, timer.nsecsElapsed() / 1e6);
            watched = stream.watchCount();
            // Only the first round is used: later ones can reuse heap memory freed by the stream
            // before, and would show too little growth. Growth of 20480000 bytes over 20000
            // watches gives 1024 each; the max keeps a count of 0 from dividing by zero.
            if (round == 0)
                bytesPerFolder = (residentBytes() - before) / std::max<qsizetype>(1, watched);
        }
        const double their = inotifywaitSetupMs(root);
        // Keeps the -1 of a failed run from becoming the minimum.
        if (their > 0)
            theirs = std::min(theirs, their);
    }
    // A ratio below 1 means the stream was faster: 150 ms against 300 ms gives 0.50.
    std::printf(
        "watch set-up, %d folders (%lld watched): ours %.0f ms, inotifywait -r -m %.0f ms, ratio %.2f; "
        "memory %lld bytes per watched folder (user space)\n",
        folders, qlonglong(watched), ours, theirs, ours / theirs, qlonglong(bytesPerFolder));
    std::fflush(stdout);
}

// Returns a button at once, so that no alert holds up the unattended run.
class Answers : public SentryAlerts {
public:
    int runModal(const QString&, const QString&, const QString&, const QString&) override
    {
        return SecondButton;
    }
    int runModalWithTexts(const QString&, const QString&, const QString&, const QString&) override
    {
        return SecondButton;
    }
};

// Needs the 100,000-folder tree that setupBenchmark leaves under the same base. Answers 1 if the
// engine or the agent does not get going, otherwise 0, even when no notification arrived.
int agentBenchmarks(const QString& base)
{
    const QString build = QStringLiteral(QUORVEX_BUILD_DIR);
    const QString engine = base + QStringLiteral("/engine");
    if (QProcess::execute(QStringLiteral("/bin/sh"),
            { build
                    + QStringLiteral(
                        "/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/"
                        "install-engine"),
                QStringLiteral("--prefix"), engine, QStringLiteral("--eicar"),
                QStringLiteral("--no-packages") })
        != 0) {
        std::printf("could not lay out an engine path\n");
        return 1;
    }
    // Stand-in for the version line only: no official definitions here.
    QFile clamscan(engine + QStringLiteral("/bin/clamscan"));
    clamscan.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // Any call but -V goes on to /usr/bin/clamscan with its arguments unchanged; exec puts it in
    // the shell's place, so its exit status reaches the caller directly.
    clamscan.write(
        "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; "
        "fi\nexec /usr/bin/clamscan \"$@\"\n");
    clamscan.close();

    const QString home = base + QStringLiteral("/home");
    const QString watched = home + QStringLiteral("/Downloads");
    QDir().mkpath(watched);
    // Set before the Preferences objects are made, so that a home or configuration folder looked
    // up from here on lies in the temporary directory.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    Bundle::setMainBundlePath(build + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app"));
    // No engine under the fixed candidates: the one laid out here is used.
    const QString root = base + QStringLiteral("/root");
    QDir().mkpath(root);
    // The substituted root is otherwise empty; the link lets paths to /proc taken under it reach
    // the real one.
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    RootPath::setRoot(root);
    Preferences shared(QVPrefs::ApplicationIdentifier);
    shared.setValue(QVPrefs::PathToClamav, engine);
    shared.setValue(
        QVPrefs::SentryFolderArray, QVariantList { QVariantMap { { QVPrefs::PathName, watched } } });
    Preferences own(QVPrefs::SentryIdentifier);
    // Declared before the agent, as are the preferences, because the environment passes their
    // addresses: locals are destroyed in reverse order, so both outlive it.
    Answers answers;
    NotificationServer server;
    SentryEnvironment environment;
    environment.preferences = &own;
    environment.alerts = &answers;
    QuorvexSentry_AppDelegate agent(environment);
    agent.applicationDidFinishLaunching();
    // Both must hold before the first file is written, or start-up time would be counted as
    // detection latency.
    if (!waitFor([&] { return agent.watching() && agent.readyToScan(); }, 60000)) {
        std::printf("the agent did not start watching\n");
        return 1;
    }

    // 50 files, each written in two parts, at uneven moments.
    const int files = 50;
    QHash<QString, qint64> lastWrites;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("eicar%1.com").arg(i);
        QFile file(watched + QLatin1Char('/') + name);
        file.open(QIODevice::WriteOnly);
        file.write(eicarText.left(30));
        // Puts the first 30 bytes into the file now, so that for 100 ms an incomplete file can be
        // seen there.
        file.flush();
        wait(100);
        file.write(eicarText.mid(30));
        file.close();
        // The key is the exact notification text expected, such as "eicar7.com infected with
        // Eicar-Test-Signature", which is unique per file. The clock is read just after the close,
        // so the pause between the parts is not counted.
        lastWrites.insert(name + QStringLiteral(" infected with Eicar-Test-Signature"),
            QDateTime::currentMSecsSinceEpoch());
        // A pause of 150 to 399 ms, as the upper bound is left out.
        wait(150 + int(QRandomGenerator::global()->bounded(250)));
    }
    // The result is not looked at: after 60 s the figures are made from what has arrived.
    waitFor([&] { return server.shown.size() >= files; }, 60000);
    QHash<QString, qint64> arrivals;
    // Only the first arrival of a text counts; a repeat would make the latency look longer.
    for (const NotificationServer::Shown& shown : std::as_const(server.shown))
        if (!arrivals.contains(shown.body))
            arrivals.insert(shown.body, shown.arrivedAtMs);
    QList<qint64> latencies;
    for (auto it = lastWrites.cbegin(); it != lastWrites.cend(); ++it)
        if (arrivals.contains(it.key()))
            latencies << arrivals.value(it.key()) - it.value();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.isEmpty()) {
        std::printf("no notification arrived\n");
    } else {
        // The list is sorted, so the last entry is the maximum. With 50 entries the median is the
        // one at index 25, the upper of the two in the middle.
        std::printf("detection latency, last write to notification, %lld of %d files: median %.2f s, maximum "
                    "%.2f s\n",
            qlonglong(latencies.size()), files, latencies.at(latencies.size() / 2) / 1000.0,
            latencies.last() / 1000.0);
    }
    std::fflush(stdout);

    // Idle: the agent watching 100,000 folders for a minute.
    const QString big = base + QStringLiteral("/tree100000");
    // Replaces the earlier folder in the list; the restart below is what makes the running agent
    // change over.
    shared.setValue(QVPrefs::SentryFolderArray, QVariantList { QVariantMap { { QVPrefs::PathName, big } } });
    agent.restartWatching();
    // Set-up work done in these 4 s stays out of the idle figure, since the CPU time is first read
    // after them.
    wait(4000);
    const qint64 watchedFolders = agent.events() ? agent.events()->watchCount() : 0;
    const double before = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    wait(60000);
    const double used = cpuSeconds() - before;
    // The share is of one core: 0.06 s used in 60 s prints as 0.100 %.
    std::printf("idle, %lld folders watched for %.0f s: %.3f s of CPU (%.3f %%)\n", qlonglong(watchedFolders),
        idle.elapsed() / 1000.0, used, 100.0 * used / (idle.elapsed() / 1000.0));
    agent.utils()->quitClamd();
    agent.quit();
    return 0;
}

} // namespace

// The bus and the platform are settled before QApplication is made, as it reads its platform from
// the environment. The set-up runs come before the agent's, which reuses their larger tree.
int main(int argc, char* argv[])
{
    // A session bus of its own, for the notification server.
    BenchAgent::onOwnSessionBus(argc, argv);
    // A platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QTemporaryDir base;
    // Leaves 50,000 watches to spare above the largest tree.
    BenchAgent::ensureWatchLimit(150000);
    for (const int folders : { 20000, 100000 })
        setupBenchmark(base.path(), folders);
    const int status = agentBenchmarks(base.path());
    // Reached for either status, since agentBenchmarks returns its failures instead of exiting.
    BenchAgent::restoreWatchLimit();
    return status;
}
