#pragma once

#include "UserNotifications.h"

#include "Administrator.h"
#include "ClamdSession.h"

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QObject>
#include <QTimer>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class ClamdCtrl;
class DistributedNotifications;
class Dispatcher;
class FSEventWatcher;
class FileRemover;
class PatientScanner;
class Preferences;

class ScriptingService;
class SleepNotifications;
class Throbber;
class VolumeMonitor;

// The earlier agent's controller: it reads the shared preferences, finds or
// starts clamd, starts the watcher, the dispatcher, the two scanners and the
// status animation, and carries out the menu's and the main application's
// requests.
class QuorvexSentry : public QObject {
    Q_OBJECT

public:
    struct Condition {
        std::mutex mutex;
        std::condition_variable condition;
    };
    enum class UpdateOutcome { Updated, UpToDate, Error };

    static const QString applicationIdentifier; // the shared domain
    static const QString agentIdentifier; // this agent's own domain and bus name

    QuorvexSentry(QObject* parent = nullptr);
    ~QuorvexSentry() override;

    void applicationDidFinishLaunching();

    // Preferences and parameters.
    bool readPrefs();
    void setScanParameters();
    QVariant preference(const QString& key) const;
    static bool boolValue(const QVariant& value);
    static QString quarantineFolderFrom(const QVariant& value);
    // "rotateScanlogWhenSizeReaches" in kilobytes: a stored number whose
    // integer value is above 0, else 5120 (a text or a truth value too).
    static qint64 rotationSizeFrom(const QVariant& value);

    // Watching.
    void startWatcher(bool update);
    void stopWatcher();
    void restartWatcher();
    void populateMenu();
    void goingToSleep();
    void wakingUp();
    QString restartWatchingViaAS();
    void abortScans();
    void quit();
    void addToWatchList(const QString& path, bool subdirs);
    void newVolumeAppeared(const QString& path);
    QStringList getWatchedFolderList() const { return m_watchedFolderList; }
    QHash<QString, bool> getCheckSubDirs() const { return m_checkSubDirs; }
    // Whether gfslogger at `program` can be made set-user-ID (Done) without
    // asking anything, and the step itself, under the administrator prompt.
    Administrator::SetUserIdRepair checkPrivilegeRepair(const QString& program);
    Administrator::SetUserIdRepair repairPrivileges(const QString& program);

    // Definitions update.
    void updateVirusDefs(bool notify);
    void performDefsUpdate(bool notify, const QString& program, const QString& logLocation, bool exit1Flag);
    static UpdateOutcome classifyUpdateStatus(bool exit1Flag, int status);

    // The main application.
    void openApp();
    // The documentation page, or the manual the bundle carries offline.
    void showHelp();
    void openAppFromError();
    void openPrefs(bool fromButton);

    // Telling the user.
    void noEnginePanic();
    void displayDialog(QWidget* panel);
    bool displayNotificationWithTitle(int code, const QString& description);
    void showWarningDialog(const QString& reportLine);
    void addToDialogList(FileRemover* remover);
    void removeFromDialogList(FileRemover* remover);
    void removeAllFromDialogList();
    QList<FileRemover*> dialogList() const { return m_theDialogList; }
    QWidget* noEngineWindow();
    QWidget* updateWindow() const { return m_updateWindow; }

    // Logs.
    static QString scanLogPath();
    void logAllToScanLog();
    void rotateLogFile();
    // Tests keep the test program's own output where it is.
    static void setLogRedirectionEnabled(bool enabled);

    // The running count of clamdscan runs and updates.
    void modifyScannerCountBy(int amount);
    int scannerCount() const { return m_scannerCount.load(); }
    Condition& throbberLock() { return m_throbberLock; }
    std::mutex& scannerCountLock() { return m_scannerCountLock; }

    // clamd supervision.
    bool checkForClamd();
    static void parseProcessListChunk(const QString& chunk, QString* clamdPath, QString* clamdConfPath);
    bool launchClamd(const QString& program, const QString& configFile);
    void discernClamdSocketLocation();
    static QString socketFromConfiguration(const QString& text);
    // Where the daemon of a configuration listens: its socket (the runtime
    // folder put in), else its TCP address; the user it names, when the
    // file is one nobody else can change.
    static ClamdAddress addressFromConfiguration(const QByteArray& contents, const QString& file);
    ClamdAddress clamdAddress() const;
    bool clamdStillAlive();
    void recoverFromCrashedClamd();
    QString processListCommand() const;

