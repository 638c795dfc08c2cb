/*
 * Answers the standard D-Bus property calls for one object on the session bus. The constructor
 * registers a virtual object and then the bus name; addProperty fills the table of getters that
 * the object looks names up in. A Get or GetAll call passes through handleMessage, which checks
 * it, runs the getters through read and sends the reply itself.
 */
#include "ScriptingService.h"

#include "BusMessages.h"
#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QThread>

namespace {
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString introspectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
} // namespace

class ScriptingService::Object : public QDBusVirtualObject {
public:
    explicit Object(const QString& interface)
        : m_interface(interface)
    {
    }

    // Property name to getter, filled by addProperty and read by both introspect and
    // handleMessage.
    QHash<QString, Getter> properties;

    // Getters run on the main thread, where the program's objects live.
    static QString read(const Getter& getter)
    {
        QCoreApplication* application = QCoreApplication::instance();
        // The direct call is more than a shortcut: a blocking queued call to the thread it is made
        // from would deadlock.
        if (!application || QThread::currentThread() == application->thread())
            return getter();
        // The blocking connection waits until the getter has run, so the lambda may hold
        // references to these locals. It also means that the main thread's event loop has to be
        // running for the call to return.
        QString value;
        QMetaObject::invokeMethod(
            application, [&] { value = getter(); }, Qt::BlockingQueuedConnection);
        return value;
    }

    QString introspect(const QString&) const override
    {
        QString text = QStringLiteral("<interface name=\"%1\">").arg(m_interface);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            text += QStringLiteral("<property name=\"%1\" type=\"s\" access=\"read\"/>").arg(it.key());
        return text + QStringLiteral("</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // Answering false tells QtDBus that the message was not handled here; after true, a reply
        // must already have been sent.
        if (message.interface() != propertiesInterface)
            return false;
        // The arguments are read only once they are known to be what the
        // member takes; anything else gets an error reply and is logged.
        const QString& member = message.member();
        // The signature each member takes: "ss" is interface and property name, "s" the interface
        // alone, and "ssv" adds the new value as a variant. An empty string marks an unknown
        // member.
        const QString expected = member == QLatin1String("Get") ? QStringLiteral("ss")
            : member == QLatin1String("GetAll")                 ? QStringLiteral("s")
            : member == QLatin1String("Set")                    ? QStringLiteral("ssv")
                                                                : QString();
        if (expected.isEmpty())
            return false;
        if (!BusMessages::hasSignature(message, expected)) {
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs, QStringLiteral("Expected arguments \"%1\"").arg(expected)));
            return true;
        }
        const QList<QVariant> arguments = message.arguments();
        // Refused before the names are looked at, so a Set on an unknown property gets the
        // read-only error too.
        if (member == QLatin1String("Set")) {
            connection.send(
                message.createErrorReply(QDBusError::PropertyReadOnly, QStringLiteral("Read-only property")));
            return true;
        }
        // Get and GetAll both carry the interface name as their first argument, so one check
        // serves the two.
        if (arguments.at(0).toString() != m_interface) {
            connection.send(message.createErrorReply(
                QDBusError::UnknownInterface, QStringLiteral("No such interface")));
            return true;
        }
        if (member == QLatin1String("Get")) {
            const auto getter = properties.constFind(arguments.at(1).toString());
            if (getter == properties.cend()) {
                connection.send(message.createErrorReply(
                    QDBusError::UnknownProperty, QStringLiteral("No such property")));
                return true;
            }
            // The Properties interface declares Get's result as a variant, hence the QDBusVariant
            // around the string.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(read(*getter)))));
            return true;
        }
        QVariantMap all;
        // Each value is read by a call of its own, so the map is not a snapshot of one moment.
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            all.insert(it.key(), read(it.value()));
        connection.send(message.createReply(all));
        return true;
    }

private:
    QString m_interface;
};

ScriptingService::ScriptingService(const QString& identifier, QObject* parent)
    : QObject(parent)
    , m_identifier(identifier)
    , m_object(std::make_unique<Object>(identifier))
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The object goes first, so that whoever sees the bus name appear can already call it. If the
    // object is refused, the name is not asked for.
    m_registered = bus.registerVirtualObject(SingleInstance::objectPathFor(identifier), m_object.get())
        && bus.registerService(identifier);
}

ScriptingService::~ScriptingService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (m_registered) {
        bus.unregisterObject(SingleInstance::objectPathFor(m_identifier));
        bus.unregisterService(m_identifier);
    }
}

void ScriptingService::addProperty(const QString& name, Getter getter)
{
    // Adding a name a second time replaces its getter.
    m_object->properties.insert(name, std::move(getter));
}

bool ScriptingService::isNameOwned(const QString& name)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection is tested first because there is no bus interface to ask without one.
    return bus.isConnected() && bus.interface()->isServiceRegistered(name).value();
}
