#pragma once

#include <QString>

#include <functional>

// Notifications for the user: the desktop's notification service
// (org.freedesktop.Notifications over the session bus). Without a session
// bus or the service, the notification becomes a system-log line.
namespace UserNotifications {

// The notification centre: title, informative text, the default sound.
void deliver(const QString& title, const QString& message);

// The desktop notification framework's form: with a notification name and
// priority, no icon; a sticky one stays until the user dismisses it.
void notify(
    const QString& title, const QString& message, const QString& name, int priority, bool sticky = false);

bool serviceAvailable();

// Called when the user clicks a notification this program sent while the
// handler was set (the server's "default" action).
void setActivationHandler(std::function<void()> handler);

} // namespace UserNotifications
