#include "QVUtils.h"

#include "AnchoredFiles.h"
#include "Bundle.h"
#include "ClamdSession.h"
#include "ClamdUsers.h"
#include "DefaultQuarantine.h"
#include "EarlierPlaces.h"
#include "FilePackage.h"
#include "Localization.h"
#include "MetadataQuery.h"
#include "PathBytes.h"
#include "Paths.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "ProcessList.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonPool.h"
#include "QVDaemonScanner.h"
#include "QVEngineChecker.h"
#include "QVFileCounter.h"
#include "QVMainThread.h"
#include "QVPreferenceKeys.h"
#include "QVSavedSearch.h"
#include "QVScanScope.h"
#include "QVScanner.h"
#include "QVUpdater.h"
#include "RootPath.h"
#include "SystemFolders.h"
#include "SystemLog.h"
#include "Trash.h"
#include "UserIdentity.h"
#include "UserNotifications.h"
#include "Volumes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

QString ownDomainName()
{
    QString identifier = Bundle::identifier();
#ifdef QV_AGENT_BUILD
    if (identifier.isEmpty())
        identifier = QVPrefs::SentryIdentifier;
#endif
    return identifier.isEmpty() ? QVPrefs::ApplicationIdentifier : identifier;
}

template <typename Worker, typename Job> void postJob(Worker* worker, Job job)
{
    if (worker)
        worker->jobs()->post(std::move(job));
}

// The queue's job: it holds its counter until the run has ended.
class CountJob : public QRunnable {
public:
    explicit CountJob(std::shared_ptr<QVFileCounter> counter)
        : m_counter(std::move(counter))
    {
        // Seen by the queue's thread before it runs the job.
        m_handedOver.store(true, std::memory_order_release);
    }
    void run() override
    {
        m_handedOver.load(std::memory_order_acquire);
        m_counter->run();
    }

private:
    std::shared_ptr<QVFileCounter> m_counter;
    std::atomic<bool> m_handedOver { false };
};

} // namespace

QVUtils::QVUtils(QVUtilsDelegate* delegate, Preferences* preferences)
    : m_delegate(delegate)
    , m_receiver(std::make_unique<QVCallQueue>())
{
    // 1. The delegate, and whether it scans through the daemon.
    m_useClamd = m_delegate->useClamd();

    // 2. and 3. The program's preferences with the defaults registered, the
    // shared domain behind them in every program but the main application,
    // and the editing layer over both.
    if (!preferences) {
        m_ownedPreferences = std::make_unique<Preferences>(ownDomainName());
        preferences = m_ownedPreferences.get();
    }
    const QVariantMap defaults = QVPrefs::registeredDefaults();
    preferences->registerDefaults(defaults);
    m_isMainApplication = preferences->domain() == QVPrefs::ApplicationIdentifier;
    m_isWatchingAgent = preferences->domain() == QVPrefs::SentryIdentifier;
    if (!m_isMainApplication)
        preferences->addSuiteNamed(QVPrefs::ApplicationIdentifier);
    m_preferences = std::make_unique<PreferencesController>(preferences);
    m_preferences->setInitialValues({ { QVPrefs::SourceContents, defaults.value(QVPrefs::SourceContents) } });

    // 4. Plain state, the folders kept out of a scan of "/" (the Linux
    // system folders after the mount and device folders), the mail folders.
    m_theOperationQueue = new QThreadPool(this);
    m_exclusionStringsForRootVolScan
        = QStringList { QStringLiteral("/Volumes"), QStringLiteral("/dev"), QStringLiteral("/net") }
        + SystemFolders::keptOutOfRootScan();
    const QString home = Paths::home();
    m_launchAgentsDir = Paths::jobsFolder();
    for (const char* mailFolder : {
             "/Library/Mail",
             "/Library/Containers/it.bloop.airmail/Data/Library/Application Support/Airmail",
             "/Documents/Microsoft User Data/Office X Identities",
             "/Documents/Microsoft User Data/Office 2004 Identities",
             "/Documents/Microsoft User Data/Office 2008 Identities",
             "/Documents/Microsoft User Data/Office 2011 Identities",
             "/.thunderbird",
             "/.mozilla-thunderbird",
             "/.local/share/evolution/mail",
             "/.claws-mail",
             "/Maildir",
         })
        m_emailDirPaths.append(home + QString::fromUtf8(mailFolder));

    // 5. The logs folder, with the logs an earlier version kept elsewhere.
    EarlierPlaces::moveLogs();
    Paths::ensureFolder(Paths::logsFolder());

    // 6. Candidates, scan log, the first candidate.
    fillEnginePathCandidates();
#ifdef QV_AGENT_BUILD
    const bool agentLog = m_useClamd;
#else
    const bool agentLog = m_isWatchingAgent;
#endif
    m_pathToScanLog = agentLog ? Paths::sentryLog() : Paths::scanLog();
    m_enginePathsEnumerator = 0;
    m_updateLogPathsEnumerator = 0;
    m_enginePath = m_enginePathsArray.value(0);
    m_updateLogPath = m_updateLogPathsArray.value(0);
}

