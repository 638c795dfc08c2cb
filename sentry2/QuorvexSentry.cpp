/*
 * Runs the sentry agent from launch to quit: it ties the folder watcher, the dispatcher, two
 * scanners and the menu to one set of preferences. startWatcher() is the hub: readPrefs() settles
 * paths, modes and the daemon, setScanParameters() turns them into one list, both scanners receive
 * it, and populateMenu() fills the watch list before the event watcher starts. Restart, sleep and
 * wake-up pass through stopWatcher() and startWatcher(false). Menu, dispatcher, scanners and
 * definition updates run on threads of their own, so windows and notifications are queued to the
 * main thread, while the daemon's address and the running count sit behind locks.
 */
#include "QuorvexSentry.h"

#include "Administrator.h"
#include "DefaultQuarantine.h"
#include "PathBytes.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "ClamdCtrl.h"
#include "Dispatcher.h"
#include "DistributedNotifications.h"
#include "HelpBook.h"
#include "FileRemover.h"
#include "FSEventWatcher.h"
#include "InputFile.h"
#include "InterfaceResources.h"
#include "Localization.h"
#include "NotificationNames.h"
#include "EarlierPlaces.h"
#include "Paths.h"
#include "PatientScanner.h"
#include "Preferences.h"
#include "RootPath.h"
#include "ScriptingService.h"
#include "SentryLog.h"
#include "SleepNotifications.h"
#include "Sound.h"
#include "StandardStreams.h"
#include "TemporaryFiles.h"
#include "Throbber.h"
#include "Trash.h"
#include "UserIdentity.h"
#include "UserNotifications.h"
#include "VolumeMonitor.h"
#include "Workspace.h"

#include <QUrl>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>
#include <limits>

namespace {

// One switch for the whole process, read at each logAllToScanLog(). The constructor already
// redirects, so it must be turned off before an agent is created; turning it off later does not
// undo a redirection already made.
std::atomic<bool> logRedirection { true };

// On the main thread, without waiting.
void later(QObject* context, std::function<void()> work)
{
    // Queued even when the caller is on the context's own thread, so the work runs after the
    // caller has returned to the event loop, in the order it was handed in. Qt drops the call if
    // the context is destroyed first, which is why lambdas that capture an object should pass that
    // object as context.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

// A link counts as its target; a folder or a missing path gives false.
bool isReadableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

// Serves three purposes, which must agree: the suite added to the agent's preferences, the
// identifier used to launch the main application, and the bus name whose owner shows that it is
// up.
const QString QuorvexSentry::applicationIdentifier = QStringLiteral("org.quorvex.Quorvex");
const QString QuorvexSentry::agentIdentifier = QStringLiteral("org.quorvex.QuorvexSentryII");

// Both scanners and the watcher receive a pointer to an object still being built, so they can do
// no more than keep it here. The threads that use it start in applicationDidFinishLaunching(),
// once every member exists.
QuorvexSentry::QuorvexSentry(QObject* parent)
    : QObject(parent)
    , m_sentryPrefs(std::make_unique<Preferences>(agentIdentifier))
    , m_clamdController(std::make_unique<ClamdCtrl>())
    , m_theDispatcher(std::make_unique<Dispatcher>())
    , m_firstPatientScanner(std::make_unique<PatientScanner>(this))
    , m_secondPatientScanner(std::make_unique<PatientScanner>(this))
    , m_gfsLogger(std::make_unique<FSEventWatcher>(this))
{
    // A click on a notification of findings, or its button, shows them.
    m_findingsNotification.setSticky(true);
    // Marks the end of a stretch of findings. modifyScannerCountBy() starts it when the last scan
    // ends and stops it when another begins; only if it runs out does the next finding get a new
    // notification, counted from 1 again.
    m_findingsQuiet = new QTimer(this);
    m_findingsQuiet->setSingleShot(true);
    m_findingsQuiet->setInterval(FindingsQuietMs);
    connect(m_findingsQuiet, &QTimer::timeout, this, [this] {
        m_findingsNotification.restart();
        m_batchFindings = 0;
    });
    // The handler captures this object, so the destructor has to clear it before anything else is
    // taken down.
    UserNotifications::setActivationHandler([this] { showFindings(); });
    m_firstPatientScanner->setMyName(QStringLiteral("firstPatientScanner"));
    m_secondPatientScanner->setMyName(QStringLiteral("secondPatientScanner"));
    m_sentryPrefs->addSuiteNamed(applicationIdentifier);
    m_mainMenu = new Throbber(this);
    // _Exit() ends the process with its threads still running and skips destructors and exit
    // handlers. Whatever must happen at the end therefore has to be done in quit() before this
    // call.
    m_exit = [](int status) { std::_Exit(status); };
    loadTexts(); // again at launch; here too, for what runs before it
    logAllToScanLog();
}

// The order matters: first the sources of new work stop, then the threads are joined, and only
// then do the windows and the menu they may refer to go. The two windows have no parent, so
// nothing else deletes them. The menu is a child, but deleting it here lets it go while the other
// members still exist.
QuorvexSentry::~QuorvexSentry()
{
    UserNotifications::setActivationHandler({});
    if (m_gfsLogger->isWatching())
        m_gfsLogger->stopWatching();
    shutdownThreads();
    removeAllFromDialogList();
    delete m_noEngineWindow;
    delete m_updateWindow;
    delete m_mainMenu;
}

// All loops are told to stop before the first join; joining one thread before telling the others
// would only prolong the wait, and a loop never told would block the join for good. A definitions
// update also sits in the thread list, so this waits until its freshclam run has ended.
void QuorvexSentry::shutdownThreads()
{
    m_mainMenu->shutdown();
    m_theDispatcher->shutdown();
    m_firstPatientScanner->shutdown();
    m_secondPatientScanner->shutdown();
    {
        // The mutex is taken for the notification so that a thread that checks its stop condition
        // under this mutex cannot slip into its wait just after the wake-up and miss it.
        std::lock_guard lock(m_throbberLock.mutex);
        m_throbberLock.condition.notify_all();
    }
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
    m_threads.clear();
    m_gfsLogger.reset();
}

void QuorvexSentry::setLogRedirectionEnabled(bool enabled)
{
    logRedirection = enabled;
}

QString QuorvexSentry::scanLogPath()
{
    return Paths::sentryLog();
}

void QuorvexSentry::logAllToScanLog()
{
    if (!logRedirection)
        return;
    // The logs an earlier version kept elsewhere join ours first.
    EarlierPlaces::moveLogs();
    Paths::ensureFolder(Paths::logsFolder());
    StandardStreams::redirectToFile(scanLogPath());
}

// The update thread reads its result texts from here without a lock. At launch they are therefore
// loaded before startWatcher(), which may start that thread.
void QuorvexSentry::loadTexts()
{
    m_notifyFound = Localization::text(QStringLiteral("FOUND"));
    m_notifyRemoved = Localization::text(QStringLiteral("REMOVED"));
    m_notifyQuarantined = Localization::text(QStringLiteral("QUARANTINED"));
    m_updateSuccessful = Localization::text(QStringLiteral("SUCCESSFUL"));
    m_alreadyUpToDate = Localization::text(QStringLiteral("ALREADY_UP_TO_DATE"));
    m_unknownError = Localization::text(QStringLiteral("UNKNOWN_ERROR"));
}

void QuorvexSentry::applicationDidFinishLaunching()
{
    // The loops start before startWatcher() produces any work for them. Each lambda captures this
    // object, so the threads must be joined before it is destroyed.
    m_threads.emplace_back([this] { m_mainMenu->mainLoop(this); });
    m_threads.emplace_back([this] { m_theDispatcher->mainLoop(this); });
    m_threads.emplace_back([this] { m_firstPatientScanner->mainLoop(this); });
    m_threads.emplace_back([this] { m_secondPatientScanner->mainLoop(this); });

    loadTexts();

    // Scripts read "restartWatchingViaAS" on the agent's own bus name.
    m_scripting = new ScriptingService(agentIdentifier, this);
    m_scripting->addProperty(
        QStringLiteral("restartWatchingViaAS"), [this] { return restartWatchingViaAS(); });

    // Launch is the one start that may also fetch definitions, if the preference asks for it. It
    // comes before the observers and sleep signals are connected, so no restart request can arrive
    // halfway through the first start.
    startWatcher(true);

    // Text and boolean values both work here: a stored true converts to "true", and "Both" is
    // lowered to "both". A missing preference becomes an empty text and leaves the window hidden.
    const QString dock = preference(QStringLiteral("ShowDockIcon")).toString().toLower();
    if (dock == QLatin1String("true") || dock == QLatin1String("both")) {
        if (m_mainMenu->dockWindow)
            m_mainMenu->dockWindow->show();
        else
            SentryLog::write(QStringLiteral("Could not bring the application to front. Error %1").arg(-1));
    }

    m_notifications = new DistributedNotifications(this);
    m_notifications->addObserver(NotificationNames::SentryShouldRestart, QString(),
        [this](const QString&, const QString&) { restartWatcher(); });
    m_notifications->addObserver(
        NotificationNames::SentryShouldQuit, QString(), [this](const QString&, const QString&) { quit(); });

    m_startAfterSleep = false;
    m_sleepNotifications = new SleepNotifications(this);
    connect(m_sleepNotifications, &SleepNotifications::willSleep, this, &QuorvexSentry::goingToSleep);
    connect(m_sleepNotifications, &SleepNotifications::didWake, this, &QuorvexSentry::wakingUp);
    // If Qt ends the application by another way, the same clean-up still runs. As quit() finishes
    // with m_exit(0), the process normally ends inside this signal and the code after the event
    // loop is not reached.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QuorvexSentry::quit);
}

QVariant QuorvexSentry::preference(const QString& key) const
{
    return m_sentryPrefs->value(key);
}

// Reads a switch that may have been stored as a boolean, a number or a text. " yes " and "TRUE"
// are true and so is 0.5, but the text "1" is false because only the two words count. A missing
// value or another type is false, so a caller whose default is yes must test isValid() first, as
// readPrefs() does for "ScanEmail".
bool QuorvexSentry::boolValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        return text.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    default:
        return false;
    }
}

