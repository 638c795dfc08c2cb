#pragma once

#include "Dispatcher.h"
#include "FileEventStream.h"
#include "InfectedItemCommands.h"
#include "InfectedItemRemedies.h"
#include "InfectedItemRemediesDelegate.h"
#include "QVFSEventStreamWatcherDelegate.h"
#include "QVUtilsDelegate.h"
#include "QVXInfectedViewArrayController.h"
#include "UserNotifications.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class DistributedNotifications;
class InfectedItemsWindow;
class Preferences;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QVFSEventStreamWatcher;
class QVUtils;
class QVXFloatingPathPopup;
class SentryAlerts;
class SleepNotifications;
class SoftwareUpdate;

// What the agent is handed by its main(), so that tests can decide it.
struct SentryEnvironment {
    Preferences* preferences = nullptr; // the agent's own domain
    SentryAlerts* alerts = nullptr;
    // The keyboard modifiers held at this moment (Alt shows the main
    // application's scan log item).
    std::function<Qt::KeyboardModifiers()> keyboardModifiers;
    int dispatcherTickMs = 1000;
    double eventLatency = 3.0;
    // The version check's period and its least spacing between two fetches.
    int versionCheckIntervalMs = 10000;
    qint64 versionFetchSpacingSeconds = 24 * 60 * 60;
    // Whether inotify can serve the watched folders (else gfslogger
    // watches); empty: ask the kernel.
    std::function<bool(const QStringList& folders, const QStringList& excluded)> inotifyCanServe;
    // Tests drive the engine check's answers themselves.
    bool checkEngineAtLaunch = true;
    // The relaunch tool to copy and run on restart; empty: the bundle's.
    QString relaunchTool;
};

