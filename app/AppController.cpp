/*
 * Builds the application's parts, ties them together and then mostly passes calls on to them. The
 * constructor makes the units, the scan facade and the callbacks between them; awakeFromNib makes
 * the window, and launch runs the start-up steps in order. User commands and the facade's reports
 * both arrive here: start-up matters go on to m_startup, scans and updates to m_session, menu and
 * toolbar work to m_commands, found items to m_remedies. What is handled on the spot is mainly
 * shared state, such as the files handed in from outside and the preferences window. The window
 * pointers stay null until awakeFromNib has run.
 */
#include "AppController.h"

#include "AgentLink.h"
#include "Bundle.h"
#include "HelpBook.h"
#include "Localization.h"
#include "LogOpening.h"
#include "LookUpOnline.h"
#include "MainToolbar.h"
#include "MainWindow.h"
#include "MainWindowCommands.h"
#include "Paths.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "PrefsController.h"
#include "PrefsSaving.h"
#include "QVPreferenceKeys.h"
#include "QVScanLogRotation.h"
#include "QVUtils.h"
#include "QVXTableView.h"
#include "ScanSessionView.h"
#include "SingleInstance.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SourcePanel.h"
#include "StartupFlow.h"
#include "SystemLog.h"
#include "UrlSchemeHandler.h"
#include "WindowPlacement.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QUrl>

#include <exception>

// The units receive a reference to a controller that is still being built. While their
// constructors run, m_utils, m_prefsSaving and m_remedies are empty, because the body fills them
// only afterwards, so a unit must not reach for them from its own constructor.
AppController::AppController(const AppControllerEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_sheets(environment.sheets ? environment.sheets : &m_defaultSheets)
    , m_infectedList(new QVXInfectedViewArrayController(this))
    , m_remediesDelegate(*this)
    , m_startup(new StartupFlow(*this))
    , m_agentLink(new AgentLink(*this))
    , m_session(new ScanSessionView(*this))
    , m_commands(new MainWindowCommands(*this))
    , m_softwareUpdate(new SoftwareUpdate(QString(), this))
{
    // The accessors heldModifiers() and eventModifiers() call these functions without testing
    // them, and calling an empty std::function throws, so both must be filled here. The first
    // default asks the window system for the keys down at this instant; the second gives the state
    // as of the last event Qt handled.
    if (!m_environment.heldModifiers)
        m_environment.heldModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    if (!m_environment.eventModifiers)
        m_environment.eventModifiers = [] { return QGuiApplication::keyboardModifiers(); };

    // The window icon and the launcher entry stand for the Dock tile.
    m_canSetDockTile = true;
    m_infectedList->setDelegate(this);
    // The facade gets this object as its delegate and may call back before its constructor
    // returns. m_utils is still null during such a call, which is why useClamd has a branch for
    // that case.
    m_utils = std::make_unique<QVUtils>(this, m_environment.preferences);
    PrefsSaving::Environment saving;
    saving.utils = m_utils.get();
    // The controller is looked up when the callback runs, not now: it is null until the
    // preferences are first opened. The window is hidden rather than deleted, so openPrefs can
    // show the same one again.
    saving.closePrefsWindow = [this] {
        if (m_prefsController && m_prefsController->prefsWindow())
            m_prefsController->prefsWindow()->hide();
    };
    saving.startSentry = [this] { m_agentLink->startSentryUnlessRunning(); };
    saving.requestSentryRestart = [this] { m_agentLink->postSentryShouldRestart(); };
    saving.alert
        = [this](const QString& message, const QString& button) { m_sheets->runAlert(message, button); };
    saving.sentryBundlePath = Bundle::resourcePath() + QStringLiteral("/QuorvexSentry.app");
    m_prefsSaving = std::make_unique<PrefsSaving>(saving);
    // The remedies keep to the same list object that the table displays. m_remediesDelegate is
    // declared before m_remedies in the class, so it is still there when the remedies are
    // destroyed.
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_infectedList, InfectedItemRemedies::facadeOf(m_utils.get()), &m_remediesDelegate);

    // Answering true means the relaunch waits: the function has been moved into m_agentLink, which
    // keeps it until the agent reports that it has quit. Answering false leaves the relaunch to
    // the updater.
    m_softwareUpdate->setPostponeRelaunchHandler(
        [this](const SoftwareUpdateItem&, std::function<void()> relaunch) {
            return updaterShouldPostponeRelaunch(std::move(relaunch));
        });
    connect(m_softwareUpdate, &SoftwareUpdate::noUpdateFound, this, &AppController::updaterDidNotFindUpdate);
    connect(m_softwareUpdate, &SoftwareUpdate::updateFound, this, [this](const SoftwareUpdateItem& item) {
        m_startup->offerUpdate(item);
        updaterDidFindValidUpdate();
    });
    // A failed check only leaves a line in the system log. Unlike the two outcomes above, it is
    // not passed on to the start-up unit.
    connect(m_softwareUpdate, &SoftwareUpdate::checkFailed, this,
        [](const QString& reason) { SystemLog::write(QStringLiteral("update check failed: ") + reason); });
    // The new version can only take over once this process ends, so a relaunch request takes the
    // same way out as an ordinary quit.
    connect(m_softwareUpdate, &SoftwareUpdate::relaunchRequested, this, &AppController::quit);

    UrlSchemeHandler::registerDefaultHandler(QStringLiteral("quorvex"), QVPrefs::ApplicationIdentifier);
}

