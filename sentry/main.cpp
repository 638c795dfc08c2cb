#include "Localization.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryAlerts.h"
#include "SingleInstance.h"
#include "Sound.h"
#include "SystemLog.h"
#include "TerminationSignals.h"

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

    // One agent per user: a later start (a login item, Quorvex's Save or its
    // Tools menu) hands over to the running one, which comes forward.
    SingleInstance instance(QVPrefs::SentryIdentifier);
    if (instance.claim(application.arguments().mid(1)) == SingleInstance::Role::Secondary)
        return 0;

    Preferences preferences(QVPrefs::SentryIdentifier);
    MessageBoxAlerts alerts;
    SentryEnvironment environment;
    environment.preferences = &preferences;
    environment.alerts = &alerts;
    QuorvexSentry_AppDelegate agent(environment);
    QObject::connect(&agent, &QuorvexSentry_AppDelegate::terminateRequested, &application,
        &QApplication::quit, Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::activated, &agent, &QuorvexSentry_AppDelegate::bringForward);
    // The end of a session ends the agent as its Quit does: a quarantine
    // move under way is finished or undone, never cut off halfway.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &agent, &QuorvexSentry_AppDelegate::quit);
    agent.applicationDidFinishLaunching();
    return application.exec();
}
