#pragma once

#include <QHash>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <functional>

// Per-user broadcasts between our programs: a name and a sender object, no
// user information, delivered at once. Carried as the session-bus signal
// org.quorvex.Notifications.Notification(name, object) on the path
// /org/quorvex/Notifications, so every program of the user that observes the
// name hears it, the posting one included. Without a session bus the first
// post or observation writes one log line and nothing is delivered; the
// program keeps running.
class DistributedNotifications : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(const QString& name, const QString& object)>;

    explicit DistributedNotifications(QObject* parent = nullptr);
    ~DistributedNotifications() override;

    // Calls `handler` for every notification named `name` whose object is
    // `object`, or for any object when `object` is empty. A second
    // observation of the same name replaces the first.
    void addObserver(const QString& name, const QString& object, Handler handler);
    void removeObserver(const QString& name);
    void removeAllObservers();
    bool isObserving(const QString& name) const;

    // Broadcasts the notification. Answers whether it went out on the bus.
    static bool post(const QString& name, const QString& object);

    static const QString interfaceName;
    static const QString objectPath;

signals:
    // Every notification this object hears, observed names only.
    void notificationReceived(const QString& name, const QString& object);

private slots:
    void onMessage(const QDBusMessage& message);


private:
    struct Observer {
        QString object;
        Handler handler;
    };
    bool connectToBus();
    void onNotification(const QString& name, const QString& object);

    QHash<QString, Observer> m_observers;
    bool m_connected = false;
};