// The order matters. The preferences controller and the source panel were both given the bare
// m_utils pointer, so they and their windows go while the facade still exists. Either pointer may
// be null here, when the preferences or the window were never built, and deleting null does
// nothing.
AppController::~AppController()
{
    delete m_prefsController;
    delete m_window;
    // A clamd one of our programs started goes with the last of them that
    // uses it (the agent scans through the same daemon).
    if (m_utils)
        m_utils->quitClamdWeStarted();
    // No event runs between these two: reports still queued for us are
    // dropped unrun when the facade closes its receiver.
    m_utils.reset();
}

// Null before awakeFromNib has made the window, and null again once the window is deleted, since
// m_window is a QPointer.
QMainWindow* AppController::mainWindow() const
{
    return m_window;
}

// Needs m_utils, so it may be asked only once the constructor has finished making the facade and
// before the destructor lets it go.
bool AppController::scanning() const
{
    return m_utils->scanning();
}

bool AppController::updating() const
{
    return m_utils->updating();
}

// Start-up --------------------------------------------------------------

void AppController::launch(const QStringList& arguments)
{
    // The window is built first so that the later steps have something to show their results in.
    // The arguments are taken between the two launching steps: while startingUp() holds, files
    // named on the command line are only remembered by openFiles and no scan begins here.
    awakeFromNib();
    applicationWillFinishLaunching();
    handleArguments(arguments);
    applicationDidFinishLaunching();
}

