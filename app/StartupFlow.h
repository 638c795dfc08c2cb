#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class AppController;
class DefinitionsFromFolder;
class QTimer;
struct SoftwareUpdateItem;

// The main application's start-up: the notice for a new build, the engine
// check and its sheets (missing engine, missing definitions, old engine),
// the donation reminder, the agent started again after an update relaunch,
// the definitions update at launch, and the software-update check that can
// come first.
class StartupFlow : public QObject {
    Q_OBJECT

public:
    // How many beeps tell that a start-up step failed.
    static constexpr int LaunchFailureBeeps = 3;
    // How often the engine is checked again while the missing-definitions
    // sheet is up, so that definitions that appear meanwhile (the system's
    // updater, a download in a terminal) end the wait by themselves.
    static constexpr int DefinitionsRecheckMs = 3000;

    explicit StartupFlow(AppController& app);

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    void continueStartup();
    void sheetDidEnd(int returnCode, const QString& contextTag);
    void donateNow();
    void donateLater();
    void getUrl(const QString& url);

    // The engine check's reports.
    void engineNotFound();
    void engineFoundWithVersionString(const QString& version);
    void needToUpdateDB();
    void needToUpdateEngineDisplayVersionString(const QString& version);

    // The software-update checker's decisions.
    QList<QVariantMap> feedParametersForUpdater() const;
    void updaterDidNotFindUpdate();
    void updaterDidFindValidUpdate();
    void offerUpdate(const SoftwareUpdateItem& item);

    bool startingUp() const { return m_startingUp; }
    bool panickingForNewEngine() const { return m_panickingForNewEngine; }
    bool scanImmediatelyAfterDefsUpdate() const { return m_scanImmediatelyAfterDefsUpdate; }
    void setScanImmediatelyAfterDefsUpdate(bool scan) { m_scanImmediatelyAfterDefsUpdate = scan; }
    // The update the missing-definitions sheet started has ended; the
    // engine check that follows it decides what comes next.
    void definitionsUpdateEnded() { m_updateFromSheetRunning = false; }
    bool forceQuorvexUpdateCheck() const { return m_forceQuorvexUpdateCheck; }
    bool enableBetaUpdates() const { return m_enableBetaUpdates; }
    bool missingDefinitionsSheetUp() const { return m_missingDefsSheetUp; }
    void setDefinitionsRecheckDelay(int milliseconds) { m_definitionsRecheckMs = milliseconds; }
    // "Use Definitions from a Folder…", from the sheet, the note and the menu.
    DefinitionsFromFolder* definitionsFromFolder() const { return m_definitionsFromFolder; }
    // Lays out the user's own engine path at `path` (no administrator
    // rights needed); false with the installer's last line when it failed.
    bool layOutUserEngine(const QString& path, QString* error);

private:
    void showEngineSheet(const QString& tag, const QString& messageKey, const QString& first,
        const QString& second, const QString& third);
    void installEngine();
    void tellOfDamagedPreferences();
    void showMissingDefinitionsSheet();
    void downloadDefinitionsForUser();
    // The note that the engine scans with signature files of someone's own
    // only, shown once a run; hidden once official definitions are there.
    void tellOfDefinitions();

    AppController& m_app;
    bool m_startingUp = true;
    bool m_scanImmediatelyAfterDefsUpdate = false;
    bool m_panickingForNewEngine = false;
    bool m_beenPromptedToUpdateEngine = false;
    bool m_forceQuorvexUpdateCheck = false;
    bool m_enableBetaUpdates = false;
    // The missing-definitions sheet is up, and in which of its two forms:
    // the distribution's engine, whose definitions only the system's
    // updater may write, gets the offer of the user's own engine.
    bool m_missingDefsSheetUp = false;
    // From the sheet's button until that update ends: a check that was
    // already under way when the button was pressed must not bring the
    // sheet back before the update has told how it went.
    bool m_updateFromSheetRunning = false;
    bool m_missingDefsOffersUserEngine = false;
    QTimer* m_definitionsRecheck;
    DefinitionsFromFolder* m_definitionsFromFolder;
    bool m_customDefinitionsTold = false;
    int m_definitionsRecheckMs = DefinitionsRecheckMs;
};
