#include "AppController.h"

#include "Administrator.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "Clock.h"
#include "DistributedNotifications.h"
#include "FileMove.h"
#include "LauncherEntry.h"
#include "Localization.h"
#include "MainWindow.h"
#include "NotificationNames.h"
#include "Paths.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "QVPreferenceKeys.h"
#include "QVScanLogRotation.h"
#include "QVUtils.h"
#include "QVXTableView.h"
#include "SingleInstance.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SourcePanel.h"
#include "SystemLog.h"
#include "Trash.h"
#include "UrlSchemeHandler.h"
#include "Workspace.h"

#include <QAction>
#include <QApplication>
#include <QAudioOutput>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMediaPlayer>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QStandardPaths>
#include <QStyle>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {

const QString LicenceTag = QStringLiteral("Licence");
const QString MissingEngineTag = QStringLiteral("MissingEngine");
const QString MissingDefsTag = QStringLiteral("MissingDefs");
const QString OldEngineTag = QStringLiteral("OldEngine");
const QString BeggingWindowTag = QStringLiteral("beggingWindow");

// The status the scanner and the updater report for a stop.
constexpr int StoppedStatus = 9;

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The integer value of a stored number or text; anything else is 0.
qint64 integerValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed().toLongLong();
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

AppController::AppController(const AppControllerEnvironment& environment, QObject* parent)
    : QObject(parent)
    , m_environment(environment)
    , m_sheets(environment.sheets ? environment.sheets : &m_defaultSheets)
    , m_infectedList(new QVXInfectedViewArrayController(this))
    , m_remediesDelegate(*this)
    , m_distributedNotifications(new DistributedNotifications(this))
    , m_softwareUpdate(new SoftwareUpdate(QString(), this))
{
    if (!m_environment.heldModifiers)
        m_environment.heldModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };
    if (!m_environment.eventModifiers)
        m_environment.eventModifiers = [] { return QGuiApplication::keyboardModifiers(); };

    m_progressDrawing = new ProgressCoalescer([this] { drawProgress(); }, this);
    m_panickingForNewEngine = false;
    m_prefsWindowLoaded = false;
    m_startingUp = true;
    m_forceQuorvexUpdateCheck = false;
    // The window icon and the launcher entry stand for the Dock tile.
    m_canSetDockTile = true;
    m_infectedList->setDelegate(this);
    m_utils = std::make_unique<QVUtils>(this, m_environment.preferences);
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_infectedList, InfectedItemRemedies::facadeOf(m_utils.get()), &m_remediesDelegate);

    m_softwareUpdate->setPostponeRelaunchHandler(
        [this](const SoftwareUpdateItem&, std::function<void()> relaunch) {
            return updaterShouldPostponeRelaunch(std::move(relaunch));
        });
    connect(m_softwareUpdate, &SoftwareUpdate::noUpdateFound, this, &AppController::updaterDidNotFindUpdate);
    connect(m_softwareUpdate, &SoftwareUpdate::updateFound, this, [this](const SoftwareUpdateItem& item) {
        offerUpdate(item);
        updaterDidFindValidUpdate();
    });
    connect(m_softwareUpdate, &SoftwareUpdate::checkFailed, this,
        [](const QString& reason) { SystemLog::write(QStringLiteral("update check failed: ") + reason); });
    connect(m_softwareUpdate, &SoftwareUpdate::relaunchRequested, this, &AppController::quit);

    UrlSchemeHandler::registerDefaultHandler(QStringLiteral("quorvex"), QVPrefs::ApplicationIdentifier);
}

AppController::~AppController()
{
    delete m_window;
    // The facade's workers report to us until they are gone.
    m_utils.reset();
}

QMainWindow* AppController::mainWindow() const
{
    return m_window;
}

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
    awakeFromNib();
    applicationWillFinishLaunching();
    handleArguments(arguments);
    applicationDidFinishLaunching();
}

void AppController::awakeFromNib()
{
    if (!m_startingUp || m_awake)
        return;
    m_awake = true;
    try {
        m_window = new MainWindow();
        m_window->setWindowTitle(QStringLiteral("Quorvex"));
        m_window->setWindowIcon(applicationIcon());
        m_window->setWindowFlag(Qt::WindowFullscreenButtonHint, true);

        m_sourcePanel = new SourcePanel(m_utils.get(), this, m_window);
        m_window->setSourcePanel(m_sourcePanel);
        m_floatingPath = new QVXFloatingPathPopup(m_window, this);
        m_window->splitView()->setDelegate(this);
        connect(m_window->splitView(), &QVXSplitView::filesDropped, this, &AppController::openFiles);
        connect(m_sourcePanel, &SourcePanel::selectionChanged, this, &AppController::revalidateCommands);

        QVXTableView* table = m_window->infectedListTableView();
        table->setModel(m_infectedList);
        table->setSelectionModel(m_infectedList->selectionModel());
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table->setDragEnabled(false);
        table->setAcceptDrops(false);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setColumnWidth(QVXInfectedViewArrayController::FileNameColumn, 220);
        table->setColumnWidth(QVXInfectedViewArrayController::InfectionNameColumn, 260);
        connect(m_infectedList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &AppController::revalidateCommands);
        connect(m_infectedList, &QAbstractItemModel::modelReset, this, &AppController::revalidateCommands);
        connect(m_infectedList, &QAbstractItemModel::rowsInserted, this, &AppController::revalidateCommands);

        table->setDataSource({ [this] {
                                  QList<QVariantMap> records;
                                  for (const QVInfectedItem& item : m_infectedList->selectedObjects())
                                      records.append(item.toMap());
                                  return records;
                              },
            [this] { return m_infectedList->count(); } });
        table->setTag(0);

        m_window->consoleTextView()->setAcceptDrops(false);
        setStatus(QString());
        m_sourcePanel->clearSelection();
        setupToolbar();
        setupMenus();
        revalidateCommands();
    } catch (const std::exception& exception) {
        SystemLog::write(QString::fromUtf8(exception.what()));
        for (int i = 0; i < 4; ++i)
            Sound::beep();
    }
}