// Accepts the folder as a plain text or as a map with a "path" entry. Any other type, an empty
// text or a map without that entry falls through to the default folder. If that folder cannot be
// made the reason is logged and its path is returned all the same, so a result does not prove that
// the folder exists.
QString QuorvexSentry::quarantineFolderFrom(const QVariant& value)
{
    const QString path = value.typeId() == QMetaType::QVariantMap
        ? value.toMap().value(QStringLiteral("path")).toString()
        : value.typeId() == QMetaType::QString ? value.toString()
                                               : QString();
    if (!path.isEmpty())
        return Paths::expandTilde(path);
    // None chosen: the user's default folder, made (0700) when missing.
    QString error;
    if (!DefaultQuarantine::make(&error))
        SentryLog::write(QStringLiteral("no default quarantine folder: %1\n").arg(error));
    return DefaultQuarantine::path();
}

// Returns false only when no daemon answers and the engine's own clamd is missing or fails to
// launch; startWatcher() then goes no further. Missing preferences show the no-engine window but
// do not end the reading by themselves. It runs at every start of watching, so each member it sets
// must be settled anew and not merely added to.
bool QuorvexSentry::readPrefs()
{
    m_clamPATH = preference(QStringLiteral("PathToClamav")).toString();
    const QVariant updateLog = preference(QStringLiteral("PathToUpdateLog"));
    if (m_clamPATH.isEmpty() || !updateLog.isValid())
        noEnginePanic();

    // An engine under this prefix is updated through the RunFreshclam helper, if that exists. For
    // instance "/usr/local/quorVex/engine" uses "/usr/local/quorVex/bin/RunFreshclam", while
    // "/opt/clamav" uses "/opt/clamav/bin/freshclam".
    const QString quorvexPrefix = QStringLiteral("/usr/local/quorVex");
    const QString runFreshclam = quorvexPrefix + QStringLiteral("/bin/RunFreshclam");
    if (m_clamPATH.startsWith(quorvexPrefix) && QFileInfo::exists(RootPath::resolve(runFreshclam)))
        m_freshclamPATH = RootPath::resolve(runFreshclam);
    else
        m_freshclamPATH = Paths::join(m_clamPATH, QStringLiteral("bin/freshclam"));
    m_freshclamLogLocation = QStringLiteral("--log=") + updateLog.toString();
    m_clamScanPATH = Paths::join(m_clamPATH, QStringLiteral("bin/clamdscan"));

    // clamd: use a running one, or start the engine's own.
    m_usingClamDemon = true;
    if (checkForClamd()) {
        // A daemon found running is left alone, unless it is the one we
        // started at an earlier reading (a restart, a wake-up): that one is
        // still ours to stop at quit.
    } else {
        {
            // recoverFromCrashedClamd() copies both paths under this lock, so it gets a program
            // and a configuration from the same reading.
            std::lock_guard lock(m_clamdLock);
            m_clamdPATH = Paths::join(m_clamPATH, QStringLiteral("sbin/clamd"));
            m_clamdConfPATH = Paths::join(m_clamPATH, QStringLiteral("etc/clamd.conf"));
        }
        SentryLog::write(QStringLiteral("clamd not running. Now trying to launch it...\n"));
        if (!QFileInfo::exists(m_clamdPATH)) {
            SentryLog::write(QStringLiteral("ClamAV installation couldn't be found.  Quitting now.\n"));
            return false;
        }
        if (!launchClamd(m_clamdPATH, m_clamdConfPATH)) {
            SentryLog::write(QStringLiteral("clamd couldn't be launched.  Quitting now.\n"));
            m_weLaunchedClamd = false;
            return false;
        }
        SentryLog::write(QStringLiteral("clamd launched successfully.  Continuing...\n"));
        m_weLaunchedClamd = true;
    }

    // Our folders live inside this process's private temporary folder, so
    // no other user can plant or redirect them.
    const QString privateFolder = TemporaryFiles::folder();
    if (!privateFolder.isEmpty()) {
        const auto own = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        m_theTempDirToWatch = Paths::join(privateFolder, QStringLiteral("QuorvexSentryII"));
        QDir().mkdir(m_theTempDirToWatch, own);
        m_theThrobberTempDir = Paths::join(m_theTempDirToWatch, QStringLiteral("Throbber"));
        QDir().mkdir(m_theThrobberTempDir, own);
        QDir throbber(m_theThrobberTempDir);
        // Files left from an earlier start are emptied out. Hidden and System are needed because
        // the listing would otherwise pass over dot files and special files such as sockets or
        // broken links. The names are collected before the first removal, so deleting does not
        // disturb the loop.
        for (const QString& name : throbber.entryList(QDir::Files | QDir::Hidden | QDir::System))
            throbber.remove(name);
    }

    // A preference that was never set counts as yes; only a stored value that reads as false turns
    // it off.
    const QVariant scanEmail = preference(QStringLiteral("ScanEmail"));
    SentryLog::write(!scanEmail.isValid() || boolValue(scanEmail)
            ? QStringLiteral("scan email files\n")
            : QStringLiteral("do NOT scan email files\n"));
    m_useMultiscan = preference(QStringLiteral("multiscan")).toString() == QLatin1String("yes");
    if (m_useMultiscan)
        SentryLog::write(QStringLiteral("Will use as many processor cores as possible for scanning\n"));

    // Cleared first because the preferences may have changed since the last start: without this, a
    // mode switched off by the user would stay in force after a restart.
    m_quarantineOrTrash.clear();
    m_quarantineLocation.clear();
    m_quarantineInfected = false;
    m_deleteInfected = false;
    if (boolValue(preference(QStringLiteral("SentryTrashFiles")))) {
        SentryLog::write(QStringLiteral("I will delete infected files\n"));
        m_deleteInfected = true;
        m_quarantineOrTrash = QStringLiteral("T");
    }
    // Read after the Trash switch so that quarantine wins when both are on: "T" becomes "Q" and
    // m_deleteInfected goes back to false. At most one of the two modes is therefore set when
    // setScanParameters() picks the target folder.
    if (boolValue(preference(QStringLiteral("SentryQuarantineFiles")))) {
        SentryLog::write(QStringLiteral("I will quarantine infected files\n"));
        m_deleteInfected = false;
        m_quarantineInfected = true;
        m_quarantineOrTrash = QStringLiteral("Q");
        m_quarantineLocation = QStringLiteral("--move=")
            + quarantineFolderFrom(preference(QStringLiteral("QuarantineFolder")));
    }
    m_needsExit1FreshclamFlag = boolValue(preference(QStringLiteral("NeedsExit1FreshclamFlag")));
    m_updateDefsAtLaunch = boolValue(preference(QStringLiteral("UpdateDefsOnLaunch")));
    // Comes after the daemon was found or launched, because both ways set m_clamdConfPATH, the
    // file this call looks at first.
    discernClamdSocketLocation();
    return true;
}

