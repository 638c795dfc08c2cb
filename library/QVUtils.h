#pragma once

#include "QVEngineCheckerDelegate.h"
#include "QVFileCounterDelegate.h"
#include "QVPathPredicate.h"
#include "QVScanOptions.h"
#include "QVScannerDelegate.h"
#include "QVUpdateProxy.h"
#include "QVUpdaterDelegate.h"
#include "QVUtilsDelegate.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <optional>

class ClamdUsers;
class Preferences;
class PreferencesController;
class QThread;
class QThreadPool;
class QVDaemonScanner;
class QVEngineChecker;
class QVFileCounter;
class QVScanner;
class QVUpdater;
class QVCallQueue;

// The one object through which a program uses the scan library. It reads and
// commits the preferences for its owner, derives every scan's settings, owns
// the workers (scanner, engine checker and updater on threads of their own,
// file counters on an operation queue) and hands every report they make to
// its delegate on the main thread. Everything but the workers' queries is
// called on the main thread.
class QVUtils : public QObject,
                public QVScannerDelegate,
                public QVEngineCheckerDelegate,
                public QVUpdaterDelegate,
                public QVFileCounterDelegate {
    Q_OBJECT

public:
    // "Scan Everything Again": empties the record of files found clean.
    bool forgetCleanFiles(QString* error = nullptr);
    // `preferences` is the program's own domain; without one the facade
    // opens the domain of the running bundle's identifier. The facade keeps
    // it, it does not own it.
    explicit QVUtils(QVUtilsDelegate* delegate, Preferences* preferences = nullptr);
    ~QVUtils() override;

    void setup();

    // Preferences, through the editing layer.
    QVariant readPreferenceForKey(const QString& key) const;
    void setPreference(const QVariant& value, const QString& key);
    void deletePreferenceForKey(const QString& key);
    void syncPrefs();
    void revertPrefs();
    PreferencesController* preferences() const { return m_preferences.get(); }
    bool isMainApplication() const { return m_isMainApplication; }

    // Operations.
    void scanFiles(const QStringList& paths);
    void countFiles(const QStringList& paths);
    void updateDefs();
    void checkEngine();
    // The engine path the user's own engine is laid out at, which needs no
    // administrator rights: $XDG_DATA_HOME/quorvex/engine.
    static QString userEnginePath();
    // Moves the walk to the candidate `path`, so that the next check and
    // update use it; answers false when it is no candidate.
    bool useEnginePathCandidate(const QString& path);
    void pauseResume();
    void stop();
    void postToNotificationCenterWithTitle(const QString& title, const QString& message);

    void determineWhatToExcludeFromThisScan();
    void determineQuarantineSettings();
    bool checkIfPathLooksLikeEmail(const QString& path) const;
    bool isFileInTrash(const QString& path) const;
    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString& path) override;

    // Daemon control, passed to the engine checker.
    bool clamdRunning();
    bool clamdResponding();
    bool clamdNeedsFileDescriptors() override { return m_clamdNeedsFileDescriptors; }
    void quitClamd();
    // This program ends: it gives up its use of the engine's clamd, and
    // when it is the last of our programs that uses it (see ClamdUsers) and
    // one of them started it (at start-up or for a scan), the daemon is
    // told to quit while it is still that daemon, by its PidFile. A daemon
    // someone else started is left running.
    void quitClamdWeStarted();
    // This program uses the engine's clamd from now on.
    void joinClamdUsers();
    // The sessions the last scan through the daemon ended with.
    int daemonSessionsUsed() const;

    // Fields and their setters.
    QVUtilsDelegate* delegate() const { return m_delegate; }
    quint64 countOfFilesScannedSoFar() const { return m_countOfFilesScannedSoFar; }
    QStringList pathsToScan() override { return m_pathsToScan; }
    // What the last scan covered (its paths and the files of their saved
    // searches); empty before the first scan. Remedies act only there.
    QStringList scannedItems() const { return m_scannedItems; }
    void setScannedItems(const QStringList& items) { scanItemsChosen(items); }
    // Whether a remedy may move the file at `path` (see QVScanScope).
    bool remedyMayMove(const QString& path, bool movedByRemedy) const;
    // A reported file as a remedy must find it: its anchor among the last
    // scan's items (see QVScanScope::anchorFor), what that anchor was when
    // the scan began, and the file's identity: the one the scanner read
    // when it tells, else the one reached now.
    FoundFile foundFile(const QByteArray& path, const FileIdentity& scanned = {}) const;
    // The quarantine folder the preferences name now, or, when they name
    // none, the user's default one (DefaultQuarantine), which need not
    // exist yet.
    QString chosenQuarantineFolder() const;
    void setPathsToScan(const QStringList& paths) { m_pathsToScan = paths; }
    QString enginePath() override { return m_enginePath; }
    void setEnginePath(const QString& path) { m_enginePath = path; }
    QString updateLogPath() override { return m_updateLogPath; }
    void setUpdateLogPath(const QString& path) { m_updateLogPath = path; }
    QString pathToScanLog() override { return m_pathToScanLog; }
    void setPathToScanLog(const QString& path) { m_pathToScanLog = path; }
    QString quarantineLocation() override { return m_quarantineLocation; }
    void setQuarantineLocation(const QString& path) { m_quarantineLocation = path; }
    QString additionalCmdArgs() override { return m_additionalCmdArgs; }
    // The scan options the preferences hold now.
    QVScanOptions scanOptions() const;
    QStringList scanOptionArguments() override { return m_scanOptionArguments; }
    // Gives the scan options to this engine's own clamd: its configuration
    // is rewritten when they changed, and a running daemon of ours is told
    // to quit so that it starts again with them (the daemon scanner and the
    // agent start it when it does not answer). NotOurs for a daemon we do
    // not configure, such as the system's.
    QVScanOptions::DaemonFollows applyScanOptionsToDaemon(QString* error = nullptr);
    // The proxy updates go through, as the preferences choose it (the
    // desktop's, none, or the one they name with its password from the
    // keyring).
    QVUpdateProxy updateProxy() const;
    static inline const QString ProxyPasswordKey = QVUpdateProxy::PasswordKey;
    // The configuration of the daemon this engine's scans go through.
    QString clamdConfigurationPath() override;
    QStringList clamdPool() override;
    void setAdditionalCmdArgs(const QString& args) { m_additionalCmdArgs = args; }
    bool updaterNeedsExit1FreshclamFlag() override { return m_updaterNeedsExit1FreshclamFlag; }
    void setUpdaterNeedsExit1FreshclamFlag(bool needs) override;
    bool engineSupportsFileListFlag() override { return m_engineSupportsFileListFlag; }
    void setEngineSupportsFileListFlag(bool supports) override { m_engineSupportsFileListFlag = supports; }
    bool scanEmailFiles() override { return m_scanEmailFiles; }
    void setScanEmailFiles(bool scan) { m_scanEmailFiles = scan; }
    bool logScans() override { return m_logScans; }
    void setLogScans(bool log) { m_logScans = log; }
    bool logUpdates() override { return m_logUpdates; }
    void setLogUpdates(bool log) { m_logUpdates = log; }
    bool suppressSummary() override { return m_suppressSummary; }
    void setSuppressSummary(bool suppress) { m_suppressSummary = suppress; }
    bool useClamd() override { return m_useClamd; }
    void setUseClamd(bool use) { m_useClamd = use; }
    bool quarantineFiles() override { return m_quarantineFiles; }
    void setQuarantineFiles(bool quarantine) { m_quarantineFiles = quarantine; }
    QStringList exclusionStrings() override { return m_exclusionStrings; }
    void setExclusionStrings(const QStringList& strings) { m_exclusionStrings = strings; }
    QList<QVPathPredicate> counterExcludes() override { return m_counterExcludes; }
    void setCounterExcludes(const QList<QVPathPredicate>& excludes) { m_counterExcludes = excludes; }
    QStringList exclusionStringsForRootVolScan() override { return m_exclusionStringsForRootVolScan; }
    bool scanning() const { return m_scanning; }
    void setScanning(bool scanning) { m_scanning = scanning; }
    bool updating() const { return m_updating; }
    void setUpdating(bool updating) { m_updating = updating; }
    bool paused() const { return m_paused; }
    QString launchAgentsDir() const { return m_launchAgentsDir; }
    QString engineShortVersionString() override { return m_engineShortVersionString; }
    void setEngineShortVersionString(const QString& version) override
    {
        m_engineShortVersionString = version;
    }
    // What the last engine check found the engine scans with.
    QVDefinitions definitions() const { return m_definitions; }
    // The definitions as About tells them: their version and date, or that
    // only custom signatures are loaded; "" before the check.
    QString definitionsDescription() const;
    QStringList enginePathsArray() const { return m_enginePathsArray; }
    QStringList updateLogPathsArray() const { return m_updateLogPathsArray; }
    QStringList emailDirPaths() const { return m_emailDirPaths; }
    QVScanner* theScanner() const { return m_theScanner; }
    // Scans of the main application that go through the daemon.
    QVDaemonScanner* theDaemonScanner() const { return m_theDaemonScanner; }
    QVEngineChecker* theChecker() const { return m_theChecker; }
    QVUpdater* theUpdater() const { return m_theUpdater; }
    QVFileCounter* theFileCounter() const { return m_theFileCounter.get(); }
    // Where the workers' reports arrive on the main thread.
    QVCallQueue* reportReceiver() const { return m_receiver.get(); }

    // Splits a finding line into file and signature and reports it.
    void infectionFound(const QString& line) override;
    void infectionFoundInBytes(const QByteArray& line) override;
    void infectionFoundInScannedFile(const QByteArray& line, const FileIdentity& scanned) override;

    // The walk's pause between failing candidates, and before a retry of a
    // candidate that printed no version; tests shorten them.
    void setRetryDelaysForTests(int nextCandidateMs, int tryAgainMs);