void AppController::applicationWillFinishLaunching()
{
    if (m_environment.heldModifiers() & Qt::AltModifier) {
        SystemLog::write(QStringLiteral("option key pressed - force engine install prompt"));
        engineNotFound();
    }
}

void AppController::applicationDidFinishLaunching()
{
    if (m_forceQuorvexUpdateCheck) {
        checkForSoftwareUpdates();
        return;
    }
    try {
        m_scanImmediatelyAfterDefsUpdate = false;
        m_scanCompleteSound = Bundle::resourcePath() + QStringLiteral("/ScanComplete.mp3");
        loadCompletionSound();
        m_utils->setup();
        tellOfDamagedPreferences();
        m_distributedNotifications->addObserver(NotificationNames::ShouldOpenPrefs, QString(),
            [this](const QString&, const QString&) { openPrefsFromSentry(); });

        const QVariant buildNumber = m_utils->readPreferenceForKey(QVPrefs::BuildNumber);
        if (buildNumber.isValid() && integerValue(buildNumber) >= integerValue(Bundle::version())) {
            checkEngine();
            return;
        }
        SheetPresenter::Sheet sheet;
        sheet.contextTag = LicenceTag;
        sheet.message = tr_("DISCLAIMER");
        sheet.firstButton = tr_("OK_BUTTON");
        sheet.secondButton = tr_("QUIT_BUTTON");
        m_sheets->beginSheet(m_window, sheet, [this](int code) { sheetDidEnd(code, LicenceTag); });
    } catch (const std::exception& exception) {
        SystemLog::write(QString::fromUtf8(exception.what()));
        for (int i = 0; i < 3; ++i)
            Sound::beep();
    }
}

void AppController::tellOfDamagedPreferences()
{
    // The first store (setup's) set a damaged preferences file aside.
    const QString keptAs = m_utils->preferences()->preferences()->damagedFileKeptAs();
    if (keptAs.isEmpty())
        return;
    const QString text = Localization::text(QStringLiteral("PREFERENCES_SET_ASIDE")).arg(keptAs);
    appendToConsole(text);
    m_utils->postToNotificationCenterWithTitle(QStringLiteral("Quorvex"), text.trimmed());
}

void AppController::checkEngine()
{
    m_utils->checkEngine();
}

void AppController::showEngineSheet(const QString& tag, const QString& messageKey, const QString& first,
    const QString& second, const QString& third)
{
    SheetPresenter::Sheet sheet;
    sheet.contextTag = tag;
    sheet.message = Localization::text(messageKey);
    sheet.firstButton = first.isEmpty() ? QString() : Localization::text(first);
    sheet.secondButton = second.isEmpty() ? QString() : Localization::text(second);
    sheet.thirdButton = third.isEmpty() ? QString() : Localization::text(third);
    m_sheets->beginSheet(m_window, sheet, [this, tag](int code) { sheetDidEnd(code, tag); });
    if (m_window) {
        m_window->show();
        m_window->activateWindow();
    }
}

void AppController::engineNotFound()
{
    showEngineSheet(MissingEngineTag, QStringLiteral("MISSING_ENGINE"), QStringLiteral("INSTALL_BUTTON"),
        QStringLiteral("QUIT_BUTTON"), QStringLiteral("INSTRUCTIONS_BUTTON"));
}

void AppController::engineFoundWithVersionString(const QString& version)
{
    setStatus(version);
    continueStartup();
    if (m_scanImmediatelyAfterDefsUpdate)
        startScan(nullptr);
}

void AppController::needToUpdateDB()
{
    setStatus(QStringLiteral("You need to update the DB"));
    showEngineSheet(MissingDefsTag, QStringLiteral("MISSING_DEFS"), QStringLiteral("UPDATENOW_BUTTON"),
        QStringLiteral("QUIT_BUTTON"), QString());
}

void AppController::needToUpdateEngineDisplayVersionString(const QString& version)
{
    setStatus(version);
    if (!m_beenPromptedToUpdateEngine) {
        m_panickingForNewEngine = true;
        m_beenPromptedToUpdateEngine = true;
        showEngineSheet(OldEngineTag, QStringLiteral("OLD_ENGINE"), QStringLiteral("INSTALL_BUTTON"),
            QString(), QStringLiteral("NOTNOW_BUTTON"));
    }
    continueStartup();
}