// Needs the values of the latest readPrefs(), since stopWatcher() has emptied some of them.
void QuorvexSentry::setScanParameters()
{
    // "~/.Trash" is no Trash here: clamdscan moves into the home Trash's
    // "files" folder, and the scanner writes the record beside it.
    m_trashLocation = QStringLiteral("--move=") + Trash::homeTrashFilesFolder(m_deleteInfected);
    // The order is a contract with setMenuAndParams(): the animator, the program, then the
    // options. Quarantine with multiscan gives the menu, ".../bin/clamdscan", "--move=<folder>",
    // "--multiscan", "--stdout". With neither mode there is no "--move", and infected files are
    // reported but left in place.
    m_scanAndUpdateParametersWithThrobber.clear();
    m_scanAndUpdateParametersWithThrobber << QVariant::fromValue<QObject*>(m_mainMenu) << m_clamScanPATH;
    if (m_quarantineInfected)
        m_scanAndUpdateParametersWithThrobber << m_quarantineLocation;
    else if (m_deleteInfected)
        m_scanAndUpdateParametersWithThrobber << m_trashLocation;
    if (m_useMultiscan)
        m_scanAndUpdateParametersWithThrobber << QStringLiteral("--multiscan");
    m_scanAndUpdateParametersWithThrobber << QStringLiteral("--stdout");
    if (!isReadableFile(m_clamScanPATH))
        displayDialog(noEngineWindow());
}

