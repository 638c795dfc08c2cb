/*
 * Gives the callbacks of the scan library, the dispatcher, the watchers and the infected list one
 * address and passes nearly every call on to the unit that does the work. A changed path comes in
 * through addToWaitingList and waits in the dispatcher until startScan lets ScanHandOff take it
 * and give it to m_utils. The scanner's reports come back through scanStarted,
 * infectionFoundInFile and scanFinishedWithStatus, and end in the infected list, the tray image
 * and a notification. The units reach each other through the agent's accessors, so they depend on
 * the order in which the constructor makes them and the destructor drops them.
 */
#include "QuorvexSentry_AppDelegate.h"

#include "DistributedNotifications.h"
#include "FolderWatching.h"
#include "HelpBook.h"
#include "Localization.h"
#include "NotificationNames.h"
#include "QVUtils.h"
#include "ScanHandOff.h"
#include "SentryAlerts.h"
#include "SentryControl.h"
#include "SentryInfectedItems.h"
#include "SentryStartup.h"
#include "SentryStatusMenu.h"
#include "SleepNotifications.h"
#include "SystemLog.h"
#include "UserNotifications.h"

#include <QUrl>
#include <QGuiApplication>

// The environment is copied, but `preferences` and `alerts` in it are plain pointers: the agent
// does not own them, and their owner must keep them alive as long as the agent.
QuorvexSentry_AppDelegate::QuorvexSentry_AppDelegate(const SentryEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
{
    // Calling an empty std::function throws, so the default is filled in before a unit can read it
    // through environment(). queryKeyboardModifiers asks the window system for the keys held now;
    // keyboardModifiers() would give the state at the last event Qt received.
    if (!m_environment.keyboardModifiers)
        m_environment.keyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    // Each unit gets the agent while the agent is still half built. In its constructor it may use
    // only what was made above it: during this line utils(), dispatcher() and the other accessors
    // still give null. Check what a unit's constructor touches before moving one of these lines.
    m_statusMenu = std::make_unique<SentryStatusMenu>(*this);
    m_utils = std::make_unique<QVUtils>(this, m_environment.preferences);
    m_dispatcher = std::make_unique<Dispatcher>(this, m_environment.dispatcherTickMs);
    m_infectedItems = std::make_unique<SentryInfectedItems>(*this);
    m_handOff = std::make_unique<ScanHandOff>(*this);
    m_watching = std::make_unique<FolderWatching>(*this);
    m_control = std::make_unique<SentryControl>(*this);
    m_startup = std::make_unique<SentryStartup>(*this);
}

QuorvexSentry_AppDelegate::~QuorvexSentry_AppDelegate()
{
    // A clamd one of our programs started goes with the last of them that
    // uses it; a restart keeps it for the agent that follows.
    if (m_utils && !m_control->restarting())
        m_utils->quitClamdWeStarted();
    // Replaces the handler that is set with an empty one, so that a click on a notification still
    // on screen does not call into an agent that is being destroyed.
    UserNotifications::setActivationHandler({});
    // Done by hand, while the infected items and the status menu still exist; left to the members'
    // own destruction, the watching would outlive both.
    m_watching->release();
    // These two are dropped ahead of the other units, which the members' reverse order would
    // destroy first. From here on infectedItems() and statusMenu() give null, and ScanHandOff uses
    // both unchecked, so no scan report may arrive any more.
    m_infectedItems.reset();
    m_statusMenu.reset();
}

// Another call builds both objects anew, and the old ones go with their observers and connections,
// so no request is handled twice.
void QuorvexSentry_AppDelegate::observeSystemAndMainApplication()
{
    m_notifications = std::make_unique<DistributedNotifications>();
    m_notifications->addObserver(NotificationNames::SentryShouldRestart, QString(),
        [this](const QString&, const QString&) { restartSentry(); });
    m_notifications->addObserver(
        NotificationNames::SentryShouldQuit, QString(), [this](const QString&, const QString&) { quit(); });

    // Connected with the agent as receiver, which is what lets
    // stopObservingSystemAndMainApplication find and cut the connections again.
    m_sleep = std::make_unique<SleepNotifications>();
    connect(m_sleep.get(), &SleepNotifications::willSleep, this, &QuorvexSentry_AppDelegate::goingToSleep);
    connect(m_sleep.get(), &SleepNotifications::didWake, this, &QuorvexSentry_AppDelegate::wakingUp);
}

// Can be called before anything was observed, and more than once. The two objects stay until they
// are replaced or the agent goes; only what they would call is taken away.
void QuorvexSentry_AppDelegate::stopObservingSystemAndMainApplication()
{
    if (m_notifications)
        m_notifications->removeAllObservers();
    // Null for the signal and the slot matches every connection from this sender to the agent, so
    // willSleep and didWake are both cut in one call.
    if (m_sleep)
        disconnect(m_sleep.get(), nullptr, this, nullptr);
}

// The flag belongs to the caller and must not be null. It is set before the message is posted, so
// a call that comes back in during the posting stays silent. With one flag and two calls, the
// first posts and the second returns at once, even if its message differs; the caller sets the
// flag back to false to be heard again.
void QuorvexSentry_AppDelegate::tellUserOnce(bool* told, const QString& message)
{
    if (*told)
        return;
    *told = true;
    m_utils->postToNotificationCenterWithTitle(Localization::text(QStringLiteral("SENTRY_ERROR")), message);
}

// Start-up.

void QuorvexSentry_AppDelegate::applicationDidFinishLaunching()
{
    m_startup->applicationDidFinishLaunching();
}
void QuorvexSentry_AppDelegate::continueStartup()
{
    m_startup->continueStartup();
}
// Ends only the watching. The clamd is dealt with later, in the destructor, which has to know
// whether a restart is under way.
void QuorvexSentry_AppDelegate::applicationWillTerminate()
{
    stopWatching();
}
bool QuorvexSentry_AppDelegate::startingUp() const
{
    return m_startup->startingUp();
}
void QuorvexSentry_AppDelegate::engineNotFound()
{
    m_startup->engineNotFound();
}
void QuorvexSentry_AppDelegate::needToUpdateDB()
{
    m_startup->needToUpdateDB();
}
void QuorvexSentry_AppDelegate::engineFoundWithVersionString(const QString& version)
{
    m_startup->engineFoundWithVersionString(version);
}
// A clamd just started and one that was already there are equally good for scanning, so both
// answers lead to the same next step of the start-up; only a failed start takes another way.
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
    m_startup->clamdFailedToStart();
}
void QuorvexSentry_AppDelegate::updateDefs()
{
    m_startup->updateDefs();
}
void QuorvexSentry_AppDelegate::updateStarted()
{
    m_startup->updateStarted();
}
void QuorvexSentry_AppDelegate::updateFailedBecause(const QString& reason)
{
    m_startup->updateFailedBecause(reason);
}