void AppController::sheetDidEnd(int returnCode, const QString& contextTag)
{
    if (contextTag == LicenceTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            m_utils->setPreference(integerValue(Bundle::version()), QVPrefs::BuildNumber);
            m_utils->deletePreferenceForKey(QVPrefs::Donated);
            m_utils->setPreference(0, QVPrefs::DonateRotate);
            // Accepting is stored at once, whatever the engine check finds.
            m_utils->syncPrefs();
            checkEngine();
        } else {
            quit();
        }
    } else if (contextTag == MissingEngineTag) {
        if (returnCode == SheetPresenter::FirstButton)
            installEngine();
        else if (returnCode == SheetPresenter::ThirdButton)
            openWebPage(QStringLiteral("/docs_byo.php"));
        quit();
    } else if (contextTag == MissingDefsTag) {
        if (returnCode == SheetPresenter::FirstButton)
            updateDefs();
        else
            quit();
    } else if (contextTag == OldEngineTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            installEngine();
            quit();
        }
    } else if (contextTag == BeggingWindowTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            openWebPage(QStringLiteral("/donatelink"));
            m_utils->setPreference(true, QVPrefs::Donated);
            m_utils->syncPrefs();
        }
    }
}

void AppController::installEngine()
{
    // The installer runs with administrator rights; its path is an argument
    // of its own, never part of a command line.
    const QString installer = Bundle::resourcePath()
        + QStringLiteral("/clamavEngineInstaller.pkg/Contents/Resources/install-engine");
    const int status = Administrator::run(installer, {});
    if (status != 0)
        SystemLog::write(QStringLiteral("engine installer ended with status %1").arg(status));
}

void AppController::openWebPage(const QString& path)
{
    Workspace::openUrl(QUrl(m_environment.webSite + path));
}

void AppController::continueStartup()
{
    if (m_startingUp) {
        m_startingUp = false;
        m_enableBetaUpdates = QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::EnableBetaUpdates));

        if (!m_utils->readPreferenceForKey(QVPrefs::Donated).isValid()) {
            const QVariant rotate = m_utils->readPreferenceForKey(QVPrefs::DonateRotate);
            qint64 n = rotate.isValid() ? integerValue(rotate) + 1 : 1;
            m_utils->setPreference(n, QVPrefs::DonateRotate);
            if (n == 3) {
                SheetPresenter::Sheet sheet;
                sheet.contextTag = BeggingWindowTag;
                sheet.message = tr_("DONATE_MESSAGE");
                sheet.firstButton = tr_("DONATE_NOW_BUTTON");
                sheet.secondButton = tr_("DONATE_LATER_BUTTON");
                m_sheets->beginSheet(m_window, sheet, [this](int code) {
                    if (code == SheetPresenter::FirstButton)
                        donateNow();
                    else
                        donateLater();
                });
            }
            if (n >= 3)
                m_utils->setPreference(0, QVPrefs::DonateRotate);
            m_utils->syncPrefs();
        }

        if (!m_panickingForNewEngine
            && QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::SentryDidQuitForUpdate))) {
            openSentry();
            m_utils->deletePreferenceForKey(QVPrefs::SentryDidQuitForUpdate);
            m_utils->syncPrefs();
        }

        if (QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::UpdateDefsOnLaunch))) {
            updateDefs();
            return;
        }
    }
    if (!m_draggedFiles.isEmpty())
        startScan(this);
    // The file manager's actions reach us through the single instance from
    // here on; nothing else to register on this desktop.
    revalidateCommands();
}

void AppController::donateNow()
{
    sheetDidEnd(SheetPresenter::FirstButton, BeggingWindowTag);
}

void AppController::donateLater()
{
    sheetDidEnd(SheetPresenter::SecondButton, BeggingWindowTag);
    m_utils->syncPrefs();
}

// Files and URLs from outside --------------------------------------------

void AppController::handleArguments(const QStringList& arguments)
{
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
    if (scanning())
        return;
    m_draggedFiles = paths;
    if (m_startingUp)
        return;
    startScan(this);
}

void AppController::getUrl(const QString& url)
{
    if (url.toLower() != QStringLiteral("quorvex://update"))
        return;
    m_forceQuorvexUpdateCheck = true;
    if (!m_startingUp)
        checkForSoftwareUpdates();
}

// Software update -------------------------------------------------------

void AppController::checkForSoftwareUpdates()
{
    QVariantList parameters;
    for (const QVariantMap& parameter : feedParametersForUpdater())
        parameters.append(parameter);
    m_softwareUpdate->setFeedParameters(parameters);
    m_softwareUpdate->checkForUpdates();
    emit updateCheckRequested();
}

QList<QVariantMap> AppController::feedParametersForUpdater() const
{
    if (!m_enableBetaUpdates)
        return {};
    SystemLog::write(QStringLiteral("include beta"));
    return { QVariantMap {
        { QStringLiteral("key"), QStringLiteral("beta") },
        { QStringLiteral("value"), true },
        { QStringLiteral("displayKey"), QStringLiteral("Enable beta updates") },
        { QStringLiteral("displayValue"), QStringLiteral("Yes") },
    } };
}

bool AppController::updaterShouldPostponeRelaunch(std::function<void()> relaunch)
{
    m_postponedRelaunchInvocation = std::move(relaunch);
    if (!checkIfRunningApplication(QStringLiteral("QuorvexSentry")))
        return false;
    m_distributedNotifications->addObserver(NotificationNames::SentryHasQuit, QString(),
        [this](const QString&, const QString&) { sentryHasQuitCallback(); });
    DistributedNotifications::post(NotificationNames::SentryShouldQuit, NotificationNames::MainAppObject);
    return true;
}