// Pass true only at launch; a restart or a wake-up passes false and so fetches no definitions.
// When the preferences cannot be used it returns before the scanners are given anything, and a
// later restart may try again.
void QuorvexSentry::startWatcher(bool update)
{
    if (!readPrefs()) {
        displayDialog(noEngineWindow());
        m_mainMenu->enableMenuItems(0);
        return;
    }
    rotateLogFile();
    setScanParameters();
    m_firstPatientScanner->setMenuAndParams(m_scanAndUpdateParametersWithThrobber);
    m_secondPatientScanner->setMenuAndParams(m_scanAndUpdateParametersWithThrobber);
    populateMenu();
    // A start may arrive while the watcher already runs, for example when it was never stopped; it
    // then keeps running and only the settings around it are renewed.
    if (!m_gfsLogger->isWatching())
        m_gfsLogger->start(this);
    if (update && m_updateDefsAtLaunch)
        updateVirusDefs(false);
}

// Rebuilds the menu and both folder lists from nothing, so that repeated starts do not double the
// entries. The menu shows every configured folder, even one that does not exist at the moment;
// addToWatchList() leaves such a folder out of what is watched. The volume monitor is made once
// and lasts until stopWatcher() deletes it.
void QuorvexSentry::populateMenu()
{
    m_mainMenu->clearMenu();
    m_watchedFolderList.clear();
    m_checkSubDirs.clear();
    const QVariantList folders = preference(QStringLiteral("SentryFolderArray")).toList();
    m_mainMenu->setNumItemsToWatch(int(folders.size()));
    for (const QVariant& entry : folders) {
        const QVariantMap record = entry.toMap();
        const QString path = Paths::expandTilde(record.value(QStringLiteral("pathName")).toString());
        m_mainMenu->addToMenu(path, path);
        addToWatchList(path, boolValue(record.value(QStringLiteral("WatchSubdirs"))));
    }
    if (!m_volumeMonitor) {
        m_volumeMonitor = new VolumeMonitor(this);
        connect(m_volumeMonitor, &VolumeMonitor::volumeMounted, this, &QuorvexSentry::newVolumeAppeared);
    }
}

// A folder is stored with a closing slash and a file without: "/data/inbox" becomes
// "/data/inbox/". The same spelling is the key in m_checkSubDirs, so a lookup has to use the text
// from m_watchedFolderList. A path that does not exist is not added, but the menu is still told
// that it is ready.
void QuorvexSentry::addToWatchList(const QString& path, bool subdirs)
{
    if (Paths::exists(path)) {
        QString entry = path;
        if (QFileInfo(path).isDir() && !entry.endsWith(QLatin1Char('/')))
            entry += QLatin1Char('/');
        m_watchedFolderList << entry;
        m_checkSubDirs.insert(entry, subdirs);
    }
    m_mainMenu->setReady();
}

