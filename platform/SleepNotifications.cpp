#include "SleepNotifications.h"

#include "SystemLog.h"

#include <QDBusConnection>

SleepNotifications::SleepNotifications(QObject* parent)
    : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        SystemLog::write(QStringLiteral("no system bus: sleep and wake are not seen"));
        return;
    }
    m_connected = bus.connect(QStringLiteral("org.freedesktop.login1"),
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
}

void SleepNotifications::prepareForSleep(bool sleeping)
{
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}
