#include "QuorvexSentry_AppDelegate.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Clock.h"
#include "AboutBox.h"
#include "DistributedNotifications.h"
#include "InfectedItemsWindow.h"
#include "Localization.h"
#include "NotificationNames.h"
#include "Paths.h"
#include "Preferences.h"
#include "ProcessList.h"
#include "QVFSEventStreamWatcher.h"
#include "QVPreferenceKeys.h"
#include "QVScanLogRotation.h"
#include "QVUtils.h"
#include "QVXFloatingPathWindow.h"
#include "QVXTableView.h"
#include "SentryAlerts.h"
#include "SleepNotifications.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"
#include "UserNotifications.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSet>
#include <QSystemTrayIcon>

#include <exception>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

constexpr int AnimationIntervalMs = 125;
constexpr int FrameCount = 9;
constexpr int QuorvexWaitLimitSeconds = 30;
const QString LastVersionFetchKey = QStringLiteral("LastVersionFetch");

// Shows the main application's scan log item in place of the agent's while
// Alt is held with the menu open.
class AlternateItemFilter : public QObject {
public:
    AlternateItemFilter(QAction* normal, QAction* alternate, QObject* parent)
        : QObject(parent)
        , m_normal(normal)
        , m_alternate(alternate)
    {
    }
    void show(bool alternate)
    {
        m_normal->setVisible(!alternate);
        m_alternate->setVisible(alternate);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Alt)
                show(event->type() == QEvent::KeyPress);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAction* m_normal;
    QAction* m_alternate;
};

} // namespace

QuorvexSentry_AppDelegate::QuorvexSentry_AppDelegate(const SentryEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
{
    if (!m_environment.keyboardModifiers)
        m_environment.keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    m_startingUp = true;
    m_readyToScan = false;
    m_throbberStatusItem = new QSystemTrayIcon(this);
    for (int frame = 0; frame < FrameCount; ++frame)
        m_throbberAnimationFrames << QStringLiteral("animationFrame%1").arg(frame);
    m_throbberAnimationCurrentFrame = 0;
    m_utils = std::make_unique<QVUtils>(this, m_environment.preferences);
    m_dispatcher = std::make_unique<Dispatcher>(this, m_environment.dispatcherTickMs);

    m_infectedList = new QVXInfectedViewArrayController(this);
    m_infectedList->setDelegate(this);
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_infectedList, InfectedItemRemedies::facadeOf(m_utils.get()), this);
    connect(&m_throbberAnimationTimer, &QTimer::timeout, this, [this] {
        if (m_animateForward)
            forwardAnimation();
        else
            reverseAnimation();
    });
    connect(&m_quorVexUpdateTimer, &QTimer::timeout, this, [this] { checkForQuorvexUpdate(); });
    m_waitForQuorvex.setInterval(1000);
    connect(&m_waitForQuorvex, &QTimer::timeout, this, [this] {
        QDBusConnection bus = QDBusConnection::sessionBus();
        const bool up = bus.isConnected()
            && bus.interface()->isServiceRegistered(QVPrefs::ApplicationIdentifier).value();
        if (!up && ++m_waitedForQuorvex < QuorvexWaitLimitSeconds)
            return;
        m_waitForQuorvex.stop();
        if (up)
            DistributedNotifications::post(
                NotificationNames::ShouldOpenPrefs, NotificationNames::SentryObject);
        else
            SystemLog::write(
                QStringLiteral("Quorvex did not come up within %1 seconds").arg(QuorvexWaitLimitSeconds));
        if (auto then = std::exchange(m_afterAddRemove, {}))
            then();
    });
}

QuorvexSentry_AppDelegate::~QuorvexSentry_AppDelegate()
{
    UserNotifications::setActivationHandler({});
    m_events.reset();
    m_gfsWatcher.reset();
    m_popup.reset();
    delete m_infectionListWindow.data();
    // The menus have no parent: a tray icon does not own its menu.
    delete m_mainMenu;
    delete m_actionMenu;
}

InfectedItemsWindow* QuorvexSentry_AppDelegate::infectionListWindow() const
{
    return m_infectionListWindow;
}

// Start-up.