void QuorvexSentry::newVolumeAppeared(const QString& volume)
{
    for (const QString& folder : std::as_const(m_watchedFolderList)) {
        // The stored slash is taken off for the comparison, so "/media/stick/" matches the volume
        // "/media/stick"; the root "/" is kept whole. Only the volume itself matches: watching
        // "/media/stick/in/" does not stop the volume from being scanned when it is mounted.
        QString bare = folder;
        if (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
            bare.chop(1);
        if (bare == volume) {
            SentryLog::write(QStringLiteral("One of the volumes we're supposed to be watching has just "
                                            "appeared, so don't scan it for the "
                                            "time being, just wait for new additions."));
            return;
        }
    }
    if (boolValue(preference(QStringLiteral("SentryScanVolumes")))) {
        SentryLog::write(
            QStringLiteral("The volume %1 was just mounted and we're not supposed to be monitoring it "
                           "for new content, so just scan it immediately.")
                .arg(volume));
        m_theDispatcher->addStringToItemList(volume);
    }
}

// The daemon and the scanner threads go on; only quit() tells the daemon to end. Emptying the
// parameters here does not reach a batch that is already running, since that keeps the settings it
// began with. The volume monitor goes too, so volumes mounted while watching is stopped are not
// scanned.
void QuorvexSentry::stopWatcher()
{
    m_gfsLogger->stopWatching();
    if (m_volumeMonitor) {
        delete m_volumeMonitor;
        m_volumeMonitor = nullptr;
    }
    m_mainMenu->clearMenu();
    m_watchedFolderList.clear();
    m_clamScanPATH.clear();
    m_trashLocation.clear();
    m_scanAndUpdateParametersWithThrobber.clear();
}

// Also works when nothing is being watched, so it can bring the agent back after a start that
// failed for want of an engine.
void QuorvexSentry::restartWatcher()
{
    SentryLog::write(QStringLiteral("restartWatcher"));
    if (m_gfsLogger->isWatching())
        stopWatcher();
    startWatcher(false);
}

void QuorvexSentry::goingToSleep()
{
    if (m_gfsLogger->isWatching()) {
        SentryLog::write(QStringLiteral(
            "We're currently watching for changes, so stop and then register to know when we wake up again"));
        // The flag is set only if watching was really on, so a watcher that was already stopped
        // stays stopped after waking. A second sleep signal without a wake-up between them finds
        // nothing running and leaves the flag as it was.
        stopWatcher();
        m_startAfterSleep = true;
    }
    SentryLog::write(QStringLiteral("Nighty night!"));
}

void QuorvexSentry::wakingUp()
{
    SentryLog::write(QStringLiteral("Wakey wakey!"));
    if (m_startAfterSleep) {
        startWatcher(false);
        m_startAfterSleep = false;
    }
}

// Reading the property is itself the request. The script gets its fixed answer at once, which says
// that a restart was asked for and not that it took place.
QString QuorvexSentry::restartWatchingViaAS()
{
    m_mainMenu->canRestartFromAS();
    return QStringLiteral("Restart Requested");
}

void QuorvexSentry::abortScans()
{
    // The dispatcher is told first: a scanner whose run has been ended goes back to it for more
    // work and should find the abort already made.
    m_theDispatcher->abortScans();
    // Only our own clamdscan runs: the user's other scans go on.
    m_firstPatientScanner->killScan();
    m_secondPatientScanner->killScan();
}

void QuorvexSentry::quit()
{
    if (m_quitting)
        return;
    // Set before any other step, because quit() can be reached from a button, a notification and
    // Qt's own shutdown, and some of these may arrive while the first call is still at work.
    m_quitting = true;
    if (m_gfsLogger->isWatching())
        stopWatcher();
    if (m_notifications)
        m_notifications->removeAllObservers();
    if (m_weLaunchedClamd) {
        SentryLog::write(QStringLiteral("trying to quit clamd\n"));
        m_clamdController->communicateWithDaemon(clamdAddress(), QStringLiteral("QUIT"));
    }
    m_firstPatientScanner->killScan();
    m_secondPatientScanner->killScan();
    // Posted as the last act before the exit: those listening should hear it only once watching,
    // the daemon and the scans have been dealt with, and nothing after m_exit() can be relied on
    // to run.
    DistributedNotifications::post(NotificationNames::SentryHasQuit, NotificationNames::SentryObject);
    m_exit(0);
}

Administrator::SetUserIdRepair QuorvexSentry::checkPrivilegeRepair(const QString& program)
{
    // An installed check comes first. If only the repair was replaced, the answer is Done, so that
    // the replacement can be used without asking the system.
    if (m_privilegeCheck)
        return m_privilegeCheck(program);
    if (m_privilegeRepair) // a test's repair asks for no check
        return Administrator::SetUserIdRepair::Done;
    return Administrator::canMakeSetUserIdRoot(program);
}

Administrator::SetUserIdRepair QuorvexSentry::repairPrivileges(const QString& program)
{
    return m_privilegeRepair ? m_privilegeRepair(program) : Administrator::makeSetUserIdRoot(program);
}

// Definitions update.

void QuorvexSentry::updateVirusDefs(bool notify)
{
    {
        // The update is marked as started before its thread exists; otherwise a very short run
        // could call stopUpdate() first and leave the menu showing an update for good. The
        // finished thread stays in the list until shutdownThreads() joins it.
        std::lock_guard lock(m_mainMenu->updateLock());
        m_mainMenu->startUpdate();
    }
    // The thread works on the settings of this moment: a start of watching
    // may read the preferences again while it runs.
    m_threads.emplace_back(
        [this, notify, program = m_freshclamPATH, log = m_freshclamLogLocation,
            flag = m_needsExit1FreshclamFlag] { performDefsUpdate(notify, program, log, flag); });
}

// The flag swaps the meaning of freshclam's two good results, because EXIT_1 makes it end with 1
// after an update. Status 1 thus means Updated with the flag and UpToDate without it, and status 0
// the reverse. Any other status, such as 2 or -1, is an error either way. The flag must be the one
// the arguments were built from.
QuorvexSentry::UpdateOutcome QuorvexSentry::classifyUpdateStatus(bool exit1Flag, int status)
{
    if (status == 0)
        return exit1Flag ? UpdateOutcome::UpToDate : UpdateOutcome::Updated;
    if (status == 1)
        return exit1Flag ? UpdateOutcome::Updated : UpdateOutcome::UpToDate;
    return UpdateOutcome::Error;
}

// Runs on a thread of its own and waits there for freshclam to end. It uses only the program, log
// and flag passed in, since a restart may rewrite the members meanwhile. Both branches run on to
// stopUpdate() at the end; an early return added here would have to call it too.
void QuorvexSentry::performDefsUpdate(
    bool notify, const QString& program, const QString& logLocation, bool exit1Flag)
{
    if (!isReadableFile(program)) {
        later(this, [this] { displayDialog(noEngineWindow()); });
    } else {
        QStringList arguments { logLocation };
        if (exit1Flag)
            arguments << QStringLiteral("--on-update-execute=EXIT_1");
        const int status = ChildProcess::run(program, arguments);
        const UpdateOutcome outcome = classifyUpdateStatus(exit1Flag, status);
        int code = 6;
        QString text = m_unknownError;
        if (outcome == UpdateOutcome::Updated) {
            code = 4;
            text = m_updateSuccessful;
        } else if (outcome == UpdateOutcome::UpToDate) {
            code = 5;
            text = m_alreadyUpToDate;
        }
        // An error is reported even when nobody asked; a good result only when notify is set. The
        // order of the tests matters: the notification is tried only when there is something to
        // tell, and the window stands in only when no notification service is available.
        if ((notify || outcome == UpdateOutcome::Error) && !displayNotificationWithTitle(code, text)) {
            later(this, [this, text] {
                updateWindow();
                if (!m_updateWindow) {
                    // Built once and then reused with a new text. It has no parent, so the
                    // destructor deletes it; closing it merely hides it.
                    auto* window = new QWidget;
                    window->setWindowTitle(QStringLiteral("Quorvex Sentry"));
                    auto* layout = new QVBoxLayout(window);
                    m_updateWindowText = new QLabel(window);
                    m_updateWindowText->setWordWrap(true);
                    layout->addWidget(m_updateWindowText);
                    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, window);
                    connect(buttons, &QDialogButtonBox::accepted, window, &QWidget::close);
                    layout->addWidget(buttons);
                    m_updateWindow = window;
                }
                m_updateWindowText->setText(text);
                displayDialog(m_updateWindow);
            });
        }
    }
    std::lock_guard lock(m_mainMenu->updateLock());
    m_mainMenu->stopUpdate();
}

// The main application.

void QuorvexSentry::openApp()
{
    Workspace::launchApplicationWithIdentifier(applicationIdentifier);
}

// Unlike openPrefs(), this has no message to deliver once the application is up, so it quits right
// after asking for the launch.
void QuorvexSentry::openAppFromError()
{
    openApp();
    quit();
}

void QuorvexSentry::openPrefs(bool fromButton)
{
    // From the no-engine window the agent has nothing left to do, but it
    // quits only once the request went out: a Quorvex that was not running
    // needs its moment to come up and hear it.
    std::function<void()> then;
    // The continuation stays empty when the call does not come from the no-engine window, and the
    // agent then goes on running. From that window it is run even if the launch fails, after the
    // beep, so the agent does not linger with its window hidden.
    if (fromButton) {
        if (m_noEngineWindow)
            m_noEngineWindow->hide();
        then = [this] { quit(); };
    }
    if (Workspace::launchApplicationWithIdentifier(applicationIdentifier)) {
        openPrefsWhenActive(30, std::move(then));
        return;
    }
    Sound::beep();
    if (then)
        then();
}

// Asks once a second without blocking the event loop. With 30 the first check is immediate and up
// to 30 more follow, so it gives up after about half a minute. Whether the request went out or the
// time ran out, the continuation is run once if there is one. The timer is tied to this object and
// dies with it.
void QuorvexSentry::openPrefsWhenActive(int secondsLeft, std::function<void()> then)
{
    // The main application is up once it owns its bus name.
    if (ScriptingService::isNameOwned(applicationIdentifier)) {
        DistributedNotifications::post(NotificationNames::ShouldOpenPrefs, NotificationNames::SentryObject);
        if (then)
            then();
        return;
    }
    if (secondsLeft > 0) {
        QTimer::singleShot(1000, this,
            [this, secondsLeft, then = std::move(then)] { openPrefsWhenActive(secondsLeft - 1, then); });
        return;
    }
    SentryLog::write(QStringLiteral("Quorvex did not come up: the preferences were not asked for"));
    if (then)
        then();
}

