/*
 * Turns each call into one D-Bus signal: the setters build a small property map and update sends
 * it with the application URI. No state is kept, so a signal carries just the properties that its
 * call changes.
 */
#include "LauncherEntry.h"

#include "Bundle.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <cmath>

namespace {

void update(const QVariantMap& properties)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/quorvex/LauncherEntry"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    signal << LauncherEntry::applicationUri() << properties;
    // A signal has no reply, so callers do not learn whether a dock took it.
    bus.send(signal);
}

} // namespace

namespace LauncherEntry {

bool available()
{
    return QDBusConnection::sessionBus().isConnected();
}

QString applicationUri()
{
    QString identifier = Bundle::identifier();
    // Outside a bundle with an identifier, the application name stands in.
    if (identifier.isEmpty())
        identifier = QCoreApplication::applicationName();
    return QStringLiteral("application://") + identifier + QStringLiteral(".desktop");
}

void setCount(qint64 count)
{
    // The explicit qint64 makes D-Bus carry a 64-bit integer.
    update({ { QStringLiteral("count"), QVariant::fromValue<qint64>(count) },
        { QStringLiteral("count-visible"), true } });
}

void clearCount()
{
    update({ { QStringLiteral("count"), QVariant::fromValue<qint64>(0) },
        { QStringLiteral("count-visible"), false } });
}

void setProgress(double progress)
{
    // NaN has no order to clamp by, so it is sent as 0.0; 1.7 is sent as 1.0.
    update({ { QStringLiteral("progress"), std::isnan(progress) ? 0.0 : qBound(0.0, progress, 1.0) },
        { QStringLiteral("progress-visible"), true } });
}

void clearProgress()
{
    update({ { QStringLiteral("progress"), 0.0 }, { QStringLiteral("progress-visible"), false } });
}

void setUrgent(bool urgent)
{
    update({ { QStringLiteral("urgent"), urgent } });
}

} // namespace LauncherEntry