void QuorvexSentry_AppDelegate::applicationDidFinishLaunching()
{
    m_wantScanStatusUpdates = false;
    m_wantUpdatePercentages = true;
    m_utils->setup();
    if (m_environment.checkEngineAtLaunch)
        m_utils->checkEngine();

    // No file-level events on this system when inotify cannot serve the
    // watched trees: gfslogger watches the whole machine instead.
    const QStringList folders = QVPrefs::pathsOfRecords(
        m_utils->readPreferenceForKey(QVPrefs::SentryFolderArray), QVPrefs::PathName);
    QStringList expanded;
    for (const QString& folder : folders)
        expanded << Paths::expandTilde(folder);
    const QStringList excluded
        = { Paths::join(Paths::home(), QStringLiteral("Library/Caches/com.apple.Safari/Webpage Previews")),
              Paths::join(Paths::home(), QStringLiteral(".cache/thumbnails")) };
    m_needGfslogger = m_environment.inotifyCanServe ? !m_environment.inotifyCanServe(expanded, excluded)
                                                    : !FileEventStream::canServe(expanded, excluded);
    if (m_needGfslogger) {
        SystemLog::write(
            QStringLiteral("running without usable inotify for the watched folders - we need to use "
                           "gfslogger. Booooo! If this is not expected, please tell us at "
                           "https://quorvex.org/forum"));
        m_gfsWatcher = std::make_unique<QVFSEventStreamWatcher>(
            this, Paths::join(Bundle::resourcePath(), QStringLiteral("gfslogger")));
        if (m_gfsWatcher->authorizationFailed()) {
            terminate();
            return;
        }
        m_gfsWatcher->start();
    }

    m_infectionListWindow = new InfectedItemsWindow(this);
    m_infectionListWindow->setWindowTitle(tr_("INFECTED_ITEMS_WINDOW_TITLE"));

    showImage(m_throbberDefaultImage);
    setupSentryMenus();
    setupToolbar();
    m_throbberStatusItem->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        SystemLog::write(QStringLiteral("this desktop shows no tray icons: QuorvexSentry watches, and tells of "
                                        "what it finds through notifications"));

    UserNotifications::setActivationHandler([this] { showInfectionListWindow(); });

    m_notifications = std::make_unique<DistributedNotifications>();
    m_notifications->addObserver(NotificationNames::SentryShouldRestart, QString(),
        [this](const QString&, const QString&) { restartSentry(); });
    m_notifications->addObserver(
        NotificationNames::SentryShouldQuit, QString(), [this](const QString&, const QString&) { quit(); });

    m_startWatchingAfterSleep = false;
    m_sleep = std::make_unique<SleepNotifications>();
    connect(m_sleep.get(), &SleepNotifications::willSleep, this, &QuorvexSentry_AppDelegate::goingToSleep);
    connect(m_sleep.get(), &SleepNotifications::didWake, this, &QuorvexSentry_AppDelegate::wakingUp);
}

void QuorvexSentry_AppDelegate::engineNotFound()
{
    SystemLog::write(QStringLiteral("engineNotFound"));
    const int answer = m_environment.alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("ENGINE_NOT_FOUND"), QStringLiteral("LAUNCH_QUORVEX"), QStringLiteral("QUIT_BUTTON"));
    if (answer == SentryAlerts::DefaultButton)
        launchQuorvex();
    quit();
}

void QuorvexSentry_AppDelegate::needToUpdateDB()
{
    SystemLog::write(QStringLiteral("needToUpdateDB"));
    const int answer = m_environment.alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("MISSING_DEFS"), QStringLiteral("UPDATENOW_BUTTON"), QStringLiteral("QUIT_BUTTON"));
    if (answer == SentryAlerts::DefaultButton)
        updateDefs();
    else
        quit();
}

void QuorvexSentry_AppDelegate::engineFoundWithVersionString(const QString& version)
{
    SystemLog::write(version);
}

void QuorvexSentry_AppDelegate::clamdStarted()
{
    continueStartup();
}

void QuorvexSentry_AppDelegate::clamdAlreadyRunning()
{
    continueStartup();
}

void QuorvexSentry_AppDelegate::clamdFailedToStart()
{
    SystemLog::write(QStringLiteral("clamdFailedToStart"));
    // The agent stays in its starting state; the user must hear why nothing
    // is watched. clamd writes its reasons to the log its configuration
    // names, else to the system journal.
    QString log = tr_("CLAMD_LOG_JOURNAL");
    QFile conf(Paths::join(m_utils->enginePath(), QStringLiteral("etc/clamd.conf")));
    if (conf.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : conf.readAll().split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("LogFile ") || trimmed.startsWith("LogFile\t"))
                log = QString::fromLocal8Bit(trimmed.mid(8).trimmed());
        }
    }
    tellUserOnce(&m_clamdFailureTold, tr_("CLAMD_FAILED_TO_START").arg(log));
}

void QuorvexSentry_AppDelegate::tellUserOnce(bool* told, const QString& message)
{
    if (*told)
        return;
    *told = true;
    m_utils->postToNotificationCenterWithTitle(tr_("SENTRY_ERROR"), message);
}

void QuorvexSentry_AppDelegate::continueStartup()
{
    if (m_terminating)
        return;
    if (m_startingUp) {
        m_startingUp = false;
        startWatching();
        if (m_terminating)
            return;
        if (QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::UpdateDefsOnLaunch)))
            updateDefs();
        else
            m_readyToScan = true;
    } else {
        m_readyToScan = true;
    }
    scheduleVersionCheck();
}