void AppController::updaterDidNotFindUpdate()
{
    if (m_forceQuorvexUpdateCheck) {
        m_forceQuorvexUpdateCheck = false;
        if (m_startingUp)
            applicationDidFinishLaunching();
    }
}

void AppController::updaterDidFindValidUpdate()
{
    updaterDidNotFindUpdate();
}

void AppController::offerUpdate(const SoftwareUpdateItem& item)
{
    const QUrl page = item.link.isValid() && !item.link.isEmpty() ? item.link : item.downloadUrl;
    SheetPresenter::Sheet sheet;
    sheet.contextTag = QStringLiteral("SoftwareUpdate");
    sheet.message = Localization::text(QStringLiteral("UPDATE_AVAILABLE"))
                        .arg(item.shortVersionString.isEmpty() ? item.version : item.shortVersionString);
    sheet.firstButton = tr_("DOWNLOAD_BUTTON");
    sheet.thirdButton = tr_("NOTNOW_BUTTON");
    m_sheets->beginSheet(m_window, sheet, [page](int code) {
        if (code == SheetPresenter::FirstButton && page.isValid())
            Workspace::openUrl(page);
    });
}

void AppController::sentryHasQuitCallback()
{
    m_utils->setPreference(true, QVPrefs::SentryDidQuitForUpdate);
    m_utils->syncPrefs();
    m_distributedNotifications->removeAllObservers();
    if (m_postponedRelaunchInvocation) {
        auto relaunch = std::move(m_postponedRelaunchInvocation);
        m_postponedRelaunchInvocation = nullptr;
        relaunch();
    }
}

bool AppController::checkIfRunningApplication(const QString& name) const
{
    const QString ps = QStandardPaths::findExecutable(QStringLiteral("ps"));
    if (ps.isEmpty())
        return false;
    QByteArray output;
    if (ChildProcess::runCapturing(ps, { QStringLiteral("xoucomm") }, &output) < 0)
        return false;
    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.startsWith(name))
            return true;
    }
    return false;
}

void AppController::openSentry()
{
    Workspace::launchApplicationAtPath(Bundle::resourcePath() + QStringLiteral("/QuorvexSentry.app"));
}

void AppController::openPrefs()
{
    m_utils->revertPrefs();
    m_systemProfileInformationArray = SoftwareUpdate::systemProfile();
    // The preferences window is not part of this program yet.
    appendToConsole(tr_("PREFS_ERROR"));
}

void AppController::openPrefsFromSentry()
{
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
    }
    openPrefs();
}

void AppController::showHelp()
{
    openWebPage(QStringLiteral("/documentation.php"));
}

void AppController::quit()
{
    m_distributedNotifications->removeAllObservers();
    emit terminateRequested();
}

void AppController::savePrefs()
{
    m_utils->syncPrefs();
    QTimer::singleShot(1000, this, [] {
        DistributedNotifications::post(
            NotificationNames::SentryShouldRestart, NotificationNames::MainAppObject);
    });
}

// The scan session -------------------------------------------------------

void AppController::determineWhatToScan()
{
    if (!m_draggedFiles.isEmpty()) {
        m_pathsToScan = m_draggedFiles;
        return;
    }
    QStringList paths;
    for (const QString& name : m_sourcePanel->selectedNames())
        paths.append(Paths::expandTilde(name));
    m_pathsToScan = paths;
}

void AppController::startScan(QObject* sender)
{
    m_beepNbounce = QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::AlertOnDetect));
    m_updateDockIcon = QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::UpdateDockIcon));
    m_utils->determineQuarantineSettings();
    m_utils->determineWhatToExcludeFromThisScan();
    determineWhatToScan();
    m_utils->setPathsToScan(m_pathsToScan);

    QProgressBar* bar = m_window->progressBar();
    bar->setRange(0, 0);
    m_progressBarMaxValue = 0;

    m_utils->countFiles(m_pathsToScan);
    rotateLogFile(m_utils->pathToScanLog());

    if (m_environment.eventModifiers() & Qt::AltModifier) {
        m_scanImmediatelyAfterDefsUpdate = true;
        updateDefs();
        return;
    }
    m_scanImmediatelyAfterDefsUpdate = false;
    if (selectedSourceRowsExist() || sender == this) {
        m_scanStopRequested = false;
        m_utils->scanFiles(m_pathsToScan);
    } else {
        addToSourceList();
    }
}

void AppController::startScanFromCM(QObject* sender)
{
    startScan(sender);
}

void AppController::rotateLogFile(const QString& path)
{
    QVScanLogRotation::rotateLogFile(
        path, m_utils->readPreferenceForKey(QVPrefs::RotateScanlogWhenSizeReaches));
}

void AppController::scanStarted()
{
    m_utils->setScanning(true);
    m_scannedFileCount = 0;
    m_infectedFileCount = 0;
    m_unscannedItemCount = 0;
    m_dockBarWidth = -1;
    m_launcherPermille = -1;
    clearConsole();
    clearInfectedList();
    appendToConsole(tr_("SCAN_STARTING"));
    setStatus(tr_("SCAN_STARTING2"));
    revalidateCommands();
}

void AppController::fileCounterReturned(qint64 count)
{
    QProgressBar* bar = m_window->progressBar();
    m_progressBarMaxValue = double(count);
    // An empty count still draws an empty track, not a busy bar.
    bar->setRange(0, int(std::clamp<qint64>(count, 1, std::numeric_limits<int>::max())));
    bar->setValue(int(std::clamp<qint64>(m_scannedFileCount, 0, bar->maximum())));
}

