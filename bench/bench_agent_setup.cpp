// SPDX-License-Identifier: GPL-3.0-or-later
// The watching agent starting on 100,000 watched folders, at launch and
// after Restart Watching: how long the watches take to set up, how soon the
// tray icon is there, the longest the main thread did not turn, and how
// fast it answered a call on the session bus meanwhile (a caller on a
// connection of its own, every 20 ms, as a panel asks for the tray menu).
#include "BenchAgent.h"
#include "Bundle.h"
#include "FileEventStream.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QuorvexSentry_AppDelegate.h"
#include "RootPath.h"
#include "SentryAlerts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

constexpr int Folders = 100000;
const QString ProbePath = QStringLiteral("/org/quorvex/bench/Probe");
const QString ProbeInterface = QStringLiteral("org.quorvex.bench.Probe");

// Answers on the main thread, where the tray menu's calls are answered.
class Probe : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.quorvex.bench.Probe")

public slots:
    int Ping() { return 1; }
};

// Calls the probe every 20 ms from a thread and connection of its own and
// keeps each round trip, in ms.
class Caller {
public:
    explicit Caller(const QString& service)
        : m_service(service)
    {
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
    }
    ~Caller()
    {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
    }
    void reset()
    {
        QMutexLocker locker(&m_mutex);
        m_latencies.clear();
        m_failures = 0;
    }
    std::vector<double> latencies(int* failures)
    {
        QMutexLocker locker(&m_mutex);
        *failures = m_failures;
        return m_latencies;
    }

private:
    void run()
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
        while (!m_stop) {
            QDBusMessage call = QDBusMessage::createMethodCall(m_service, ProbePath, ProbeInterface, QStringLiteral("Ping"));
            QElapsedTimer timer;
            timer.start();
            const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
            const double ms = timer.nsecsElapsed() / 1e6;
            {
                QMutexLocker locker(&m_mutex);
                if (reply.type() == QDBusMessage::ReplyMessage)
                    m_latencies.push_back(ms);
                else
                    ++m_failures;
            }
            QThread::msleep(20);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
    }

    QString m_service;
    QThread* m_thread = nullptr;
    std::atomic<bool> m_stop { false };
    QMutex m_mutex;
    std::vector<double> m_latencies;
    int m_failures = 0;
};

// The longest gap between two turns of the main thread's loop.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start();
        reset();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_longest = 0;
    }
    // Counts the gap still open too (a call that has not returned).
    double longestMs() const { return std::max(m_longest, m_clock.nsecsElapsed() - m_last) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

class Answers : public SentryAlerts {
public:
    int runModal(const QString&, const QString&, const QString&, const QString&) override { return SecondButton; }
    int runModalWithTexts(const QString&, const QString&, const QString&, const QString&) override
    {
        return SecondButton;
    }
};

// Waits, turning the loop, until the agent's watches are all set up.
double waitForWatches(QuorvexSentry_AppDelegate& agent, const QElapsedTimer& since)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (agent.events() && !agent.events()->settingUp())
            loop.quit();
    });
    poll.start(1);
    loop.exec();
    return since.nsecsElapsed() / 1e6;
}

void turnFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void report(const char* when, double setupMs, qsizetype watches, const StallMeter& stalls, Caller& caller)
{
    int failures = 0;
    std::vector<double> latencies = caller.latencies(&failures);
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? -1 : latencies.at(latencies.size() / 2);
    const double longest = latencies.empty() ? -1 : latencies.back();
    std::printf("%s: %lld folders watched in %.0f ms; longest main-thread stall %.1f ms; bus answers %zu, "
                "median %.1f ms, longest %.1f ms, %d unanswered\n",
        when, qlonglong(watches), setupMs, stalls.longestMs(), latencies.size(), median, longest, failures);
    std::fflush(stdout);
}

int run(const QString& base)
{
    const QString build = QStringLiteral(QUORVEX_BUILD_DIR);
    const QString home = base + QStringLiteral("/home");
    const QString tree = base + QStringLiteral("/tree");
    QDir().mkpath(home);
    BenchAgent::makeTree(tree, Folders);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    Bundle::setMainBundlePath(build + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app"));
    const QString root = base + QStringLiteral("/root");
    QDir().mkpath(root);
    QFile::link(QStringLiteral("/proc"), root + QStringLiteral("/proc"));
    RootPath::setRoot(root);
    Preferences shared(QVPrefs::ApplicationIdentifier);
    shared.setValue(QVPrefs::SentryFolderArray, QVariantList { QVariantMap { { QVPrefs::PathName, tree } } });
    Preferences own(QVPrefs::SentryIdentifier);

    Probe probe;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(ProbePath, &probe, QDBusConnection::ExportAllSlots)) {
        std::printf("could not put the probe on the bus\n");
        return 1;
    }
    Caller caller(bus.baseService());
    StallMeter stalls;
    turnFor(300);

    Answers answers;
    SentryEnvironment environment;
    environment.preferences = &own;
    environment.alerts = &answers;
    // No daemon here: the engine's answer is given by hand below.
    environment.checkEngineAtLaunch = false;
    QuorvexSentry_AppDelegate agent(environment);

    caller.reset();
    stalls.reset();
    QElapsedTimer clock;
    clock.start();
    agent.applicationDidFinishLaunching(); // the tray icon is shown at its end
    const double trayMs = clock.nsecsElapsed() / 1e6;
    agent.clamdAlreadyRunning(); // the engine and its daemon answer: watching starts
    double setupMs = waitForWatches(agent, clock);
    turnFor(200);
    std::printf("tray icon shown %.1f ms after the launch began\n", trayMs);
    report("launch", setupMs, agent.events() ? agent.events()->watchCount() : 0, stalls, caller);

    for (int round = 1; round <= 2; ++round) {
        turnFor(500);
        caller.reset();
        stalls.reset();
        clock.restart();
        agent.restartWatching();
        const double restartCallMs = clock.nsecsElapsed() / 1e6;
        setupMs = waitForWatches(agent, clock);
        std::printf("the restart call itself took %.1f ms\n", restartCallMs);
        turnFor(200);
        report(round == 1 ? "Restart Watching" : "Restart Watching again", setupMs,
            agent.events() ? agent.events()->watchCount() : 0, stalls, caller);
    }
    agent.stopWatching();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // A session bus of its own.
    BenchAgent::onOwnSessionBus(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    QTemporaryDir base;
    BenchAgent::ensureWatchLimit(Folders + 50000);
    const int status = run(base.path());
    BenchAgent::restoreWatchLimit();
    return status;
}

#include "bench_agent_setup.moc"