void QuorvexSentry_AppDelegate::updateFinishedWithStatus(int status)
{
    m_startup->updateFinishedWithStatus(status);
}
void QuorvexSentry_AppDelegate::checkForQuorvexUpdate(bool userAsked)
{
    m_startup->checkForQuorvexUpdate(userAsked);
}
bool QuorvexSentry_AppDelegate::versionCheckScheduled() const
{
    return m_startup->versionCheckScheduled();
}

// Scan hand-off.

void QuorvexSentry_AppDelegate::startScan()
{
    // Clears the ready flag first, then takes the dispatcher's items and leaves out covered ones
    // and files unchanged since a good scan. If something remains, the agent is ready again only
    // when that scan ends or crashes. If nothing remains, no such end will come, so the flag is
    // set back at once unless a scan or an update is running.
    m_handOff->startScan();
}
// Looks up every parent folder of an item in the whole list, so the order of the items does not
// matter. From /a/b/c.txt, /a/b and /a/b again only one /a/b is kept: the file lies in a listed
// folder and the second /a/b is already taken. What is kept stays in its order.
QStringList QuorvexSentry_AppDelegate::withoutCoveredItems(const QStringList& items)
{
    return ScanHandOff::withoutCoveredItems(items);
}
bool QuorvexSentry_AppDelegate::readyToScan()
{
    return m_handOff->readyToScan();
}
void QuorvexSentry_AppDelegate::scanStarted()
{
    m_handOff->scanStarted();
}
// Status 0 or 1 stores the state of the files handed over, so that a late event for an unchanged
// one is skipped. With another status, say 2, the states are thrown away and the files are scanned
// when they come back. Either way the tray returns to its watching image and the agent is ready
// again.
void QuorvexSentry_AppDelegate::scanFinishedWithStatus(int status)
{
    m_handOff->scanFinishedWithStatus(status);
}
// Ends the scan as scanFinishedWithStatus does, since no other report may follow to free the
// agent, but never counts the files as scanned.
void QuorvexSentry_AppDelegate::scanCrashed(const QString& reason)
{
    m_handOff->scanCrashed(reason);
}
// For a report that has only a path: the file is looked up through m_utils first, then it takes
// the same way as infectionFoundInFile.
void QuorvexSentry_AppDelegate::infectionFound(const QString& signature, const QString& path)
{
    m_handOff->infectionFound(signature, path);
}
// The list and the tray image are updated for each report, but a file of known identity already
// announced at the same path brings no second notification. The first one announced in a batch is
// shown with its signature; the third gives the count 3 and the latest file name.
void QuorvexSentry_AppDelegate::infectionFoundInFile(const QString& signature, const FoundFile& file)
{
    m_handOff->infectionFoundInFile(signature, file);
}
void QuorvexSentry_AppDelegate::appendToConsole(const QString& text)
{
    SystemLog::write(QStringLiteral("appendToConsole:%1").arg(text));
}