// Telling the user.

void QuorvexSentry::noEnginePanic()
{
    // Widgets may only be made and shown on the main thread, so a call from another thread queues
    // itself and returns at once, before anything is visible.
    if (QThread::currentThread() != thread()) {
        later(this, [this] { noEnginePanic(); });
        return;
    }
    displayNotificationWithTitle(6, Localization::text(QStringLiteral("CLAMDSCAN_ERROR")));
    displayDialog(noEngineWindow());
}

// Built at the first request and kept, so repeated failures bring the same window forward and do
// not pile up new ones. It has no parent and is deleted in the destructor. Main thread only.
QWidget* QuorvexSentry::noEngineWindow()
{
    if (m_noEngineWindow)
        return m_noEngineWindow;
    auto* window = new QWidget;
    window->setObjectName(QStringLiteral("noEngineWindow"));
    window->setWindowTitle(QStringLiteral("Quorvex Sentry"));
    auto* layout = new QVBoxLayout(window);
    auto* text = new QLabel(Localization::text(QStringLiteral("NO_ENGINE_SENTRY")), window);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(window);
    auto* quitButton
        = buttons->addButton(Localization::text(QStringLiteral("QUIT_BUTTON")), QDialogButtonBox::RejectRole);
    m_openPrefsButton = buttons->addButton(
        Localization::text(QStringLiteral("OPEN_PREFERENCES")), QDialogButtonBox::ActionRole);
    auto* open = buttons->addButton(
        Localization::text(QStringLiteral("OPEN_QUORVEX")), QDialogButtonBox::AcceptRole);
    layout->addWidget(buttons);
    connect(quitButton, &QPushButton::clicked, this, &QuorvexSentry::quit);
    connect(m_openPrefsButton, &QPushButton::clicked, this, [this] { openPrefs(true); });
    connect(open, &QPushButton::clicked, this, &QuorvexSentry::openAppFromError);
    m_noEngineWindow = window;
    return window;
}

void QuorvexSentry::displayDialog(QWidget* panel)
{
    if (!panel)
        return;
    // Changing a window flag makes Qt hide the window, so show() has to come after it, even for
    // one that was already open. Raising and activating then bring forward a window that lay
    // behind others.
    panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void QuorvexSentry::showHelp()
{
    HelpBook::open(QUrl(QStringLiteral("https://quorvex.org/documentation.php")));
}

// May be called from any thread. Codes 1 to 3 are findings and replace the title; 4 and 5 are
// update results; anything else is an error under the agent's name. The result tells whether a
// notification service exists, not whether the user saw anything, and performDefsUpdate() opens
// its window when it is false.
bool QuorvexSentry::displayNotificationWithTitle(int code, const QString& description)
{
    QString name, title = QStringLiteral("Quorvex Sentry");
    switch (code) {
    case 1:
        name = title = m_notifyFound;
        break;
    case 2:
        name = title = m_notifyQuarantined;
        break;
    case 3:
        name = title = m_notifyRemoved;
        break;
    case 4:
        name = m_updateSuccessful;
        break;
    case 5:
        name = m_alreadyUpToDate;
        break;
    default:
        name = QStringLiteral("Error");
        break;
    }
    const bool available = UserNotifications::serviceAvailable();
    const bool finding = code >= 1 && code <= 3;
    // A finding joins the stretch's notification at once, before the
    // scanner's end can start a new one.
    if (finding && available && QThread::currentThread() == thread())
        showFindingsNotification(title, description);
    else if (finding && available)
        later(this, [this, title, description] { showFindingsNotification(title, description); });
    // The signal is emitted with or without a service, and only after this function has returned,
    // since even a call on the main thread is queued.
    later(this, [this, code, title, description, name, available, finding] {
        if (available && !finding)
            UserNotifications::notify(title, description, name, 0, true);
        emit notificationPosted(code, title, description);
    });
    return available;
}

void QuorvexSentry::showFindingsNotification(const QString& title, const QString& description)
{
    // The description is the engine's report line ("path: signature FOUND")
    // or, for a file moved to the Trash, the path.
    QString path = PathBytes::display(PathBytes::fromEscapedText(description));
    // The cut is made at the last ": ", because a file name may contain one itself: "/data/a:
    // b.exe: Test.Sig FOUND" leaves "/data/a: b.exe", which gives the name "b.exe". A plain path
    // does not end in " FOUND" and stays whole.
    if (path.endsWith(QLatin1String(" FOUND")) && path.lastIndexOf(QLatin1String(": ")) > 0)
        path.truncate(path.lastIndexOf(QLatin1String(": ")));
    const QString fileName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // The count has no lock because it is touched on the main thread only. The first finding of a
    // stretch shows its full text; from the second on, the message gives the number so far and the
    // newest file name.
    ++m_batchFindings;
    const QString message = m_batchFindings > 1
        ? Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(m_batchFindings).arg(fileName)
        : PathBytes::display(PathBytes::fromEscapedText(description));
    m_findingsNotification.show(title, message, UserNotifications::warningIcon(),
        Localization::text(QStringLiteral("SENTRY_NOTIFY_SHOW_FINDINGS")));
}

void QuorvexSentry::showFindings()
{
    // The warnings not yet answered (even one the user moved away), or,
    // when there are none, the scan log that lists every finding.
    QList<QDialog*> open;
    for (FileRemover* remover : std::as_const(m_theDialogList))
        if (remover->theDialog)
            open << remover->theDialog;
    for (PatientScanner* scanner : { m_firstPatientScanner.get(), m_secondPatientScanner.get() })
        if (scanner && scanner->theDialog)
            open << scanner->theDialog;
    // The dialogs are gathered before any is shown, so the lists are no longer being walked when
    // windows start to change.
    for (QDialog* dialog : open)
        displayDialog(dialog);
    if (open.isEmpty())
        Workspace::openFile(scanLogPath());
}

void QuorvexSentry::showWarningDialog(const QString& reportLine)
{
    if (!InterfaceResources::isAvailable(QStringLiteral("WarningDialog"))) {
        SentryLog::write(QStringLiteral("Error loading Nib for document!"));
        return;
    }
    // The report line is passed on as it came, and only the text for the notification is decoded
    // for display. As this builds a dialog, it must run on the main thread.
    auto* remover = new FileRemover(this, reportLine);
    displayDialog(remover->theDialog);
    displayNotificationWithTitle(1, PathBytes::display(PathBytes::fromEscapedText(reportLine)));
}

void QuorvexSentry::addToDialogList(FileRemover* remover)
{
    m_theDialogList.append(remover);
}

void QuorvexSentry::removeFromDialogList(FileRemover* remover)
{
    m_theDialogList.removeAll(remover);
}

void QuorvexSentry::removeAllFromDialogList()
{
    // The list is copied and emptied before the loop, so a remover that takes itself off through
    // removeFromDialogList() while its warning is dismissed does not alter the list being walked.
    const QList<FileRemover*> removers = m_theDialogList;
    m_theDialogList.clear();
    for (FileRemover* remover : removers)
        remover->ignoreWarning();
}

// Logs.

qint64 QuorvexSentry::rotationSizeFrom(const QVariant& value)
{
    // The size is in kilobytes and has to be at least 1, or this fallback is used. A whole number
    // of 0 or -5 gives 5120, and so does a value of another type, even the text "2048".
    constexpr qint64 fallback = 5120;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const qint64 n = value.toLongLong();
        return n > 0 ? n : fallback;
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // The integer part; beyond what a size can be, as large as one can.
        const double n = value.toDouble();
        // Written as a negated test so that NaN, for which every comparison is false, also ends in
        // the fallback. 2048.7 becomes 2048 and 0.5 gives 5120. The bound below lies just under
        // 2^63, about 9.22e18, because converting a larger double to qint64 is undefined.
        if (!(n >= 1))
            return fallback;
        return n < 9.0e18 ? qint64(n) : std::numeric_limits<qint64>::max();
    }
    default:
        return fallback;
    }
}