void QuorvexSentry_AppDelegate::scheduleVersionCheck()
{
    if (!m_updater) {
        m_updater = std::make_unique<SoftwareUpdate>(Bundle::mainBundlePath());
        connect(
            m_updater.get(), &SoftwareUpdate::updateFound, this, &QuorvexSentry_AppDelegate::versionFound);
    }
    m_quorVexUpdateTimer.stop();
    if (QVPrefs::boolValue(m_utils->readPreferenceForKey(SoftwareUpdate::automaticChecksKey)))
        m_quorVexUpdateTimer.start(m_environment.versionCheckIntervalMs);
    else
        SystemLog::write(QStringLiteral("not allowed to check"));
}

void QuorvexSentry_AppDelegate::checkForQuorvexUpdate(bool userAsked)
{
    if (!m_updater || m_updater->isChecking())
        return;
    // The timer asks often; the feed is fetched at most once a day.
    Preferences* own = m_environment.preferences;
    const QDateTime now = Clock::now();
    if (!userAsked && own) {
        const QDateTime last = own->value(LastVersionFetchKey).toDateTime();
        if (last.isValid() && last <= now && last.secsTo(now) < m_environment.versionFetchSpacingSeconds)
            return;
    }
    if (own)
        own->setValue(LastVersionFetchKey, now);
    m_updater->checkForUpdates();
}

void QuorvexSentry_AppDelegate::versionFound()
{
    m_quorVexUpdateTimer.stop();
    const int answer = m_environment.alerts->runModal(QStringLiteral("QUORVEX_UPDATE_AVAILABLE_TITLE"),
        QStringLiteral("QUORVEX_UPDATE_AVAILABLE_MESSAGE"), QStringLiteral("YES"), QStringLiteral("NO"));
    if (answer == SentryAlerts::DefaultButton)
        Workspace::openUrl(QUrl(QStringLiteral("Quorvex://update")));
    m_quorVexUpdateTimer.start(m_environment.versionCheckIntervalMs);
}

// Scan hand-off.

void QuorvexSentry_AppDelegate::startScan()
{
    m_readyToScan = false;
    if (!m_utils->scanning()) {
        const QStringList itemsToScan = withoutCoveredItems(m_dispatcher->grabItemsToScan());
        if (!itemsToScan.isEmpty()) {
            SystemLog::write(QStringLiteral("itemsToScan.count: %1").arg(itemsToScan.size()));
            m_utils->setScanning(true);
            m_utils->determineQuarantineSettings();
            m_utils->determineWhatToExcludeFromThisScan();
            m_utils->scanFiles(itemsToScan);
            return;
        }
    }
    // Nothing was handed over: no end of a scan will make the agent ready.
    if (!m_utils->scanning() && !m_utils->updating())
        m_readyToScan = true;
}

QStringList QuorvexSentry_AppDelegate::withoutCoveredItems(const QStringList& items)
{
    // A path listed twice, or lying in a folder the same scan goes through,
    // would be scanned, and a finding in it reported, twice.
    const QSet<QString> all(items.cbegin(), items.cend());
    QSet<QString> taken;
    QStringList kept;
    for (const QString& item : items) {
        if (taken.contains(item))
            continue;
        bool covered = false;
        for (QString folder = Paths::parent(item); folder.size() > 1 && !covered;
             folder = Paths::parent(folder))
            covered = all.contains(folder);
        if (covered)
            continue;
        taken.insert(item);
        kept << item;
    }
    return kept;
}

void QuorvexSentry_AppDelegate::scanStarted()
{
    m_throbberAnimationCurrentFrame = 0;
    m_batchNotification.restart();
    m_batchFindings = 0;
    startAnimation(true);
}

void QuorvexSentry_AppDelegate::scanFinishedWithStatus(int status)
{
    Q_UNUSED(status);
    stopAnimation();
    showImage(m_throbberWatchingImage);
    m_utils->setScanning(false);
    m_readyToScan = true;
}

void QuorvexSentry_AppDelegate::scanCrashed(const QString& reason)
{
    SystemLog::write(QStringLiteral("scanCrashed:%1").arg(reason));
    stopAnimation();
    showImage(m_throbberWatchingImage);
    m_utils->setScanning(false);
    m_readyToScan = true;
}

void QuorvexSentry_AppDelegate::infectionFound(const QString& signature, const QString& path)
{
    const QString fileName = Paths::lastComponent(path);
    m_batchFindings += addToInfectedListTheFile(fileName, path, signature, QString());
    m_throbberWatchingImage = QStringLiteral("watchingWithAlert");
    showImage(m_throbberWatchingImage);
    const QString message = m_batchFindings > 1
        ? tr_("NOTIFY_INFECTED_LATEST").arg(m_batchFindings).arg(fileName)
        : QStringLiteral("%1 infected with %2").arg(fileName, signature);
    m_batchNotification.show(QStringLiteral("Infection Found!"), message, UserNotifications::warningIcon(),
        tr_("NOTIFY_SHOW_INFECTED_ITEMS"));
}

