/*
 * Chooses between inotify and the gfslogger tool as the source of file changes, then starts and
 * stops that source for the folders in the preferences. chooseEventSource settles m_needGfslogger
 * before startWatching is called, and set-up, stopping and sleep all follow that flag. Events from
 * the inotify stream go through the agent, and handleEvent sorts them into the dispatcher's
 * waiting list; gfslogger hands its paths straight to the agent's addToWaitingList. While
 * m_limitDecidesSource is set, running out of inotify watches can still switch the source to
 * gfslogger.
 */
#include "FolderWatching.h"

#include "Bundle.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVFSEventStreamWatcher.h"
#include "QVPreferenceKeys.h"
#include "QVScanLogRotation.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryAlerts.h"
#include "SentryControl.h"
#include "SentryStatusMenu.h"
#include "SystemLog.h"

#include <QTimer>

FolderWatching::FolderWatching(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
}

FolderWatching::~FolderWatching()
{
    release();
}

// Destroying the gfslogger watcher stops its tool and waits for its thread, so this can block
// briefly. The destructor calls it too; a second call finds both pointers empty.
void FolderWatching::release()
{
    m_events.reset();
    m_gfsWatcher.reset();
}

QStringList FolderWatching::excludedPaths()
{
    return { Paths::join(Paths::home(), QStringLiteral("Library/Caches/com.apple.Safari/Webpage Previews")),
        Paths::join(Paths::cacheHome(), QStringLiteral("thumbnails")) };
}

// Read from the preferences at each call, so a restart picks up an edited list.
QStringList FolderWatching::watchedFolders() const
{
    QStringList folders;
    for (const QString& folder : QVPrefs::pathsOfRecords(
             m_agent.utils()->readPreferenceForKey(QVPrefs::SentryFolderArray), QVPrefs::PathName))
        folders << Paths::expandTilde(folder);
    return folders;
}

bool FolderWatching::chooseEventSource()
{
    // No file-level events on this system when inotify cannot serve the
    // watched trees: gfslogger watches the whole machine instead. Whether
    // the kernel grants watches enough is learnt by the first set-up, which
    // walks the trees anyway (off the main thread).
    const SentryEnvironment& environment = m_agent.environment();
    bool inotify = false;
    // An answer supplied by the environment is final: m_limitDecidesSource stays false, so a later
    // shortage of watches only tells the user.
    if (environment.inotifyCanServe) {
        inotify = environment.inotifyCanServe(watchedFolders(), excludedPaths());
    } else {
        inotify = FileEventStream::canServe({});
        m_limitDecidesSource = inotify;
    }
    // Cleared first because useGfslogger sets it only on success. Its result can be ignored here:
    // on failure the flag stays false and set-up builds an inotify stream.
    m_needGfslogger = false;
    if (!inotify)
        useGfslogger();
    return true;
}

bool FolderWatching::useGfslogger()
{
    SystemLog::write(QStringLiteral("running without usable inotify for the watched folders - we need to use "
                                    "gfslogger. Booooo! If this is not expected, please tell us at "
                                    "https://quorvex.org/forum"));
    // The constructor checks the tool's owner and mode and tries to repair them, which may prompt
    // for an administrator, so usable() is already decided on return.
    m_gfsWatcher = std::make_unique<QVFSEventStreamWatcher>(
        &m_agent, Paths::join(Bundle::resourcePath(), QStringLiteral("gfslogger")));
    if (!m_gfsWatcher->usable()) {
        // Without gfslogger's rights, inotify watches what it can.
        m_agent.utils()->postToNotificationCenterWithTitle(Localization::text(QStringLiteral("SENTRY_ERROR")),
            Localization::text(m_gfsWatcher->whyNotUsable()));
        m_gfsWatcher.reset();
        return false;
    }
    m_needGfslogger = true;
    // Starts just the watcher's thread; the tool runs once startWatching posts it the folders.
    m_gfsWatcher->start();
    return true;
}

void FolderWatching::watchLimitReached(const QString& folder)
{
    if (m_limitDecidesSource) {
        // Cleared before the switch is queued, so a second report arriving meanwhile cannot queue
        // another.
        m_limitDecidesSource = false;
        // Not from within the stream's own signal: the stream goes.
        QTimer::singleShot(0, this, [this, folder] {
            // The order matters: useGfslogger comes last because it may prompt, and runs only if
            // inotify is still the source. If it fails, the stream stays and watches what it can.
            if (m_needGfslogger || !m_events || !useGfslogger()) {
                m_agent.tellUserOnce(
                    &m_watchLimitTold, Localization::text(QStringLiteral("WATCH_LIMIT_REACHED")).arg(folder));
                return;
            }
            m_events.reset();
            // If watching was stopped before this ran, nothing starts now; the next startWatching
            // uses gfslogger.
            if (m_watching)
                m_gfsWatcher->startWatching(watchedFolders());
        });
        return;
    }
    m_agent.tellUserOnce(&m_watchLimitTold, Localization::text(QStringLiteral("WATCH_LIMIT_REACHED")).arg(folder));
}