void AppController::updateProgressWithMessage(const QString& message)
{
    m_pendingStatus = message;
    m_statusPending = true;
    m_progressDrawing->changed();
}

void AppController::updateProgressBarWithCountOfFilesScannedSoFar(quint64 count)
{
    m_scannedFileCount = qint64(count);
    m_barPending = true;
    m_progressDrawing->changed();
}

void AppController::drawProgress()
{
    if (!m_window)
        return;
    if (std::exchange(m_statusPending, false))
        m_window->statusField()->setText(m_pendingStatus);
    if (std::exchange(m_barPending, false)) {
        const quint64 count = quint64(std::max<qint64>(m_scannedFileCount, 0));
        QProgressBar* bar = m_window->progressBar();
        if (bar->maximum() > 0)
            bar->setValue(int(qMin<quint64>(count, quint64(bar->maximum()))));
        if (m_updateDockIcon)
            updateDockTileWithCountOfFilesScannedSoFar(count);
    }
}

bool AppController::useClamd()
{
    // During the facade's construction only the stored value is there.
    if (m_utils)
        return QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::ScanWithDaemon));
    return m_environment.preferences
        && QVPrefs::boolValue(m_environment.preferences->value(QVPrefs::ScanWithDaemon));
}

void AppController::scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
{
    m_interruptedReason = reason;
    m_unscannedFiles = unscannedFiles;
}

void AppController::offerToScanUnscannedFiles()
{
    SheetPresenter::Sheet sheet;
    sheet.contextTag = QStringLiteral("UnscannedFiles");
    sheet.message = Localization::text(QStringLiteral("SCAN_UNSCANNED_AGAIN")).arg(m_unscannedFiles.size());
    sheet.firstButton = tr_("SCAN_AGAIN");
    sheet.secondButton = tr_("NOT_NOW");
    m_sheets->beginSheet(m_window, sheet, [this](int code) {
        if (code != SheetPresenter::FirstButton || scanning() || m_unscannedFiles.isEmpty())
            return;
        // Scanned as files handed over are: the daemon is started again
        // when it does not answer.
        m_draggedFiles = std::exchange(m_unscannedFiles, QStringList());
        startScan(this);
    });
}

void AppController::updateProgressWithPercentDone(double percent)
{
    QProgressBar* bar = m_window->progressBar();
    if (bar->maximum() > 0)
        bar->setValue(int(qBound(0.0, percent, double(bar->maximum()))));
}

int AppController::dockBarWidth(quint64 count) const
{
    // Nothing counted (or the count not yet in) draws an empty track.
    if (!(m_progressBarMaxValue > 0) || !std::isfinite(m_progressBarMaxValue))
        return 0;
    const double width = 118.0 / m_progressBarMaxValue * double(count);
    return int(qBound(0.0, std::floor(width), 118.0));
}

QImage AppController::dockTileImage(quint64 count) const
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.drawPixmap(0, 0, applicationIcon().pixmap(128, 128));
    // The frame sits 4 points above the bottom edge (the drawing's origin is
    // its top left corner).
    const QRect frame(4, 128 - 4 - 16, 120, 16);
    painter.fillRect(frame, Qt::white);
    painter.setPen(Qt::black);
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
    const int width = dockBarWidth(count);
    if (width > 0) {
        const QRect track(5, 128 - 5 - 14, width, 14);
        const QImage gradient(QStringLiteral(":/images/MiniProgressGradient.png"));
        if (!gradient.isNull())
            painter.drawImage(track, gradient);
        else
            painter.fillRect(track, QApplication::palette().color(QPalette::Highlight));
    }
    return image;
}

void AppController::updateDockTileWithCountOfFilesScannedSoFar(quint64 count)
{
    // The picture changes only when the bar grows by a pixel; redrawing it
    // for every file would keep the window system busy for nothing.
    const int width = dockBarWidth(count);
    if (width != m_dockBarWidth) {
        m_dockBarWidth = width;
        if (m_window)
            m_window->setWindowIcon(QIcon(QPixmap::fromImage(dockTileImage(count))));
    }
    const int permille = m_progressBarMaxValue > 0
        ? int(qBound(0.0, 1000.0 * double(count) / m_progressBarMaxValue, 1000.0))
        : 0;
    if (permille != m_launcherPermille) {
        m_launcherPermille = permille;
        LauncherEntry::setProgress(permille / 1000.0);
    }
}

void AppController::resetDockIcon()
{
    m_dockBarWidth = -1;
    m_launcherPermille = -1;
    if (m_window)
        m_window->setWindowIcon(applicationIcon());
    LauncherEntry::clearProgress();
}

void AppController::setDockBadge(qint64 count)
{
    if (count > 0)
        LauncherEntry::setCount(count);
    else
        LauncherEntry::clearCount();
}

void AppController::infectionFound(const QString& signature, const QString& path)
{
    const QString fileName = Paths::lastComponent(path);
    const int added = addToInfectedListTheFile(fileName, path, signature, QString());
    m_infectedFileCount += added;
    if (added && m_utils->quarantineFiles() && !m_utils->checkIfPathLooksLikeEmail(path))
        quarantineFileAtIndex(m_infectedList->count() - 1);
    if (m_canSetDockTile)
        setDockBadge(m_infectedFileCount);
    if (m_beepNbounce) {
        Sound::beep();
        if (m_window)
            QApplication::alert(m_window, 1000);
    }
    m_utils->postToNotificationCenterWithTitle(
        QStringLiteral("Infection Found!"), QStringLiteral("%1 infected with %2").arg(fileName, signature));
}