void AppController::awakeFromNib()
{
    // The window is built at most once, and only during start-up. m_awake is set before the work
    // begins, so a build that throws halfway is not tried again by a later call.
    if (!startingUp() || m_awake)
        return;
    m_awake = true;
    try {
        m_window = new MainWindow();
        m_window->setWindowTitle(QStringLiteral("Quorvex"));
        m_window->setWindowIcon(applicationIcon());
        m_window->setWindowFlag(Qt::WindowFullscreenButtonHint, true);
        // Back where the user left it, or in the middle of the pointer's screen.
        new WindowPlacement::FrameKeeper(
            m_window, m_utils->preferences()->preferences(), QStringLiteral("MainWindow"));

        // The panel works on the facade and reports to this controller. m_sourcePanel is a
        // QPointer, so it turns null by itself if the panel is destroyed, and the methods below
        // that use it test for that.
        m_sourcePanel = new SourcePanel(m_utils.get(), this, m_window);
        m_window->setSourcePanel(m_sourcePanel);
        m_floatingPath = new QVXFloatingPathPopup(m_window, this);
        m_window->splitView()->setDelegate(this);
        connect(m_window->splitView(), &QVXSplitView::filesDropped, this, &AppController::openFiles);
        connect(m_sourcePanel, &SourcePanel::selectionChanged, this, &AppController::revalidateCommands);

        QVXTableView* table = m_window->infectedListTableView();
        table->setModel(m_infectedList);
        // The table and the list controller share one selection, so selectedObjects() returns what
        // the user has marked in the table. This has to follow setModel, which gives the view a
        // fresh selection model of its own and would replace this one.
        table->setSelectionModel(m_infectedList->selectionModel());
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->setDragEnabled(false);
        table->setAcceptDrops(false);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        // Widths for 96 dpi, grown with the text at larger sizes.
        const double scale = std::max(1.0, table->logicalDpiX() / 96.0);
        // At 144 dpi the scale is 1.5 and the name column becomes 270 pixels wide instead of 180.
        // At 72 dpi the quotient is 0.75, but the lower bound of 1.0 keeps the column at 180.
        table->setColumnWidth(QVXInfectedViewArrayController::FileNameColumn, int(FileNameColumnWidth * scale));
        table->setColumnWidth(QVXInfectedViewArrayController::FolderColumn, int(FolderColumnWidth * scale));
        table->setColumnWidth(
            QVXInfectedViewArrayController::InfectionNameColumn, int(InfectionNameColumnWidth * scale));
        // A long folder keeps both its ends; the tool tip has the whole path.
        table->setTextElideMode(Qt::ElideMiddle);
        // One line for each cell, so that a long path is shortened in its middle instead of being
        // folded at a space.
        table->setWordWrap(false);
        // In the order found until the user sorts; a third click on a header
        // goes back to it.
        table->horizontalHeader()->setSortIndicatorClearable(true);
        // Column -1 means that no column is sorted. It must be set before sorting is enabled,
        // because setSortingEnabled(true) sorts at once by whatever column the header then
        // indicates, and the order of finding would be lost.
        table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
        table->setSortingEnabled(true);
        connect(m_infectedList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AppController::revalidateCommands);
        // A model reset clears the selection without emitting selectionChanged, so the connection
        // above would miss it and commands could stay enabled for rows that are gone.
        connect(m_infectedList, &QAbstractItemModel::modelReset, this, &AppController::revalidateCommands);
        connect(m_infectedList, &QAbstractItemModel::rowsInserted, this, &AppController::revalidateCommands);

        // Both functions read the list when the table calls them, so they give the current state:
        // the first turns the selected records into maps, the second counts all rows, selected or
        // not.
        table->setDataSource({ [this] {
                                  QList<QVariantMap> records;
                                  for (const QVInfectedItem& item : m_infectedList->selectedObjects())
                                      records.append(item.toMap());
                                  return records;
                              },
            [this] { return m_infectedList->count(); } });
        table->setTag(QVXTableView::InfectedListTag);

        // With drops switched off, Qt offers a drag over the console to the nearest enclosing
        // widget that accepts drops instead of to the text view.
        m_window->consoleTextView()->setAcceptDrops(false);
        m_window->updateLogButton()->setText(Localization::text(QStringLiteral("TOOLBAR_UPDATELOG")));
        connect(m_window->updateLogButton(), &QPushButton::clicked, this, &AppController::openUpdateLog);
        setStatus(QString());
        m_sourcePanel->clearSelection();
        m_commands->setupToolbar();
        m_commands->setupMenus();
        m_commands->setupContextMenus();
        // The signals connected above tell only of later changes, so the commands just created get
        // their first enabled state here.
        revalidateCommands();
    } catch (const std::exception& exception) {
        // The exception stops here, so launch goes on with its remaining steps. With perhaps no
        // window to show a message in, the failure is told by a log line and the beeps.
        SystemLog::write(QString::fromUtf8(exception.what()));
        for (int i = 0; i < WindowFailureBeeps; ++i)
            Sound::beep();
    }
}

void AppController::applicationWillFinishLaunching()
{
    m_startup->applicationWillFinishLaunching();
}

void AppController::applicationDidFinishLaunching()
{
    // Scheduled jobs an earlier version registered from its own folder go
    // on from ours.
    m_prefsSaving->scheduledJobs().moveEarlierJobFiles();
    m_startup->applicationDidFinishLaunching();
}

void AppController::checkEngine()
{
    m_utils->checkEngine();
}

void AppController::engineNotFound()
{
    m_startup->engineNotFound();
}

void AppController::engineFoundWithVersionString(const QString& version)
{
    m_startup->engineFoundWithVersionString(version);
}

void AppController::needToUpdateDB()
{
    m_startup->needToUpdateDB();
}

void AppController::needToUpdateEngineDisplayVersionString(const QString& version)
{
    m_startup->needToUpdateEngineDisplayVersionString(version);
}