void QuorvexSentry::rotateLogFile()
{
    // The one-entry rotation configuration of the scan logs, in a folder of
    // our own; the system's newsyslog, or ours beside the main application.
    const qint64 kilobytes
        = rotationSizeFrom(m_sentryPrefs->value(QStringLiteral("rotateScanlogWhenSizeReaches")));
    QString tool = RootPath::resolve(QStringLiteral("/usr/sbin/newsyslog"));
    if (!QFileInfo(tool).isExecutable())
        tool = Paths::join(Paths::parent(Bundle::mainBundlePath()),
            QStringLiteral("Quorvex.app/Contents/Resources/newsyslog"));
    // The folder removes itself when this function returns. That is late enough, since
    // ChildProcess::run() hands back the tool's exit status and so has waited for it to finish
    // reading the configuration.
    QTemporaryDir folder(Paths::join(QDir::tempPath(), QStringLiteral("quorvex-rotate-XXXXXX")));
    if (folder.isValid() && QFileInfo(tool).isExecutable()) {
        const QString configuration = folder.filePath(QStringLiteral("scanlogrotate.conf"));
        // The entry names the user's own ids because the agent need not be root and could not give
        // the log to anyone else; "-r" below lets newsyslog run without root for the same reason.
        // Three old logs are kept, and the "*" leaves the size as the only trigger.
        const QString text
            = QStringLiteral("# logfilename [owner:group] mode count size when flags [/pid_file] [sig_num]\n")
            + QStringLiteral("%1\t%2:%3\t640\t3\t%4\t*\tCJN")
                  .arg(scanLogPath())
                  .arg(UserIdentity::realUserId())
                  .arg(UserIdentity::realGroupId())
                  .arg(kilobytes);
        if (TemporaryFiles::createExclusively(configuration, text.toUtf8()))
            ChildProcess::run(tool, { QStringLiteral("-Cr"), QStringLiteral("-f"), configuration });
    }
    // A rotation renames the log, but the open streams would go on writing into the renamed file.
    // Redirecting again moves them to the new one; when nothing was rotated this simply opens the
    // same log again.
    logAllToScanLog();
}

// The running count.

void QuorvexSentry::modifyScannerCountBy(int amount)
{
    // Scanners add to the count when they begin and take away when they end. With two at work, the
    // first -1 leaves 1 and touches no timer; the second reaches 0 and starts the quiet time; a +1
    // stops it. The animation lock is taken before the count lock, and other code that needs both
    // must keep that order. The timer belongs to the main thread, so starting and stopping it is
    // queued.
    bool idle = false;
    std::lock_guard animation(m_throbberLock.mutex);
    {
        std::lock_guard count(m_scannerCountLock);
        m_scannerCount += amount;
        idle = m_scannerCount == 0;
    }
    m_throbberLock.condition.notify_all();
    // Both scanners idle for a while: the next finding is told in a
    // notification of its own. Queued behind the findings the scanner has
    // already handed on; a scan that starts meanwhile continues the stretch.
    if (idle)
        later(this, [this] { m_findingsQuiet->start(); });
    else if (amount > 0)
        later(this, [this] { m_findingsQuiet->stop(); });
}

// clamd supervision.

QString QuorvexSentry::processListCommand() const
{
    // The doubled "w" keeps ps from cutting long command lines, which would lose the configuration
    // path at their end. The last grep drops the line of the search itself, as that also contains
    // "clamd".
    return RootPath::resolve(QStringLiteral("/bin/ps")) + QStringLiteral(" -axww | ")
        + RootPath::resolve(QStringLiteral("/usr/bin/grep")) + QStringLiteral(" clamd | grep -v grep");
}