QVUtils::~QVUtils()
{
    // Reports still on their way must not reach an owner that is going
    // away: closing the receiver drops them unrun (a finding queued now
    // quarantines nothing), lets a worker waiting for one go, and refuses
    // the rest. Then the workers are stopped and their threads joined; no
    // event is handled in between.
    m_shuttingDown = true;
    m_receiver->close();
    for (const auto& weak : m_fileCounters)
        if (auto counter = weak.lock())
            counter->cancel();
    if (m_theScanner)
        m_theScanner->stop();
    if (m_theUpdater)
        m_theUpdater->stop();
    if (m_theDaemonScanner)
        m_theDaemonScanner->stop();
    for (QThread* thread : { m_scannerThread, m_checkerThread, m_updaterThread, m_daemonScannerThread }) {
        if (!thread)
            continue;
        thread->quit();
        thread->wait();
    }
    m_theOperationQueue->waitForDone();
    delete m_theScanner;
    delete m_theDaemonScanner;
    delete m_theChecker;
    delete m_theUpdater;
}

void QVUtils::fillEnginePathCandidates()
{
    const std::pair<const char*, const char*> builtIn[] = {
        { "/usr/local/quorVex", "/usr/local/quorVex/share/clamav/freshclam.log" },
        { "/usr/local", "/usr/local/share/clamav/freshclam.log" },
        { "/usr", "/private/var/log/freshclam.log" },
        { "/opt/local", "/opt/local/share/clamav/freshclam.log" },
        { "/sw", "/sw/var/db/clamav/freshclam.log" },
    };
    m_enginePathsArray.clear();
    m_updateLogPathsArray.clear();
    for (const auto& [engine, log] : builtIn) {
        m_enginePathsArray.append(RootPath::resolve(QString::fromLatin1(engine)));
        m_updateLogPathsArray.append(RootPath::resolve(QString::fromLatin1(log)));
        // The user's own engine comes after the administrator's and before
        // the distribution's, whose definitions only the system may change.
        // Its tools are run as they stand, so an engine in a data folder
        // someone else could have made or changed is never a candidate.
        const QString own = userEnginePath();
        if (m_enginePathsArray.size() == 1 && AnchoredFiles::mayUseOwnFolder(QFile::encodeName(own))) {
            m_enginePathsArray.append(own);
            m_updateLogPathsArray.append(Paths::userEngineUpdateLog());
        }
    }
    if (m_preferences->value(QVPrefs::IsAppStore).isValid()) {
        // The store edition's sign is dropped and its saved path ignored once;
        // this lands in the program's own domain.
        m_preferences->removeValue(QVPrefs::IsAppStore);
        return;
    }
    // The saved engine path is the one the main application last found
    // working. Earlier builds wrote the first candidate into every program's
    // own domain at start, where it hid the main application's path from the
    // agent; that copy is dropped (stored with the next commit) and the
    // shared value read.
    if (!m_isMainApplication) {
        const QVariantMap own = m_preferences->preferences()->persistentDomain();
        for (const QString& key : { QVPrefs::PathToClamav, QVPrefs::PathToUpdateLog })
            if (own.contains(key))
                m_preferences->removeValue(key);
    }
    const QString saved = QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToClamav));
    m_savedEnginePath = saved;
    if (!saved.isEmpty()) {
        QString savedLog = QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToUpdateLog));
        // The user's own engine's log moved to the logs folder.
        if (savedLog == EarlierPlaces::earlierUserEngineUpdateLog())
            savedLog = Paths::userEngineUpdateLog();
        m_enginePathsArray.append(saved);
        m_updateLogPathsArray.append(savedLog.isEmpty() ? QStringLiteral("/tmp/freshclam.log") : savedLog);
    }
}

QString QVUtils::userEnginePath()
{
    return Paths::userEngine();
}

bool QVUtils::useEnginePathCandidate(const QString& path)
{
    const qsizetype index = m_enginePathsArray.indexOf(path);
    if (index < 0)
        return false;
    m_enginePathsEnumerator = index;
    m_updateLogPathsEnumerator = index;
    m_enginePath = m_enginePathsArray.at(index);
    m_updateLogPath = m_updateLogPathsArray.value(index);
    return true;
}

