/*
 * Takes the agent from launch to watching, then looks after definitions updates and the check for
 * a newer Quorvex. Launch prepares the engine, the event source, the windows and the menus;
 * continueStartup() later starts the watch on its first call and on each call may declare the
 * scanner ready. An update withdraws that readiness, and its end leads to another engine check
 * rather than giving it back directly. A repeating timer drives the version check, with a stored
 * time that limits how often the feed is fetched.
 */
#include "SentryStartup.h"

#include "Bundle.h"
#include "Clock.h"
#include "FolderWatching.h"
#include "InputFile.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUpdater.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "ScanHandOff.h"
#include "SentryAlerts.h"
#include "SentryControl.h"
#include "SentryInfectedItems.h"
#include "SentryStatusMenu.h"
#include "SoftwareUpdate.h"
#include "SystemLog.h"
#include "UserNotifications.h"
#include "Workspace.h"

#include <QFile>
#include <QSystemTrayIcon>
#include <QUrl>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

const QString LastVersionFetchKey = QStringLiteral("LastVersionFetch");

} // namespace

SentryStartup::SentryStartup(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
    // A timed check passes false, which keeps it under the spacing limit that a check asked for by
    // the user skips.
    connect(&m_quorVexUpdateTimer, &QTimer::timeout, this, [this] { checkForQuorvexUpdate(false); });
}

// Defined here because the header only declares SoftwareUpdate, and the unique_ptr needs the
// complete type to delete it.
SentryStartup::~SentryStartup() = default;

void SentryStartup::applicationDidFinishLaunching()
{
    m_agent.setWantScanStatusUpdates(false);
    m_agent.setWantUpdatePercentages(true);
    QVUtils* utils = m_agent.utils();
    utils->setup();
    if (m_agent.environment().checkEngineAtLaunch)
        utils->checkEngine();

    // Without an event source there is nothing to watch with, so the agent ends before any window
    // or tray icon is made.
    if (!m_agent.folderWatching()->chooseEventSource()) {
        m_agent.terminate();
        return;
    }

    SentryInfectedItems* infected = m_agent.infectedItems();
    SentryStatusMenu* menu = m_agent.statusMenu();
    // The order matters: the window must exist before setupToolbar() uses it, and the menus are
    // attached before the tray icon is shown.
    infected->createWindow();
    menu->showDefaultImage();
    menu->setupSentryMenus();
    infected->setupToolbar();
    menu->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        SystemLog::write(
            QStringLiteral("this desktop shows no tray icons: QuorvexSentry watches, and tells of "
                           "what it finds through notifications"));

    UserNotifications::setActivationHandler([this] { m_agent.showInfectionListWindow(); });
    m_agent.observeSystemAndMainApplication();
}

// Both answers end in quit(); the default button merely starts the main application first.
void SentryStartup::engineNotFound()
{
    SystemLog::write(QStringLiteral("engineNotFound"));
    const int answer = m_agent.environment().alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("ENGINE_NOT_FOUND"), QStringLiteral("LAUNCH_QUORVEX"), QStringLiteral("QUIT_BUTTON"));
    if (answer == SentryAlerts::DefaultButton)
        m_agent.launchQuorvex();
    m_agent.quit();
}

// Here only the second button quits: an update can supply what is missing, so the default button
// keeps the agent running.
void SentryStartup::needToUpdateDB()
{
    SystemLog::write(QStringLiteral("needToUpdateDB"));
    const int answer = m_agent.environment().alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("MISSING_DEFS"), QStringLiteral("UPDATENOW_BUTTON"), QStringLiteral("QUIT_BUTTON"));
    if (answer == SentryAlerts::DefaultButton)
        m_agent.updateDefs();
    else
        m_agent.quit();
}

void SentryStartup::engineFoundWithVersionString(const QString& version)
{
    SystemLog::write(version);
}

void SentryStartup::clamdFailedToStart()
{
    SystemLog::write(QStringLiteral("clamdFailedToStart"));
    // The agent stays in its starting state; the user must hear why nothing
    // is watched. clamd writes its reasons to the log its configuration
    // names, else to the system journal.
    QString log = tr_("CLAMD_LOG_JOURNAL");
    QByteArray conf;
    // If the configuration can't be read, the text naming the system journal stands.
    if (InputFile::read(Paths::join(m_agent.utils()->enginePath(), QStringLiteral("etc/clamd.conf")),
            InputFile::clamdConfigurationLimit, &conf)) {
        for (const QByteArray& line : conf.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            // A blank or tab must follow the name, so that longer option names beginning with
            // LogFile, and lines commented out with #, don't match. The name and its separator
            // take 8 characters: "LogFile /tmp/a.log" gives "/tmp/a.log". If several lines match,
            // the last one wins.
            if (trimmed.startsWith("LogFile ") || trimmed.startsWith("LogFile\t"))
                log = QString::fromLocal8Bit(trimmed.mid(8).trimmed());
        }
    }
    // The flag is handed over by address, so that repeated failures to start don't repeat the
    // message.
    m_agent.tellUserOnce(&m_clamdFailureTold, tr_("CLAMD_FAILED_TO_START").arg(log));
}

