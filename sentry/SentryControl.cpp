/*
 * Carries out the agent's requests about its own life: restart, quit, termination, calling up the
 * main application and aborting scans. Restart and quit both end in terminate(), which runs its
 * steps once and leaves the actual exit to whoever receives terminateRequested. Requests to the
 * main application go through a launch followed by a timer that polls the session bus, so the
 * event loop keeps running meanwhile; a stored callback runs when the wait ends. The flag
 * m_terminating is shared by these paths: it makes quit() and terminate() return at once, and
 * openPrefsThenQuit() borrows it for the length of the wait.
 */
#include "SentryControl.h"

#include "AboutBox.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "DistributedNotifications.h"
#include "NotificationNames.h"
#include "Paths.h"
#include "Preferences.h"
#include "ProcessList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVXInfectedViewArrayController.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryAlerts.h"
#include "SentryStartup.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>

SentryControl::SentryControl(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
    // One tick is one second, which lets lookForQuorvex() count ticks against a limit given in
    // seconds.
    m_waitForQuorvex.setInterval(1000);
    connect(&m_waitForQuorvex, &QTimer::timeout, this, &SentryControl::lookForQuorvex);
}

void SentryControl::restartSentry()
{
    // The copy lives in this process's private temporary folder, never under
    // a fixed name in a shared one; a running program outlives its file.
    const QString relaunchTool = m_agent.environment().relaunchTool;
    const QString tool = relaunchTool.isEmpty()
        ? Paths::join(Bundle::resourcePath(), QStringLiteral("relaunch"))
        : relaunchTool;
    const QString folder = TemporaryFiles::folder();
    const QString copy = Paths::join(folder, QFileInfo(tool).fileName());
    // QFile::copy does not overwrite, so a copy left from an earlier attempt has to go first.
    QFile::remove(copy);
    // The conditions run in order and stop at the first failure: no folder, no copy, no permission
    // to execute, no start. Each one leaves the agent running, since terminate() is reached only
    // after the tool has started with this process's id.
    if (folder.isEmpty() || !QFile::copy(tool, copy)
        || !QFile::setPermissions(
            copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || !QProcess::startDetached(copy,
            { Bundle::mainBundlePath(), QString::number(QCoreApplication::applicationPid()) },
            Paths::home())) {
        SystemLog::write(
            QStringLiteral("Could not start the relaunch tool %1; QuorvexSentry keeps running").arg(tool));
        Sound::beep();
        return;
    }
    // Set before terminate(), so that whatever runs during the ending can already tell a restart
    // from a real quit.
    m_restarting = true;
    terminate();
}

void SentryControl::bringForward()
{
    SystemLog::write(QStringLiteral("QuorvexSentry runs already: brought forward"));
    if (m_agent.infectedList()->count() > 0) {
        m_agent.showInfectionListWindow();
        return;
    }
    if (QMenu* menu = m_agent.mainMenu())
        menu->popup(QCursor::pos());
}

void SentryControl::quit()
{
    if (m_terminating)
        return;
    if (Preferences* own = m_agent.environment().preferences)
        own->setValues({ { SoftwareUpdate::automaticChecksKey, QVariant() },
            { SoftwareUpdate::lastCheckTimeKey, QVariant() } });
    // Observing ends before the farewell is posted, and the farewell goes out before terminate()
    // starts the ending.
    m_agent.stopObservingSystemAndMainApplication();
    DistributedNotifications::post(NotificationNames::SentryHasQuit, NotificationNames::SentryObject);
    terminate();
}

void SentryControl::terminate()
{
    if (m_terminating)
        return;
    // Set before the calls below, so that a quit() or terminate() they lead to returns at its
    // guard instead of ending twice.
    m_terminating = true;
    m_agent.startup()->stopVersionChecks();
    m_agent.applicationWillTerminate();
    emit m_agent.terminateRequested();
}

void SentryControl::launchQuorvex()
{
    Workspace::launchApplicationWithIdentifier(QVPrefs::ApplicationIdentifier);
}

// The callback runs in each outcome: at once when the launch fails, otherwise from
// lookForQuorvex() when the application answers or the wait runs out. It may therefore run before
// this method returns.
void SentryControl::addRemoveFoldersThen(std::function<void()> then)
{
    if (!Workspace::launchApplicationWithIdentifier(QVPrefs::ApplicationIdentifier)) {
        Sound::beep();
        if (then)
            then();
        return;
    }
    // The main application answers on the bus once it is up; look once a
    // second, for at most half a minute, without holding up the agent.
    m_afterAddRemove = std::move(then);
    m_waitedForQuorvex = 0;
    m_waitForQuorvex.start();
}

void SentryControl::lookForQuorvex()
{
    // The interface is asked only on a connected bus; without a connection the tick counts as a
    // miss.
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool up
        = bus.isConnected() && bus.interface()->isServiceRegistered(QVPrefs::ApplicationIdentifier).value();
    // With a limit of 30, misses 1 to 29 return and wait for the next tick; the 30th makes the
    // count 30, which is no longer below the limit, and the wait ends.
    if (!up && ++m_waitedForQuorvex < QuorvexWaitLimitSeconds)
        return;
    m_waitForQuorvex.stop();
    if (up)
        DistributedNotifications::post(NotificationNames::ShouldOpenPrefs, NotificationNames::SentryObject);
    else
        SystemLog::write(
            QStringLiteral("Quorvex did not come up within %1 seconds").arg(QuorvexWaitLimitSeconds));
    // The member is emptied before the call, so the callback can start a new wait without its own
    // callback being wiped afterwards.
    if (auto then = std::exchange(m_afterAddRemove, {}))
        then();
}

void SentryControl::openPrefsThenQuit()
{
    m_terminating = true; // nothing more starts while the request goes out
    addRemoveFoldersThen([this] {
        // Without this reset quit() would return at its guard and the agent would stay.
        m_terminating = false;
        quit();
    });
}

void SentryControl::about()
{
    QVUtils* utils = m_agent.utils();
    AboutBox::show(nullptr, utils ? utils->engineShortVersionString() : QString(), QStringLiteral("QuorvexSentry"),
        utils ? utils->definitionsDescription() : QString());
}

void SentryControl::abortScans()
{
    // NO is the default button, so that a hasty Return key aborts nothing; YES is therefore the
    // second button, with the value 0.
    const int answer = m_agent.environment().alerts->runModal(QStringLiteral("REALLY_ABORT_SCANS"),
        QStringLiteral("CONFIRM_ABORT_SCANS_MESSAGE"), QStringLiteral("NO"), QStringLiteral("YES"));
    if (answer == SentryAlerts::SecondButton)
        reallyAbortScans();
    else
        SystemLog::write(QStringLiteral("do nothing"));
}

void SentryControl::reallyAbortScans()
{
    // The waiting items go first: were the scan killed before, its end could still find items to
    // go on with.
    m_agent.dispatcher()->removeAllItems();
    // Only the clamdscan this agent started: the user's other scans, the
    // main application's among them, go on.
    for (const ProcessList::Process& child : ProcessList::childrenOf(QCoreApplication::applicationPid()))
        if (child.name == QLatin1String("clamdscan"))
            ChildProcess::kill(child.pid);
}