// Unlike tellUserOnce this keeps no flag: each call writes to the log and posts a notification.
void QuorvexSentry_AppDelegate::tellUser(const QString& text)
{
    // The agent has no console: the desktop shows it.
    appendToConsole(text);
    m_utils->postToNotificationCenterWithTitle(Localization::text(QStringLiteral("SENTRY_ERROR")), text);
}

// Folder watching, sleep and wake.

void QuorvexSentry_AppDelegate::startWatching()
{
    m_watching->startWatching();
}
void QuorvexSentry_AppDelegate::stopWatching()
{
    m_watching->stopWatching();
}
void QuorvexSentry_AppDelegate::restartWatching()
{
    m_watching->restartWatching();
}
void QuorvexSentry_AppDelegate::setupEventListener()
{
    m_watching->setupEventListener();
}
void QuorvexSentry_AppDelegate::handleEvent(const FileEventStream::Event& event)
{
    m_watching->handleEvent(event);
}
// Only queues the path. Duplicates and files inside a listed folder are sorted out later, when
// startScan takes the items.
void QuorvexSentry_AppDelegate::addToWaitingList(const QString& path)
{
    m_dispatcher->addToWaitingList(path);
}

// Needs no flag of its own, because the watcher reports this once.
void QuorvexSentry_AppDelegate::gfsloggerUnavailable()
{
    m_utils->postToNotificationCenterWithTitle(
        Localization::text(QStringLiteral("SENTRY_ERROR")), Localization::text(QStringLiteral("GFSLOGGER_UNAVAILABLE")));
}
void QuorvexSentry_AppDelegate::goingToSleep()
{
    m_watching->goingToSleep();
}
void QuorvexSentry_AppDelegate::wakingUp()
{
    m_watching->wakingUp();
}
bool QuorvexSentry_AppDelegate::watching() const
{
    return m_watching->watching();
}
bool QuorvexSentry_AppDelegate::needGfslogger() const
{
    return m_watching->needGfslogger();
}
quint64 QuorvexSentry_AppDelegate::theLastEventSeen() const
{
    return m_watching->theLastEventSeen();
}
bool QuorvexSentry_AppDelegate::startWatchingAfterSleep() const
{
    return m_watching->startWatchingAfterSleep();
}
// The unit keeps ownership of the stream; callers borrow the pointer and must not delete it.
FileEventStream* QuorvexSentry_AppDelegate::events() const
{
    return m_watching->events();
}
QVFSEventStreamWatcher* QuorvexSentry_AppDelegate::gfsWatcher() const
{
    return m_watching->gfsWatcher();
}