void AppController::sheetDidEnd(int returnCode, const QString& contextTag)
{
    m_startup->sheetDidEnd(returnCode, contextTag);
}

void AppController::openWebPage(const QString& path)
{
    // The site address ends without a slash, so the path must bring its own: "/help" works, while
    // "help" would run straight into the host name.
    Workspace::openUrl(QUrl(m_environment.webSite + path));
}

void AppController::continueStartup()
{
    m_startup->continueStartup();
}

void AppController::donateNow()
{
    m_startup->donateNow();
}

void AppController::donateLater()
{
    m_startup->donateLater();
}

bool AppController::startingUp() const
{
    return m_startup->startingUp();
}

bool AppController::panickingForNewEngine() const
{
    return m_startup->panickingForNewEngine();
}

bool AppController::scanImmediatelyAfterDefsUpdate() const
{
    return m_startup->scanImmediatelyAfterDefsUpdate();
}

bool AppController::forceQuorvexUpdateCheck() const
{
    return m_startup->forceQuorvexUpdateCheck();
}

bool AppController::enableBetaUpdates() const
{
    return m_startup->enableBetaUpdates();
}

// Files and URLs from outside --------------------------------------------

void AppController::handleArguments(const QStringList& arguments)
{
    // The files are gathered and handed over in a single call because openFiles replaces its
    // remembered list each time. Given one by one during start-up, files a and b would leave only
    // b.
    QStringList paths;
    QStringList urls;
    SingleInstance::classifyArguments(arguments, &paths, &urls);
    for (const QString& url : urls)
        getUrl(url);
    if (!paths.isEmpty())
        openFiles(paths);
}

void AppController::openFiles(const QStringList& paths)
{
    // While a scan runs the request is dropped altogether, and the list remembered from before
    // stays as it was.
    if (scanning())
        return;
    // Stored before the start-up test, so files that arrive too early are not lost: they stay
    // readable through draggedFiles() until clearDraggedFiles() or a later call replaces them.
    m_draggedFiles = paths;
    if (startingUp())
        return;
    startScan(this);
}

void AppController::getUrl(const QString& url)
{
    m_startup->getUrl(url);
}

// Software update and the agent ------------------------------------------

void AppController::checkForSoftwareUpdates()
{
    // The parameters are collected anew for each check and must be set before checkForUpdates is
    // called. Each map becomes one entry of the list.
    QVariantList parameters;
    for (const QVariantMap& parameter : feedParametersForUpdater())
        parameters.append(parameter);
    m_softwareUpdate->setFeedParameters(parameters);
    m_softwareUpdate->checkForUpdates();
    emit updateCheckRequested();
}

QList<QVariantMap> AppController::feedParametersForUpdater() const
{
    return m_startup->feedParametersForUpdater();
}

bool AppController::updaterShouldPostponeRelaunch(std::function<void()> relaunch)
{
    return m_agentLink->updaterShouldPostponeRelaunch(std::move(relaunch));
}

void AppController::updaterDidNotFindUpdate()
{
    m_startup->updaterDidNotFindUpdate();
}

void AppController::updaterDidFindValidUpdate()
{
    m_startup->updaterDidFindValidUpdate();
}

void AppController::sentryHasQuitCallback()
{
    m_agentLink->sentryHasQuitCallback();
}

bool AppController::checkIfRunningApplication(const QString& name) const
{
    return m_agentLink->checkIfRunningApplication(name);
}

void AppController::openSentry()
{
    m_agentLink->openSentry();
}

void AppController::openPrefs()
{
    // Edits left pending from an earlier opening are dropped.
    m_utils->revertPrefs();
    // The first opening builds the controller and its window; later ones only reload the values.
    // The system profile is therefore read on the first successful opening and kept from then on.
    if (!m_prefsWindowLoaded) {
        m_systemProfileInformationArray = SoftwareUpdate::systemProfile();
        // The result is not stored here: the new controller has to register itself through
        // setPrefsController while it is being constructed, since the next statement already uses
        // m_prefsController.
        if (!m_prefsController)
            new PrefsController(m_utils.get(), this, m_environment.webSite, this);
        m_prefsController->awakeFromNib();
        // On failure m_prefsWindowLoaded stays false, so the next opening tries again, with the
        // controller that already exists.
        if (!m_prefsController->prefsWindow()) {
            appendToConsole(Localization::text(QStringLiteral("PREFS_ERROR")));
            return;
        }
        m_prefsWindowLoaded = true;
    } else {
        m_prefsController->loadValues();
    }
    QMainWindow* window = m_prefsController->prefsWindow();
    // Only a hidden window is placed. One that is already open stays where the user has moved it
    // and merely comes to the front.
    if (!window->isVisible())
        WindowPlacement::place(window, m_window);
    window->show();
    window->raise();
    window->activateWindow();
}