void QVUtils::startWorkerThread(QObject* worker, QThread** thread)
{
    *thread = new QThread(this);
    worker->moveToThread(*thread);
    (*thread)->start();
}

void QVUtils::setup()
{
    // Nothing of the engine path is saved before its check has succeeded:
    // a program that ends before then (or whose check fails) would leave a
    // path that was never found to work in place of a working one. Pending
    // edits of the construction are stored, and a damaged own domain file
    // is set aside now, where the start-up tells of it.
    m_preferences->preferences()->setDamagedFileAside();
    m_preferences->commit();

    m_theChecker = new QVEngineChecker(this, m_receiver.get());
    startWorkerThread(m_theChecker, &m_checkerThread);
    m_theUpdater = new QVUpdater(this, m_receiver.get());
    startWorkerThread(m_theUpdater, &m_updaterThread);
    // The main application's daemon scans have a scanner of their own; its
    // other scans are clamscan's, whatever the setting was at start-up.
    m_theScanner = m_isMainApplication ? new QVScanner(this, m_receiver.get(), QVScanner::Tool::Clamscan)
                                       : new QVScanner(this, m_receiver.get());
    startWorkerThread(m_theScanner, &m_scannerThread);
    if (m_isMainApplication) {
        m_theDaemonScanner = new QVDaemonScanner(this, m_receiver.get());
        startWorkerThread(m_theDaemonScanner, &m_daemonScannerThread);
    }
}

QVariant QVUtils::readPreferenceForKey(const QString& key) const
{
    return m_preferences->value(key);
}

void QVUtils::setPreference(const QVariant& value, const QString& key)
{
    if (m_isMainApplication)
        m_preferences->setValue(key, value);
}

void QVUtils::deletePreferenceForKey(const QString& key)
{
    if (m_isMainApplication)
        m_preferences->removeValue(key);
}

void QVUtils::syncPrefs()
{
    m_preferences->commit();
}

void QVUtils::revertPrefs()
{
    m_preferences->revert();
}

void QVUtils::scanFiles(const QStringList& paths)
{
    m_suppressSummary = QVPrefs::boolValue(readPreferenceForKey(QVPrefs::SuppressSummary));
    m_additionalCmdArgs = QVPrefs::stringValue(readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs));
    m_scanOptionArguments = scanOptions().clamscanArguments();
#ifdef QV_AGENT_BUILD
    m_logScans = QVPrefs::boolValue(readPreferenceForKey(QVPrefs::LogScans));
#else
    m_logScans = m_isWatchingAgent || QVPrefs::boolValue(readPreferenceForKey(QVPrefs::LogScans));
#endif
    // The main application may be switched to the daemon between scans; its
    // scans then go through the daemon's sessions, on every core.
    if (m_isMainApplication)
        m_useClamd = m_delegate->useClamd();
    if (m_isMainApplication && m_useClamd && m_theDaemonScanner) {
        joinClamdUsers();
        QString optionsError;
        if (applyScanOptionsToDaemon(&optionsError) == QVScanOptions::DaemonFollows::Failed)
            SystemLog::write(
                QStringLiteral("could not give the scan options to clamd: %1").arg(optionsError));
        m_daemonScanActive = true;
        QVDaemonScanner* scanner = m_theDaemonScanner;
        postJob(scanner, [scanner, paths, settings = QVDaemonScanSettings::of(this)] {
            scanner->runScanOnFiles(paths, settings);
        });
        return;
    }
    m_daemonScanActive = false;
    QVScanner* scanner = m_theScanner;
    postJob(scanner,
        [scanner, paths, settings = QVScanSettings::of(this)] { scanner->runScanOnFiles(paths, settings); });
}

QVScanOptions QVUtils::scanOptions() const
{
    return QVScanOptions::fromPreferences([this](const QString& key) { return readPreferenceForKey(key); });
}