// True means that a daemon answered PING just now. A configuration that cannot be read, one
// without a usable address, or no answer all give false, and readPrefs() then tries to launch the
// engine's own.
bool QuorvexSentry::checkForClamd()
{
    // Only a daemon answering on the engine path's own socket is ours to
    // use. The distribution's daemon, or another user's, may run too, but it
    // listens elsewhere (or cannot read this user's files): batches handed to
    // it would fail, or fail unseen.
    const QString configuration = Paths::join(m_clamPATH, QStringLiteral("etc/clamd.conf"));
    QByteArray contents;
    if (!InputFile::read(configuration, InputFile::clamdConfigurationLimit, &contents))
        return false;
    const ClamdAddress address = addressFromConfiguration(contents, configuration);
    if (!address.isValid() || !m_clamdController->communicateWithDaemon(address, QStringLiteral("PING")))
        return false;
    // Taken only after the answer, so nobody waits on the lock while the daemon is being asked,
    // and a failed check leaves the earlier paths as they were.
    std::lock_guard lock(m_clamdLock);
    m_clamdPATH = Paths::join(m_clamPATH, QStringLiteral("sbin/clamd"));
    m_clamdConfPATH = configuration;
    return true;
}

ClamdAddress QuorvexSentry::addressFromConfiguration(const QByteArray& contents, const QString& file)
{
    ClamdAddress address;
    address.socketPath = Paths::expandRuntimeFolder(socketFromConfiguration(QString::fromUtf8(contents)).trimmed());
    for (const QByteArray& raw : contents.split('\n')) {
        // Tabs and repeated spaces shrink to one space, so "TCPSocket   3310" matches and gives
        // port 3310; the 10 and 8 below are the lengths of the two keys with their space. A line
        // starting with "#" matches neither. A port of 0, 65536 or "abc" is passed over and leaves
        // an earlier good one standing; otherwise the last line wins.
        const QByteArray line = raw.simplified();
        bool ok = false;
        if (line.startsWith("TCPSocket ")) {
            const uint port = line.mid(10).toUInt(&ok);
            if (ok && port > 0 && port < 65536)
                address.port = quint16(port);
        } else if (line.startsWith("TCPAddr ")) {
            address.host = QString::fromUtf8(line.mid(8));
        }
    }
    // The user named in the configuration is taken over only if the check of the file itself
    // passes; otherwise daemonUser stays empty while the rest of the address is still returned.
    const QString user = DaemonPeer::userInConfiguration(contents);
    QString why;
    if (!user.isEmpty() && DaemonPeer::configurationIsSafe(file, &why))
        address.daemonUser = user;
    return address;
}

// Hands out a copy, so callers can talk to the daemon, which may take time, without holding the
// lock.
ClamdAddress QuorvexSentry::clamdAddress() const
{
    std::lock_guard lock(m_clamdLock);
    return m_clamdAddress;
}

void QuorvexSentry::parseProcessListChunk(const QString& chunk, QString* clamdPath, QString* clamdConfPath)
{
    const qsizetype slash = chunk.indexOf(QLatin1Char('/'));
    const QString text = slash < 0 ? chunk : chunk.mid(slash);
    qsizetype p = text.indexOf(QLatin1String("--config"));
    // The length of "--config-file=", the long form of the option; the short form "-c " takes 3.
    int skip = 14;
    if (p <= 0) {
        p = text.indexOf(QLatin1String("-c"));
        skip = 3;
    }
    if (p > 0) {
        *clamdPath = text.left(p - 1);
        *clamdConfPath = text.mid(p + skip).trimmed();
    } else {
        clamdConfPath->clear();
        *clamdPath = text.trimmed();
    }
}

// An empty configuration leaves the choice to clamd's built-in default. Any status but 1 and -1
// counts as launched, which does not yet mean that the daemon answers; clamdStillAlive() asks
// that.
bool QuorvexSentry::launchClamd(const QString& program, const QString& configFile)
{
    QStringList arguments;
    if (!configFile.isEmpty())
        arguments << QStringLiteral("-c") << configFile;
    const int status = ChildProcess::run(program, arguments);
    return status != 1 && status != -1;
}

QString QuorvexSentry::socketFromConfiguration(const QString& text)
{
    const QLatin1String key("LocalSocket ");
    QString socket;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // clamd reads a line that starts with "#" as a comment, and so do we.
        if (line.size() < 13 || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const qsizetype at = line.indexOf(key);
        if (at < 0)
            continue;
        QString rest = line.mid(at + key.size());
        const qsizetype again = rest.indexOf(key);
        if (again >= 0)
            rest = rest.left(again);
        socket = rest;
    }
    return socket;
}

void QuorvexSentry::discernClamdSocketLocation()
{
    // The configuration of the daemon found or launched has priority; the engine's own file is
    // only tried when no such path is known.
    QString file = m_clamdConfPATH;
    if (file.isEmpty()) {
        const QString own = Paths::join(m_clamPATH, QStringLiteral("etc/clamd.conf"));
        if (QFileInfo::exists(own))
            file = own;
    }
    ClamdAddress address;
    QByteArray configuration;
    if (!file.isEmpty() && InputFile::read(file, InputFile::clamdConfigurationLimit, &configuration)) {
        SentryLog::write(QStringLiteral("clamdconfEncoding: %1").arg(4)); // UTF-8
        address = addressFromConfiguration(configuration, file);
    }
    std::lock_guard lock(m_clamdLock);
    // A new address replaces the old one only if it is usable. When the file cannot be read at a
    // later start, the address known so far is kept, so quit() can still reach a daemon this agent
    // launched.
    if (address.isValid()) {
        m_clamdAddress = address;
        m_clamdSocket = address.socketPath;
    } else if (!m_clamdAddress.isValid()) {
        // No fixed name in a shared folder stands in: anyone could listen
        // there. PING and QUIT then reach no daemon.
        SentryLog::write(QStringLiteral("No LocalSocket (nor TCPSocket) is named in %1: clamd cannot be "
                                        "asked whether it runs, nor told to quit.")
                             .arg(file));
    }
}

QString QuorvexSentry::clamdSocket() const
{
    std::lock_guard lock(m_clamdLock);
    return m_clamdSocket;
}

// Asks anew at each call and waits for the reply; nothing is remembered from an earlier answer.
bool QuorvexSentry::clamdStillAlive()
{
    return m_clamdController->communicateWithDaemon(clamdAddress(), QStringLiteral("PING"));
}

void QuorvexSentry::recoverFromCrashedClamd()
{
    // Both paths are copied under the lock and the launch happens after its release, since waiting
    // for clamd to start would otherwise hold up everyone asking for the address. The outcome is
    // not returned; clamdStillAlive() shows whether the daemon is back.
    QString program, configuration;
    {
        std::lock_guard lock(m_clamdLock);
        program = m_clamdPATH;
        configuration = m_clamdConfPATH;
    }
    launchClamd(program, configuration);
}
