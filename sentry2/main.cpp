// QuorvexSentryII: the earlier watching agent, a tray application.
#include "Localization.h"
#include "QuorvexSentry.h"
#include "Sound.h"
#include "SystemLog.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    Localization::installToolkitTranslations(&application);
    QApplication::setApplicationName(QStringLiteral("QuorvexSentryII"));
    QApplication::setQuitOnLastWindowClosed(false);
    SystemLog::setProgramName(QStringLiteral("QuorvexSentryII"));
    Sound::setBeepFunction([] { QApplication::beep(); });
    QuorvexSentry sentry;
    // The end of the session ends the agent as its Quit command does.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &sentry, &QuorvexSentry::quit);
    QTimer::singleShot(0, &sentry, &QuorvexSentry::applicationDidFinishLaunching);
    return application.exec();
}