QVScanOptions::DaemonFollows QVUtils::applyScanOptionsToDaemon(QString* error)
{
    const QString configuration = clamdConfigurationPath();
    const QVScanOptions::DaemonFollows follows
        = QVScanOptions::applyToDaemonConfiguration(scanOptions(), m_enginePath, configuration, error);
    if (follows != QVScanOptions::DaemonFollows::Changed)
        return follows;
    // A daemon reads its configuration once, at its start: ours (the one
    // whose PidFile names it, running as this user) is told to quit.
    const QVDaemonConfiguration daemon = QVDaemonConfiguration::read(configuration);
    const qint64 pid = daemon.pidInPidFile();
    if (pid > 0 && ProcessList::userOf(pid) == UserIdentity::realUserId()) {
        SystemLog::write(QStringLiteral("scan options changed: telling our clamd (pid %1) to quit").arg(pid));
        // On its socket, or on the TCP port its configuration names.
        ClamdAddress address = daemon.address(clamdSocketPath());
        if (address.isTcp() && address.host.isEmpty())
            address.host = QStringLiteral("127.0.0.1");
        QString ignored;
        if (address.isValid())
            ClamdSession::ask(address, "QUIT", 2000, &ignored);
        for (int wait = 0; wait < 100 && ProcessList::userOf(pid) >= 0; ++wait)
            QThread::msleep(50);
        if (m_startedClamdPid == pid)
            m_startedClamdPid = 0;
    }
    return follows;
}

void QVUtils::countFiles(const QStringList& paths)
{
    auto counter = std::make_shared<QVFileCounter>(this, m_receiver.get());
    counter->setPathsToScan(paths);
    counter->setSettings({ m_quarantineFiles, m_quarantineLocation, m_counterExcludes });
    m_theFileCounter = counter;
    m_fileCounters.removeIf([](const std::weak_ptr<QVFileCounter>& weak) { return weak.expired(); });
    m_fileCounters.append(counter);
    m_theOperationQueue->start(new CountJob(counter));
}

void QVUtils::updateDefs()
{
#ifdef QV_AGENT_BUILD
    m_logUpdates = QVPrefs::boolValue(readPreferenceForKey(QVPrefs::LogUpdates));
#else
    m_logUpdates = m_isWatchingAgent || QVPrefs::boolValue(readPreferenceForKey(QVPrefs::LogUpdates));
#endif
    QVUpdateSettings settings = QVUpdateSettings::of(this);
    settings.environment = QProcessEnvironment::systemEnvironment();
    QString proxyError;
    if (updateProxy().handOver(m_enginePath, &settings.environment, &proxyError)
            == QVUpdateProxy::Handed::Nothing
        && !proxyError.isEmpty())
        SystemLog::write(QStringLiteral("could not give the proxy to the updater: %1").arg(proxyError));
    QVUpdater* updater = m_theUpdater;
    postJob(updater, [updater, settings] { updater->runUpdate(settings); });
}

QVUpdateProxy QVUtils::updateProxy() const
{
    return QVUpdateProxy::fromPreferences([this](const QString& key) { return readPreferenceForKey(key); });
}

void QVUtils::checkEngine()
{
    QVEngineChecker* checker = m_theChecker;
    postJob(checker, [checker] { checker->runCheck(); });
}

void QVUtils::pauseResume()
{
    if (m_daemonScanActive && m_theDaemonScanner)
        m_paused = m_theDaemonScanner->pause();
    else if (m_theScanner)
        m_paused = m_theScanner->pause();
}

void QVUtils::stop()
{
    if (m_scanning) {
        if (m_daemonScanActive && m_theDaemonScanner)
            m_theDaemonScanner->stop();
        else if (m_theScanner)
            m_theScanner->stop();
        for (const auto& weak : m_fileCounters)
            if (auto counter = weak.lock())
                counter->cancel();
        m_paused = false;
    } else if (m_updating) {
        if (m_theUpdater)
            m_theUpdater->stop();
    }
}

void QVUtils::postToNotificationCenterWithTitle(const QString& title, const QString& message)
{
    if (message.isNull())
        return;
    if (UserNotifications::serviceAvailable())
        UserNotifications::deliver(title, message);
    else
        UserNotifications::notify(title, message, QStringLiteral("Error"), 0);
}

void QVUtils::determineWhatToExcludeFromThisScan()
{
    QStringList arguments;
    QList<QVPathPredicate> predicates;
    for (const QVPrefs::ExclusionRecord& record :
        QVPrefs::exclusionRecords(readPreferenceForKey(QVPrefs::ExcludePatterns))) {
        if (!record.enabled || record.pattern.isEmpty())
            continue;
        if (record.regEx) {
            arguments << QStringLiteral("--exclude=") + record.pattern
                      << QStringLiteral("--exclude-dir=") + record.pattern;
            predicates << QVPathPredicate::matches(record.pattern);
        } else {
            const QString escaped = QVPrefs::escapePlainPattern(record.pattern);
            arguments << QStringLiteral("--exclude=") + escaped << QStringLiteral("--exclude-dir=") + escaped;
            predicates << QVPathPredicate::contains(record.pattern);
        }
    }
    m_scanEmailFiles = QVPrefs::boolValue(readPreferenceForKey(QVPrefs::ScanEmail));
    if (!m_scanEmailFiles) {
        for (const QString& folder : m_emailDirPaths) {
            arguments << QStringLiteral("--exclude-dir=") + folder;
            predicates << QVPathPredicate::contains(folder);
        }
    }
    m_exclusionStrings = arguments;
    m_counterExcludes = predicates;
}