// The watching agent's application delegate: start-up in order behind the
// engine check and clamd, the scan library's callbacks, the hand-off from
// the dispatcher to the scanner, folder watching, the definitions update,
// sleep and wake, the notifications that tie the agent to the main
// application, restart and quit, the tray icon with its menus and
// animation, and the infected-items window. Main thread only.
class QuorvexSentry_AppDelegate : public QObject,
                                  public QVUtilsDelegate,
                                  public DispatcherDelegate,
                                  public QVFSEventStreamWatcherDelegate,
                                  public InfectedItemRemediesDelegate,
                                  public QVXInfectedViewArrayControllerDelegate {
    Q_OBJECT

public:
    explicit QuorvexSentry_AppDelegate(const SentryEnvironment& environment, QObject* parent = nullptr);
    ~QuorvexSentry_AppDelegate() override;

    void applicationDidFinishLaunching();
    void continueStartup();
    void applicationWillTerminate();

    // QVUtilsDelegate.
    void scanStarted() override;
    void scanFinishedWithStatus(int status) override;
    void scanCrashed(const QString& reason) override;
    void infectionFound(const QString& signature, const QString& path) override;
    void appendToConsole(const QString& text) override;
    void engineNotFound() override;
    void engineFoundWithVersionString(const QString& version) override;
    void needToUpdateDB() override;
    void clamdStarted() override;
    void clamdAlreadyRunning() override;
    void clamdFailedToStart() override;
    void updateStarted() override;
    void updateFinishedWithStatus(int status) override;
    void updateProgressWithMessage(const QString&) override { }
    void updateProgressWithPercentDone(double) override { }
    bool useClamd() override { return true; }
    bool wantScanStatusUpdates() override { return m_wantScanStatusUpdates; }
    void setWantScanStatusUpdates(bool want) override { m_wantScanStatusUpdates = want; }
    bool wantUpdatePercentages() override { return m_wantUpdatePercentages; }
    void setWantUpdatePercentages(bool want) override { m_wantUpdatePercentages = want; }

    // DispatcherDelegate.
    void startScan() override;
    // The paths of one hand-over, each once, without those inside a folder
    // that is handed over too.
    static QStringList withoutCoveredItems(const QStringList& items);
    bool readyToScan() override { return m_readyToScan; }
    QVUtils* utils() override { return m_utils.get(); }

    // QVFSEventStreamWatcherDelegate.
    void addToWaitingList(const QString& path) override;

    // InfectedItemRemediesDelegate and the list's delegate.
    bool runAlertChoosingSecond(
        const QString& message, const QString& firstButton, const QString& secondButton) override;
    void hideFloatingPathWindow() override;
    void infectedItemsChanged() override;
    void infectedListCleared() override;

    // Folder watching.
    void setupEventListener();
    void handleEvent(const FileEventStream::Event& event);
    bool watching() const { return m_watching; }
    bool needGfslogger() const { return m_needGfslogger; }
    quint64 theLastEventSeen() const { return m_theLastEventSeen; }

    // The tray icon, its menus and images.
    void setupSentryMenus();
    void setupToolbar();
    bool validateMenuItem(const QAction* item) const;
    // The infected list as the enabling rules see it.
    InfectedItemCommands::ListState listState() const;
    void validateMenu(QMenu* menu) const;
    void forwardAnimation();
    void reverseAnimation();
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    bool quarantineFileAtIndex(qsizetype index);
    void openLogFile(const QString& path);
    // The main application's scan log beside the agent's own.
    QString quorvexScanLogPath() const;

    // What the tests look at.
    bool startingUp() const { return m_startingUp; }
    QString shownImageName() const { return m_shownImageName; }
    QString throbberWatchingImageName() const { return m_throbberWatchingImage; }
    int throbberAnimationCurrentFrame() const { return m_throbberAnimationCurrentFrame; }
    bool animating() const { return m_throbberAnimationTimer.isActive(); }
    bool startWatchingAfterSleep() const { return m_startWatchingAfterSleep; }
    bool versionCheckScheduled() const { return m_quorVexUpdateTimer.isActive(); }
    QMenu* mainMenu() const { return m_mainMenu; }
    QMenu* actionMenu() const { return m_actionMenu; }
    QMenu* foldersBeingWatchedSubmenu() const { return m_foldersBeingWatchedSubmenu; }
    QAction* menuItem(const QString& action) const;
    QSystemTrayIcon* throbberStatusItem() const { return m_throbberStatusItem; }
    QVXInfectedViewArrayController* infectedList() const { return m_infectedList; }
    InfectedItemsWindow* infectionListWindow() const;
    QVXFloatingPathPopup* pathPopup() const { return m_popup.get(); }
    Dispatcher* dispatcher() const { return m_dispatcher.get(); }
    FileEventStream* events() const { return m_events.get(); }
    QVFSEventStreamWatcher* gfsWatcher() const { return m_gfsWatcher.get(); }
    // The image of one name, as drawn for the tray.
    static QIcon image(const QString& name);

public slots:
    // The menus' actions.
    void updateDefs();
    void launchQuorvex();
    void addRemoveFolders();
    // The same, then `then` once the request went out (or could not).
    void addRemoveFoldersThen(std::function<void()> then);
    void about();
    void abortScans();
    void reallyAbortScans();
    void restartSentry();
    void quit();
    void checkForQuorvexUpdate(bool userAsked = false);
    void startWatching();
    void stopWatching();
    void restartWatching();
    void showInfectionListWindow();
    void showInfectedPath();
    void revealInFinder();
    void quarantineFile();
    void deleteFile();
    void putBack();
    void removeSelectedFromInfectedList();
    void clearInfectedList();
    void openScanLog();
    void openQuorvexScanLog();
    void openUpdateLog();
    void openFolder(QAction* item);
    void doNothing() { }
    void doNothingForActionMenu() { }
    // Sleep and wake.
    void goingToSleep();
    void wakingUp();

signals:
    // The agent is done: the application quits.
    void terminateRequested();

private:
    QAction* addItem(QMenu* menu, const QString& titleKey, const QString& action,
        void (QuorvexSentry_AppDelegate::*slot)());
    void showImage(const QString& name);
    void startAnimation(bool forward);
    void stopAnimation();
    void terminate();
    void scheduleVersionCheck();
    void versionFound();
    void finishAddRemoveFolders(std::function<void()> then);
    void tellUserOnce(bool* told, const QString& message);

    SentryEnvironment m_environment;
    quint64 m_theLastEventSeen = FileEventStream::SinceNow;
    std::unique_ptr<FileEventStream> m_events;
    QSystemTrayIcon* m_throbberStatusItem = nullptr;
    QTimer m_throbberAnimationTimer;
    QStringList m_throbberAnimationFrames;
    int m_throbberAnimationCurrentFrame = 0;
    bool m_animateForward = true;
    QString m_throbberAltImage = QStringLiteral("alt");
    QString m_throbberDefaultImage = QStringLiteral("default");
    // One notification per batch of scanned files, replaced at each finding.
    UserNotifications::Replaced m_batchNotification;
    qint64 m_batchFindings = 0;
    QString m_throbberWatchingImage = QStringLiteral("watching");
    QString m_shownImageName;
    bool m_menuOpen = false;
    QMenu* m_mainMenu = nullptr;
    QMenu* m_foldersBeingWatchedSubmenu = nullptr;
    QMenu* m_actionMenu = nullptr;
    QHash<QString, QAction*> m_items;
    bool m_startingUp = true;
    std::unique_ptr<QVUtils> m_utils;
    bool m_watching = false;
    bool m_wantScanStatusUpdates = false;
    bool m_wantUpdatePercentages = true;
    std::unique_ptr<Dispatcher> m_dispatcher;
    bool m_readyToScan = false;
    bool m_startWatchingAfterSleep = false;
    QVXInfectedViewArrayController* m_infectedList = nullptr;
    std::unique_ptr<InfectedItemRemedies> m_remedies;
    QPointer<InfectedItemsWindow> m_infectionListWindow;
    std::unique_ptr<QVXFloatingPathPopup> m_popup;
    QTimer m_quorVexUpdateTimer;
    std::unique_ptr<SoftwareUpdate> m_updater;
    std::unique_ptr<QVFSEventStreamWatcher> m_gfsWatcher;
    bool m_needGfslogger = false;
    std::unique_ptr<DistributedNotifications> m_notifications;
    std::unique_ptr<SleepNotifications> m_sleep;
    bool m_watchLimitTold = false;
    bool m_clamdFailureTold = false;
    bool m_terminating = false;
    QTimer m_waitForQuorvex;
    int m_waitedForQuorvex = 0;
    std::function<void()> m_afterAddRemove;
};
