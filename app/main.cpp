#include "AppController.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "SingleInstance.h"
#include "Sound.h"
#include "SystemLog.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvex.org"));
    QApplication::setDesktopFileName(QVPrefs::ApplicationIdentifier);
    SystemLog::setProgramName(QStringLiteral("Quorvex"));
    Sound::setBeepFunction([] { QApplication::beep(); });

    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    SingleInstance instance(QVPrefs::ApplicationIdentifier);
    if (instance.claim(arguments) == SingleInstance::Role::Secondary)
        return 0;

    Preferences preferences(QVPrefs::ApplicationIdentifier);
    AppControllerEnvironment environment;
    environment.preferences = &preferences;
    AppController controller(environment);
    QObject::connect(&controller, &AppController::terminateRequested, &application, &QApplication::quit,
        Qt::QueuedConnection);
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