// Called for the first start and again after later engine checks. Only the first call starts the
// watch; m_startingUp tells the two apart.
void SentryStartup::continueStartup()
{
    if (m_agent.terminating())
        return;
    ScanHandOff* handOff = m_agent.handOff();
    if (m_startingUp) {
        // Cleared before startWatching(), so that code it calls no longer sees a starting agent.
        // The status menu also keeps its items disabled while this is true.
        m_startingUp = false;
        m_agent.startWatching();
        // Starting the watch can itself end the agent, so the flag is asked again before an update
        // or a scan is let loose.
        if (m_agent.terminating())
            return;
        // When an update comes first, the scanner isn't made ready here; that is left to the next
        // call, which takes the other branch.
        if (QVPrefs::boolValue(m_agent.utils()->readPreferenceForKey(QVPrefs::UpdateDefsOnLaunch)))
            m_agent.updateDefs();
        else
            handOff->setReadyToScan(true);
    } else {
        handOff->setReadyToScan(true);
    }
    scheduleVersionCheck();
}

// Definitions update.

void SentryStartup::updateDefs()
{
    m_agent.utils()->updateDefs();
}

void SentryStartup::updateStarted()
{
    m_agent.utils()->setUpdating(true);
    // Scans are held back while the definitions change; continueStartup() lifts this again.
    m_agent.handOff()->setReadyToScan(false);
    // An update runs the frames backwards, so it starts from the last one, FrameCount - 1.
    m_agent.statusMenu()->startAnimation(false, SentryStatusMenu::FrameCount - 1);
}

void SentryStartup::updateFinishedWithStatus(int status)
{
    SentryStatusMenu* menu = m_agent.statusMenu();
    QVUtils* utils = m_agent.utils();
    // Stopping the animation leaves its last frame on the icon, so the watching image has to be
    // put back explicitly.
    menu->stopAnimation();
    menu->showWatchingImage();
    switch (status) {
    case 1:
        utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_COMPLETE"));
        break;
    case 0:
        utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_ALREADY"));
        break;
    // This status ends the update without a notification.
    case 9:
        break;
    default:
        // Why, in the user's words, when freshclam told; its status alone
        // otherwise.
        if (m_updateFailure.trimmed().isEmpty()) {
            utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_CRASHED").arg(status));
        } else {
            const QVUpdater::FailureWords words = QVUpdater::describeFailure(m_updateFailure, status);
            utils->postToNotificationCenterWithTitle(QString(), words.whole());
        }
        break;
    }
    // Cleared after every outcome, so that a later failure without a reason of its own isn't
    // explained by an old one.
    m_updateFailure.clear();
    utils->setUpdating(false);
    // The scanner isn't declared ready at this point. The agent may begin to end during the delay,
    // hence the test inside; with this object as context, the call is dropped if the object is
    // gone by then.
    QTimer::singleShot(EngineCheckAfterUpdateMs, this, [this] {
        if (!m_agent.terminating())
            m_agent.utils()->checkEngine();
    });
}

// The check for a newer Quorvex.

void SentryStartup::scheduleVersionCheck()
{
    // Made once and connected once: a second connection would show the alert twice for one find.
    if (!m_updater) {
        m_updater = std::make_unique<SoftwareUpdate>(Bundle::mainBundlePath());
        connect(m_updater.get(), &SoftwareUpdate::updateFound, this, &SentryStartup::versionFound);
    }
    // Stopped before the preference is read, so that a timer from an earlier call doesn't go on
    // after checks were turned off.
    m_quorVexUpdateTimer.stop();
    if (QVPrefs::boolValue(m_agent.utils()->readPreferenceForKey(SoftwareUpdate::automaticChecksKey)))
        m_quorVexUpdateTimer.start(m_agent.environment().versionCheckIntervalMs);
    else
        SystemLog::write(QStringLiteral("not allowed to check"));
}

void SentryStartup::checkForQuorvexUpdate(bool userAsked)
{
    // There is no updater until scheduleVersionCheck() has run; a check under way isn't started a
    // second time.
    if (!m_updater || m_updater->isChecking())
        return;
    // The timer asks often; the feed is fetched at most once a day.
    Preferences* own = m_agent.environment().preferences;
    const QDateTime now = Clock::now();
    if (!userAsked && own) {
        const QDateTime last = own->value(LastVersionFetchKey).toDateTime();
        // With a spacing of 86400 seconds, a fetch 3600 seconds ago returns here and one 90000
        // seconds ago goes on. A missing time, or one in the future after the clock was set back,
        // doesn't block the check.
        if (last.isValid() && last <= now
            && last.secsTo(now) < m_agent.environment().versionFetchSpacingSeconds)
            return;
    }
    // Stored before the fetch and whatever its result, so a failed check also counts towards the
    // spacing, as does one the user asked for.
    if (own)
        own->setValue(LastVersionFetchKey, now);
    m_updater->checkForUpdates();
}

void SentryStartup::versionFound()
{
    // The alert runs its own event loop, in which the timer would still fire; it is started again
    // with a full interval once the user has answered.
    m_quorVexUpdateTimer.stop();
    const int answer
        = m_agent.environment().alerts->runModal(QStringLiteral("QUORVEX_UPDATE_AVAILABLE_TITLE"),
            QStringLiteral("QUORVEX_UPDATE_AVAILABLE_MESSAGE"), QStringLiteral("YES"), QStringLiteral("NO"));
    if (answer == SentryAlerts::DefaultButton)
        Workspace::openUrl(QUrl(QStringLiteral("Quorvex://update")));
    m_quorVexUpdateTimer.start(m_agent.environment().versionCheckIntervalMs);
}
