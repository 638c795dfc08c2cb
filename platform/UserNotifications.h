#pragma once

#include <QString>

#include <functional>
#include <memory>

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
// Called when such a notification is closed without a click.
void setDismissalHandler(std::function<void()> handler);

// One notification that every further show() replaces in place on the
// desktop (the server's replaces_id), so that one piece of work, a scan or a
// batch of the agent, stands as one notification however many findings it
// reports. restart() makes the next show() a new notification.
class Replaced {
public:
    Replaced();
    ~Replaced();
    Replaced(const Replaced&) = delete;
    Replaced& operator=(const Replaced&) = delete;

    // icon: a file path or a theme icon name; empty: the application's icon.
    // actionLabel: when not empty, a button with that label that, like a
    // click on the notification, calls the activation handler.
    void show(const QString& title, const QString& message, const QString& icon = QString(),
        const QString& actionLabel = QString());
    void restart();
    // A sticky notification stays until the user dismisses it.
    void setSticky(bool sticky);
    // Whether a post is still waiting for the server's answer, and the id the
    // server gave (0 before an answer, or when it failed and was logged).
    bool waitingForServer() const;
    uint shownId() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Our own warning picture for notifications of findings, from the bundle's
// resources, or the theme's warning icon when the bundle has none.
QString warningIcon();

} // namespace UserNotifications