void AppController::openPrefsFromSentry()
{
    // The main window is raised first and the preferences after it, so that the preferences end up
    // on top. The request may also come when there is no main window, and then only the
    // preferences open.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    openPrefs();
    if (m_prefsController)
        m_prefsController->openSentryPrefs();
}

void AppController::showHelp()
{
    // Without a network the manual the bundle carries serves instead.
    HelpBook::open(QUrl(m_environment.webSite + QStringLiteral("/documentation.php")));
}

void AppController::displayDialog(QWidget* panel)
{
    if (!panel)
        return;
    // Changing the flags of a shown window hides it; it is shown again below.
    if (!(panel->windowFlags() & Qt::WindowStaysOnTopHint))
        panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    panel->show();
    panel->raise();
    panel->activateWindow();
}

void AppController::quit()
{
    // Observation ends before the signal goes out, so no request from the agent is taken up while
    // the program is closing. Ending the program itself is left to whoever is connected to
    // terminateRequested.
    m_agentLink->stopObservingDistributedNotifications();
    emit terminateRequested();
}

void AppController::savePrefs()
{
    m_prefsSaving->savePrefs();
}

void AppController::revertPrefs()
{
    m_prefsSaving->revertPrefs();
}

void AppController::saveSchedule()
{
    m_prefsSaving->scheduledJobs().saveSchedule();
}

// The scan session -------------------------------------------------------

void AppController::determineWhatToScan()
{
    m_session->determineWhatToScan();
}

void AppController::startScan(QObject* sender)
{
    m_session->startScan(sender);
}

void AppController::startScanFromCM(QObject* sender)
{
    startScan(sender);
}

void AppController::rotateLogFile(const QString& path)
{
    // The size limit is read from the preferences at each call, not kept here, so a changed
    // setting counts from the next rotation on.
    QVScanLogRotation::rotateLogFile(
        path, m_utils->readPreferenceForKey(QVPrefs::RotateScanlogWhenSizeReaches));
}

void AppController::scanStarted()
{
    m_session->scanStarted();
}

void AppController::fileCounterReturned(qint64 count)
{
    m_session->fileCounterReturned(count);
}

void AppController::updateProgressWithMessage(const QString& message)
{
    m_session->updateProgressWithMessage(message);
}

void AppController::updateProgressBarWithCountOfFilesScannedSoFar(quint64 count)
{
    m_session->updateProgressBarWithCountOfFilesScannedSoFar(count);
}

bool AppController::useClamd()
{
    // During the facade's construction only the stored value is there; scans
    // go through the daemon unless the user chose otherwise.
    if (!m_utils) {
        // Without any preferences to ask, the answer is no.
        if (!m_environment.preferences)
            return false;
        const QVariant chosen = m_environment.preferences->storedValue(QVPrefs::ScanWithDaemon);
        // A value never stored is invalid and counts as yes; a stored false gives no, a stored
        // true gives yes. Once the facade exists, the session decides instead.
        return !chosen.isValid() || QVPrefs::boolValue(chosen);
    }
    return m_session->useClamd();
}

bool AppController::daemonChosenByUser() const
{
    // What counts is that a value is stored, not which one: a stored false is just as much the
    // user's choice as a stored true. Without preferences the answer is false.
    return m_environment.preferences && m_environment.preferences->storedValue(QVPrefs::ScanWithDaemon).isValid();
}

bool AppController::clamdMayFallBack()
{
    return m_session->clamdMayFallBack();
}

void AppController::scanningWithoutDaemon(const QString& reason)
{
    m_session->scanningWithoutDaemon(reason);
}

