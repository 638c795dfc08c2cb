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
#include <optional>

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
std::function<void()> dismissalHandler;
QSet<uint> clickableIds;

class ActivationListener : public QObject {
public:
    using QObject::QObject;
    void actionInvoked(uint id, const QString& key)
    {
        // A click on the notification, or its button that opens our window.
        const bool opens = key == QLatin1String("default") || key == QLatin1String("open");
        if (opens && clickableIds.contains(id) && activationHandler)
            activationHandler();
    }
    void closed(uint id, uint reason)
    {
        Q_UNUSED(reason);
        if (clickableIds.remove(id) && dismissalHandler)
            dismissalHandler();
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

// What the server answered: the notification's id, or 0 when it failed
// (the notification then became a log line).
using IdHandler = std::function<void(uint)>;

void send(const QString& title, const QString& message, const QString& icon, QVariantMap hints,
    qint32 expiry = -1, uint replacesId = 0, const QString& actionLabel = QString(), IdHandler onId = {})
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        logInstead(title, message);
        if (onId)
            onId(0);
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
        if (!actionLabel.isEmpty())
            actions << QStringLiteral("open") << actionLabel;
    }
    call << QCoreApplication::applicationName() << replacesId << icon << title << message << actions << hints
         << expiry;
    if (!QCoreApplication::instance()) {
        const QDBusMessage reply = bus.call(call);
        const bool failed = reply.type() != QDBusMessage::ReplyMessage;
        if (failed)
            logInstead(title, message);
        if (onId)
            onId(failed || reply.arguments().isEmpty() ? 0 : reply.arguments().first().toUInt());
        return;
    }
    // Asynchronous, so that a slow notification server never holds up a scan.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
        [title, message, clickable, onId](QDBusPendingCallWatcher* w) {
            uint id = 0;
            // A reply that is not one notification id is no delivery.
            if (w->isError() || !BusMessages::hasSignature(w->reply(), QStringLiteral("u"))) {
                logInstead(title, message);
            } else {
                id = w->reply().arguments().at(0).toUInt();
                if (clickable)
                    clickableIds.insert(id);
            }
            w->deleteLater();
            if (onId)
                onId(id);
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

void setDismissalHandler(std::function<void()> handler)
{
    dismissalHandler = std::move(handler);
}

struct Replaced::State {
    struct Content {
        QString title, message, icon, actionLabel;
    };
    uint id = 0; // the notification shown now, 0 before the first
    int generation = 0; // counts the posts, so that a late answer is known
    bool inFlight = false;
    bool sticky = false;
    std::optional<Content> pending; // the newest content while a call is out
    // A restart asked for while a call was out: the old notification still
    // gets its newest content, and what is shown after the restart starts a
    // notification of its own once the server has answered.
    bool restartPending = false;
    std::optional<Content> afterRestart;

    void answeredWith(uint answered, const std::shared_ptr<State>& self)
    {
        inFlight = false;
        if (answered)
            id = answered;
        if (pending) {
            const Content next = *pending;
            pending.reset();
            post(next, self);
            return;
        }
        if (!restartPending)
            return;
        restartPending = false;
        id = 0;
        if (afterRestart) {
            const Content next = *afterRestart;
            afterRestart.reset();
            post(next, self);
        }
    }

    void post(const Content& content, const std::shared_ptr<State>& self)
    {
        inFlight = true;
        const int sentIn = ++generation;
        std::weak_ptr<State> weak = self;
        // Without a title the text is the summary, the one line every
        // notification server shows.
        const bool untitled = content.title.isEmpty();
        QVariantMap hints { { QStringLiteral("urgency"), QVariant::fromValue(uchar(1)) } };
        if (sticky)
            hints.insert(QStringLiteral("resident"), true);
        send(untitled ? content.message : content.title, untitled ? QString() : content.message,
            content.icon.isEmpty() ? applicationIcon() : content.icon, hints, sticky ? 0 : -1, id,
            content.actionLabel,
            [weak, sentIn](uint answered) {
                std::shared_ptr<State> state = weak.lock();
                if (!state || state->generation != sentIn)
                    return;
                state->answeredWith(answered, state);
            });
    }
};

Replaced::Replaced()
    : m_state(std::make_shared<State>())
{
}

Replaced::~Replaced() = default;

void Replaced::show(const QString& title, const QString& message, const QString& icon, const QString& actionLabel)
{
    const State::Content content { title, message, icon, actionLabel };
    // The server's id is needed to replace the notification: until it has
    // answered, only the newest content waits.
    if (m_state->restartPending)
        m_state->afterRestart = content;
    else if (m_state->inFlight)
        m_state->pending = content;
    else
        m_state->post(content, m_state);
}

void Replaced::restart()
{
    // Nothing shown or asked for is lost: a post still out is answered, and
    // its newest content shown, before the next notification starts.
    if (m_state->inFlight) {
        m_state->restartPending = true;
        m_state->afterRestart.reset();
        return;
    }
    m_state->id = 0;
    m_state->pending.reset();
}

void Replaced::setSticky(bool sticky)
{
    m_state->sticky = sticky;
}

bool Replaced::waitingForServer() const
{
    return m_state->inFlight;
}

uint Replaced::shownId() const
{
    return m_state->id;
}

QString warningIcon()
{
    const QString icon = Paths::join(Bundle::resourcePath(), QStringLiteral("Warning.svg"));
    return QFileInfo::exists(icon) ? icon : QStringLiteral("dialog-warning");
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