void QVUtils::determineQuarantineSettings()
{
    // "QuarantineInfected" is automatic quarantine alone; a folder is there
    // for it and for Quarantine by hand either way: the user's chosen one,
    // or the default one of the user's own.
    m_quarantineFiles = QVPrefs::boolValue(readPreferenceForKey(QVPrefs::QuarantineInfected));
    m_quarantineLocation = QString();
    const QString stored = QVPrefs::quarantineFolderPath(readPreferenceForKey(QVPrefs::QuarantineFolder));
    const bool chosen = !stored.isEmpty();
    m_quarantineLocation = chosen ? Paths::expandTilde(stored) : DefaultQuarantine::path();
    QString error;
    if (!chosen && m_quarantineFiles && !DefaultQuarantine::make(&error)) {
        SystemLog::write(QStringLiteral("no default quarantine folder: ") + error);
        m_quarantineFiles = false;
        m_delegate->appendToConsole(Localization::text(QStringLiteral("QUARANTINE_PROBLEM")));
        return;
    }
    // A chosen folder stays the user's: one that is gone turns automatic
    // quarantine off for this scan (a link whose target is gone names
    // nothing a file could be moved into).
    if (m_quarantineFiles && chosen
        && (m_quarantineLocation == QLatin1String("/") || !QFileInfo::exists(m_quarantineLocation))) {
        m_quarantineFiles = false;
        m_delegate->appendToConsole(Localization::text(QStringLiteral("QUARANTINE_PROBLEM")));
    }
}

bool QVUtils::remedyMayMove(const QString& path, bool movedByRemedy) const
{
    return QVScanScope::remedyMayMove(path, movedByRemedy, m_scannedItems);
}

bool QVUtils::checkIfPathLooksLikeEmail(const QString& path) const
{
    for (const QString& folder : m_emailDirPaths)
        if (path.startsWith(folder))
            return true;
    return false;
}

bool QVUtils::isFileInTrash(const QString& path) const
{
    for (const QString& volume : Volumes::mountedVolumes()) {
        const QString trash = Trash::trashFolderForVolume(volume);
        if (!trash.isEmpty() && path.startsWith(trash))
            return true;
    }
    return false;
}

std::optional<QStringList> QVUtils::obtainFilesForSavedSearchAtPath(const QString& path)
{
    // Called on the scanner's or the counter's thread; the console lines go
    // to the main thread.
    auto tell = [this](const QString& text) {
        m_receiver->post([this, text] { m_delegate->appendToConsole(text); });
    };
    if (const std::optional<QVSavedSearch> search = QVSavedSearch::read(path)) {
        if (std::optional<QStringList> found = MetadataQuery::run(search->query, search->scopes)) {
            tell(Localization::plural(QStringLiteral("SPOTLIGHT_SUCCESS"), found->size()).arg(found->size()));
            return found;
        }
    }
    tell(Localization::text(QStringLiteral("SPOTLIGHT_PROBLEM")).arg(Paths::lastComponent(path)));
    return std::nullopt;
}

bool QVUtils::clamdRunning()
{
    return m_theChecker && m_theChecker->clamdRunning();
}

bool QVUtils::clamdResponding()
{
    return m_theChecker && m_theChecker->clamdResponding();
}

void QVUtils::quitClamd()
{
    if (m_theChecker)
        m_theChecker->quitClamd();
}

void QVUtils::joinClamdUsers()
{
    if (!m_clamdUsers)
        m_clamdUsers = std::make_unique<ClamdUsers>();
    m_clamdUsers->setSocket(clamdSocketPath());
    m_clamdUsers->join();
}

void QVUtils::noteDaemonScannerStart()
{
    const qint64 started = m_theDaemonScanner ? m_theDaemonScanner->startedDaemonPid() : 0;
    if (started == 0 || started == m_notedStartedPid || !m_clamdUsers)
        return;
    m_notedStartedPid = started;
    m_clamdUsers->noteStarted(started);
}

