#include "UserNotifications.h"

#include "SystemLog.h"

namespace UserNotifications {

void deliver(const QString& title, const QString& message)
{
    SystemLog::write(title + QStringLiteral(": ") + message);
}

void notify(const QString& title, const QString& message, const QString& name, int priority)
{
    Q_UNUSED(name);
    Q_UNUSED(priority);
    SystemLog::write(title + QStringLiteral(": ") + message);
}

bool serviceAvailable()
{
    return false;
}

} // namespace UserNotifications
