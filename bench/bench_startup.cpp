// Where the main application's start-up goes for a scan started from the
// command line (`quorvex FOLDER`), in clamscan mode and through the daemon:
// the program's loading (as `quorvex --version` takes it, the anchor), then
// in this process the toolkit, the controller, the launch until the engine
// check is done, and the scan until its first file, each phase timed; run
// twice, the second time with the caches of the first (the media framework's
// plugin registry, the daemon running).
#include "BenchApp.h"
#include "Paths.h"

#include <QFileInfo>
#include <QThread>

using namespace BenchApp;

namespace {

double programLoading()
{
    QElapsedTimer wall;
    wall.start();
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral(QUORVEX_BUILD_DIR "/Quorvex.app/Contents/MacOS/Quorvex"),
        { QStringLiteral("--version") });
    process.waitForFinished(-1);
    return double(wall.elapsed()) / 1000.0;
}

struct Phases {
    double controller = 0;
    double launch = 0;
    double firstFile = 0;
};

Phases startAndScan(QApplication& application, const Engine& engine, const QString& folder, bool daemon)
{
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    preferences.setValues({ { QVPrefs::BuildNumber, 1000000 }, { QVPrefs::Donated, true },
        { QVPrefs::PathToClamav, engine.path() }, { QVPrefs::LogScans, true },
        { QVPrefs::AlertOnDetect, false }, { QVPrefs::AlertOnCompletion, false },
        { QVPrefs::ScanWithDaemon, daemon } });
    Phases phases;
    QElapsedTimer wall;
    wall.start();
    NoSheets sheets;
    AppControllerEnvironment environment;
    environment.preferences = &preferences;
    environment.sheets = &sheets;
    environment.heldModifiers = [] { return Qt::KeyboardModifiers(); };
    environment.eventModifiers = [] { return Qt::KeyboardModifiers(); };
    environment.playsSounds = !qEnvironmentVariableIsSet("QUORVEX_BENCH_NO_SOUND");
    AppController controller(environment);
    phases.controller = double(wall.nsecsElapsed()) / 1e9;
    // As from the command line: the folder is handed to the launch.
    controller.launch({ folder });
    controller.mainWindow()->show();
    while (controller.startingUp())
        application.processEvents(QEventLoop::WaitForMoreEvents, 5);
    phases.launch = double(wall.nsecsElapsed()) / 1e9;
    while (controller.scannedFileCount() == 0 && wall.elapsed() < 60000)
        application.processEvents(QEventLoop::WaitForMoreEvents, 2);
    phases.firstFile = double(wall.nsecsElapsed()) / 1e9;
    while (controller.scanning() && wall.elapsed() < 120000)
        application.processEvents(QEventLoop::WaitForMoreEvents, 5);
    return phases;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("offscreen")).toUtf8());
    QElapsedTimer toolkit;
    toolkit.start();
    QApplication application(argc, argv);
    const double toolkitSeconds = double(toolkit.nsecsElapsed()) / 1e9;
    Surroundings surroundings;
    Engine engine;
    if (!engine.isValid()) {
        std::printf("bench_startup: the engine installer script failed; nothing measured\n");
        return 0;
    }
    const QString folder = surroundings.home.path() + QStringLiteral("/Folder");
    QDir().mkpath(folder);
    for (int i = 0; i < 20; ++i) {
        QFile file(folder + QStringLiteral("/f%1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write("clean");
    }
    // The scan log, where the programs keep it.
    QDir().mkpath(QFileInfo(Paths::scanLog()).path());
    QFile(Paths::scanLog()).open(QIODevice::WriteOnly);

    const double loading = programLoading();
    std::printf("bench_startup: program loading (quorvex --version) %.3f s; toolkit %.3f s\n", loading,
        toolkitSeconds);
    for (const bool daemon : { false, true }) {
        if (daemon)
            engine.startDaemon(QThread::idealThreadCount());
        for (int round = 1; round <= 2; ++round) {
            const Phases phases = startAndScan(application, engine, folder, daemon);
            std::printf("  %s, run %d: controller %.3f s, launch to engine checked %.3f s, to the first file "
                        "%.3f s; with loading and toolkit %.3f s (%.1f x the program's loading)\n",
                daemon ? "daemon" : "clamscan", round, phases.controller, phases.launch - phases.controller,
                phases.firstFile - phases.launch, phases.firstFile + loading + toolkitSeconds,
                (phases.firstFile + loading + toolkitSeconds) / loading);
        }
    }
    engine.stopDaemon();
    return 0;
}
