#pragma once

#include "AppRemediesDelegate.h"
#include "CommandValidation.h"
#include "InfectedItemRemedies.h"
#include "MainWindow.h"
#include "PrefsControllerDelegate.h"
#include "QVUtilsDelegate.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXSplitView.h"
#include "SheetPresenter.h"
#include "SourcePanel.h"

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

class AgentLink;
class MainToolbar;
class MainWindowCommands;
class Preferences;
class PrefsController;
class PrefsSaving;
class QAction;
class QMainWindow;
class QVUtils;
class ScanSessionView;
class SoftwareUpdate;
class StartupFlow;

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

// The main application's central object: owner of the scan library's facade,
// the main window and the infected list, and the one place that wires them
// together. Each of its jobs lives in a unit of its own: StartupFlow (start-up
// and its sheets), AgentLink (the watching agent), ScanSessionView (a scan or
// update as the window shows it), InfectedItemRemedies (the infected items)
// and MainWindowCommands (menus and toolbar); the methods here hand over.
class AppController : public QObject,
                      public QVUtilsDelegate,
                      public QVXInfectedViewArrayControllerDelegate,
                      public QVXSourceViewArrayControllerDelegate,
                      public QVXSplitViewDelegate,
                      public PrefsControllerDelegate {
    Q_OBJECT

public:
    // Column widths of the infected table at 96 dpi; the status column takes
    // the rest.
    static constexpr int FileNameColumnWidth = 180;
    static constexpr int FolderColumnWidth = 200;
    static constexpr int InfectionNameColumnWidth = 200;
    // How many beeps tell that the window could not be built.
    static constexpr int WindowFailureBeeps = 4;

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
    // Brings a panel to the front above every other window and gives it the
    // keyboard, also when another program is the active one.
    void displayDialog(QWidget* panel);
    void openWebPage(const QString& path);
    void quit();
    bool checkIfRunningApplication(const QString& name) const;

    // The software-update checker's delegate decisions.
    void checkForSoftwareUpdates();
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
    void openScanLog() override;
    void openUpdateLog() override;
    bool canOpenScanLog() override;
    bool canOpenUpdateLog() override;
    void setStatus(const QString& text);

    // The infected items.
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    bool quarantineFileAtIndex(qsizetype index);
    void quarantineFile();
    void deleteFile();
    void putBack();
    void excludeFilesFromFutureScans();
    // The preferences window's Save and Cancel: commit the edits and carry
    // them out (agent restart, scheduled jobs, login item), or drop them.
    void savePrefs() override;
    void revertPrefs() override;
    void saveSchedule();
    void setPrefsController(PrefsController* controller) override { m_prefsController = controller; }
    PrefsController* prefsController() const { return m_prefsController; }
    QString quarantineDestinationFor(const QString& path) const;
    void revealInFinder();
    // "Look Up Online": the selected files' SHA-256 on the look-up page.
    void lookUpSelectedOnline();
    // The look-up page's address the preferences name.
    QString lookUpAddress() const;
    void removeSelectedFromInfectedList();
    void clearInfectedList();
    void hideFloatingPathWindow() override;
    // The floating path window for the first selected source entry or
    // infected record, pointing at its row.
    void showSourceItemPath();
    void showInfectedPath();
    QVXFloatingPathWindow* attachedWindow() const;
    void revealSourceInFinder();

    // Validation of the window's commands.
    void revalidateCommands();
    bool validateCommand(const QString& action) const;
    void updatePauseItems();
    QAction* command(const QString& action) const;
    SourcePanel* sourcePanel() const { return m_sourcePanel; }
    bool selectedSourceRowsExist() const;
    void addToSourceList();
    // Tests shorten the wait between a definitions update and the engine
    // check that follows it.
    void setEngineCheckDelayAfterUpdate(int milliseconds);

    // The scan library's reports.
    void scanStarted() override;
    void scanFinishedWithStatus(int status) override;
    void itemCouldNotBeScanned(const QString& report) override;
    void cleanFilesTaken(qint64 count) override;
    void scanCrashed(const QString& reason) override;
    void infectionFound(const QString& signature, const QString& path) override;
    void infectionFoundInFile(const QString& signature, const FoundFile& file) override;
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) override;
    void engineNotFound() override;
    void engineFoundWithVersionString(const QString& version) override;
    void needToUpdateDB() override;
    void needToUpdateEngineDisplayVersionString(const QString& version) override;
    void updateStarted() override;
    void updateFinishedWithStatus(int status) override;
    void updateFailedBecause(const QString& reason) override;
    void fileCounterReturned(qint64 count) override;
    void updateProgressWithMessage(const QString& message) override;
    void updateProgressWithPercentDone(double percent) override;
    // "ScanWithDaemon", read for every scan.
    bool useClamd() override;
    bool clamdMayFallBack() override;
    // Whether "ScanWithDaemon" is the user's own choice, not the default.
    bool daemonChosenByUser() const;
    void scanningWithoutDaemon(const QString& reason) override;
    void clamdFailedToStart() override;
    void scanInterrupted(const QString& reason, const QStringList& unscannedFiles) override;
    // The files the last scan could not scan because the daemon went away.
    QStringList unscannedFiles() const;
    bool wantScanStatusUpdates() override { return true; }
    bool wantUpdatePercentages() override { return true; }

    // The units and what they share.
    QVUtils* utils() const { return m_utils.get(); }
    StartupFlow* startup() const { return m_startup; }
    AgentLink* agentLink() const { return m_agentLink; }
    ScanSessionView* session() const { return m_session; }
    MainWindowCommands* commands() const { return m_commands; }
    InfectedItemRemedies* remedies() const { return m_remedies.get(); }
    SheetPresenter* sheets() const { return m_sheets; }
    bool canSetDockTile() const { return m_canSetDockTile; }
    bool playsSounds() const { return m_environment.playsSounds; }
    Qt::KeyboardModifiers heldModifiers() const { return m_environment.heldModifiers(); }
    Qt::KeyboardModifiers eventModifiers() const { return m_environment.eventModifiers(); }
    void clearDraggedFiles() { m_draggedFiles.clear(); }
    static QIcon applicationIcon();

    // State, for the window and for tests.
    QMainWindow* mainWindow() const;
    MainWindow* window() const { return m_window; }
    QVXInfectedViewArrayController* infectedList() const { return m_infectedList; }
    bool scanning() const override;
    bool updating() const override;
    CommandValidation::CommandState commandState() const;
    MainToolbar* toolbar() const;
    bool startingUp() const;
    bool panickingForNewEngine() const;
    bool scanImmediatelyAfterDefsUpdate() const;
    bool forceQuorvexUpdateCheck() const;
    bool enableBetaUpdates() const;
    QStringList draggedFiles() const { return m_draggedFiles; }
    QStringList pathsToScan() const;
    qint64 infectedFileCount() const;
    qint64 scannedFileCount() const;
    double progressBarMaxValue() const;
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
    AppControllerEnvironment m_environment;
    MessageBoxSheetPresenter m_defaultSheets;
    SheetPresenter* m_sheets;

    QVXInfectedViewArrayController* m_infectedList;
    QPointer<MainWindow> m_window;
    bool m_canSetDockTile = true;
    bool m_awake = false;
    QStringList m_draggedFiles;
    std::unique_ptr<QVUtils> m_utils;
    AppRemediesDelegate m_remediesDelegate;
    std::unique_ptr<InfectedItemRemedies> m_remedies;
    StartupFlow* m_startup;
    AgentLink* m_agentLink;
    ScanSessionView* m_session;
    MainWindowCommands* m_commands;
    SoftwareUpdate* m_softwareUpdate;
    QVariantList m_systemProfileInformationArray;
    bool m_prefsWindowLoaded = false;
    PrefsController* m_prefsController = nullptr;
    std::unique_ptr<PrefsSaving> m_prefsSaving;
    QPointer<SourcePanel> m_sourcePanel;
    QPointer<QVXFloatingPathPopup> m_floatingPath;
};
