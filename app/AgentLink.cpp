/*
 * Starts the watching agent, calls it forward and exchanges notifications with it. Requests to
 * start or show it go by its bus name, while the relaunch decision goes by the process list. For
 * an update, the relaunch function is kept, the agent is asked to quit, and its answer runs the
 * function. All observers sit on one DistributedNotifications object, so removing them ends both
 * the quit answer and the preferences request.
 */
#include "AgentLink.h"

#include "AppController.h"
#include "Bundle.h"
#include "DistributedNotifications.h"
#include "NotificationNames.h"
#include "ProcessList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "SingleInstance.h"
#include "Workspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTimer>
#include <QVariantMap>

AgentLink::AgentLink(AppController& app)
    : QObject(&app)
    , m_app(app)
    , m_distributedNotifications(new DistributedNotifications(this))
{
}

bool AgentLink::sentryRunning() const
{
    // A running agent owns its bus name.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The connection test must come first: without a session bus, interface() is null. No bus
    // counts as no running agent.
    return bus.isConnected() && bus.interface()->isServiceRegistered(QVPrefs::SentryIdentifier).value();
}

void AgentLink::startSentryUnlessRunning()
{
    // A start racing another one (two saves in a row) hands over to the
    // first and ends.
    if (!sentryRunning())
        Workspace::launchApplicationAtPath(Bundle::resourcePath() + QStringLiteral("/QuorvexSentry.app"));
}

void AgentLink::openSentry()
{
    // A running agent is asked to come forward rather than started again. A
    // start that finds one running hands over to it too.
    if (sentryRunning()) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QDBusMessage call = QDBusMessage::createMethodCall(QVPrefs::SentryIdentifier,
            SingleInstance::objectPathFor(QVPrefs::SentryIdentifier),
            QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
        call << QVariantMap();
        // Blocks the caller for up to 2000 ms. An error reply or a timeout falls through to the
        // launch below.
        if (bus.call(call, QDBus::Block, ActivateTimeoutMs).type() == QDBusMessage::ReplyMessage)
            return;
    }
    Workspace::launchApplicationAtPath(Bundle::resourcePath() + QStringLiteral("/QuorvexSentry.app"));
}

bool AgentLink::checkIfRunningApplication(const QString& name) const
{
    for (const QString& command : ProcessList::commandNames()) {
        // A prefix is enough, so "QuorvexSentry" also matches a longer command name that begins
        // with it.
        if (command.startsWith(name))
            return true;
    }
    return false;
}

bool AgentLink::updaterShouldPostponeRelaunch(std::function<void()> relaunch)
{
    m_postponedRelaunchInvocation = std::move(relaunch);
    if (!checkIfRunningApplication(QStringLiteral("QuorvexSentry")))
        return false;
    // Observe before posting, or an agent that quits at once could answer before anyone listens.
    m_distributedNotifications->addObserver(NotificationNames::SentryHasQuit, QString(),
        [this](const QString&, const QString&) { sentryHasQuitCallback(); });
    DistributedNotifications::post(NotificationNames::SentryShouldQuit, NotificationNames::MainAppObject);
    return true;
}

void AgentLink::sentryHasQuitCallback()
{
    QVUtils* utils = m_app.utils();
    utils->setPreference(true, QVPrefs::SentryDidQuitForUpdate);
    // The flag is synced before relaunch() runs, as that may end this process.
    utils->syncPrefs();
    m_distributedNotifications->removeAllObservers();
    if (m_postponedRelaunchInvocation) {
        // Moved out and emptied before the call, so a second quit notice finds nothing to run.
        auto relaunch = std::move(m_postponedRelaunchInvocation);
        m_postponedRelaunchInvocation = nullptr;
        relaunch();
    }
}

void AgentLink::observeOpenPrefs()
{
    m_distributedNotifications->addObserver(NotificationNames::ShouldOpenPrefs, QString(),
        [this](const QString&, const QString&) { m_app.openPrefsFromSentry(); });
}

void AgentLink::postSentryShouldRestart()
{
    // With this as context, the pending post is dropped if the link is destroyed first.
    QTimer::singleShot(RestartDelayMs, this, [] {
        DistributedNotifications::post(
            NotificationNames::SentryShouldRestart, NotificationNames::MainAppObject);
    });
}

void AgentLink::stopObservingDistributedNotifications()
{
    m_distributedNotifications->removeAllObservers();
}