void QVUtils::quitClamdWeStarted()
{
    if (!m_clamdUsers)
        return;
    noteDaemonScannerStart();
    const QString configuration = clamdConfigurationPath();
    m_clamdUsers->leave([this, &configuration](qint64 started) {
        // The daemon that answers now may be another one, started after ours
        // ended: only the pid in its PidFile tells.
        const qint64 running = QVDaemonConfiguration::read(configuration).pidInPidFile();
        if (running != started) {
            SystemLog::write(QStringLiteral("the clamd we started (pid %1) is gone; left %2 alone")
                                 .arg(QString::number(started), QString::number(running)));
            return;
        }
        SystemLog::write(QStringLiteral("telling the clamd we started (pid %1) to quit").arg(started));
        quitClamd();
    });
    m_startedClamdPid = 0;
}

int QVUtils::daemonSessionsUsed() const
{
    return m_theDaemonScanner ? m_theDaemonScanner->sessionsUsed() : 0;
}

void QVUtils::scanningWithoutDaemon(const QString& reason)
{
    if (!m_shuttingDown)
        m_delegate->scanningWithoutDaemon(reason);
}

void QVUtils::setUpdaterNeedsExit1FreshclamFlag(bool needs)
{
    // The checker's finding arrives on the main thread, where the editing
    // layer lives.
    m_updaterNeedsExit1FreshclamFlag = needs;
    if (!m_isMainApplication)
        return;
    setPreference(needs, QVPrefs::NeedsExit1FreshclamFlag);
    syncPrefs();
}

void QVUtils::infectionFound(const QString& line)
{
    infectionFoundInBytes(line.toUtf8());
}

void QVUtils::infectionFoundInBytes(const QByteArray& line)
{
    infectionFoundInScannedFile(line, FileIdentity());
}

void QVUtils::infectionFoundInScannedFile(const QByteArray& line, const FileIdentity& scanned)
{
    const qsizetype colon = line.lastIndexOf(':');
    if (colon < 0)
        return;
    const QByteArray path = line.left(colon);
    // Between ": " and the closing " FOUND"; a line too short for both gives
    // an empty signature rather than a cut of the path.
    const qsizetype start = colon + 2;
    const qsizetype length = line.size() - start - 6;
    const QString signature = length > 0 ? QString::fromUtf8(line.mid(start, length)) : QString();

    for (QByteArray current = path; current != "/" && !current.isEmpty(); current = PathBytes::parent(current)) {
        if (FilePackage::isFilePackage(PathBytes::display(current))) {
            m_delegate->infectionFoundInFile(signature, foundFile(current));
            return;
        }
    }
    m_delegate->infectionFoundInFile(signature, foundFile(path, scanned));
}

QString QVUtils::chosenQuarantineFolder() const
{
    const QString stored = QVPrefs::quarantineFolderPath(readPreferenceForKey(QVPrefs::QuarantineFolder));
    if (stored.isEmpty())
        return DefaultQuarantine::path();
    const QString folder = Paths::expandTilde(stored);
    return folder == QLatin1String("/") ? QString() : folder;
}

QString QVUtils::definitionsDescription() const
{
    if (m_definitions.official) {
        if (m_definitions.version.isEmpty())
            return Localization::text(QStringLiteral("ABOUT_DEFINITIONS_OFFICIAL"));
        return Localization::text(QStringLiteral("ABOUT_DEFINITIONS"))
            .arg(m_definitions.version, m_definitions.date.simplified());
    }
    if (m_definitions.folder.isEmpty())
        return QString();
    return Localization::text(QStringLiteral("ABOUT_DEFINITIONS_CUSTOM"));
}

FoundFile QVUtils::foundFile(const QByteArray& path, const FileIdentity& scanned) const
{
    FoundFile file;
    file.path = path;
    file.anchor = QVScanScope::anchorFor(m_scannedItems, path);
    if (file.anchor.isEmpty())
        return file;
    // An anchor the scan did not start from (a file package, a finding
    // before any scan) is held to what it is now.
    file.anchorIdentity = m_scannedItemIdentities.value(file.anchor);
    if (!file.anchorIdentity.known)
        file.anchorIdentity = AnchoredFiles::identifyAnchor(file.anchor);
    // Not reached through an anchor that changed since the scan began:
    // someone swapped it, and what it leads to now is not what was scanned.
    const FileIdentity now = AnchoredFiles::identify(file.anchor, path, file.anchorIdentity);
    if (!file.anchorIdentity.known || !now.known)
        return file;
    file.identity = scanned.known ? scanned : now;
    return file;
}

void QVUtils::scanItemsChosen(const QStringList& items)
{
    m_scannedItems = items;
    m_scannedItemIdentities.clear();
}

