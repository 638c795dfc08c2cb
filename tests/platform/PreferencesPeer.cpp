// A second program on the same preferences: "set DOMAIN KEY VALUE" commits
// a string through the editing layer; "get DOMAIN SUITE KEY" prints what a
// program reading SUITE behind DOMAIN sees.
#include "Preferences.h"
#include "PreferencesController.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 5 && args[1] == QLatin1String("set")) {
        Preferences preferences(args[2]);
        PreferencesController controller(&preferences);
        controller.setValue(args[3], args[4]);
        return controller.commit() ? 0 : 1;
    }
    if (args.size() == 5 && args[1] == QLatin1String("get")) {
        Preferences preferences(args[2]);
        preferences.addSuiteNamed(args[3]);
        QTextStream(stdout) << preferences.value(args[4]).toString();
        return 0;
    }
    return 2;
}