    // What the other parts ask for.
    QString getQuarantineOrTrash() const { return m_quarantineOrTrash; }
    QString getQuarantineLocation() const { return m_quarantineLocation; }
    QString freshclamLogLocation() const { return m_freshclamLogLocation; }
    Dispatcher* theDispatcher() const { return m_theDispatcher.get(); }
    Throbber* mainMenu() const { return m_mainMenu; }
    PatientScanner* firstPatientScanner() const { return m_firstPatientScanner.get(); }
    PatientScanner* secondPatientScanner() const { return m_secondPatientScanner.get(); }
    FSEventWatcher* gfsLogger() const { return m_gfsLogger.get(); }
    QVariantList scanParameters() const { return m_scanAndUpdateParametersWithThrobber; }
    QString clamdPath() const { return m_clamdPATH; }
    QString clamdConfPath() const { return m_clamdConfPATH; }
    QString clamdSocket() const;
    bool weLaunchedClamd() const { return m_weLaunchedClamd; }
    QString freshclamPath() const { return m_freshclamPATH; }
    QString tempDirToWatch() const { return m_theTempDirToWatch; }
    QString throbberTempDir() const { return m_theThrobberTempDir; }
    bool quarantineInfected() const { return m_quarantineInfected; }
    bool deleteInfected() const { return m_deleteInfected; }
    bool useMultiscan() const { return m_useMultiscan; }
    bool needsExit1FreshclamFlag() const { return m_needsExit1FreshclamFlag; }
    bool updateDefsAtLaunch() const { return m_updateDefsAtLaunch; }

    // The exit of the process; tests replace it.
    void setExitFunction(std::function<void(int)> exit) { m_exit = std::move(exit); }
    // The administrator step that makes gfslogger privileged and its check
    // beforehand; tests replace them.
    using PrivilegeStep = std::function<Administrator::SetUserIdRepair(const QString&)>;
    void setPrivilegeRepair(PrivilegeStep repair, PrivilegeStep check = {})
    {
        m_privilegeRepair = std::move(repair);
        m_privilegeCheck = std::move(check);
    }

signals:
    // Every desktop notification asked for, also when no server shows it.
    void notificationPosted(int code, const QString& title, const QString& description);

private:
    void loadTexts();
    // Asks Quorvex for its preferences once it owns its bus name, looking
    // once a second; `then` runs when the request went out or the wait ended.
    void openPrefsWhenActive(int secondsLeft, std::function<void()> then = {});
    void shutdownThreads();

    QPointer<QWidget> m_updateWindow;
    QPointer<QWidget> m_noEngineWindow;
    QPointer<QLabel> m_updateWindowText;
    QPointer<QPushButton> m_openPrefsButton;
    Throbber* m_mainMenu = nullptr;
    QString m_clamPATH, m_clamScanPATH;
    QString m_clamdPATH, m_clamdConfPATH, m_clamdSocket;
    ClamdAddress m_clamdAddress;
    mutable std::mutex m_clamdLock; // the paths the scanner threads read
    bool m_weLaunchedClamd = false;
    bool m_usingClamDemon = false;
    QString m_freshclamPATH, m_trashLocation, m_quarantineLocation, m_freshclamLogLocation;
    QString m_quarantineOrTrash;
    QString m_theTempDirToWatch, m_theThrobberTempDir;
    QString m_notifyFound, m_notifyRemoved, m_notifyQuarantined, m_updateSuccessful, m_alreadyUpToDate,
        m_unknownError;
    std::unique_ptr<Preferences> m_sentryPrefs;
    std::unique_ptr<ClamdCtrl> m_clamdController;
    QStringList m_watchedFolderList;
    QHash<QString, bool> m_checkSubDirs;
    QVariantList m_scanAndUpdateParametersWithThrobber;
    Condition m_throbberLock;
    std::mutex m_scannerCountLock;
    std::atomic<int> m_scannerCount { 0 };
    std::unique_ptr<Dispatcher> m_theDispatcher;
    std::unique_ptr<PatientScanner> m_firstPatientScanner, m_secondPatientScanner;
    std::unique_ptr<FSEventWatcher> m_gfsLogger;
    bool m_quarantineInfected = false, m_deleteInfected = false, m_useMultiscan = false;
    bool m_startAfterSleep = false, m_needsExit1FreshclamFlag = false, m_updateDefsAtLaunch = false;
    QList<FileRemover*> m_theDialogList;
    // The findings of one stretch of scanning (until both scanners are idle)
    // stand as one notification, replaced as they arrive.
    UserNotifications::Replaced m_findingsNotification;
    int m_batchFindings = 0;
    // Both scanners idle this long ends a stretch of findings: files written
    // together, handed to the two scanners one after the other, are one.
    QTimer* m_findingsQuiet = nullptr;
    static constexpr int FindingsQuietMs = 3000;
    void showFindingsNotification(const QString& title, const QString& description);
    void showFindings();

    DistributedNotifications* m_notifications = nullptr;
    SleepNotifications* m_sleepNotifications = nullptr;
    VolumeMonitor* m_volumeMonitor = nullptr;
    ScriptingService* m_scripting = nullptr;
    std::vector<std::thread> m_threads;
    std::function<void(int)> m_exit;
    PrivilegeStep m_privilegeRepair;
    PrivilegeStep m_privilegeCheck;
    bool m_quitting = false;
};
