#include "Localization.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryAlerts.h"
#include "Sound.h"
#include "SystemLog.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Localization::installToolkitTranslations(&application);
    QApplication::setApplicationName(QStringLiteral("QuorvexSentry"));
    QApplication::setOrganizationDomain(QStringLiteral("quorvex.org"));
    QApplication::setDesktopFileName(QVPrefs::SentryIdentifier);
    // A tray agent: closing its window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    SystemLog::setProgramName(QStringLiteral("QuorvexSentry"));
    Sound::setBeepFunction([] { QApplication::beep(); });

    Preferences preferences(QVPrefs::SentryIdentifier);
    MessageBoxAlerts alerts;
    SentryEnvironment environment;
    environment.preferences = &preferences;
    environment.alerts = &alerts;
    QuorvexSentry_AppDelegate agent(environment);
    QObject::connect(&agent, &QuorvexSentry_AppDelegate::terminateRequested, &application,
        &QApplication::quit, Qt::QueuedConnection);
    agent.applicationDidFinishLaunching();
    return application.exec();
}