void AppController::scanFinishedWithStatus(int status)
{
    // A stop the user asked for ends the tool by the termination signal.
    if (m_scanStopRequested && status == ChildProcess::terminationSignal())
        status = StoppedStatus;
    m_scanStopRequested = false;
    const bool interrupted = !m_interruptedReason.isNull();

    if (interrupted) {
        // Never shown as complete, nor as clean below.
        const QString text
            = Localization::text(QStringLiteral("SCAN_DAEMON_FAILED")).arg(m_unscannedFiles.size());
        setStatus(text);
        m_utils->postToNotificationCenterWithTitle(QString(), text);
    } else if (status >= 0 && status <= 2) {
        setStatus(tr_("SCAN_COMPLETE"));
        m_utils->postToNotificationCenterWithTitle(QString(), tr_("SCAN_COMPLETE"));
    } else if (status == StoppedStatus) {
        setStatus(tr_("SCAN_STOPPED"));
    } else {
        const QString text = Localization::text(QStringLiteral("SCAN_CRASHED")).arg(status);
        setStatus(text);
        m_utils->postToNotificationCenterWithTitle(QString(), text);
    }
    if (QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::AlertOnCompletion)))
        playCompletionSound();

    if (!QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::SuppressSummary))) {
        appendToConsole(tr_("SUMMARY"));
        appendToConsole(
            Localization::text(QStringLiteral("SUMMARY_QUORVEX_VERSION")).arg(Bundle::shortVersionString()));
        appendToConsole(Localization::text(QStringLiteral("SUMMARY_ENGINE_VERSION"))
                            .arg(m_utils->engineShortVersionString()));
        appendToConsole(Localization::text(QStringLiteral("SUMMARY_SCANNED_FILES")).arg(m_scannedFileCount));
        appendToConsole(
            Localization::text(QStringLiteral("SUMMARY_INFECTED_FILES")).arg(m_infectedFileCount));
    }
    if (interrupted)
        appendToConsole(Localization::text(QStringLiteral("SCAN_DAEMON_FAILED_DETAIL"))
                            .arg(m_interruptedReason)
                            .arg(m_unscannedFiles.size()));
    if (m_infectedFileCount > 0)
        appendToConsole(m_utils->quarantineFiles() ? tr_("SCAN_QUARANTINED") : tr_("SCAN_LEFT_ALONE"));
    else if (!interrupted)
        appendToConsole(tr_("SCAN_CLEAN"));
    // What was not scanned cannot be called clean.
    if (m_unscannedItemCount == 1)
        appendToConsole(tr_("SCAN_ITEM_NOT_SCANNED"));
    else if (m_unscannedItemCount > 1)
        appendToConsole(
            Localization::text(QStringLiteral("SCAN_ITEMS_NOT_SCANNED")).arg(m_unscannedItemCount));
    m_interruptedReason = QString();
    endOfScan();
    if (interrupted && !m_unscannedFiles.isEmpty())
        offerToScanUnscannedFiles();
}

void AppController::itemCouldNotBeScanned(const QString& report)
{
    Q_UNUSED(report);
    ++m_unscannedItemCount;
}

void AppController::scanCrashed(const QString& reason)
{
    m_scanStopRequested = false;
    setStatus(tr_("SCAN_INCOMPLETE"));
    // The library reports an exception as its name, ": " and its reason.
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    const QString name = colon > 0 ? reason.left(colon) : QStringLiteral("exception");
    const QString why = colon > 0 ? reason.mid(colon + 2) : reason;
    appendToConsole(QStringLiteral("Scanner: Caught %1: %2\n").arg(name, why));
    endOfScan();
}

void AppController::endOfScan()
{
    m_draggedFiles.clear();
    stopProgressBar();
    m_utils->setScanning(false);
    revalidateCommands();
}

