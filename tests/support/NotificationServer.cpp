/*
 * Claims the standard notification name on the session bus and appends every Notify call to a
 * history that is never shortened. count and standing are computed from that history, while click
 * and close send the signals a real server would send back to the application.
 */
#include "NotificationServer.h"

#include <QDBusMessage>
#include <QDateTime>

#include <algorithm>

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

NotificationServer::NotificationServer()
    : m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server")))
{
    // The object is exported before the name is claimed, so a client that finds the service also
    // finds its methods. If the name is already taken, registered stays false.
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

QList<NotificationServer::Shown> NotificationServer::standing() const
{
    QList<Shown> result;
    for (const Shown& each : shown) {
        // Calls with the ids 1, 2, 1 give two entries: 1 keeps its first place but shows the
        // latest content.
        auto same = std::find_if(result.begin(), result.end(), [&](const Shown& s) { return s.id == each.id; });
        if (same == result.end())
            result.append(each);
        else
            *same = each;
    }
    return result;
}

void NotificationServer::click(uint id, const QString& action)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("ActionInvoked"));
    signal << id << action;
    m_bus.send(signal);
}

// Only tells the application; the entry stays in the history and so in standing.
void NotificationServer::close(uint id)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, service, QStringLiteral("NotificationClosed"));
    signal << id << uint(2); // dismissed by the user
    m_bus.send(signal);
}

uint NotificationServer::Notify(const QString&, uint replacesId, const QString& icon, const QString& summary,
    const QString& body, const QStringList& actions, const QVariantMap& hints, int)
{
    // As servers do: a known id is replaced in place, anything else is new.
    const bool known = replacesId != 0 && replacesId <= m_lastId;
    // With 2 as the last id, replacing 2 returns 2 again, while replacing 7 counts as new and
    // returns 3.
    const uint id = known ? replacesId : ++m_lastId;
    shown.append({ summary, body, id, replacesId, icon, actions, hints, QDateTime::currentMSecsSinceEpoch() });
    return id;
}

QStringList NotificationServer::GetCapabilities()
{
    return { QStringLiteral("body"), QStringLiteral("actions") };
}