// If the session does not allow falling back, nothing is reported from here.
void AppController::clamdFailedToStart()
{
    // Started for the scans to come: by default they go to clamscan instead.
    if (m_session->clamdMayFallBack())
        m_session->scanningWithoutDaemon(Localization::text(QStringLiteral("DAEMON_DID_NOT_START")));
}

void AppController::scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
{
    m_session->scanInterrupted(reason, unscannedFiles);
}

QStringList AppController::unscannedFiles() const
{
    return m_session->unscannedFiles();
}

void AppController::updateProgressWithPercentDone(double percent)
{
    m_session->updateProgressWithPercentDone(percent);
}

QImage AppController::dockTileImage(quint64 count) const
{
    return m_session->dockTileImage(count);
}

void AppController::updateDockTileWithCountOfFilesScannedSoFar(quint64 count)
{
    m_session->updateDockTileWithCountOfFilesScannedSoFar(count);
}

void AppController::infectionFound(const QString& signature, const QString& path)
{
    m_session->infectionFound(signature, path);
}

void AppController::infectionFoundInFile(const QString& signature, const FoundFile& file)
{
    m_session->infectionFoundInFile(signature, file);
}

void AppController::scanFinishedWithStatus(int status)
{
    m_session->scanFinishedWithStatus(status);
}

void AppController::itemCouldNotBeScanned(const QString& report)
{
    m_session->itemCouldNotBeScanned(report);
}

void AppController::cleanFilesTaken(qint64 count)
{
    m_session->cleanFilesTaken(count);
}

void AppController::scanCrashed(const QString& reason)
{
    m_session->scanCrashed(reason);
}

void AppController::stopProgressBar()
{
    m_session->stopProgressBar();
}

void AppController::loadCompletionSound()
{
    m_session->loadCompletionSound();
}

void AppController::playCompletionSound()
{
    m_session->playCompletionSound();
}

void AppController::stopProcess()
{
    m_session->stopProcess();
}

void AppController::pauseCurrentProcess()
{
    m_session->pauseCurrentProcess();
}

void AppController::updateDefs()
{
    m_session->updateDefs();
}

void AppController::updateStarted()
{
    m_session->updateStarted();
}

void AppController::updateFinishedWithStatus(int status)
{
    m_session->updateFinishedWithStatus(status);
}

void AppController::updateFailedBecause(const QString& reason)
{
    m_session->updateFailedBecause(reason);
}

void AppController::appendToConsole(const QString& text)
{
    m_session->appendToConsole(text);
}

void AppController::clearConsole()
{
    m_session->clearConsole();
}

QString AppController::consoleText() const
{
    return m_session->consoleText();
}

QString AppController::statusText() const
{
    return m_session->statusText();
}

void AppController::setStatus(const QString& text)
{
    m_session->setStatus(text);
}

QStringList AppController::pathsToScan() const
{
    return m_session->pathsToScan();
}

qint64 AppController::infectedFileCount() const
{
    return m_session->infectedFileCount();
}

qint64 AppController::scannedFileCount() const
{
    return m_session->scannedFileCount();
}

double AppController::progressBarMaxValue() const
{
    return m_session->progressBarMaxValue();
}

void AppController::setEngineCheckDelayAfterUpdate(int milliseconds)
{
    m_session->setEngineCheckDelayAfterUpdate(milliseconds);
}

void AppController::openScanLog()
{
    m_commands->openScanLog();
}

bool AppController::canOpenScanLog()
{
    return LogOpening::canOpen(m_utils->pathToScanLog());
}

bool AppController::canOpenUpdateLog()
{
    return LogOpening::canOpen(m_utils->updateLogPath());
}

void AppController::openUpdateLog()
{
    m_commands->openUpdateLog();
}

// The infected items -----------------------------------------------------

int AppController::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    return m_remedies->addToInfectedListTheFile(fileName, path, infectionName, status);
}

int AppController::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    return m_remedies->checkIfLooksLikeMailAndPromptForFile(path);
}

QString AppController::quarantineDestinationFor(const QString& path) const
{
    return m_remedies->quarantineDestinationFor(path);
}

bool AppController::quarantineFileAtIndex(qsizetype index)
{
    return m_remedies->quarantineFileAtIndex(index);
}

void AppController::quarantineFile()
{
    m_remedies->quarantineFile();
}