void QuorvexSentry_AppDelegate::appendToConsole(const QString& text)
{
    SystemLog::write(QStringLiteral("appendToConsole:%1").arg(text));
}

// Definitions update.

void QuorvexSentry_AppDelegate::updateDefs()
{
    m_utils->updateDefs();
}

void QuorvexSentry_AppDelegate::updateStarted()
{
    m_utils->setUpdating(true);
    m_readyToScan = false;
    m_throbberAnimationCurrentFrame = FrameCount - 1;
    startAnimation(false);
}

void QuorvexSentry_AppDelegate::updateFinishedWithStatus(int status)
{
    stopAnimation();
    showImage(m_throbberWatchingImage);
    switch (status) {
    case 1:
        m_utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_COMPLETE"));
        break;
    case 0:
        m_utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_ALREADY"));
        break;
    case 9:
        break;
    default:
        m_utils->postToNotificationCenterWithTitle(QString(), tr_("UPDATE_CRASHED").arg(status));
        break;
    }
    m_utils->setUpdating(false);
    QTimer::singleShot(2000, this, [this] {
        if (!m_terminating)
            m_utils->checkEngine();
    });
}

// Sleep and wake.

void QuorvexSentry_AppDelegate::goingToSleep()
{
    if (m_watching) {
        SystemLog::write(QStringLiteral(
            "We're currently watching for changes, so stop and then register to know when we wake up again"));
        stopWatching();
        m_startWatchingAfterSleep = true;
    }
    SystemLog::write(QStringLiteral("Nighty night!"));
}

void QuorvexSentry_AppDelegate::wakingUp()
{
    SystemLog::write(QStringLiteral("Wakey wakey!"));
    if (m_startWatchingAfterSleep) {
        startWatching();
        m_startWatchingAfterSleep = false;
    }
}

// Control.

void QuorvexSentry_AppDelegate::restartSentry()
{
    // The copy lives in this process's private temporary folder, never under
    // a fixed name in a shared one; a running program outlives its file.
    const QString tool = m_environment.relaunchTool.isEmpty()
        ? Paths::join(Bundle::resourcePath(), QStringLiteral("relaunch"))
        : m_environment.relaunchTool;
    const QString folder = TemporaryFiles::folder();
    const QString copy = Paths::join(folder, QFileInfo(tool).fileName());
    QFile::remove(copy);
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
    terminate();
}

void QuorvexSentry_AppDelegate::quit()
{
    if (m_terminating)
        return;
    if (Preferences* own = m_environment.preferences)
        own->setValues({ { SoftwareUpdate::automaticChecksKey, QVariant() },
            { SoftwareUpdate::lastCheckTimeKey, QVariant() } });
    if (m_notifications)
        m_notifications->removeAllObservers();
    if (m_sleep)
        disconnect(m_sleep.get(), nullptr, this, nullptr);
    DistributedNotifications::post(NotificationNames::SentryHasQuit, NotificationNames::SentryObject);
    terminate();
}

void QuorvexSentry_AppDelegate::terminate()
{
    if (m_terminating)
        return;
    m_terminating = true;
    m_quorVexUpdateTimer.stop();
    applicationWillTerminate();
    emit terminateRequested();
}

void QuorvexSentry_AppDelegate::applicationWillTerminate()
{
    stopWatching();
}

void QuorvexSentry_AppDelegate::launchQuorvex()
{
    Workspace::launchApplicationWithIdentifier(QVPrefs::ApplicationIdentifier);
}

void QuorvexSentry_AppDelegate::addRemoveFolders()
{
    addRemoveFoldersThen({});
}

void QuorvexSentry_AppDelegate::addRemoveFoldersThen(std::function<void()> then)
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

void QuorvexSentry_AppDelegate::about()
{
    AboutBox::show(nullptr, m_utils ? m_utils->engineShortVersionString() : QString(),
        QStringLiteral("QuorvexSentry"));
}

void QuorvexSentry_AppDelegate::abortScans()
{
    const int answer = m_environment.alerts->runModal(QStringLiteral("REALLY_ABORT_SCANS"),
        QStringLiteral("CONFIRM_ABORT_SCANS_MESSAGE"), QStringLiteral("NO"), QStringLiteral("YES"));
    if (answer == SentryAlerts::SecondButton)
        reallyAbortScans();
    else
        SystemLog::write(QStringLiteral("do nothing"));
}

