#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The desktop's notification server, played by a second connection to the
// session bus: it records what it is asked to show and can report a click.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    NotificationServer();
    ~NotificationServer() override;

    struct Shown {
        QString summary;
        QString body;
        uint id = 0;
        uint replacesId = 0;
        QString icon;
        QStringList actions;
        QVariantMap hints;
        qint64 arrivedAtMs = 0; // since the epoch
    };
    QList<Shown> shown;
    bool registered = false;

    int count(const QString& summary) const;
    // What stands on the desktop: the newest content of each notification,
    // in the order they first appeared.
    QList<Shown> standing() const;
    // The user clicks notification `id`, or one of its buttons.
    void click(uint id, const QString& action = QStringLiteral("default"));
    // The user dismisses notification `id`.
    void close(uint id);

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();

private:
    QDBusConnection m_bus;
    uint m_lastId = 0;
};