void AppController::stopProgressBar()
{
    m_barPending = false;
    if (m_window) {
        QProgressBar* bar = m_window->progressBar();
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    resetDockIcon();
}

void AppController::loadCompletionSound()
{
    // Loaded with the program, so that the end of a scan does not wait for
    // the media framework to start.
    if (!m_environment.playsSounds || m_player || !QFileInfo::exists(m_scanCompleteSound))
        return;
    m_player = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_player->setAudioOutput(m_audioOutput);
    m_player->setSource(QUrl::fromLocalFile(m_scanCompleteSound));
}

void AppController::playCompletionSound()
{
    loadCompletionSound();
    if (!m_player)
        return;
    m_player->setPosition(0);
    m_player->play();
}

void AppController::stopProcess()
{
    appendToConsole(tr_("STOPPING"));
    if (scanning())
        m_scanStopRequested = true;
    else if (updating())
        m_updateStopRequested = true;
    m_utils->stop();
}

void AppController::pauseCurrentProcess()
{
    m_utils->pauseResume();
    if (m_utils->paused())
        appendToConsole(tr_("PAUSED"));
    else
        appendToConsole(tr_("CONTINUING"));
    updatePauseItems();
}

void AppController::updateDefs()
{
    clearConsole();
    m_updateStopRequested = false;
    m_utils->updateDefs();
}

void AppController::updateStarted()
{
    m_utils->setUpdating(true);
    QProgressBar* bar = m_window->progressBar();
    bar->setRange(0, 100);
    bar->setValue(0);
    appendToConsole(tr_("UPDATE_STARTING"));
    setStatus(tr_("UPDATE_STARTING"));
    revalidateCommands();
}

void AppController::updateFinishedWithStatus(int status)
{
    if (m_updateStopRequested && status == ChildProcess::terminationSignal())
        status = StoppedStatus;
    m_updateStopRequested = false;

    appendToConsole(tr_("UPDATE_FINISHED"));
    if (status == 0 || status == 1) {
        const QString text = status == 0 ? tr_("UPDATE_ALREADY") : tr_("UPDATE_COMPLETE");
        setStatus(text);
        m_utils->postToNotificationCenterWithTitle(QString(), text);
    } else if (status == StoppedStatus) {
        setStatus(tr_("UPDATE_CANCELLED"));
    } else {
        setStatus(Localization::text(QStringLiteral("UPDATE_CRASHED")).arg(status));
    }
    stopProgressBar();
    m_utils->setUpdating(false);
    revalidateCommands();
    QTimer::singleShot(m_engineCheckDelayAfterUpdateMs, this, &AppController::checkEngine);
}

void AppController::appendToConsole(const QString& text)
{
    if (!m_window)
        return;
    QPlainTextEdit* console = m_window->consoleTextView();
    QTextCursor cursor(console->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    console->verticalScrollBar()->setValue(console->verticalScrollBar()->maximum());
}

void AppController::clearConsole()
{
    if (m_window) {
        QPlainTextEdit* console = m_window->consoleTextView();
        QTextCursor cursor(console->document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        console->verticalScrollBar()->setValue(0);
    }
    setStatus(QString());
    resetDockIcon();
}

QString AppController::consoleText() const
{
    return m_window ? m_window->consoleTextView()->toPlainText() : QString();
}

QString AppController::statusText() const
{
    return m_window ? m_window->statusField()->text() : QString();
}

void AppController::setStatus(const QString& text)
{
    m_statusPending = false;
    if (m_window)
        m_window->statusField()->setText(text);
}

void AppController::openScanLog()
{
    QString path = m_utils->pathToScanLog();
    if (m_environment.eventModifiers() & Qt::AltModifier)
        path.replace(QStringLiteral("quorVex-scan.log"), QStringLiteral("QuorvexSentry-scan.log"));
    if (!QFileInfo::exists(path) || !Workspace::openFile(path))
        Sound::beep();
}

void AppController::openUpdateLog()
{
    const QString path = m_utils->updateLogPath();
    if (!QFileInfo::exists(path) || !Workspace::openFile(path))
        Sound::beep();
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
    if (m_floatingPath)
        m_floatingPath->hideFloatingPathWindow();
}

// The window's commands -------------------------------------------------

QIcon AppController::applicationIcon()
{
    QIcon icon = QIcon::fromTheme(QVPrefs::ApplicationIdentifier);
    if (icon.isNull() && QFile::exists(QStringLiteral(":/images/Quorvex.svg")))
        icon = QIcon(QStringLiteral(":/images/Quorvex.svg"));
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon);
    return icon;
}

bool AppController::selectedSourceRowsExist() const
{
    return m_sourcePanel && m_sourcePanel->hasSelection();
}

void AppController::addToSourceList()
{
    if (m_sourcePanel)
        m_sourcePanel->sourceList()->add();
}

QAction* AppController::addCommand(QMenu* menu, const QString& action, const QString& titleKey,
    void (AppController::*slot)(), const QKeySequence& shortcut)
{
    auto* item = new QAction(Localization::text(titleKey), m_window);
    item->setObjectName(action);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, slot);
    menu->addAction(item);
    m_commands.insert(action, item);
    return item;
}

void AppController::setupMenus()
{
    QMenuBar* bar = m_window->menuBar();
    QMenu* file = bar->addMenu(tr_("MENU_FILE"));
    addCommand(file, QStringLiteral("open:"), QStringLiteral("MENU_ADD_SOURCE"),
        &AppController::addToSourceList, QKeySequence::Open);
    addCommand(file, QStringLiteral("removeFromSourceList:"), QStringLiteral("MENU_REMOVE_SOURCE"),
        &AppController::removeFromSourceList);
    file->addSeparator();
    addCommand(file, QStringLiteral("openScanLog:"), QStringLiteral("MENU_OPEN_SCANLOG"),
        &AppController::openScanLog);
    addCommand(file, QStringLiteral("openUpdateLog:"), QStringLiteral("MENU_OPEN_UPDATELOG"),
        &AppController::openUpdateLog);
    file->addSeparator();
    addCommand(
        file, QStringLiteral("quit:"), QStringLiteral("MENU_QUIT"), &AppController::quit, QKeySequence::Quit);

    QMenu* scan = bar->addMenu(tr_("MENU_SCAN"));
    QAction* start = addCommand(scan, QStringLiteral("startScan:"), QStringLiteral("TOOLBAR_START_SCAN"),
        &AppController::startScanFromMenu, QKeySequence(Qt::CTRL | Qt::Key_R));
    Q_UNUSED(start);
    addCommand(scan, QStringLiteral("stopProcess:"), QStringLiteral("TOOLBAR_STOP"),
        &AppController::stopProcess, QKeySequence(Qt::CTRL | Qt::Key_Period));
    addCommand(scan, QStringLiteral("pauseCurrentProcess:"), QStringLiteral("TOOLBAR_PAUSE"),
        &AppController::pauseCurrentProcess, QKeySequence(Qt::CTRL | Qt::Key_P));
    scan->addSeparator();
    addCommand(scan, QStringLiteral("updateDefs:"), QStringLiteral("TOOLBAR_UPDATE"),
        &AppController::updateDefs, QKeySequence(Qt::CTRL | Qt::Key_U));
    addCommand(scan, QStringLiteral("clearConsole:"), QStringLiteral("TOOLBAR_CONSOLE"),
        &AppController::clearConsole, QKeySequence(Qt::CTRL | Qt::Key_K));

    QMenu* items = bar->addMenu(tr_("MENU_ITEMS"));
    addCommand(items, QStringLiteral("quarantineFile:"), QStringLiteral("TOOLBAR_QUARANTINE"),
        &AppController::quarantineFile);
    addCommand(
        items, QStringLiteral("deleteFile:"), QStringLiteral("TOOLBAR_DELETE"), &AppController::deleteFile);
    addCommand(items, QStringLiteral("putBack:"), QStringLiteral("MENU_PUT_BACK"), &AppController::putBack);
    addCommand(items, QStringLiteral("excludeFilesFromFutureScans:"), QStringLiteral("MENU_EXCLUDE"),
        &AppController::excludeFilesFromFutureScans);
    addCommand(items, QStringLiteral("revealInFinder:"), QStringLiteral("TOOLBAR_REVEAL"),
        &AppController::revealInFinder);
    items->addSeparator();
    addCommand(items, QStringLiteral("removeSelectedFromInfectedList:"),
        QStringLiteral("MENU_REMOVE_FROM_LIST"), &AppController::removeSelectedFromInfectedList);
    addCommand(items, QStringLiteral("clearInfectedList:"), QStringLiteral("TOOLBAR_INFECTIONLIST"),
        &AppController::clearInfectedList);

    QMenu* tools = bar->addMenu(tr_("MENU_TOOLS"));
    addCommand(tools, QStringLiteral("openPrefs:"), QStringLiteral("TOOLBAR_PREFS"),
        &AppController::openPrefs, QKeySequence::Preferences);
    addCommand(
        tools, QStringLiteral("openSentry:"), QStringLiteral("MENU_OPEN_SENTRY"), &AppController::openSentry);

    QMenu* help = bar->addMenu(tr_("MENU_HELP"));
    addCommand(help, QStringLiteral("showHelp:"), QStringLiteral("MENU_HELP_CONTENTS"),
        &AppController::showHelp, QKeySequence::HelpContents);

    for (QMenu* menu : { file, scan, items, tools, help })
        connect(menu, &QMenu::aboutToShow, this, &AppController::revalidateCommands);
}

void AppController::setupToolbar()
{
    m_toolbar = new MainToolbar(m_window, nullptr, m_utils->preferences()->preferences(), this);
    m_toolbar->setStateProvider([this] { return commandState(); });
    m_toolbar->setupToolbar();
    connect(m_toolbar, &MainToolbar::actionTriggered, this, [this](const QString& action) {
        // The toolbar is not the controller: a scan from it needs a
        // selected source.
        if (action == QLatin1String("startScan:"))
            startScan(m_toolbar);
        else if (QAction* command = m_commands.value(action))
            command->trigger();
        else if (action == QLatin1String("clearConsole:"))
            clearConsole();
        else if (action == QLatin1String("clearInfectedList:"))
            clearInfectedList();
    });
}

void AppController::startScanFromMenu()
{
    startScan(sender());
}

void AppController::removeFromSourceList()
{
    hideFloatingPathWindow();
    if (m_sourcePanel)
        m_sourcePanel->sourceList()->remove();
}

void AppController::updatePauseItems()
{
    if (m_toolbar)
        m_toolbar->setPaused(m_utils->paused());
    revalidateCommands();
}

CommandValidation::CommandState AppController::commandState() const
{
    CommandValidation::CommandState state;
    state.startingUp = m_startingUp;
    state.scanning = scanning();
    state.updating = updating();
    state.paused = m_utils->paused();
    state.selectedSourceRows
        = m_sourcePanel ? int(m_sourcePanel->sourceList()->selectionIndexes().size()) : 0;
    state.infectedRecords = int(m_infectedList->count());
    const auto inTrash = [this](const QString& path) { return m_utils->isFileInTrash(path); };
    for (const QVInfectedItem& item : m_infectedList->selectedObjects())
        state.selectedInfected.append(CommandValidation::infectedItemState(item, inTrash));
    state.quarantineFolderSet
        = CommandValidation::quarantineFolderIsSet(m_utils->readPreferenceForKey(QVPrefs::QuarantineFolder));
    state.scanLogExists = QFileInfo::exists(m_utils->pathToScanLog());
    state.updateLogExists = QFileInfo::exists(m_utils->updateLogPath());
    return state;
}

bool AppController::validateCommand(const QString& action) const
{
    return CommandValidation::validateMenuItem(action, commandState());
}

void AppController::revalidateCommands()
{
    if (!m_window)
        return;
    const CommandValidation::CommandState state = commandState();
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        CommandValidation::validateMenuAction(it.value(), [&state] { return state; });
    if (m_toolbar)
        m_toolbar->validateVisibleItems();
}