void QuorvexSentry_AppDelegate::reallyAbortScans()
{
    m_dispatcher->removeAllItems();
    // Only the clamdscan this agent started: the user's other scans, the
    // main application's among them, go on.
    for (const ProcessList::Process& child : ProcessList::childrenOf(QCoreApplication::applicationPid()))
        if (child.name == QLatin1String("clamdscan"))
            ChildProcess::kill(child.pid);
}

// Folder watching.

void QuorvexSentry_AppDelegate::startWatching()
{
    QVScanLogRotation::rotateLogFile(
        Paths::join(Paths::home(), QStringLiteral("Library/Logs/QuorvexSentry-scan.log")),
        m_utils->readPreferenceForKey(QVPrefs::RotateScanlogWhenSizeReaches));
    m_theLastEventSeen = FileEventStream::SinceNow;
    setupEventListener();
}

void QuorvexSentry_AppDelegate::stopWatching()
{
    if (m_needGfslogger) {
        if (m_gfsWatcher)
            m_gfsWatcher->stopWatching();
    } else if (m_events) {
        m_events->stopWatching();
    }
    if (Preferences* own = m_environment.preferences)
        own->setValue(QVPrefs::LastEvent, QVariant::fromValue(qulonglong(m_theLastEventSeen)));
    if (m_foldersBeingWatchedSubmenu)
        m_foldersBeingWatchedSubmenu->clear();
    showImage(m_throbberDefaultImage);
    m_watching = false;
}

void QuorvexSentry_AppDelegate::restartWatching()
{
    stopWatching();
    startWatching();
}

void QuorvexSentry_AppDelegate::setupEventListener()
{
    if (!m_needGfslogger) {
        m_events = std::make_unique<FileEventStream>();
        m_events->setSinceWhen(m_theLastEventSeen);
        m_events->setLatency(m_environment.eventLatency);
        connect(
            m_events.get(), &FileEventStream::eventArrived, this, &QuorvexSentry_AppDelegate::handleEvent);
        connect(m_events.get(), &FileEventStream::watchLimitReached, this, [this](const QString& folder) {
            tellUserOnce(&m_watchLimitTold, tr_("WATCH_LIMIT_REACHED").arg(folder));
        });
    }
    QStringList folderList;
    const QStringList stored = QVPrefs::pathsOfRecords(
        m_utils->readPreferenceForKey(QVPrefs::SentryFolderArray), QVPrefs::PathName);
    for (const QString& pathName : stored) {
        const QString folder = Paths::expandTilde(pathName);
        folderList << folder;
        if (m_foldersBeingWatchedSubmenu) {
            QAction* item = m_foldersBeingWatchedSubmenu->addAction(
                QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
            item->setData(folder);
            connect(item, &QAction::triggered, this, [this, item] { openFolder(item); });
        }
    }
    if (!folderList.isEmpty()) {
        m_watching = true;
        if (m_needGfslogger) {
            m_gfsWatcher->startWatching(folderList);
        } else {
            m_events->setExcludedPaths(
                { Paths::join(
                      Paths::home(), QStringLiteral("Library/Caches/com.apple.Safari/Webpage Previews")),
                    Paths::join(Paths::home(), QStringLiteral(".cache/thumbnails")) });
            m_events->startWatching(folderList);
        }
        showImage(m_throbberWatchingImage);
        return;
    }
    showImage(m_throbberDefaultImage);
    const int answer = m_environment.alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("NOTHING_TO_WATCH_MESSAGE."), QStringLiteral("OPEN_PREFS"),
        QStringLiteral("QUIT_BUTTON"));
    if (answer == SentryAlerts::DefaultButton) {
        m_terminating = true; // nothing more starts while the request goes out
        addRemoveFoldersThen([this] {
            m_terminating = false;
            quit();
        });
    } else {
        quit();
    }
}

void QuorvexSentry_AppDelegate::handleEvent(const FileEventStream::Event& event)
{
    using F = FileEventStream::Flag;
    const quint32 flags = event.flags;
    const QString& path = event.path;
    if (flags & F::ItemRemoved) {
        m_dispatcher->removeFromWaitingList(path);
    } else if (flags & (F::ItemCreated | F::ItemRenamed)) {
        addToWaitingList(path);
    } else if ((flags & F::ItemModified) && !(flags & F::ItemIsDir)) {
        addToWaitingList(path);
    } else if ((flags & F::ItemModified) && (flags & F::MustScanSubDirs)) {
        SystemLog::write(
            QStringLiteral("modified dir with kFSEventStreamEventFlagMustScanSubDirs %1").arg(path));
        addToWaitingList(path);
    } else if (flags & F::ItemModified) {
        SystemLog::write(QStringLiteral("modified dir ignore %1").arg(path));
    }
    m_theLastEventSeen = event.id;
}

void QuorvexSentry_AppDelegate::addToWaitingList(const QString& path)
{
    m_dispatcher->addToWaitingList(path);
}

