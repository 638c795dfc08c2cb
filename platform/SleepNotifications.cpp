/*
 * Subscribes to logind's sleep signal and passes it on as willSleep or didWake. The slot takes the
 * whole message, so its signature can be checked before the argument is read.
 */
#include "SleepNotifications.h"

#include "BusMessages.h"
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
        QStringLiteral("PrepareForSleep"), this, SLOT(onMessage(QDBusMessage)));
}

void SleepNotifications::onMessage(const QDBusMessage& message)
{
    // A message that does not carry exactly one boolean is dropped without a signal.
    if (BusMessages::hasSignature(message, QStringLiteral("b")))
        prepareForSleep(message.arguments().at(0).toBool());
}

void SleepNotifications::prepareForSleep(bool sleeping)
{
    if (sleeping)
        emit willSleep();
    else
        emit didWake();
}
