#pragma once

#include "AppRemediesDelegate.h"
#include "CommandValidation.h"
#include "InfectedItemRemedies.h"
#include "MainToolbar.h"
#include "MainWindow.h"
#include "ProgressCoalescer.h"
#include "QVUtilsDelegate.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXSplitView.h"
#include "SheetPresenter.h"
#include "SourcePanel.h"
#include "ToolbarCustomizationDialog.h"

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class DistributedNotifications;
class Preferences;
class QAction;
class SoftwareUpdate;
struct SoftwareUpdateItem;
class QMainWindow;
class QMenu;
class QToolBar;
class QMediaPlayer;
class QAudioOutput;
class QVUtils;

// What the program hands its controller: everything a test must be able to
// decide for itself.
struct AppControllerEnvironment {
    Preferences* preferences = nullptr;
    SheetPresenter* sheets = nullptr;
    // The modifier keys held right now (at launch) and in the event being
    // handled (at a scan's start).
    std::function<Qt::KeyboardModifiers()> heldModifiers;
    std::function<Qt::KeyboardModifiers()> eventModifiers;
    // The product's web site, without a trailing "/".
    QString webSite = QStringLiteral("https://quorvex.org");
    // Whether the completion sound is loaded and played. Tests switch it off:
    // without a sound server the media framework can stall in loading it.
    bool playsSounds = true;
};

// The main application's central object: owner of the scan library's facade
// and of the main window, and the one place where start-up, the scan
// session and the infected items are decided.
class AppController : public QObject,
                      public QVUtilsDelegate,
                      public QVXInfectedViewArrayControllerDelegate,
                      public QVXSourceViewArrayControllerDelegate,
                      public QVXSplitViewDelegate {
    Q_OBJECT

public:
    explicit AppController(const AppControllerEnvironment& environment, QObject* parent = nullptr);
    ~AppController() override;

    // Start-up, in the order the program runs it. `launch` runs the three
    // steps with the files and URLs the program was started with.
    void launch(const QStringList& arguments);
    void awakeFromNib();
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    // Files, folders and URLs handed over from outside (the command line, a
    // second start, the file manager).
    void handleArguments(const QStringList& arguments);
    void openFiles(const QStringList& paths);
    void getUrl(const QString& url);

    // Start-up actions.
    void checkEngine();
    void continueStartup();
    void sheetDidEnd(int returnCode, const QString& contextTag);
    void donateNow();
    void donateLater();
    void openSentry();
    void openPrefs();
    void openPrefsFromSentry();
    void showHelp();
    void quit();
    bool checkIfRunningApplication(const QString& name) const;

    // The software-update checker's delegate decisions.
    QList<QVariantMap> feedParametersForUpdater() const;
    bool updaterShouldPostponeRelaunch(std::function<void()> relaunch);
    void updaterDidNotFindUpdate();
    void updaterDidFindValidUpdate();
    void sentryHasQuitCallback();
    SoftwareUpdate* softwareUpdate() const { return m_softwareUpdate; }
    QVariantList systemProfileInformationArray() const { return m_systemProfileInformationArray; }

    // The scan session.
    void startScan(QObject* sender = nullptr);
    void startScanFromCM(QObject* sender);
    void stopProcess();
    void pauseCurrentProcess();
    void updateDefs();
    void clearConsole();
    void appendToConsole(const QString& text) override;
    void determineWhatToScan();
    void stopProgressBar();
    void playCompletionSound();
    void loadCompletionSound();
    void updateDockTileWithCountOfFilesScannedSoFar(quint64 count);
    void rotateLogFile(const QString& path);
    void openScanLog();
    void openUpdateLog();

    // The infected items.
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    bool quarantineFileAtIndex(qsizetype index);
    void quarantineFile();
    void deleteFile();
    void putBack();
    void excludeFilesFromFutureScans();
    // Commits the preferences and tells a running agent to take them up.
    void savePrefs();
    QString quarantineDestinationFor(const QString& path) const;
    void revealInFinder();
    void removeSelectedFromInfectedList();
    void clearInfectedList();
    void hideFloatingPathWindow() override;

    // Validation of the window's commands.
    void revalidateCommands();
    bool validateCommand(const QString& action) const;
    QAction* command(const QString& action) const { return m_commands.value(action); }
    SourcePanel* sourcePanel() const { return m_sourcePanel; }
    // Tests shorten the wait between a definitions update and the engine
    // check that follows it.
    void setEngineCheckDelayAfterUpdate(int milliseconds) { m_engineCheckDelayAfterUpdateMs = milliseconds; }

    // The scan library's reports.
    void scanStarted() override;
    void scanFinishedWithStatus(int status) override;
    void itemCouldNotBeScanned(const QString& report) override;
    void scanCrashed(const QString& reason) override;
    void infectionFound(const QString& signature, const QString& path) override;
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) override;
    void engineNotFound() override;
    void engineFoundWithVersionString(const QString& version) override;
    void needToUpdateDB() override;
    void needToUpdateEngineDisplayVersionString(const QString& version) override;
    void updateStarted() override;
    void updateFinishedWithStatus(int status) override;
    void fileCounterReturned(qint64 count) override;
    void updateProgressWithMessage(const QString& message) override;
    void updateProgressWithPercentDone(double percent) override;
    // "ScanWithDaemon", read for every scan.
    bool useClamd() override;
    void scanInterrupted(const QString& reason, const QStringList& unscannedFiles) override;
    // The files the last scan could not scan because the daemon went away.
    QStringList unscannedFiles() const { return m_unscannedFiles; }
    bool wantScanStatusUpdates() override { return true; }
    bool wantUpdatePercentages() override { return true; }

    // State, for the window and for tests.
    QVUtils* utils() const { return m_utils.get(); }
    QMainWindow* mainWindow() const;
    MainWindow* window() const { return m_window; }
    QVXInfectedViewArrayController* infectedList() const { return m_infectedList; }
    InfectedItemRemedies* remedies() const { return m_remedies.get(); }
    SheetPresenter* sheets() const { return m_sheets; }
    bool canSetDockTile() const { return m_canSetDockTile; }
    bool scanning() const override;
    bool updating() const override;
    CommandValidation::CommandState commandState() const;
    MainToolbar* toolbar() const { return m_toolbar; }
    bool startingUp() const { return m_startingUp; }
    bool panickingForNewEngine() const { return m_panickingForNewEngine; }
    bool scanImmediatelyAfterDefsUpdate() const { return m_scanImmediatelyAfterDefsUpdate; }
    bool forceQuorvexUpdateCheck() const { return m_forceQuorvexUpdateCheck; }
    bool enableBetaUpdates() const { return m_enableBetaUpdates; }
    QStringList draggedFiles() const { return m_draggedFiles; }
    QStringList pathsToScan() const { return m_pathsToScan; }
    qint64 infectedFileCount() const { return m_infectedFileCount; }
    qint64 scannedFileCount() const { return m_scannedFileCount; }
    double progressBarMaxValue() const { return m_progressBarMaxValue; }
    QString consoleText() const;
    QString statusText() const;
    // The Dock tile's picture of the running scan's progress.
    QImage dockTileImage(quint64 count) const;