// The status item.

QIcon QuorvexSentry_AppDelegate::image(const QString& name)
{
    const QString inBundle = Paths::join(Bundle::resourcePath(), name + QStringLiteral(".svg"));
    if (QFileInfo::exists(inBundle))
        return QIcon(inBundle);
    return QIcon(QStringLiteral(":/sentry/%1.svg").arg(name));
}

void QuorvexSentry_AppDelegate::showImage(const QString& name)
{
    m_shownImageName = name;
    if (!m_menuOpen)
        m_throbberStatusItem->setIcon(image(name));
}

void QuorvexSentry_AppDelegate::startAnimation(bool forward)
{
    m_animateForward = forward;
    m_throbberAnimationTimer.start(AnimationIntervalMs);
}

void QuorvexSentry_AppDelegate::stopAnimation()
{
    m_throbberAnimationTimer.stop();
}

void QuorvexSentry_AppDelegate::forwardAnimation()
{
    showImage(m_throbberAnimationFrames.value(m_throbberAnimationCurrentFrame));
    if (++m_throbberAnimationCurrentFrame >= m_throbberAnimationFrames.size())
        m_throbberAnimationCurrentFrame = 0;
}

void QuorvexSentry_AppDelegate::reverseAnimation()
{
    showImage(m_throbberAnimationFrames.value(m_throbberAnimationCurrentFrame));
    if (--m_throbberAnimationCurrentFrame < 0)
        m_throbberAnimationCurrentFrame = int(m_throbberAnimationFrames.size()) - 1;
}

QAction* QuorvexSentry_AppDelegate::addItem(
    QMenu* menu, const QString& titleKey, const QString& action, void (QuorvexSentry_AppDelegate::*slot)())
{
    QAction* item = menu->addAction(Localization::text(titleKey));
    item->setData(action);
    if (slot)
        connect(item, &QAction::triggered, this, slot);
    m_items.insert(action, item);
    return item;
}

QAction* QuorvexSentry_AppDelegate::menuItem(const QString& action) const
{
    return m_items.value(action);
}

