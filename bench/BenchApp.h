#pragma once

// What the application benchmarks share: a throw-away engine path around
// the distribution's ClamAV (with a stand-in for the version line only), a
// main-application controller with its window up, one scan through it as a
// user starts it, and the CPU time of the engine beside it.
#include "AppController.h"
#include "Bundle.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "SheetPresenter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace BenchApp {

class NoSheets : public SheetPresenter {
public:
    void beginSheet(QWidget*, const Sheet& sheet, std::function<void(int)>) override
    {
        std::printf("unexpected sheet %s\n", qPrintable(sheet.contextTag));
    }
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return false; }
};

inline double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

inline double ownCpu()
{
    rusage self {};
    getrusage(RUSAGE_SELF, &self);
    return seconds(self.ru_utime) + seconds(self.ru_stime);
}

inline double childrenCpu()
{
    rusage children {};
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(children.ru_utime) + seconds(children.ru_stime);
}

// The CPU time a running process has used so far (0 when it is gone).
inline double processCpu(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// A home, a root without engines, the built bundle.
struct Surroundings {
    QTemporaryDir home;
    QTemporaryDir root;
    Surroundings()
    {
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
        RootPath::setRoot(root.path());
        Bundle::setMainBundlePath(QStringLiteral(QUORVEX_BUILD_DIR "/Quorvex.app"));
    }
};

class Engine {
public:
    // `database`: a folder whose signature files the engine gets beside the
    // EICAR one.
    explicit Engine(const QString& database = QString())
        : m_dir(QStringLiteral("/tmp/qvb-XXXXXX"))
    {
        const QString installer = QStringLiteral(QUORVEX_BUILD_DIR
            "/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/install-engine");
        QStringList arguments { installer, QStringLiteral("--prefix"), m_dir.path(),
            QStringLiteral("--eicar"), QStringLiteral("--no-packages") };
        if (!database.isEmpty())
            arguments << QStringLiteral("--database-from") << database;
        m_valid = QProcess::execute(QStringLiteral("/bin/sh"), arguments) == 0;
        // Stand-in for the version line of an engine with definitions, which
        // the real clamscan cannot print here; scans run the real tool.
        QFile tool(path() + QStringLiteral("/bin/clamscan"));
        tool.open(QIODevice::WriteOnly | QIODevice::Truncate);
        tool.write(
            "#!/bin/sh\nPREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
            "if [ \"$1\" = \"-V\" ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
            "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~Engine() { stopDaemon(); }

    bool isValid() const { return m_valid; }
    QString path() const { return m_dir.path(); }

    // Starts this engine's clamd with `maxThreads`, pinned to `cpus` (a
    // taskset list) when given; answers whether it runs.
    bool startDaemon(int maxThreads, const QString& cpus = QString())
    {
        stopDaemon();
        QFile conf(path() + QStringLiteral("/etc/clamd.conf"));
        conf.open(QIODevice::ReadOnly);
        QByteArray text;
        for (const QByteArray& line : conf.readAll().split('\n'))
            if (!line.startsWith("MaxThreads") && !line.isEmpty())
                text += line + '\n';
        conf.close();
        text += "MaxThreads " + QByteArray::number(maxThreads) + '\n';
        conf.open(QIODevice::WriteOnly | QIODevice::Truncate);
        conf.write(text);
        conf.close();
        const QString clamd = path() + QStringLiteral("/sbin/clamd");
        const int status = cpus.isEmpty()
            ? QProcess::execute(clamd, {})
            : QProcess::execute(QStringLiteral("taskset"), { QStringLiteral("-c"), cpus, clamd });
        return status == 0 && daemonPid() > 0;
    }
    qint64 daemonPid() const
    {
        QFile pidFile(path() + QStringLiteral("/run/clamd.pid"));
        return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toLongLong() : 0;
    }
    void stopDaemon()
    {
        const qint64 pid = daemonPid();
        if (pid > 0 && ::kill(pid_t(pid), SIGTERM) == 0)
            for (int i = 0; i < 200 && ::kill(pid_t(pid), 0) == 0; ++i)
                usleep(50000);
        QFile::remove(path() + QStringLiteral("/run/clamd.pid"));
    }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
};

struct ScanResult {
    double wallSeconds = 0;
    double appCpu = 0;
    double engineCpu = 0; // clamscan (children) or clamd
    qint64 scanned = 0;
    qint64 infected = 0;
    qint64 longestStallMs = 0;
    QStringList findings; // "path signature", sorted
    QString status;
    int sessions = 0; // through the daemon: the sessions the scan ended with
};

// One scan of `paths` through a fresh controller, as a user starts it (the
// files handed over once start-up is done), until the summary is written.
inline ScanResult scan(QApplication& application, const Engine& engine, const QStringList& paths,
    bool throughDaemon, const QVariantMap& extraPreferences = {})
{
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVariantHash values { { QVPrefs::BuildNumber, 1000000 }, { QVPrefs::Donated, true },
        { QVPrefs::PathToClamav, engine.path() }, { QVPrefs::UpdateDockIcon, true },
        { QVPrefs::LogScans, true }, { QVPrefs::AlertOnDetect, false }, { QVPrefs::AlertOnCompletion, false },
        { QVPrefs::ScanWithDaemon, throughDaemon } };
    for (auto it = extraPreferences.begin(); it != extraPreferences.end(); ++it)
        values.insert(it.key(), it.value());
    preferences.setValues(values);
    NoSheets sheets;
    AppControllerEnvironment environment;
    environment.preferences = &preferences;
    environment.sheets = &sheets;
    environment.heldModifiers = [] { return Qt::KeyboardModifiers(); };
    environment.eventModifiers = [] { return Qt::KeyboardModifiers(); };
    environment.playsSounds = false;
    AppController controller(environment);
    controller.utils()->setRetryDelaysForTests(10, 10);
    controller.launch({});
    controller.mainWindow()->show();
    while (controller.startingUp())
        application.processEvents(QEventLoop::WaitForMoreEvents, 20);

    ScanResult result;
    QElapsedTimer sinceBeat;
    bool started = false;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (started)
            result.longestStallMs = std::max(result.longestStallMs, sinceBeat.elapsed());
        sinceBeat.restart();
    });
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!started && controller.scanning())
            started = true;
        else if (started && !controller.scanning())
            application.quit();
    });

    const qint64 daemon = engine.daemonPid();
    const double engineBefore = throughDaemon ? processCpu(daemon) : childrenCpu();
    const double appBefore = ownCpu();
    QElapsedTimer wall;
    wall.start();
    heartbeat.start();
    watch.start();
    sinceBeat.start();
    controller.openFiles(paths);
    application.exec();
    result.wallSeconds = double(wall.elapsed()) / 1000.0;
    result.appCpu = ownCpu() - appBefore;
    result.engineCpu = (throughDaemon ? processCpu(daemon) : childrenCpu()) - engineBefore;
    result.scanned = controller.scannedFileCount();
    result.infected = controller.infectedFileCount();
    result.status = controller.statusText();
    result.sessions = controller.utils()->daemonSessionsUsed();
    for (qsizetype i = 0; i < controller.infectedList()->count(); ++i) {
        const QVInfectedItem item = controller.infectedList()->objectAt(i);
        result.findings << item.filePath + QLatin1Char(' ') + item.infectionName;
    }
    result.findings.sort();
    return result;
}

} // namespace BenchApp
