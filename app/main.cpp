/*
 * Runs the program from its arguments to the event loop. A lone `--version` or `--help` is
 * answered on standard output first; otherwise the process claims the single-instance role and
 * ends at once when it turns out to be the secondary one. The primary process then creates the
 * preferences and the controller, connects the instance's and the session's signals to the
 * controller, and launches it with the arguments. These objects live on the stack of `main` and
 * are destroyed in reverse order, so the controller goes before the preferences its environment
 * points to.
 */
#include "AppController.h"
#include "Bundle.h"
#include "Localization.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "SingleInstance.h"
#include "Sound.h"
#include "SystemLog.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QMainWindow>

#include <cstdio>
#include <cstring>

namespace {

// `quorvex --version` and `quorvex --help` answer on standard output and
// end without opening a window (or needing a display). Every other argument
// is a file or folder to scan, as the file manager hands them.
int answerOption(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    // `main` has already checked that there is one argument and that it is one of the two options,
    // so the else branch stands for `--help`.
    if (std::strcmp(argv[1], "--version") == 0) {
        QString version = Bundle::shortVersionString();
        QString build = Bundle::version();
        // Version and build number are replaced together, so the printed pair comes from one
        // source.
        if (version.isEmpty()) {
            version = QStringLiteral(QUORVEX_VERSION);
            build = QStringLiteral(QUORVEX_BUILD_NUMBER);
        }
        std::printf("Quorvex %s (%s)\n", qPrintable(version), qPrintable(build));
    } else {
        std::printf("Usage: quorvex [FILE-OR-FOLDER...] [quorvex://update]\n"
                    "Scans the files and folders given, or opens the main window.\n\n"
                    "  --version  print the version and exit\n"
                    "  --help     print this help and exit\n");
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Tested before QApplication exists, because its constructor needs a display. With `quorvex
    // --help file` argc is 3, so both words go on as ordinary arguments.
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "--help") == 0))
        return answerOption(argc, argv);

    QApplication application(argc, argv);
    Localization::installToolkitTranslations(&application);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvex.org"));
    QApplication::setDesktopFileName(QVPrefs::ApplicationIdentifier);
    SystemLog::setProgramName(QStringLiteral("Quorvex"));
    Sound::setBeepFunction([] { QApplication::beep(); });

    QStringList arguments = QApplication::arguments();
    // The first entry is the program's own name, not something to open.
    arguments.removeFirst();
    SingleInstance instance(QVPrefs::ApplicationIdentifier);
    if (instance.claim(arguments) == SingleInstance::Role::Secondary)
        return 0;

    Preferences preferences(QVPrefs::ApplicationIdentifier);
    AppControllerEnvironment environment;
    environment.preferences = &preferences;
    AppController controller(environment);
    // Queued, because `quit` has no effect before `exec` runs: a request sent during `launch`
    // waits for the event loop and ends it then.
    QObject::connect(&controller, &AppController::terminateRequested, &application, &QApplication::quit,
        Qt::QueuedConnection);
    // The end of a session ends Quorvex as Quit does: a quarantine move
    // under way is finished or undone, never cut off halfway.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &controller, &AppController::quit);
    QObject::connect(&instance, &SingleInstance::filesOpened, &controller, &AppController::openFiles);
    QObject::connect(&instance, &SingleInstance::urlOpened, &controller, &AppController::getUrl);
    QObject::connect(&instance, &SingleInstance::activated, &controller, [&controller] {
        if (QMainWindow* window = controller.mainWindow()) {
            window->show();
            window->raise();
            window->activateWindow();
        }
    });

    controller.launch(arguments);
    if (controller.mainWindow())
        controller.mainWindow()->show();
    return application.exec();
}