void QVUtils::scanItemsChosenAsFound(const QStringList& items, const QList<FileIdentity>& identities)
{
    scanItemsChosen(items);
    for (qsizetype i = 0; i < items.size() && i < identities.size(); ++i)
        m_scannedItemIdentities.insert(PathBytes::trimmed(PathBytes::fromText(items.at(i))), identities.at(i));
}

void QVUtils::setRetryDelaysForTests(int nextCandidateMs, int tryAgainMs)
{
    m_nextCandidateDelayMs = nextCandidateMs;
    m_tryAgainDelayMs = tryAgainMs;
}

// Scanner reports.

void QVUtils::scanStarted()
{
    if (m_shuttingDown)
        return;
    m_scanning = true;
    m_countOfFilesScannedSoFar = 0;
    m_delegate->scanStarted();
}

void QVUtils::scanFinishedWithStatus(int status)
{
    if (m_daemonScanActive)
        noteDaemonScannerStart();
    m_daemonScanActive = false;
    if (!m_shuttingDown)
        m_delegate->scanFinishedWithStatus(status);
}

void QVUtils::scanCrashed(const QString& reason)
{
    m_daemonScanActive = false;
    if (!m_shuttingDown)
        m_delegate->scanCrashed(reason);
}

void QVUtils::updateProgressBar()
{
    if (m_shuttingDown)
        return;
    ++m_countOfFilesScannedSoFar;
    m_delegate->updateProgressBarWithCountOfFilesScannedSoFar(m_countOfFilesScannedSoFar);
}

void QVUtils::updateProgressWithMessage(const QString& message)
{
    if (!m_shuttingDown)
        m_delegate->updateProgressWithMessage(message);
}

void QVUtils::updateProgressWithPercentDone(double percent)
{
    if (!m_shuttingDown)
        m_delegate->updateProgressWithPercentDone(percent);
}

void QVUtils::appendToConsole(const QString& text)
{
    if (!m_shuttingDown)
        m_delegate->appendToConsole(text);
}

bool QVUtils::wantScanStatusUpdates()
{
    return m_delegate->wantScanStatusUpdates();
}

QString QVUtils::clamdSocketPath()
{
    if (!m_theChecker)
        return QString();
    m_theChecker->discernClamdSocketLocation();
    return m_theChecker->clamdSocketPath();
}

QString QVUtils::clamdConfigurationPath()
{
    return m_theChecker ? m_theChecker->clamdConfPath() : QString();
}

QStringList QVUtils::clamdPool()
{
    return QVDaemonPool::entriesIn(QVPrefs::stringValue(readPreferenceForKey(QVPrefs::DaemonPool)));
}

bool QVUtils::rememberCleanFiles()
{
    const QVariant value = readPreferenceForKey(QVPrefs::RememberCleanFiles);
    return !value.isValid() || QVPrefs::boolValue(value);
}

QString QVUtils::cleanFileRecordPath()
{
    return QVCleanFileRecord::defaultLocation();
}

void QVUtils::cleanFilesTaken(qint64 count)
{
    if (!m_shuttingDown)
        m_delegate->cleanFilesTaken(count);
}

bool QVUtils::forgetCleanFiles(QString* error)
{
    return QVCleanFileRecord::clear(cleanFileRecordPath(), error);
}

void QVUtils::scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
{
    if (!m_shuttingDown)
        m_delegate->scanInterrupted(reason, unscannedFiles);
}

// Engine checker reports: the walk over the candidates.

void QVUtils::engineNotFound()
{
    if (m_shuttingDown)
        return;
    ++m_enginePathsEnumerator;
    ++m_updateLogPathsEnumerator;
    if (m_enginePathsEnumerator < m_enginePathsArray.size()) {
        m_enginePath = m_enginePathsArray.at(m_enginePathsEnumerator);
        m_updateLogPath = m_updateLogPathsArray.value(m_updateLogPathsEnumerator);
        QTimer::singleShot(pauseBeforeNextCandidate(), this, &QVUtils::checkEngine);
        return;
    }
    m_enginePath = QString();
    m_updateLogPath = QString();
    // A saved engine path whose folder cannot be reached at all may come
    // back (a volume or network home not mounted yet): it stays saved, and
    // is tried again at the next start. One whose folder is there without
    // the engine was removed, and is forgotten.
    if (!m_savedEnginePath.isEmpty() && !QFileInfo::exists(m_savedEnginePath)) {
        SystemLog::write(QStringLiteral("saved engine path %1 cannot be reached now: kept").arg(m_savedEnginePath));
    } else {
        deletePreferenceForKey(QVPrefs::PathToClamav);
        deletePreferenceForKey(QVPrefs::PathToUpdateLog);
        syncPrefs();
    }
    m_delegate->engineNotFound();
    SystemLog::write(QStringLiteral("engine not found"));
}