// Control.

void QuorvexSentry_AppDelegate::restartSentry()
{
    // Also reached from the SentryShouldRestart notification. The destructor later asks the same
    // unit whether it is restarting, and then leaves the clamd running.
    m_control->restartSentry();
}
void QuorvexSentry_AppDelegate::bringForward()
{
    m_control->bringForward();
}

void QuorvexSentry_AppDelegate::quit()
{
    m_control->quit();
}
void QuorvexSentry_AppDelegate::terminate()
{
    m_control->terminate();
}
bool QuorvexSentry_AppDelegate::terminating() const
{
    return m_control->terminating();
}
void QuorvexSentry_AppDelegate::launchQuorvex()
{
    m_control->launchQuorvex();
}
// The empty function means that nothing follows the request; callers that must wait for it use
// addRemoveFoldersThen.
void QuorvexSentry_AppDelegate::addRemoveFolders()
{
    m_control->addRemoveFoldersThen({});
}
void QuorvexSentry_AppDelegate::addRemoveFoldersThen(std::function<void()> then)
{
    m_control->addRemoveFoldersThen(std::move(then));
}
void QuorvexSentry_AppDelegate::about()
{
    m_control->about();
}

// Only the page's address is given here; falling back to the offline manual is left to HelpBook.
void QuorvexSentry_AppDelegate::showHelp()
{
    HelpBook::open(QUrl(QStringLiteral("https://quorvex.org/documentation.php")));
}
void QuorvexSentry_AppDelegate::abortScans()
{
    m_control->abortScans();
}
void QuorvexSentry_AppDelegate::reallyAbortScans()
{
    m_control->reallyAbortScans();
}

// The status item and its menus.

QIcon QuorvexSentry_AppDelegate::image(const QString& name)
{
    return SentryStatusMenu::image(name);
}
void QuorvexSentry_AppDelegate::setupSentryMenus()
{
    m_statusMenu->setupSentryMenus();
}
bool QuorvexSentry_AppDelegate::validateMenuItem(const QAction* item) const
{
    return m_statusMenu->validateMenuItem(item);
}
void QuorvexSentry_AppDelegate::validateMenu(QMenu* menu) const
{
    m_statusMenu->validateMenu(menu);
}
void QuorvexSentry_AppDelegate::forwardAnimation()
{
    m_statusMenu->forwardAnimation();
}
void QuorvexSentry_AppDelegate::reverseAnimation()
{
    m_statusMenu->reverseAnimation();
}
QString QuorvexSentry_AppDelegate::shownImageName() const
{
    return m_statusMenu->shownImageName();
}
QString QuorvexSentry_AppDelegate::throbberWatchingImageName() const
{
    return m_statusMenu->throbberWatchingImageName();
}
int QuorvexSentry_AppDelegate::throbberAnimationCurrentFrame() const
{
    return m_statusMenu->throbberAnimationCurrentFrame();
}
bool QuorvexSentry_AppDelegate::animating() const
{
    return m_statusMenu->animating();
}
QMenu* QuorvexSentry_AppDelegate::mainMenu() const
{
    return m_statusMenu->mainMenu();
}
QMenu* QuorvexSentry_AppDelegate::actionMenu() const
{
    return m_statusMenu->actionMenu();
}
QMenu* QuorvexSentry_AppDelegate::foldersBeingWatchedSubmenu() const
{
    return m_statusMenu->foldersBeingWatchedSubmenu();
}
QAction* QuorvexSentry_AppDelegate::menuItem(const QString& action) const
{
    return m_statusMenu->menuItem(action);
}
QSystemTrayIcon* QuorvexSentry_AppDelegate::throbberStatusItem() const
{
    return m_statusMenu->throbberStatusItem();
}
QString QuorvexSentry_AppDelegate::quorvexScanLogPath() const
{
    return m_statusMenu->quorvexScanLogPath();
}
void QuorvexSentry_AppDelegate::openLogFile(const QString& path)
{
    m_statusMenu->openLogFile(path);
}
void QuorvexSentry_AppDelegate::openScanLog()
{
    m_statusMenu->openScanLog();
}
void QuorvexSentry_AppDelegate::openQuorvexScanLog()
{
    m_statusMenu->openQuorvexScanLog();
}
void QuorvexSentry_AppDelegate::openUpdateLog()
{
    m_statusMenu->openUpdateLog();
}
void QuorvexSentry_AppDelegate::openFolder(QAction* item)
{
    m_statusMenu->openFolder(item);
}