signals:
    // The program should end now.
    void terminateRequested();
    // The software-update checker should look for a newer version now.
    void updateCheckRequested();

private:
    void showEngineSheet(const QString& tag, const QString& messageKey, const QString& first,
        const QString& second, const QString& third);
    void installEngine();
    void openWebPage(const QString& path);
    void endOfScan();
    void tellOfDamagedPreferences();
    void postVerdictAndSummary();
    void setStatus(const QString& text);
    void observeDistributedNotification(const QString& name);
    void stopObservingDistributedNotifications();
    void distributedNotificationReceived(const QString& name, const QString& object);
    void setDockBadge(qint64 count);
    void resetDockIcon();
    bool selectedSourceRowsExist() const;
    void addToSourceList();
    void checkForSoftwareUpdates();
    void startScanFromMenu();
    void removeFromSourceList();
    void offerUpdate(const SoftwareUpdateItem& item);
    void setupToolbar();
    void setupMenus();
    void updatePauseItems();
    QAction* addCommand(QMenu* menu, const QString& action, const QString& titleKey,
        void (AppController::*slot)(), const QKeySequence& shortcut = QKeySequence());
    int dockBarWidth(quint64 count) const;
    static QIcon applicationIcon();

    AppControllerEnvironment m_environment;
    MessageBoxSheetPresenter m_defaultSheets;
    SheetPresenter* m_sheets;

    QVXInfectedViewArrayController* m_infectedList;
    QPointer<MainWindow> m_window;
    bool m_canSetDockTile = true;
    bool m_prefsWindowLoaded = false;
    QStringList m_draggedFiles;
    bool m_startingUp = true;
    bool m_scanImmediatelyAfterDefsUpdate = false;
    bool m_panickingForNewEngine = false;
    QString m_scanCompleteSound;
    std::function<void()> m_postponedRelaunchInvocation;
    bool m_updateDockIcon = false;
    QStringList m_pathsToScan;
    bool m_beepNbounce = false;
    bool m_enableBetaUpdates = false;
    bool m_beenPromptedToUpdateEngine = false;
    bool m_forceQuorvexUpdateCheck = false;
    qint64 m_infectedFileCount = 0;
    // Items the engine could not scan in this scan (missing, unreadable).
    qint64 m_unscannedItemCount = 0;
    qint64 m_scannedFileCount = 0;
    double m_progressBarMaxValue = 0;
    std::unique_ptr<QVUtils> m_utils;
    AppRemediesDelegate m_remediesDelegate;
    std::unique_ptr<InfectedItemRemedies> m_remedies;

    // The user asked for the running scan or update to stop: the tool then
    // ends by the termination signal, which is shown as a stop.
    bool m_scanStopRequested = false;
    bool m_updateStopRequested = false;
    // The last drawn width of the Dock tile's bar, so that a file that does
    // not move the bar does not redraw it.
    int m_dockBarWidth = -1;
    int m_launcherPermille = -1;
    // What the window shows of the running scan is drawn a few dozen times a
    // second; the counts themselves are kept for every file.
    ProgressCoalescer* m_progressDrawing = nullptr;
    QString m_pendingStatus;
    bool m_statusPending = false;
    bool m_barPending = false;
    void drawProgress();
    // The daemon went away during the scan: why, and what it did not scan.
    QString m_interruptedReason;
    QStringList m_unscannedFiles;
    void offerToScanUnscannedFiles();
    QSet<QString> m_observedNotifications;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    bool m_awake = false;
    DistributedNotifications* m_distributedNotifications;
    SoftwareUpdate* m_softwareUpdate;
    QVariantList m_systemProfileInformationArray;
    QPointer<SourcePanel> m_sourcePanel;
    QHash<QString, QAction*> m_commands;
    MainToolbar* m_toolbar = nullptr;
    QPointer<QVXFloatingPathPopup> m_floatingPath;
    int m_engineCheckDelayAfterUpdateMs = 2000;
};