void QuorvexSentry_AppDelegate::setupSentryMenus()
{
    using D = QuorvexSentry_AppDelegate;
    m_actionMenu = new QMenu();
    addItem(
        m_actionMenu, QStringLiteral("SHOW_PATH"), QStringLiteral("showInfectedPath:"), &D::showInfectedPath);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_REVEAL"), QStringLiteral("revealInFinder:"),
        &D::revealInFinder);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_QUARANTINE"), QStringLiteral("quarantineFile:"),
        &D::quarantineFile);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_DELETE"), QStringLiteral("deleteFile:"), &D::deleteFile);
    m_actionMenu->addSeparator();
    addItem(m_actionMenu, QStringLiteral("PUT_BACK"), QStringLiteral("putBack:"), &D::putBack);
    m_actionMenu->addSeparator();
    addItem(m_actionMenu, QStringLiteral("REMOVE_FROM_LIST"),
        QStringLiteral("removeSelectedFromInfectedList:"), &D::removeSelectedFromInfectedList);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_INFECTIONLIST"), QStringLiteral("clearInfectedList:"),
        &D::clearInfectedList);
    m_actionMenu->addSeparator();
    QAction* selectAll
        = addItem(m_actionMenu, QStringLiteral("SELECT_ALL"), QStringLiteral("selectAll:"), nullptr);
    QAction* copy = addItem(m_actionMenu, QStringLiteral("COPY"), QStringLiteral("copy:"), nullptr);
    connect(selectAll, &QAction::triggered, this, [this] {
        if (m_infectionListWindow)
            m_infectionListWindow->table()->selectAll();
    });
    connect(copy, &QAction::triggered, this, [this] {
        if (m_infectionListWindow)
            m_infectionListWindow->table()->copy();
    });

    m_mainMenu = new QMenu();
    addItem(m_mainMenu, QStringLiteral("ABOUT_MENU_ITEM"), QStringLiteral("about:"), &D::about);
    m_mainMenu->addSeparator();
    m_foldersBeingWatchedSubmenu = new QMenu(m_mainMenu);
    QAction* folders = addItem(
        m_mainMenu, QStringLiteral("FOLDERS_BEING_WATCHED"), QStringLiteral("doNothing:"), &D::doNothing);
    folders->setMenu(m_foldersBeingWatchedSubmenu);
    addItem(m_mainMenu, QStringLiteral("ADD_REMOVE_MENU_ITEM"), QStringLiteral("addRemoveFolders:"),
        &D::addRemoveFolders);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("LAUNCH_QUORVEX"), QStringLiteral("launchQuorvex:"), &D::launchQuorvex);
    addItem(m_mainMenu, QStringLiteral("UPDATE_VIRUS_DEFINITIONS"), QStringLiteral("updateDefs:"),
        &D::updateDefs);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("START_WATCHING"), QStringLiteral("startWatching:"), &D::startWatching);
    addItem(m_mainMenu, QStringLiteral("STOP_WATCHING"), QStringLiteral("stopWatching:"), &D::stopWatching);
    addItem(m_mainMenu, QStringLiteral("RESTART_WATCHING"), QStringLiteral("restartWatching:"),
        &D::restartWatching);
    m_mainMenu->addSeparator();
    addItem(m_mainMenu, QStringLiteral("SHOW_INFECTED_ITEMS"), QStringLiteral("showInfectionListWindow:"),
        &D::showInfectionListWindow);
    QAction* action = addItem(m_mainMenu, QStringLiteral("ACTION"), QStringLiteral("doNothingForActionMenu:"),
        &D::doNothingForActionMenu);
    action->setMenu(m_actionMenu);
    m_mainMenu->addSeparator();
    QAction* scanLog = addItem(
        m_mainMenu, QStringLiteral("OPEN_SCAN_LOG"), QStringLiteral("openScanLog:"), &D::openScanLog);
    QAction* quorvexLog = addItem(m_mainMenu, QStringLiteral("OPEN_QUORVEX_SCAN_LOG"),
        QStringLiteral("openQuorvexScanLog:"), &D::openQuorvexScanLog);
    quorvexLog->setVisible(false);
    addItem(
        m_mainMenu, QStringLiteral("OPEN_UPDATE_LOG"), QStringLiteral("openUpdateLog:"), &D::openUpdateLog);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("ABORT_SCANS_MENU_ITEM"), QStringLiteral("abortScans:"), &D::abortScans);
    addItem(m_mainMenu, QStringLiteral("QUIT_MENU_ITEM"), QStringLiteral("quit:"), &D::quit);

    auto* alternate = new AlternateItemFilter(scanLog, quorvexLog, m_mainMenu);
    m_mainMenu->installEventFilter(alternate);
    connect(m_mainMenu, &QMenu::aboutToShow, this, [this, alternate] {
        m_menuOpen = true;
        m_throbberStatusItem->setIcon(image(m_throbberAltImage));
        alternate->show(m_environment.keyboardModifiers() & Qt::AltModifier);
        validateMenu(m_mainMenu);
    });
    connect(m_mainMenu, &QMenu::aboutToHide, this, [this] {
        m_menuOpen = false;
        m_throbberStatusItem->setIcon(image(m_shownImageName));
    });
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] { validateMenu(m_actionMenu); });
    connect(m_foldersBeingWatchedSubmenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : m_foldersBeingWatchedSubmenu->actions())
            item->setEnabled(!m_startingUp);
    });
    m_throbberStatusItem->setContextMenu(m_mainMenu);
    connect(m_throbberStatusItem, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                m_mainMenu->popup(QCursor::pos());
        });
}

void QuorvexSentry_AppDelegate::validateMenu(QMenu* menu) const
{
    for (QAction* item : menu->actions())
        if (!item->isSeparator())
            item->setEnabled(validateMenuItem(item));
}

InfectedItemCommands::ListState QuorvexSentry_AppDelegate::listState() const
{
    InfectedItemCommands::ListState list;
    list.records = int(m_infectedList->count());
    QVUtils* utils = m_utils.get();
    for (const QVInfectedItem& item : m_infectedList->selectedObjects())
        list.selected << InfectedItemCommands::infectedItemState(
            item, [utils](const QString& path) { return utils->isFileInTrash(path); });
    list.quarantineFolderSet = InfectedItemCommands::quarantineFolderIsSet(
        m_utils->readPreferenceForKey(QVPrefs::QuarantineFolder));
    return list;
}

bool QuorvexSentry_AppDelegate::validateMenuItem(const QAction* item) const
{
    if (m_startingUp)
        return false;
    const QString action = item->data().toString();
    return InfectedItemCommands::validateSafely([&]() -> bool {
        if (action == QLatin1String("doNothing:"))
            return m_watching;
        if (action == QLatin1String("doNothingForActionMenu:"))
            return m_infectionListWindow && m_infectionListWindow->isActiveWindow();
        if (action == QLatin1String("updateDefs:"))
            return !m_utils->scanning() && !m_utils->updating();
        if (action == QLatin1String("startWatching:"))
            return !m_watching;
        if (action == QLatin1String("stopWatching:") || action == QLatin1String("restartWatching:"))
            return m_watching;
        if (action == QLatin1String("showInfectionListWindow:"))
            return m_infectedList->count() > 0;
        if (action == QLatin1String("openScanLog:"))
            return QFileInfo::exists(m_utils->pathToScanLog());
        if (action == QLatin1String("openQuorvexScanLog:"))
            return QFileInfo::exists(quorvexScanLogPath());
        if (action == QLatin1String("openUpdateLog:"))
            return QFileInfo::exists(m_utils->updateLogPath());
        if (action == QLatin1String("abortScans:"))
            return m_utils->scanning();
        if (action == QLatin1String("copy:"))
            return !m_infectedList->selectionIndexes().isEmpty();
        if (action == QLatin1String("selectAll:"))
            return m_infectedList->count() > 0;
        if (const std::optional<bool> rule = InfectedItemCommands::validateMenuItem(action, listState()))
            return *rule;
        return true;
    });
}