private:
    // Scanner reports.
    void scanStarted() override;
    void scanFinishedWithStatus(int status) override;
    void scanCrashed(const QString& reason) override;
    void updateProgressBar() override;
    void updateProgressWithMessage(const QString& message) override;
    void updateProgressWithPercentDone(double percent) override;
    void appendToConsole(const QString& text) override;
    void scanItemsChosen(const QStringList& items) override;
    void scanItemsChosenAsFound(const QStringList& items, const QList<FileIdentity>& identities) override;
    void itemCouldNotBeScanned(const QString& report) override { m_delegate->itemCouldNotBeScanned(report); }
    // The record of files found clean: "RememberCleanFiles" (YES when
    // unset), the record's file, and "Scan Everything Again", which empties
    // it.
    bool rememberCleanFiles() override;
    QString cleanFileRecordPath() override;
    void cleanFilesTaken(qint64 count) override;
    bool wantScanStatusUpdates() override;
    QString clamdSocketPath() override;
    void scanInterrupted(const QString& reason, const QStringList& unscannedFiles) override;
    bool clamdMayFallBack() override { return m_delegate->clamdMayFallBack(); }
    void scanningWithoutDaemon(const QString& reason) override;
    // Checker reports.
    void engineNotFound() override;
    void engineCheckFailedTryAgain() override;
    void engineFoundWithVersionString(const QString& version) override;
    void needToUpdateDB() override;
    void needToUpdateEngine() override;
    void clamdStarted() override;
    void clamdFailedToStart() override;
    void setDefinitions(const QVDefinitions& definitions) override { m_definitions = definitions; }
    // Updater reports.
    void updateStarted() override;
    void updateFinishedWithStatus(int status) override;
    void updateFailedBecause(const QString& reason) override;
    bool wantUpdatePercentages() override;
    // File counter report.
    void fileCounterReturned(qint64 count) override;

    void fillEnginePathCandidates();
    void noteClamdUser();
    // Records a daemon the daemon scanner started, for whichever of our
    // programs ends last.
    void noteDaemonScannerStart();
    std::unique_ptr<ClamdUsers> m_clamdUsers;
    qint64 m_notedStartedPid = 0;
    // The pid of the clamd this program started, 0 for none.
    qint64 m_startedClamdPid = 0;
    void startWorkerThread(QObject* worker, QThread** thread);
    // How long the walk over the engine path candidates waits before the next.
    int pauseBeforeNextCandidate() const;

    QVUtilsDelegate* m_delegate;
    quint64 m_countOfFilesScannedSoFar = 0;
    QStringList m_pathsToScan;
    QStringList m_scannedItems;
    // What each scanned item was as named when the scan began.
    QHash<QByteArray, FileIdentity> m_scannedItemIdentities;
    QString m_enginePath;
    QString m_updateLogPath;
    // The saved candidate as read at construction; empty when none.
    QString m_savedEnginePath;
    QString m_pathToScanLog;
    QString m_quarantineLocation;
    QString m_additionalCmdArgs;
    QStringList m_scanOptionArguments;
    bool m_updaterNeedsExit1FreshclamFlag = false;
    bool m_engineSupportsFileListFlag = false;
    bool m_scanEmailFiles = false;
    bool m_logScans = false;
    bool m_logUpdates = false;
    bool m_suppressSummary = false;
    bool m_useClamd = false;
    bool m_quarantineFiles = false;
    QStringList m_exclusionStrings;
    QList<QVPathPredicate> m_counterExcludes;
    QStringList m_exclusionStringsForRootVolScan;
    bool m_scanning = false;
    bool m_updating = false;
    bool m_paused = false;
    QString m_launchAgentsDir;
    QString m_engineShortVersionString;
    QVDefinitions m_definitions;
    // Where the workers' reports arrive; closed first when the facade goes.
    std::unique_ptr<QVCallQueue> m_receiver;
    QThreadPool* m_theOperationQueue = nullptr;
    std::shared_ptr<QVFileCounter> m_theFileCounter;
    QList<std::weak_ptr<QVFileCounter>> m_fileCounters;
    QVUpdater* m_theUpdater = nullptr;
    QVEngineChecker* m_theChecker = nullptr;
    QVScanner* m_theScanner = nullptr;
    QThread* m_scannerThread = nullptr;
    QVDaemonScanner* m_theDaemonScanner = nullptr;
    QThread* m_daemonScannerThread = nullptr;
    // The running scan is the daemon scanner's.
    bool m_daemonScanActive = false;
    QThread* m_checkerThread = nullptr;
    QThread* m_updaterThread = nullptr;
    QStringList m_enginePathsArray;
    QStringList m_updateLogPathsArray;
    qsizetype m_enginePathsEnumerator = 0;
    qsizetype m_updateLogPathsEnumerator = 0;
    std::unique_ptr<Preferences> m_ownedPreferences;
    std::unique_ptr<PreferencesController> m_preferences;
    QStringList m_emailDirPaths;
    bool m_isMainApplication = true;
    bool m_isWatchingAgent = false;
    int m_nextCandidateDelayMs = 200;
    int m_tryAgainDelayMs = 1000;
    bool m_shuttingDown = false;
    std::atomic<bool> m_clamdNeedsFileDescriptors { false };
};
