#include "NotificationServer.h"

#include <QDBusMessage>
#include <QDateTime>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationServer::NotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server")))
{
    m_bus.registerObject(path, this, QDBusConnection::ExportAllSlots);
    registered = m_bus.registerService(service);
}

NotificationServer::~NotificationServer()
{
    m_bus.unregisterService(service);
    QDBusConnection::disconnectFromBus(QStringLiteral("notification-server"));
}

int NotificationServer::count(const QString& summary) const
{
    int n = 0;
    for (const Shown& each : shown)
        n += each.summary == summary;
    return n;
}

void NotificationServer::click(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    signal << id << QStringLiteral("default");
    m_bus.send(signal);
}

uint NotificationServer::Notify(const QString&, uint, const QString&, const QString& summary,
    const QString& body, const QStringList& actions, const QVariantMap&, int)
{
    const uint id = uint(shown.size() + 1);
    shown.append({ summary, body, id, actions, QDateTime::currentMSecsSinceEpoch() });
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return { QStringLiteral("body"), QStringLiteral("actions") };
}