int QVUtils::pauseBeforeNextCandidate() const
{
    // While the engine found working last time is still ahead, the missing
    // ones before it are passed at once: a scan asked for on the command
    // line does not wait a fifth of a second for each of them.
    const bool savedAhead = !m_savedEnginePath.isEmpty()
        && m_enginePathsArray.indexOf(m_savedEnginePath, m_enginePathsEnumerator) >= 0;
    return savedAhead ? 0 : m_nextCandidateDelayMs;
}

void QVUtils::engineCheckFailedTryAgain()
{
    if (!m_shuttingDown)
        QTimer::singleShot(m_tryAgainDelayMs, this, &QVUtils::checkEngine);
}

void QVUtils::engineFoundWithVersionString(const QString& version)
{
    if (m_shuttingDown)
        return;
    setPreference(m_enginePath, QVPrefs::PathToClamav);
    setPreference(m_updateLogPath, QVPrefs::PathToUpdateLog);
    syncPrefs();
    m_delegate->engineFoundWithVersionString(version);
    if (!m_useClamd)
        return;
    // Only a daemon that answers on this engine's socket counts: another
    // clamd of the machine (the distribution's service, another user's) is
    // not one we talk to, so this engine's own is started instead.
    // Taken before the daemon is looked at: a program of ours that ends
    // meanwhile then leaves it running for us.
    joinClamdUsers();
    if (clamdResponding()) {
        noteClamdUser();
        m_delegate->clamdAlreadyRunning();
    } else if (m_theChecker && !m_theChecker->clamdRefusal().isEmpty()) {
        // Another user's daemon holds this engine's address: it is sent
        // nothing, and ours could not listen there. The owner hears whose
        // it is before it hears that no daemon of ours runs.
        if (m_delegate->clamdMayFallBack())
            m_delegate->scanningWithoutDaemon(m_theChecker->clamdRefusal());
        m_delegate->clamdFailedToStart();
    } else {
        QVEngineChecker* checker = m_theChecker;
        postJob(checker, [checker] { checker->startClamd(); });
    }
}

void QVUtils::needToUpdateDB()
{
    if (!m_shuttingDown)
        m_delegate->needToUpdateDB();
}

void QVUtils::needToUpdateEngine()
{
    if (!m_shuttingDown)
        m_delegate->needToUpdateEngineDisplayVersionString(
            m_theChecker ? m_theChecker->versionString() : QString());
}

void QVUtils::noteClamdUser()
{
    const qint64 user = m_theChecker ? m_theChecker->clamdUserId() : -1;
    m_clamdNeedsFileDescriptors = user >= 0 && user != UserIdentity::realUserId();
    if (m_clamdNeedsFileDescriptors)
        SystemLog::write(QStringLiteral("clamd runs as user %1: files are handed to it open").arg(user));
}

void QVUtils::clamdStarted()
{
    if (m_shuttingDown)
        return;
    m_startedClamdPid = QVDaemonConfiguration::read(clamdConfigurationPath()).pidInPidFile();
    if (m_clamdUsers && m_startedClamdPid > 0) {
        m_notedStartedPid = m_startedClamdPid;
        m_clamdUsers->noteStarted(m_startedClamdPid);
    }
    noteClamdUser();
    m_delegate->clamdStarted();
}

void QVUtils::clamdFailedToStart()
{
    if (!m_shuttingDown)
        m_delegate->clamdFailedToStart();
}

// Updater reports.

void QVUtils::updateStarted()
{
    if (m_shuttingDown)
        return;
    m_updating = true;
    m_delegate->updateStarted();
}

void QVUtils::updateFinishedWithStatus(int status)
{
    if (m_shuttingDown)
        return;
    m_delegate->updateFinishedWithStatus(status);
    m_updating = false;
}

void QVUtils::updateFailedBecause(const QString& reason)
{
    if (!m_shuttingDown)
        m_delegate->updateFailedBecause(reason);
}

bool QVUtils::wantUpdatePercentages()
{
    return m_delegate->wantUpdatePercentages();
}

// File counter report.

void QVUtils::fileCounterReturned(qint64 count)
{
    if (m_shuttingDown)
        return;
    m_delegate->fileCounterReturned(count);
    m_theFileCounter.reset();
}