void AppController::deleteFile()
{
    m_remedies->deleteFile();
}

void AppController::putBack()
{
    m_remedies->putBack();
}

void AppController::excludeFilesFromFutureScans()
{
    m_remedies->excludeFilesFromFutureScans();
}

void AppController::revealInFinder()
{
    m_remedies->revealInFinder();
}

QString AppController::lookUpAddress() const
{
    const QString address = QVPrefs::stringValue(m_utils->readPreferenceForKey(QVPrefs::LookUpAddress));
    // An address that is empty or consists only of blanks counts as not set, and the default takes
    // its place.
    return address.trimmed().isEmpty() ? QVPrefs::DefaultLookUpAddress : address;
}

void AppController::lookUpSelectedOnline()
{
    QList<QByteArray> files;
    // The paths are taken as raw bytes because a file name on Linux need not be valid text in any
    // encoding; going through QString could change it so that the file is no longer found.
    for (const QVInfectedItem& item : m_infectedList->selectedObjects())
        files << item.filePathBytes;
    // With nothing selected no look-up is started.
    if (!files.isEmpty())
        LookUpOnline::lookUp(m_window, files, lookUpAddress());
}

void AppController::removeSelectedFromInfectedList()
{
    m_remedies->removeSelectedFromInfectedList();
}

void AppController::clearInfectedList()
{
    m_remedies->clearInfectedList();
}

void AppController::hideFloatingPathWindow()
{
    // The list controller has had this object as its delegate since the constructor, so the call
    // can come before awakeFromNib has created the popup.
    if (m_floatingPath)
        m_floatingPath->hideFloatingPathWindow();
}

void AppController::showSourceItemPath()
{
    if (!m_sourcePanel || !m_floatingPath)
        return;
    // With several entries selected only the first is shown, since the popup points at a single
    // row.
    const QStringList paths = m_sourcePanel->sourceList()->selectedPaths();
    if (paths.isEmpty())
        return;
    m_floatingPath->showPath(paths.first(), m_window->leftPanelPlaceholder(), m_sourcePanel->tableView());
}

void AppController::showInfectedPath()
{
    if (!m_window || !m_floatingPath)
        return;
    const QList<QVInfectedItem> selected = m_infectedList->selectedObjects();
    if (selected.isEmpty())
        return;
    // Expanded so that a path beginning with "~" is shown in full, with the home folder written
    // out.
    m_floatingPath->showPath(
        Paths::expandTilde(selected.first().filePath), m_window->rightPanelPlaceholder(), m_window->infectedListTableView());
}

QVXFloatingPathWindow* AppController::attachedWindow() const
{
    return m_floatingPath ? m_floatingPath->attachedWindow() : nullptr;
}

void AppController::revealSourceInFinder()
{
    if (m_sourcePanel)
        m_sourcePanel->sourceList()->revealSourceInFinder();
}

// The window's commands -------------------------------------------------

QIcon AppController::applicationIcon()
{
    // The icon theme is asked first, then the built-in picture, and last the style's drive symbol.
    // Being static, this works without a controller, but the last step needs a running
    // QApplication for its style.
    QIcon icon = QIcon::fromTheme(QVPrefs::ApplicationIdentifier);
    // The existence test is needed because a QIcon made from a missing file is not null: the check
    // below would then let an empty icon through and the drive symbol would never be used.
    if (icon.isNull() && QFile::exists(QStringLiteral(":/images/Quorvex.svg")))
        icon = QIcon(QStringLiteral(":/images/Quorvex.svg"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon;
}

bool AppController::selectedSourceRowsExist() const
{
    return m_commands->selectedSourceRowsExist();
}

void AppController::addToSourceList()
{
    m_commands->addToSourceList();
}

void AppController::updatePauseItems()
{
    m_commands->updatePauseItems();
}

QAction* AppController::command(const QString& action) const
{
    return m_commands->command(action);
}

MainToolbar* AppController::toolbar() const
{
    return m_commands->toolbar();
}

CommandValidation::CommandState AppController::commandState() const
{
    return m_commands->commandState();
}

bool AppController::validateCommand(const QString& action) const
{
    return m_commands->validateCommand(action);
}

void AppController::revalidateCommands()
{
    m_commands->revalidateCommands();
}
