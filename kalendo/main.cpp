/*
 * Creates the Qt application that the event loops need, puts the main application's settings
 * behind the helper's own, and returns the status of the run.
 */
#include "Kalendo.h"

#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "SystemLog.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kalendo"));
    SystemLog::setProgramName(QStringLiteral("Kalendo"));

    Preferences preferences(QVPrefs::KalendoDomain);
    preferences.addSuiteNamed(QVPrefs::ApplicationIdentifier);

    Kalendo kalendo(&preferences);
    return kalendo.run(application.arguments().mid(1));
}
