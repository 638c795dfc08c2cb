#include "DistributedNotifications.h"

#include "BusMessages.h"
#include "SystemLog.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <atomic>

const QString DistributedNotifications::interfaceName = QStringLiteral("org.quorvex.Notifications");
const QString DistributedNotifications::objectPath = QStringLiteral("/org/quorvex/Notifications");

namespace {

const QString member = QStringLiteral("Notification");

// The missing bus is worth one line per program, not one per message.
bool sessionBusAvailable()
{
    static std::atomic<bool> reported { false };
    if (QDBusConnection::sessionBus().isConnected())
        return true;
    if (!reported.exchange(true))
        SystemLog::write(QStringLiteral("No session bus: notifications between programs are not delivered"));
    return false;
}

} // namespace

DistributedNotifications::DistributedNotifications(QObject* parent)
    : QObject(parent)
{
}

DistributedNotifications::~DistributedNotifications()
{
    if (m_connected) {
        QDBusConnection::sessionBus().disconnect(
            QString(), objectPath, interfaceName, member, this, SLOT(onMessage(QDBusMessage)));
    }
}

bool DistributedNotifications::connectToBus()
{
    if (m_connected)
        return true;
    if (!sessionBusAvailable())
        return false;
    m_connected = QDBusConnection::sessionBus().connect(
        QString(), objectPath, interfaceName, member, this, SLOT(onMessage(QDBusMessage)));
    return m_connected;
}

void DistributedNotifications::addObserver(const QString& name, const QString& object, Handler handler)
{
    m_observers.insert(name, Observer { object, std::move(handler) });
    connectToBus();
}

void DistributedNotifications::removeObserver(const QString& name)
{
    m_observers.remove(name);
}

void DistributedNotifications::removeAllObservers()
{
    m_observers.clear();
}

bool DistributedNotifications::isObserving(const QString& name) const
{
    return m_observers.contains(name);
}

bool DistributedNotifications::post(const QString& name, const QString& object)
{
    if (!sessionBusAvailable())
        return false;
    QDBusMessage signal = QDBusMessage::createSignal(objectPath, interfaceName, member);
    signal << name << object;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.send(signal))
        return false;
    // The signal leaves from the bus thread. A program that posts and then
    // ends at once (an agent saying it has quit) would lose it, so wait for
    // a round trip to the bus, which answers only after taking the signal.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
    return true;
}

void DistributedNotifications::onMessage(const QDBusMessage& message)
{
    // Anyone on the bus may send this signal with other arguments.
    if (!BusMessages::hasSignature(message, QStringLiteral("ss")))
        return;
    const QList<QVariant> arguments = message.arguments();
    onNotification(arguments.at(0).toString(), arguments.at(1).toString());
}

void DistributedNotifications::onNotification(const QString& name, const QString& object)
{
    const auto found = m_observers.constFind(name);
    if (found == m_observers.constEnd())
        return;
    if (!found->object.isEmpty() && found->object != object)
        return;
    // The handler may remove observers, this one included.
    const Handler handler = found->handler;
    emit notificationReceived(name, object);
    if (handler)
        handler(name, object);
}
