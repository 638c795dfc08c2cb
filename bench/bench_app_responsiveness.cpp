// Scans 100,000 small files through the main application's controller with
// its window up, and prints how long the main thread stalled at most while
// the per-file progress arrived (a 5 ms heartbeat), and the application's
// CPU time beside clamscan's.
#include "AppController.h"
#include "BenchEngine.h"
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

#include <cstdio>
#include <sys/resource.h>

namespace {

constexpr int fileCount = 100000;

class NoSheets : public SheetPresenter {
public:
    void beginSheet(QWidget*, const Sheet& sheet, std::function<void(int)>) override
    {
        std::printf("bench_app_responsiveness: unexpected sheet %s\n", qPrintable(sheet.contextTag));
    }
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return false; }
};

double seconds(const timeval& time)
{
    return double(time.tv_sec) + double(time.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QApplication application(argc, argv);

    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QTemporaryDir root;
    RootPath::setRoot(root.path());
    Bundle::setMainBundlePath(QStringLiteral(QUORVEX_BUILD_DIR "/Quorvex.app"));

    QTemporaryDir engine(QStringLiteral("/tmp/qvb-XXXXXX"));
    if (!layOutBenchEngine(engine.path())) {
        std::printf("bench_app_responsiveness: the engine installer script failed; nothing measured\n");
        return 0;
    }
    // Stand-in for the version line of an engine with definitions, which the
    // real clamscan cannot print here; scans run the real tool.
    QFile tool(engine.path() + QStringLiteral("/bin/clamscan"));
    tool.open(QIODevice::WriteOnly | QIODevice::Truncate);
    tool.write("#!/bin/sh\nPREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
               "if [ \"$1\" = \"-V\" ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
               "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString corpus = home.path() + QStringLiteral("/corpus");
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = corpus + QStringLiteral("/d%1").arg(i / 1000);
        if (i % 1000 == 0)
            QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray("small file ") + QByteArray::number(i) + '\n');
    }

    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValues({ { QVPrefs::BuildNumber, 1000000 }, { QVPrefs::Donated, true },
        { QVPrefs::PathToClamav, engine.path() }, { QVPrefs::UpdateDockIcon, true },
        { QVPrefs::LogScans, true } });
    NoSheets sheets;
    AppControllerEnvironment environment;
    environment.preferences = &preferences;
    environment.sheets = &sheets;
    environment.heldModifiers = [] { return Qt::KeyboardModifiers(); };
    environment.eventModifiers = [] { return Qt::KeyboardModifiers(); };
    AppController controller(environment);
    controller.utils()->setRetryDelaysForTests(10, 10);

    QElapsedTimer sinceBeat;
    qint64 longestStall = 0;
    qint64 beats = 0;
    bool measuring = false;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        if (measuring) {
            const qint64 stall = sinceBeat.elapsed();
            if (stall > 50 && qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                std::printf("stall %lld ms at file %lld\n", static_cast<long long>(stall),
                    static_cast<long long>(controller.scannedFileCount()));
            longestStall = std::max(longestStall, stall);
            ++beats;
        }
        sinceBeat.restart();
    });

    rusage before {};
    QElapsedTimer wall;
    bool started = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!started && controller.scanning()) {
            started = true;
            measuring = true;
            sinceBeat.restart();
            getrusage(RUSAGE_SELF, &before);
            wall.start();
        } else if (started && !controller.scanning()) {
            application.quit();
        }
    });

    controller.launch({ corpus });
    controller.mainWindow()->show();
    heartbeat.start();
    watch.start();
    application.exec();

    rusage self {}, children {};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    const double app = seconds(self.ru_utime) + seconds(self.ru_stime) - seconds(before.ru_utime)
        - seconds(before.ru_stime);
    const double tools = seconds(children.ru_utime) + seconds(children.ru_stime);
    std::printf(
        "bench_app_responsiveness: %lld files scanned in %.1f s; longest main-thread stall %lld ms "
        "(%lld heartbeats); CPU: application %.2f s, clamscan and helpers %.2f s (application %.1f %%)\n",
        static_cast<long long>(controller.scannedFileCount()), double(wall.elapsed()) / 1000.0,
        static_cast<long long>(longestStall), static_cast<long long>(beats), app, tools,
        100.0 * app / std::max(0.001, app + tools));
    return 0;
}
