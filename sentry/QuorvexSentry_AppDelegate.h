#pragma once

#include "Dispatcher.h"
#include "FileEventStream.h"
#include "InfectedItemCommands.h"
#include "InfectedItemRemedies.h"
#include "InfectedItemRemediesDelegate.h"
#include "QVFSEventStreamWatcherDelegate.h"
#include "QVUtilsDelegate.h"
#include "QVXInfectedViewArrayController.h"

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DistributedNotifications;
class FolderWatching;
class InfectedItemsWindow;
class Preferences;
class QAction;
class QMenu;
class QSystemTrayIcon;
class QVFSEventStreamWatcher;
class QVUtils;
class QVXFloatingPathPopup;
class ScanHandOff;
class SentryAlerts;
class SentryControl;
class SentryInfectedItems;
class SentryStartup;
class SentryStatusMenu;
class SleepNotifications;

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
    // How many watches the kernel pretends to grant each stream; -1: the
    // kernel's own limit.
    qsizetype inotifyWatchBudget = -1;
    // Tests drive the engine check's answers themselves.
    bool checkEngineAtLaunch = true;
    // The relaunch tool to copy and run on restart; empty: the bundle's.
    QString relaunchTool;
};

// The watching agent's application delegate: the one place that wires its
// units together and the methods the scan library, the dispatcher and the
// watchers call, each handing over to the unit whose job it is:
// SentryStartup (start-up behind the engine check and clamd, the definitions
// update and the version check), SentryControl (restart, quit and the
// requests to the main application), FolderWatching (the event streams,
// sleep and wake), ScanHandOff (from the dispatcher to the scanner and the
// scanner's reports), SentryStatusMenu (the tray icon, its menus, animation
// and the logs) and SentryInfectedItems (the infected-items window and its
// remedies). Main thread only.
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
    void infectionFoundInFile(const QString& signature, const FoundFile& file) override;
    void appendToConsole(const QString& text) override;
    void tellUser(const QString& text) override;
    void engineNotFound() override;
    void engineFoundWithVersionString(const QString& version) override;
    void needToUpdateDB() override;
    void clamdStarted() override;
    void clamdAlreadyRunning() override;
    void clamdFailedToStart() override;
    void updateStarted() override;
    void updateFinishedWithStatus(int status) override;
    void updateFailedBecause(const QString& reason) override;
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
    bool readyToScan() override;
    QVUtils* utils() override { return m_utils.get(); }

    // QVFSEventStreamWatcherDelegate.
    void addToWaitingList(const QString& path) override;
    void gfsloggerUnavailable() override;

    // InfectedItemRemediesDelegate and the list's delegate.
    bool runAlertChoosingSecond(
        const QString& message, const QString& firstButton, const QString& secondButton) override;
    void hideFloatingPathWindow() override;
    void infectedItemsChanged() override;
    void infectedListCleared() override;

    // Folder watching.
    void setupEventListener();
    void handleEvent(const FileEventStream::Event& event);
    bool watching() const;
    bool needGfslogger() const;
    quint64 theLastEventSeen() const;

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
    bool startingUp() const;
    QString shownImageName() const;
    QString throbberWatchingImageName() const;
    int throbberAnimationCurrentFrame() const;
    bool animating() const;
    bool startWatchingAfterSleep() const;
    bool versionCheckScheduled() const;
    QMenu* mainMenu() const;
    QMenu* actionMenu() const;
    QMenu* foldersBeingWatchedSubmenu() const;
    QAction* menuItem(const QString& action) const;
    QSystemTrayIcon* throbberStatusItem() const;
    QVXInfectedViewArrayController* infectedList() const;
    InfectedItemsWindow* infectionListWindow() const;
    QVXFloatingPathPopup* pathPopup() const;
    Dispatcher* dispatcher() const { return m_dispatcher.get(); }
    FileEventStream* events() const;
    QVFSEventStreamWatcher* gfsWatcher() const;
    // The image of one name, as drawn for the tray.
    static QIcon image(const QString& name);

    // The units and what they share.
    const SentryEnvironment& environment() const { return m_environment; }
    SentryStartup* startup() const { return m_startup.get(); }
    SentryControl* control() const { return m_control.get(); }
    FolderWatching* folderWatching() const { return m_watching.get(); }
    ScanHandOff* handOff() const { return m_handOff.get(); }
    SentryStatusMenu* statusMenu() const { return m_statusMenu.get(); }
    SentryInfectedItems* infectedItems() const { return m_infectedItems.get(); }
    // Posts `message` as the agent's error, once for the flag `told`.
    void tellUserOnce(bool* told, const QString& message);
    // Sleep and wake, and the main application's restart and quit requests.
    void observeSystemAndMainApplication();
    void stopObservingSystemAndMainApplication();
    // Whether the agent is on its way out: nothing more starts.
    bool terminating() const;
    void terminate();

public slots:
    // The menus' actions.
    void updateDefs();
    void launchQuorvex();
    void addRemoveFolders();
    // The same, then `then` once the request went out (or could not).
    void addRemoveFoldersThen(std::function<void()> then);
    void about();
    // The documentation page, or the manual the bundle carries offline.
    void showHelp();
    void abortScans();
    void reallyAbortScans();
    void restartSentry();
    // Another start of the agent asked for it: the infected items when
    // there are any, else the tray menu.
    void bringForward();
    void quit();
    void checkForQuorvexUpdate(bool userAsked = false);
    void startWatching();
    void stopWatching();
    void restartWatching();
    void showInfectionListWindow();
    void showQuarantine();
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
    SentryEnvironment m_environment;
    std::unique_ptr<QVUtils> m_utils;
    std::unique_ptr<Dispatcher> m_dispatcher;
    bool m_wantScanStatusUpdates = false;
    bool m_wantUpdatePercentages = true;
    std::unique_ptr<SentryStatusMenu> m_statusMenu;
    std::unique_ptr<SentryInfectedItems> m_infectedItems;
    std::unique_ptr<ScanHandOff> m_handOff;
    std::unique_ptr<FolderWatching> m_watching;
    std::unique_ptr<SentryControl> m_control;
    std::unique_ptr<SentryStartup> m_startup;
    std::unique_ptr<DistributedNotifications> m_notifications;
    std::unique_ptr<SleepNotifications> m_sleep;
};