void FolderWatching::startWatching()
{
    QVScanLogRotation::rotateLogFile(
        Paths::sentryLog(),
        m_agent.utils()->readPreferenceForKey(QVPrefs::RotateScanlogWhenSizeReaches));
    m_theLastEventSeen = FileEventStream::SinceNow;
    setupEventListener();
}

void FolderWatching::stopWatching()
{
    if (m_needGfslogger) {
        // After release() the flag can still be true with the watcher gone.
        if (m_gfsWatcher)
            m_gfsWatcher->stopWatching();
    } else if (m_events) {
        m_events->stopWatching();
    }
    if (Preferences* own = m_agent.environment().preferences)
        own->setValue(QVPrefs::LastEvent, QVariant::fromValue(qulonglong(m_theLastEventSeen)));
    SentryStatusMenu* menu = m_agent.statusMenu();
    menu->clearWatchedFolders();
    menu->showDefaultImage();
    m_watching = false;
}

// Stopping first also empties the menu's folder list, which set-up fills again.
void FolderWatching::restartWatching()
{
    stopWatching();
    startWatching();
}

void FolderWatching::setupEventListener()
{
    if (!m_needGfslogger) {
        // Each set-up replaces the previous stream, so the settings and connections must be made
        // anew.
        m_events = std::make_unique<FileEventStream>();
        m_events->setSinceWhen(m_theLastEventSeen);
        m_events->setLatency(m_agent.environment().eventLatency);
        connect(m_events.get(), &FileEventStream::eventArrived, &m_agent,
            &QuorvexSentry_AppDelegate::handleEvent);
        connect(m_events.get(), &FileEventStream::watchLimitReached, this, &FolderWatching::watchLimitReached);
        // Once everything was watched, the source stays what it is.
        connect(m_events.get(), &FileEventStream::watchesEstablished, this,
            [this] { m_limitDecidesSource = false; });
        if (m_agent.environment().inotifyWatchBudget >= 0)
            m_events->setWatchBudgetForTests(m_agent.environment().inotifyWatchBudget);
    }
    SentryStatusMenu* menu = m_agent.statusMenu();
    const QStringList folderList = watchedFolders();
    for (const QString& folder : folderList)
        menu->addWatchedFolder(folder);
    if (!folderList.isEmpty()) {
        m_watching = true;
        if (m_needGfslogger) {
            m_gfsWatcher->startWatching(folderList);
        } else {
            m_events->setExcludedPaths(excludedPaths());
            m_events->startWatching(folderList);
        }
        menu->showWatchingImage();
        return;
    }
    menu->showDefaultImage();
    const int answer = m_agent.environment().alerts->runModal(QStringLiteral("SENTRY_ERROR"),
        QStringLiteral("NOTHING_TO_WATCH_MESSAGE."), QStringLiteral("OPEN_PREFS"),
        QStringLiteral("QUIT_BUTTON"));
    // With no folders to watch, both answers end the agent; the default one opens the preferences
    // first.
    if (answer == SentryAlerts::DefaultButton)
        m_agent.control()->openPrefsThenQuit();
    else
        m_agent.quit();
}

void FolderWatching::handleEvent(const FileEventStream::Event& event)
{
    using F = FileEventStream::Flag;
    const quint32 flags = event.flags;
    const QString& path = event.path;
    Dispatcher* dispatcher = m_agent.dispatcher();
    // Removal is tested first: an event flagged both removed and created drops the path from the
    // waiting and ready lists.
    if (flags & F::ItemRemoved) {
        dispatcher->removeFromWaitingList(path);
    } else if (flags & (F::ItemCreated | F::ItemRenamed)) {
        m_agent.addToWaitingList(path);
    } else if ((flags & F::ItemModified) && !(flags & F::ItemIsDir)) {
        // Modified files are queued, but a modified folder needs MustScanSubDirs as well;
        // ItemModified with ItemIsDir alone is merely logged.
        m_agent.addToWaitingList(path);
    } else if ((flags & F::ItemModified) && (flags & F::MustScanSubDirs)) {
        SystemLog::write(
            QStringLiteral("modified dir with kFSEventStreamEventFlagMustScanSubDirs %1").arg(path));
        m_agent.addToWaitingList(path);
    } else if (flags & F::ItemModified) {
        SystemLog::write(QStringLiteral("modified dir ignore %1").arg(path));
    }
    // Recorded for ignored events too, so stopWatching saves the id of the latest event handled.
    m_theLastEventSeen = event.id;
}

void FolderWatching::goingToSleep()
{
    if (m_watching) {
        SystemLog::write(QStringLiteral(
            "We're currently watching for changes, so stop and then register to know when we wake up again"));
        m_agent.stopWatching();
        // Set only if watching was on, so a watch stopped before sleep stays stopped after waking.
        m_startWatchingAfterSleep = true;
    }
    SystemLog::write(QStringLiteral("Nighty night!"));
}

void FolderWatching::wakingUp()
{
    SystemLog::write(QStringLiteral("Wakey wakey!"));
    if (m_startWatchingAfterSleep) {
        m_agent.startWatching();
        m_startWatchingAfterSleep = false;
    }
}
