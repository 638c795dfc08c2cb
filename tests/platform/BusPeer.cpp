// A second program on the session bus for the desktop-service tests.
//   post NAME OBJECT      posts a notification between programs (twice with
//                         "post-twice") and ends
//   observe NAME          prints "ready", then "NAME OBJECT" for the first
//                         notification of that name, and ends
//   instance ID ARGS...   claims the single instance ID; a later start hands
//                         ARGS over and ends with status 3; the first prints
//                         "ready", then "files P...", "url U" or "activated"
//                         for each request, and ends after the URL "peer://quit"
#include "DistributedNotifications.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

namespace {

void say(const QString& line)
{
    QTextStream out(stdout);
    out << line << Qt::endl;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    const QString mode = args.value(1);
    if ((mode == QLatin1String("post") || mode == QLatin1String("post-twice")) && args.size() == 4) {
        const bool sent = DistributedNotifications::post(args[2], args[3]);
        if (mode == QLatin1String("post-twice"))
            DistributedNotifications::post(args[2], args[3]);
        return sent ? 0 : 1;
    }
    if (mode == QLatin1String("observe") && args.size() == 3) {
        DistributedNotifications notifications;
        notifications.addObserver(args[2], QString(), [](const QString& name, const QString& object) {
            say(name + QLatin1Char(' ') + object);
            QCoreApplication::quit();
        });
        say(QStringLiteral("ready"));
        return application.exec();
    }
    if (mode == QLatin1String("instance") && args.size() >= 3) {
        SingleInstance instance(args[2]);
        const SingleInstance::Role role = instance.claim(args.mid(3));
        if (role == SingleInstance::Role::Secondary)
            return 3;
        if (role == SingleInstance::Role::Alone)
            return 4;
        QObject::connect(&instance, &SingleInstance::filesOpened,
            [](const QStringList& paths) { say(QStringLiteral("files ") + paths.join(QLatin1Char('|'))); });
        QObject::connect(&instance, &SingleInstance::urlOpened, [](const QString& url) {
            say(QStringLiteral("url ") + url);
            if (url == QLatin1String("peer://quit"))
                QCoreApplication::quit();
        });
        QObject::connect(&instance, &SingleInstance::activated, [] { say(QStringLiteral("activated")); });
        say(QStringLiteral("ready"));
        return application.exec();
    }
    return 2;
}
