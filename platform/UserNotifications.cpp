#include "UserNotifications.h"

#include "Bundle.h"
#include "Paths.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>
#include <QVariantMap>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");

void logInstead(const QString& title, const QString& message)
{
    SystemLog::write(title.isEmpty() ? message : title + QStringLiteral(": ") + message);
}

QString applicationIcon()
{
    const QString identifier = Bundle::identifier();
    if (identifier.isEmpty())
        return {};
    const QString icon = Paths::join(Bundle::resourcePath(), identifier + QStringLiteral(".svg"));
    return QFileInfo::exists(icon) ? icon : identifier;
}

// Urgency of the freedesktop notification for a priority from -2 (very low)
// to 2 (emergency).
uchar urgencyFor(int priority)
{
    if (priority < 0)
        return 0;
    return priority >= 2 ? 2 : 1;
}

void send(
    const QString& title, const QString& message, const QString& icon, QVariantMap hints, qint32 expiry = -1)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logInstead(title, message);
        return;
    }
    const QString identifier = Bundle::identifier();
    if (!identifier.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), identifier);
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/Notifications"), service, QStringLiteral("Notify"));
    // app name, replaces id, icon, summary, body, actions, hints, expiry
    // (-1: the server's default; 0: until dismissed).
    call << QCoreApplication::applicationName() << uint(0) << icon << title << message << QStringList()
         << hints << expiry;
    if (!QCoreApplication::instance()) {
        if (bus.call(call).type() != QDBusMessage::ReplyMessage)
            logInstead(title, message);
        return;
    }
    // Asynchronous, so that a slow notification server never holds up a scan.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [title, message](QDBusPendingCallWatcher* w) {
            if (w->isError())
                logInstead(title, message);
            w->deleteLater();
        });
}

} // namespace

namespace UserNotifications {

void deliver(const QString& title, const QString& message)
{
    send(title, message, applicationIcon(),
        { { QStringLiteral("sound-name"), QStringLiteral("message-new-instant") } });
}

void notify(const QString& title, const QString& message, const QString& name, int priority, bool sticky)
{
    QVariantMap hints { { QStringLiteral("urgency"), QVariant::fromValue(urgencyFor(priority)) } };
    if (!name.isEmpty())
        hints.insert(QStringLiteral("x-quorvex-name"), name);
    if (sticky)
        hints.insert(QStringLiteral("resident"), true);
    send(title, message, QString(), hints, sticky ? 0 : -1);
}

bool serviceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusConnectionInterface* interface = bus.interface();
    if (interface->isServiceRegistered(service).value())
        return true;
    return interface->activatableServiceNames().value().contains(service);
}

} // namespace UserNotifications
