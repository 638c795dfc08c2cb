/*
 * Lets the first start of a program own a D-Bus name and later starts pass their arguments to it.
 * In a later start, claim fails to get the name and handOver sends the arguments as an Activate or
 * Open call. In the first, the adaptor receives that call and deliver turns it into the signals
 * activated, filesOpened and urlOpened. The role that claim sets also decides whether the
 * destructor gives up the name and the object.
 */
#include "SingleInstance.h"

#include "SystemLog.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QVariantMap>

namespace {

const QString applicationInterface = QStringLiteral("org.freedesktop.Application");

bool looksLikeUrl(const QString& argument)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(argument).hasMatch();
}

} // namespace

// What the desktop and later starts call on the first instance.
class SingleInstanceAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // As a child of the owner, the adaptor is found by ExportAdaptors when the owner is
    // registered, and is deleted with it.
    explicit SingleInstanceAdaptor(SingleInstance* owner)
        : QDBusAbstractAdaptor(owner)
        , m_owner(owner)
    {
    }

public slots:
    void Activate(const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        emit m_owner->activated();
    }
    void Open(const QStringList& uris, const QVariantMap& platformData)
    {
        Q_UNUSED(platformData);
        m_owner->deliver(uris);
    }
    // The action's name is ignored: whichever is asked for, the program is just activated.
    void ActivateAction(const QString& action, const QVariantList& parameter, const QVariantMap& platformData)
    {
        Q_UNUSED(action);
        Q_UNUSED(parameter);
        Q_UNUSED(platformData);
        emit m_owner->activated();
    }

private:
    SingleInstance* m_owner;
};

SingleInstance::SingleInstance(const QString& identifier, QObject* parent)
    : QObject(parent)
    , m_identifier(identifier)
{
    new SingleInstanceAdaptor(this);
}

SingleInstance::~SingleInstance()
{
    if (m_role != Role::Primary)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(objectPathFor(m_identifier));
    bus.unregisterService(m_identifier);
}

QString SingleInstance::objectPathFor(const QString& identifier)
{
    // For example "org.quorvex.Quorvex" gives "/org/quorvex/Quorvex". Hyphens become underscores
    // because D-Bus does not allow them in object paths.
    QString path = QLatin1Char('/') + identifier;
    path.replace(QLatin1Char('.'), QLatin1Char('/'));
    path.replace(QLatin1Char('-'), QLatin1Char('_'));
    return path;
}

void SingleInstance::classifyArguments(const QStringList& arguments, QStringList* paths, QStringList* urls)
{
    for (const QString& argument : arguments) {
        if (argument.isEmpty())
            continue;
        if (argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) {
            const QUrl url(argument);
            if (url.isLocalFile()) {
                paths->append(url.toLocalFile());
                continue;
            }
        }
        // A file that happens to be named like a URL is still a file.
        if (looksLikeUrl(argument) && !QFileInfo::exists(argument))
            urls->append(argument);
        else
            paths->append(QFileInfo(argument).absoluteFilePath());
    }
}

SingleInstance::Role SingleInstance::claim(const QStringList& arguments)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        SystemLog::write(QStringLiteral("No session bus: running without a single-instance check"));
        m_role = Role::Alone;
        return m_role;
    }
    const QString path = objectPathFor(m_identifier);
    // Registered before the name is claimed, so a call that comes in as soon as the name is ours
    // finds the object.
    bus.registerObject(path, this, QDBusConnection::ExportAdaptors);
    // If the owner ends between the refused claim and the hand-over, the name is free again and
    // the second round can take it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Without queueing, a taken name is refused at once instead of being granted at some later
        // time; without replacement, no later start can take it from us.
        const auto reply = bus.interface()->registerService(m_identifier,
            QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_role = Role::Primary;
            return m_role;
        }
        if (handOver(arguments)) {
            // The other instance has the request now, so this process stops serving the path.
            bus.unregisterObject(path);
            m_role = Role::Secondary;
            return m_role;
        }
    }
    // Neither owner nor heard: better to run on our own than drop the request.
    SystemLog::write(
        QStringLiteral("Could not reach the running instance of %1; running on our own").arg(m_identifier));
    m_role = Role::Alone;
    return m_role;
}

bool SingleInstance::handOver(const QStringList& arguments)
{
    // Paths are made absolute here because the receiving process may have another current folder.
    QStringList paths, urls;
    classifyArguments(arguments, &paths, &urls);
    QDBusMessage call;
    if (paths.isEmpty() && urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(
            m_identifier, objectPathFor(m_identifier), applicationInterface, QStringLiteral("Activate"));
        call << QVariantMap();
    } else {
        QStringList uris;
        for (const QString& path : std::as_const(paths))
            uris.append(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
        uris.append(urls);
        call = QDBusMessage::createMethodCall(
            m_identifier, objectPathFor(m_identifier), applicationInterface, QStringLiteral("Open"));
        call << uris << QVariantMap();
    }
    // Blocks until the other instance replies or the call times out. An error or a timeout counts
    // as not handed over.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::deliver(const QStringList& uris)
{
    QStringList paths, urls;
    for (const QString& uri : uris) {
        const QUrl url(uri);
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
        else if (!uri.isEmpty())
            urls.append(uri);
    }
    // An Open call with nothing usable in it acts like Activate, so the request still has a
    // visible effect.
    if (paths.isEmpty() && urls.isEmpty()) {
        emit activated();
        return;
    }
    // Files are announced together in one signal, URLs one signal each.
    if (!paths.isEmpty())
        emit filesOpened(paths);
    for (const QString& url : std::as_const(urls))
        emit urlOpened(url);
}

#include "SingleInstance.moc"
