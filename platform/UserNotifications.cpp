#include "UserNotifications.h"

#include "Bundle.h"
#include "BusMessages.h"
#include "Paths.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QSet>

#include <QVariantMap>
#include <functional>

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

// The program's answer to a click on one of its notifications, and the ids
// of the notifications it sent while one was set.
std::function<void()> activationHandler;
QSet<uint> clickableIds;

class ActivationListener : public QObject {
public:
    using QObject::QObject;
    void actionInvoked(uint id, const QString& key)
    {
        if (key == QLatin1String("default") && clickableIds.remove(id) && activationHandler)
            activationHandler();
    }
    void closed(uint id, uint reason)
    {
        Q_UNUSED(reason);
        clickableIds.remove(id);
    }
};

// Relays the server's two signals into the listener; QtDBus needs slots.
class ActivationRelay : public QObject {
    Q_OBJECT
public:
    explicit ActivationRelay(ActivationListener* listener)
        : QObject(listener)
        , m_listener(listener)
    {
    }
public slots:
    // Checked before reading: the server, or anyone owning its name, may
    // send other arguments.
    void actionInvoked(const QDBusMessage& message)
    {
        if (BusMessages::hasSignature(message, QStringLiteral("us")))
            m_listener->actionInvoked(message.arguments().at(0).toUInt(), message.arguments().at(1).toString());
    }
    void closed(const QDBusMessage& message)
    {
        if (BusMessages::hasSignature(message, QStringLiteral("uu")))
            m_listener->closed(message.arguments().at(0).toUInt(), message.arguments().at(1).toUInt());
    }

private:
    ActivationListener* m_listener;
};

void listenForActivations(QDBusConnection& bus)
{
    static ActivationListener* listener = nullptr;
    if (listener || !QCoreApplication::instance())
        return;
    listener = new ActivationListener(QCoreApplication::instance());
    auto* relay = new ActivationRelay(listener);
    const QString path = QStringLiteral("/org/freedesktop/Notifications");
    bus.connect(
        service, path, service, QStringLiteral("ActionInvoked"), relay, SLOT(actionInvoked(QDBusMessage)));
    bus.connect(
        service, path, service, QStringLiteral("NotificationClosed"), relay, SLOT(closed(QDBusMessage)));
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
    const bool clickable = bool(activationHandler);
    QStringList actions;
    if (clickable) {
        listenForActivations(bus);
        actions << QStringLiteral("default") << QString();
    }
    call << QCoreApplication::applicationName() << uint(0) << icon << title << message << actions << hints
         << expiry;
    if (!QCoreApplication::instance()) {
        if (bus.call(call).type() != QDBusMessage::ReplyMessage)
            logInstead(title, message);
        return;
    }
    // Asynchronous, so that a slow notification server never holds up a scan.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [title, message, clickable](QDBusPendingCallWatcher* w) {
            // A reply that is not one notification id is no delivery.
            if (w->isError() || !BusMessages::hasSignature(w->reply(), QStringLiteral("u")))
                logInstead(title, message);
            else if (clickable)
                clickableIds.insert(w->reply().arguments().at(0).toUInt());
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

void setActivationHandler(std::function<void()> handler)
{
    activationHandler = std::move(handler);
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

#include "UserNotifications.moc"