// The infected items.

void QuorvexSentry_AppDelegate::setupToolbar()
{
    m_infectedItems->setupToolbar();
}
InfectedItemCommands::ListState QuorvexSentry_AppDelegate::listState() const
{
    return m_infectedItems->listState();
}
QVXInfectedViewArrayController* QuorvexSentry_AppDelegate::infectedList() const
{
    return m_infectedItems->list();
}
InfectedItemsWindow* QuorvexSentry_AppDelegate::infectionListWindow() const
{
    return m_infectedItems->window();
}
QVXFloatingPathPopup* QuorvexSentry_AppDelegate::pathPopup() const
{
    return m_infectedItems->pathPopup();
}
void QuorvexSentry_AppDelegate::showInfectionListWindow()
{
    m_infectedItems->showInfectionListWindow();
}
void QuorvexSentry_AppDelegate::showQuarantine()
{
    m_infectedItems->showQuarantine();
}
void QuorvexSentry_AppDelegate::showInfectedPath()
{
    m_infectedItems->showInfectedPath();
}
void QuorvexSentry_AppDelegate::hideFloatingPathWindow()
{
    m_infectedItems->hideFloatingPathWindow();
}
// Findings of a scan do not pass here: ScanHandOff hands the unit the whole FoundFile, with the
// file's identity, where this takes plain texts.
int QuorvexSentry_AppDelegate::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    return m_infectedItems->addToInfectedListTheFile(fileName, path, infectionName, status);
}
int QuorvexSentry_AppDelegate::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    return m_infectedItems->checkIfLooksLikeMailAndPromptForFile(path);
}
bool QuorvexSentry_AppDelegate::quarantineFileAtIndex(qsizetype index)
{
    return m_infectedItems->quarantineFileAtIndex(index);
}
// True only for the second button; any other answer counts as a no, so the action that needs
// consent belongs on the second button. The environment must have been given its `alerts`, which
// is null by default.
bool QuorvexSentry_AppDelegate::runAlertChoosingSecond(
    const QString& message, const QString& firstButton, const QString& secondButton)
{
    return m_environment.alerts->runModalWithTexts(message, QString(), firstButton, secondButton)
        == SentryAlerts::SecondButton;
}
// Called by the list and its remedies, not by the menus; it goes back to the unit that owns the
// window.
void QuorvexSentry_AppDelegate::infectedItemsChanged()
{
    m_infectedItems->infectedItemsChanged();
}
void QuorvexSentry_AppDelegate::infectedListCleared()
{
    m_infectedItems->infectedListCleared();
}
void QuorvexSentry_AppDelegate::revealInFinder()
{
    m_infectedItems->revealInFinder();
}
void QuorvexSentry_AppDelegate::quarantineFile()
{
    m_infectedItems->quarantineFile();
}
void QuorvexSentry_AppDelegate::deleteFile()
{
    m_infectedItems->deleteFile();
}
void QuorvexSentry_AppDelegate::putBack()
{
    m_infectedItems->putBack();
}
void QuorvexSentry_AppDelegate::removeSelectedFromInfectedList()
{
    m_infectedItems->removeSelectedFromInfectedList();
}
void QuorvexSentry_AppDelegate::clearInfectedList()
{
    m_infectedItems->clearInfectedList();
}