// Logs.

QString QuorvexSentry_AppDelegate::quorvexScanLogPath() const
{
    return QString(m_utils->pathToScanLog())
        .replace(QStringLiteral("QuorvexSentry-scan.log"), QStringLiteral("quorVex-scan.log"));
}

void QuorvexSentry_AppDelegate::openLogFile(const QString& path)
{
    if (path.isEmpty() || !QFileInfo::exists(path) || !Workspace::openFile(path))
        Sound::beep();
}

void QuorvexSentry_AppDelegate::openScanLog()
{
    openLogFile(m_utils->pathToScanLog());
}

void QuorvexSentry_AppDelegate::openQuorvexScanLog()
{
    openLogFile(quorvexScanLogPath());
}

void QuorvexSentry_AppDelegate::openUpdateLog()
{
    openLogFile(m_utils->updateLogPath());
}

void QuorvexSentry_AppDelegate::openFolder(QAction* item)
{
    const QString folder = Paths::expandTilde(item->data().toString());
    if (!Workspace::openFile(folder))
        Sound::beep();
}

// The infected-items window and its remedies.

void QuorvexSentry_AppDelegate::setupToolbar()
{
    m_popup = std::make_unique<QVXFloatingPathPopup>(m_infectionListWindow);
    m_infectionListWindow->setupToolbar();
    QVXTableView* table = m_infectionListWindow->table();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& point) {
        validateMenu(m_actionMenu);
        m_actionMenu->popup(table->viewport()->mapToGlobal(point));
    });
}

void QuorvexSentry_AppDelegate::showInfectionListWindow()
{
    if (!m_infectionListWindow)
        return;
    m_infectionListWindow->show();
    m_infectionListWindow->raise();
    m_infectionListWindow->activateWindow();
}

void QuorvexSentry_AppDelegate::showInfectedPath()
{
    const QList<QVInfectedItem> selected = m_infectedList->selectedObjects();
    hideFloatingPathWindow();
    if (selected.isEmpty() || !m_infectionListWindow)
        return;
    QVXTableView* table = m_infectionListWindow->table();
    m_popup->showPath(selected.first().filePath, table, table);
}

void QuorvexSentry_AppDelegate::hideFloatingPathWindow()
{
    if (m_popup)
        m_popup->hideFloatingPathWindow();
}

int QuorvexSentry_AppDelegate::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    const int added = m_remedies->addToInfectedListTheFile(fileName, path, infectionName, status);
    infectedItemsChanged();
    return added;
}

int QuorvexSentry_AppDelegate::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    return m_remedies->checkIfLooksLikeMailAndPromptForFile(path);
}

bool QuorvexSentry_AppDelegate::quarantineFileAtIndex(qsizetype index)
{
    return m_remedies->quarantineFileAtIndex(index);
}

bool QuorvexSentry_AppDelegate::runAlertChoosingSecond(
    const QString& message, const QString& firstButton, const QString& secondButton)
{
    return m_environment.alerts->runModalWithTexts(message, QString(), firstButton, secondButton)
        == SentryAlerts::SecondButton;
}

void QuorvexSentry_AppDelegate::infectedItemsChanged()
{
    if (m_infectionListWindow)
        m_infectionListWindow->validateToolbar();
}

void QuorvexSentry_AppDelegate::infectedListCleared()
{
    m_throbberWatchingImage = QStringLiteral("watching");
    showImage(m_throbberWatchingImage);
}

void QuorvexSentry_AppDelegate::revealInFinder()
{
    m_remedies->revealInFinder();
}

void QuorvexSentry_AppDelegate::quarantineFile()
{
    m_remedies->quarantineFile();
    infectedItemsChanged();
}

void QuorvexSentry_AppDelegate::deleteFile()
{
    m_remedies->deleteFile();
    infectedItemsChanged();
}

void QuorvexSentry_AppDelegate::putBack()
{
    m_remedies->putBack();
    infectedItemsChanged();
}

void QuorvexSentry_AppDelegate::removeSelectedFromInfectedList()
{
    m_remedies->removeSelectedFromInfectedList();
    infectedItemsChanged();
}

void QuorvexSentry_AppDelegate::clearInfectedList()
{
    m_remedies->clearInfectedList();
    infectedListCleared();
    infectedItemsChanged();
}
