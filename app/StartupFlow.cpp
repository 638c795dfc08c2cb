/*
 * Leads the application from launch to ready for use: licence, engine check, definitions, donation
 * reminder, then a first update or scan. The path is a chain of callbacks, since a sheet returns
 * at once and its answer arrives later, mostly in sheetDidEnd, which picks the branch by context
 * tag. The engine check reports back through the engine and definitions methods, and those that
 * find a usable engine go on to continueStartup. Member flags keep the chain in order: one lets
 * the start-up work run once, others hold back a second sheet or a repeated prompt. The software
 * update calls at the end can delay the launch and then resume it.
 */
#include "StartupFlow.h"

#include "Administrator.h"
#include "AgentLink.h"
#include "AnchoredFiles.h"
#include "AppController.h"
#include "Bundle.h"
#include "DefinitionsFromFolder.h"
#include "Localization.h"
#include "Paths.h"
#include "MainWindow.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "QVEngineChecker.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "ScanSessionView.h"
#include "SheetPresenter.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SystemLog.h"
#include "Workspace.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>
#include <QTimer>
#include <QUrl>

#include <exception>

namespace {

// These tags tie a sheet to its branch in sheetDidEnd, and MissingDefsTag also lets endSheet find
// the box to take down. A new sheet that answers through sheetDidEnd needs a tag of its own.
const QString LicenceTag = QStringLiteral("Licence");
const QString MissingEngineTag = QStringLiteral("MissingEngine");
const QString MissingDefsTag = QStringLiteral("MissingDefs");
const QString OldEngineTag = QStringLiteral("OldEngine");
const QString BeggingWindowTag = QStringLiteral("beggingWindow");

// The donation reminder comes at every third start.
constexpr qint64 DonateReminderStart = 3;

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The integer value of a stored number or text; anything else is 0.
qint64 integerValue(const QVariant& value)
{
    // Text is read as a whole number after trimming: " 42 " gives 42, while "4.2" and "beta" give
    // 0.
    if (value.typeId() == QMetaType::QString)
        return value.toString().trimmed().toLongLong();
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

StartupFlow::StartupFlow(AppController& app)
    : QObject(&app)
    , m_app(app)
    , m_definitionsRecheck(new QTimer(this))
    , m_definitionsFromFolder(new DefinitionsFromFolder(app))
{
    // Single-shot, so that one recheck is over before the next is timed: the timeout runs the
    // engine check, and needToUpdateDB starts the timer again if definitions are still missing.
    m_definitionsRecheck->setSingleShot(true);
    connect(m_definitionsRecheck, &QTimer::timeout, this, [this] {
        // An update the user started from the window decides for itself.
        if (m_missingDefsSheetUp && !m_app.updating())
            m_app.checkEngine();
    });
}

// Holding the key brings up the missing-engine sheet even when an engine is present. All of that
// sheet's answers end in quitting, so the session serves for installing and nothing else.
void StartupFlow::applicationWillFinishLaunching()
{
    if (m_app.heldModifiers() & Qt::AltModifier) {
        SystemLog::write(QStringLiteral("option key pressed - force engine install prompt"));
        engineNotFound();
    }
}

// Can run twice. When an update address came in before the launch finished, the first pass only
// starts the software check, and updaterDidNotFindUpdate calls this again for the real start.
// Nothing may be set up before the early return, or it would be done twice.
void StartupFlow::applicationDidFinishLaunching()
{
    if (m_forceQuorvexUpdateCheck) {
        m_app.checkForSoftwareUpdates();
        return;
    }
    try {
        QVUtils* utils = m_app.utils();
        m_scanImmediatelyAfterDefsUpdate = false;
        m_app.loadCompletionSound();
        utils->setup();
        tellOfDamagedPreferences();
        m_app.agentLink()->observeOpenPrefs();

        const QVariant buildNumber = utils->readPreferenceForKey(QVPrefs::BuildNumber);
        // The disclaimer is shown when no number is stored or the stored one is lower than this
        // bundle's. With bundle 42, a stored 41 asks again, while 42 or 43 goes straight to the
        // engine check.
        if (buildNumber.isValid() && integerValue(buildNumber) >= integerValue(Bundle::version())) {
            m_app.checkEngine();
            return;
        }
        SheetPresenter::Sheet sheet;
        sheet.contextTag = LicenceTag;
        sheet.message = tr_("DISCLAIMER");
        sheet.firstButton = tr_("OK_BUTTON");
        sheet.secondButton = tr_("QUIT_BUTTON");
        // The engine check waits for the answer: sheetDidEnd starts it on acceptance. A message
        // box closed without a button counts as its last one, here Quit, so closing it does not
        // accept the licence.
        m_app.sheets()->beginSheet(
            m_app.window(), sheet, [this](int code) { sheetDidEnd(code, LicenceTag); });
    } catch (const std::exception& exception) {
        // A failure is logged and sounded but does not end the application, which stays open
        // without having checked the engine.
        SystemLog::write(QString::fromUtf8(exception.what()));
        for (int i = 0; i < LaunchFailureBeeps; ++i)
            Sound::beep();
    }
}

void StartupFlow::tellOfDamagedPreferences()
{
    // setup set a damaged preferences file aside.
    QVUtils* utils = m_app.utils();
    const QString keptAs = utils->preferences()->preferences()->damagedFileKeptAs();
    // An empty path means that no file was set aside, and nothing is said.
    if (keptAs.isEmpty())
        return;
    const QString text = Localization::text(QStringLiteral("PREFERENCES_SET_ASIDE")).arg(keptAs);
    m_app.appendToConsole(text);
    utils->postToNotificationCenterWithTitle(QStringLiteral("Quorvex"), text.trimmed());
}

// Button titles come in as text keys. An empty key is passed on as an empty title, which leaves
// that button out, instead of being looked up.
void StartupFlow::showEngineSheet(const QString& tag, const QString& messageKey, const QString& first,
    const QString& second, const QString& third)
{
    SheetPresenter::Sheet sheet;
    sheet.contextTag = tag;
    sheet.message = Localization::text(messageKey);
    sheet.firstButton = first.isEmpty() ? QString() : Localization::text(first);
    sheet.secondButton = second.isEmpty() ? QString() : Localization::text(second);
    sheet.thirdButton = third.isEmpty() ? QString() : Localization::text(third);
    m_app.sheets()->beginSheet(m_app.window(), sheet, [this, tag](int code) { sheetDidEnd(code, tag); });
    if (MainWindow* window = m_app.window()) {
        window->show();
        window->activateWindow();
    }
}

void StartupFlow::engineNotFound()
{
    showEngineSheet(MissingEngineTag, QStringLiteral("MISSING_ENGINE"), QStringLiteral("INSTALL_BUTTON"),
        QStringLiteral("QUIT_BUTTON"), QStringLiteral("INSTRUCTIONS_BUTTON"));
}

void StartupFlow::engineFoundWithVersionString(const QString& version)
{
    if (m_missingDefsSheetUp) {
        // The definitions came meanwhile: the question has answered itself.
        m_missingDefsSheetUp = false;
        // endSheet takes the box down without calling its answer function, so sheetDidEnd will not
        // run. The flag and the timer it would have reset are therefore reset here.
        m_definitionsRecheck->stop();
        m_app.sheets()->endSheet(MissingDefsTag);
    }
    m_app.setStatus(version);
    tellOfDefinitions();
    // Start-up work goes before the requested scan, since the first pass through continueStartup
    // may show a sheet or begin an update.
    continueStartup();
    if (m_scanImmediatelyAfterDefsUpdate)
        m_app.startScan(nullptr);
}

// Called after each successful check, so the notice disappears once official definitions are
// found. The notice about custom ones is filled in and shown once per run, so a user who closed it
// is not told again after the next check.
void StartupFlow::tellOfDefinitions()
{
    MainWindow* window = m_app.window();
    if (!window)
        return;
    QFrame* notice = window->definitionsNotice();
    const QVDefinitions definitions = m_app.utils()->definitions();
    if (definitions.official) {
        notice->hide();
        return;
    }
    if (m_customDefinitionsTold)
        return;
    m_customDefinitionsTold = true;
    // The count picks the singular or plural text and then fills its first placeholder. The folder
    // goes in last, because a folder name containing something like %1 would otherwise be altered
    // by a later arg.
    const QString text = Localization::plural(QStringLiteral("DEFS_CUSTOM_ONLY"), definitions.signatureFiles)
                             .arg(definitions.signatureFiles)
                             .arg(definitions.folder);
    SystemLog::write(text);
    window->definitionsNoticeText()->setText(
        text + QLatin1Char('\n') + Localization::text(QStringLiteral("DEFS_CUSTOM_ONLY_OFFER")));
    QPushButton* update = window->definitionsNoticeUpdateButton();
    QPushButton* folder = window->definitionsNoticeFolderButton();
    QToolButton* close = window->definitionsNoticeCloseButton();
    update->setText(tr_("UPDATENOW_BUTTON"));
    folder->setText(tr_("USE_DEFS_FROM_FOLDER_BUTTON"));
    close->setToolTip(tr_("DEFS_NOTICE_CLOSE"));
    close->setAccessibleName(tr_("DEFS_NOTICE_CLOSE"));
    // Clicks connected to this object earlier are dropped first, so that one click does not start
    // the same action twice.
    update->disconnect(this);
    folder->disconnect(this);
    close->disconnect(this);
    connect(update, &QPushButton::clicked, this, [this] {
        if (!m_app.scanning() && !m_app.updating())
            m_app.updateDefs();
    });
    connect(folder, &QPushButton::clicked, this, [this] { m_definitionsFromFolder->chooseFolder(false); });
    connect(close, &QToolButton::clicked, notice, &QWidget::hide);
    notice->show();
}

void StartupFlow::needToUpdateDB()
{
    // An update started from the sheet is already dealing with the missing definitions. A check
    // that reports them meanwhile must not put the sheet up again on top of it.
    if (m_updateFromSheetRunning)
        return;
    // While the sheet is up, each check looks again a little later.
    if (!m_missingDefsSheetUp) {
        // After a failed update the status field keeps telling why.
        if (m_app.session()->lastUpdateFailure().isEmpty())
            m_app.setStatus(Localization::text(QStringLiteral("NEED_DEFINITIONS")));
        showMissingDefinitionsSheet();
    }
    // Starting a running timer resets it, so several checks in a row lead to one recheck, not a
    // pile of them.
    m_definitionsRecheck->start(m_definitionsRecheckMs);
}

void StartupFlow::showMissingDefinitionsSheet()
{
    const QString enginePath = m_app.utils()->enginePath();
    // Kept in a member because the answer comes later: sheetDidEnd must do what the first button's
    // title promised, even if the folder's permissions have changed since.
    m_missingDefsOffersUserEngine = QVEngineChecker::distributionDefinitionsAreReadOnly(enginePath);
    QStringList message;
    // Where the distribution's definitions are read-only, the sheet offers to download a set for
    // the user and adds what is wrong with the system's updater, if anything. Otherwise it offers
    // a plain update and quotes the last failure, if there was one.
    if (m_missingDefsOffersUserEngine) {
        message << Localization::text(QStringLiteral("MISSING_DEFS_SYSTEM"))
                       .arg(QVEngineChecker::distributionDefinitionsFolder());
        const QString problem = QVEngineChecker::distributionUpdaterProblem();
        if (!problem.isEmpty())
            message << Localization::text(QStringLiteral("MISSING_DEFS_SYSTEM_ERROR")).arg(problem);
    } else {
        message << Localization::text(QStringLiteral("MISSING_DEFS"));
        const QString failure = m_app.session()->lastUpdateFailure();
        if (!failure.isEmpty())
            message << Localization::text(QStringLiteral("MISSING_DEFS_LAST_UPDATE")).arg(failure);
    }
    message << Localization::text(QStringLiteral("MISSING_DEFS_WAITING"));

    SheetPresenter::Sheet sheet;
    sheet.contextTag = MissingDefsTag;
    sheet.message = message.join(QStringLiteral("\n\n"));
    sheet.firstButton = tr_(m_missingDefsOffersUserEngine ? "DOWNLOAD_DEFS_FOR_ME_BUTTON" : "UPDATENOW_BUTTON");
    sheet.secondButton = tr_("QUIT_BUTTON");
    sheet.thirdButton = tr_("USE_DEFS_FROM_FOLDER_BUTTON");
    // Quitting is only ever the Quit button's (or the Quit command's) doing.
    sheet.endsOnlyByButton = true;
    sheet.leavesMenusUsable = true;
    // Set before the sheet opens, so that a check reporting in the meantime finds it set and does
    // not open a second one.
    m_missingDefsSheetUp = true;
    // The window first, so that the sheet, which leaves it usable, is on top.
    if (MainWindow* window = m_app.window()) {
        window->show();
        window->activateWindow();
    }
    m_app.sheets()->beginSheet(
        m_app.window(), sheet, [this](int code) { sheetDidEnd(code, MissingDefsTag); });
}

void StartupFlow::downloadDefinitionsForUser()
{
    const QString path = QVUtils::userEnginePath();
    const QString settingUp = Localization::text(QStringLiteral("USER_ENGINE_SETTING_UP")).arg(path);
    QString error;
    // The engine is laid out first and then offered as the one to use; if the first step fails,
    // the second is not tried. When the second refuses, no error text was written, so the path
    // stands in for it.
    if (!layOutUserEngine(path, &error) || !m_app.utils()->useEnginePathCandidate(path)) {
        if (error.isEmpty())
            error = path;
        m_app.clearConsole();
        m_app.appendToConsole(settingUp);
        m_app.appendToConsole(Localization::text(QStringLiteral("USER_ENGINE_FAILED")).arg(error));
        SystemLog::write(QStringLiteral("could not lay out the user's engine: ") + error);
        // Brings the question back with the failure in the console. This works because sheetDidEnd
        // has already cleared the sheet's flag, and because the running flag below is set only
        // after the layout succeeded.
        needToUpdateDB();
        return;
    }
    SystemLog::write(QStringLiteral("laid out the user's engine at ") + path);
    // The update's own lines follow this one.
    m_updateFromSheetRunning = true;
    m_app.updateDefs();
    m_app.appendToConsole(settingUp);
}

// Returns when the script has ended, with no time limit. On failure the reason is written to error
// without a null check, so callers must pass a real string.
bool StartupFlow::layOutUserEngine(const QString& path, QString* error)
{
    // Its tools are run as they stand: it is laid out only in a data folder
    // of ours that nobody else could have made or changed.
    if (!AnchoredFiles::openOwnFolder(QFile::encodeName(path), true, error).isOpen())
        return false;
    // The installer package's script lays out the user's own engine without
    // administrator rights: wrappers around the distribution's tools, a
    // configuration of its own and a definitions folder the user owns,
    // downloading through the mirrors the system's updater is set up with.
    const QString installer = Bundle::resourcePath()
        + QStringLiteral("/clamavEngineInstaller.pkg/Contents/Resources/install-engine");
    QProcess process;
    // Both streams are read as one, so the last line is the latest message whichever stream it
    // came from. Input is the null device, so a command that tries to read an answer gets end of
    // file instead of waiting.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(installer,
        { QStringLiteral("--prefix"), path, QStringLiteral("--no-packages"), QStringLiteral("--settings-from"),
            QVEngineChecker::distributionUpdaterSettings(), QStringLiteral("--update-log"),
            Paths::userEngineUpdateLog() });
    if (!process.waitForStarted(-1)) {
        *error = process.errorString();
        return false;
    }
    process.waitForFinished(-1);
    // Trimmed so that a final line break does not leave the last line empty. Output of "fetching",
    // then "no mirror" gives the error "no mirror"; no output and exit code 3 gives "status 3".
    const QString output = QString::fromUtf8(process.readAll()).trimmed();
    // Both tests are needed: the exit code means something only when the process ended normally
    // and did not crash.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *error = output.isEmpty() ? QStringLiteral("status %1").arg(process.exitCode())
                              : output.section(QLatin1Char('\n'), -1);
    return false;
}

void StartupFlow::needToUpdateEngineDisplayVersionString(const QString& version)
{
    m_app.setStatus(version);
    // An old engine still works, so start-up goes on beneath the sheet without waiting for the
    // answer. The user is asked once per run, though later checks still update the status. The
    // panicking flag must be set before continueStartup, which reads it.
    if (!m_beenPromptedToUpdateEngine) {
        m_panickingForNewEngine = true;
        m_beenPromptedToUpdateEngine = true;
        showEngineSheet(OldEngineTag, QStringLiteral("OLD_ENGINE"), QStringLiteral("INSTALL_BUTTON"),
            QString(), QStringLiteral("NOTNOW_BUTTON"));
    }
    continueStartup();
}

void StartupFlow::sheetDidEnd(int returnCode, const QString& contextTag)
{
    QVUtils* utils = m_app.utils();
    if (contextTag == LicenceTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            // The accepted number keeps the disclaimer away until a higher version. The donation
            // record is cleared as well, so the reminder count begins anew with each accepted
            // version, even for someone who had donated.
            utils->setPreference(integerValue(Bundle::version()), QVPrefs::BuildNumber);
            utils->deletePreferenceForKey(QVPrefs::Donated);
            utils->setPreference(0, QVPrefs::DonateRotate);
            // Accepting is stored at once, whatever the engine check finds.
            utils->syncPrefs();
            m_app.checkEngine();
        } else {
            m_app.quit();
        }
    } else if (contextTag == MissingEngineTag) {
        if (returnCode == SheetPresenter::FirstButton)
            installEngine();
        else if (returnCode == SheetPresenter::ThirdButton)
            m_app.openWebPage(QStringLiteral("/docs_byo.php"));
        // Reached after all three buttons, whether or not the installation worked. The user starts
        // the application again to have a new engine found.
        m_app.quit();
    } else if (contextTag == MissingDefsTag) {
        // Cleared before acting on the answer, so that a failed download or an unusable folder can
        // bring the sheet back through needToUpdateDB.
        m_missingDefsSheetUp = false;
        m_definitionsRecheck->stop();
        if (returnCode == SheetPresenter::ThirdButton)
            // The check that follows brings the sheet back when the folder
            // gave the engine nothing to load.
            m_definitionsFromFolder->chooseFolder(true);
        else if (returnCode != SheetPresenter::FirstButton)
            m_app.quit();
        else if (m_missingDefsOffersUserEngine)
            downloadDefinitionsForUser();
        else {
            // Must be set before the update starts, since needToUpdateDB looks at it to stay
            // quiet.
            m_updateFromSheetRunning = true;
            m_app.updateDefs();
        }
    } else if (contextTag == OldEngineTag) {
        // Installing ends the application here too, while the other answer leaves it running with
        // the old engine.
        if (returnCode == SheetPresenter::FirstButton) {
            installEngine();
            m_app.quit();
        }
    } else if (contextTag == BeggingWindowTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            m_app.openWebPage(QStringLiteral("/donatelink"));
            // What counts later is that this key exists: continueStartup tests for a stored value,
            // not for true.
            utils->setPreference(true, QVPrefs::Donated);
            utils->syncPrefs();
        }
    }
}

void StartupFlow::installEngine()
{
    // Only the installed package's installer, in root's own folders, is run
    // with administrator rights, never the bundle's copy: whoever can change
    // a build tree or a copy of the bundle could put any program there. One
    // that is missing or not root's alone asks for no password.
    using Administrator::EngineInstall;
    QString reason;
    int status = 0;
    const EngineInstall outcome = Administrator::installEngine(&reason, &status);
    const QString ok = Localization::text(QStringLiteral("OK_BUTTON"));
    // Done and Refused pass without a message. The alerts in the other cases return once
    // dismissed, so the user can read them before the callers go on to quit.
    switch (outcome) {
    case EngineInstall::Done:
    case EngineInstall::Refused:
        break;
    case EngineInstall::NotInstalled:
        m_app.sheets()->runAlert(
            Localization::text(QStringLiteral("ENGINE_INSTALLER_MISSING")).arg(Administrator::engineInstaller()), ok);
        break;
    case EngineInstall::Unsafe:
        // The reason in detail is in the system log.
        m_app.sheets()->runAlert(
            Localization::text(QStringLiteral("ENGINE_INSTALLER_UNSAFE")).arg(Administrator::engineInstaller()), ok);
        break;
    case EngineInstall::Failed:
        SystemLog::write(QStringLiteral("engine installer ended with status %1").arg(status));
        m_app.sheets()->runAlert(Localization::text(QStringLiteral("ENGINE_INSTALLER_FAILED")).arg(status), ok);
        break;
    }
}

void StartupFlow::continueStartup()
{
    QVUtils* utils = m_app.utils();
    // Runs once per launch, though the method is called after each successful check. The flag is
    // cleared first, so the check after a later update skips straight to the dragged files.
    if (m_startingUp) {
        m_startingUp = false;
        // feedParametersForUpdater answers from this copy and does not read the preference itself.
        m_enableBetaUpdates = QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::EnableBetaUpdates));

        if (!utils->readPreferenceForKey(QVPrefs::Donated).isValid()) {
            const QVariant rotate = utils->readPreferenceForKey(QVPrefs::DonateRotate);
            // Nothing stored gives 1, then 2, then 3, when the sheet is shown and 0 is stored, so
            // the count starts over whatever the answer. A stored 7 becomes 8, which shows no
            // sheet but is also reset to 0.
            const qint64 n = rotate.isValid() ? integerValue(rotate) + 1 : 1;
            utils->setPreference(n, QVPrefs::DonateRotate);
            if (n == DonateReminderStart) {
                SheetPresenter::Sheet sheet;
                sheet.contextTag = BeggingWindowTag;
                sheet.message = tr_("DONATE_MESSAGE");
                sheet.firstButton = tr_("DONATE_NOW_BUTTON");
                sheet.secondButton = tr_("DONATE_LATER_BUTTON");
                m_app.sheets()->beginSheet(m_app.window(), sheet, [this](int code) {
                    if (code == SheetPresenter::FirstButton)
                        donateNow();
                    else
                        donateLater();
                });
            }
            if (n >= DonateReminderStart)
                utils->setPreference(0, QVPrefs::DonateRotate);
            utils->syncPrefs();
        }

        // With the old-engine prompt pending, the sentry stays closed and its key is kept for a
        // later start. Otherwise the key is deleted after opening, so that it is reopened once.
        if (!m_panickingForNewEngine
            && QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::SentryDidQuitForUpdate))) {
            m_app.openSentry();
            utils->deletePreferenceForKey(QVPrefs::SentryDidQuitForUpdate);
            utils->syncPrefs();
        }

        // The update comes first: dragged files wait for the next call of this method, which no
        // longer enters this block.
        if (QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::UpdateDefsOnLaunch))) {
            m_app.updateDefs();
            return;
        }
    }
    if (!m_app.draggedFiles().isEmpty())
        m_app.startScan(&m_app);
    // The file manager's actions reach us through the single instance from
    // here on; nothing else to register on this desktop.
    m_app.revalidateCommands();
}

void StartupFlow::donateNow()
{
    sheetDidEnd(SheetPresenter::FirstButton, BeggingWindowTag);
}

// sheetDidEnd stores nothing for this answer. The count was already reset when the sheet opened,
// so the reminder returns at the third start from here.
void StartupFlow::donateLater()
{
    sheetDidEnd(SheetPresenter::SecondButton, BeggingWindowTag);
    m_app.utils()->syncPrefs();
}

void StartupFlow::getUrl(const QString& url)
{
    // A scheduled scan's notification asks for the scan log.
    if (url.toLower() == QStringLiteral("quorvex://scanlog")) {
        m_app.openScanLog();
        return;
    }
    if (url.toLower() != QStringLiteral("quorvex://update"))
        return;
    // Before start-up is over the flag alone is enough, as applicationDidFinishLaunching looks at
    // it and checks for an update in place of the normal launch. Later there is no launch to
    // divert, so the check starts right here.
    m_forceQuorvexUpdateCheck = true;
    if (!m_startingUp)
        m_app.checkForSoftwareUpdates();
}

// An empty list adds nothing to the request; with beta updates on, it holds a single parameter
// with its value and the wording to display for both.
QList<QVariantMap> StartupFlow::feedParametersForUpdater() const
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

void StartupFlow::updaterDidNotFindUpdate()
{
    if (m_forceQuorvexUpdateCheck) {
        // Must be cleared before the launch is resumed, or applicationDidFinishLaunching would
        // turn back to the software check and go round in a circle.
        m_forceQuorvexUpdateCheck = false;
        if (m_startingUp)
            applicationDidFinishLaunching();
    }
}

// A found update must not hold up the launch either, so a forced check ends the same way; the
// offer itself is made in offerUpdate.
void StartupFlow::updaterDidFindValidUpdate()
{
    updaterDidNotFindUpdate();
}

void StartupFlow::offerUpdate(const SoftwareUpdateItem& item)
{
    // The item's own page is preferred and the direct download is the fallback. The lambda below
    // keeps a copy, since the answer may come after item is gone.
    const QUrl page = item.link.isValid() && !item.link.isEmpty() ? item.link : item.downloadUrl;
    SheetPresenter::Sheet sheet;
    sheet.contextTag = QStringLiteral("SoftwareUpdate");
    // The short version is shown if there is one: "2.1" with version "210" reads 2.1, and without
    // it 210.
    sheet.message = Localization::text(QStringLiteral("UPDATE_AVAILABLE"))
                        .arg(item.shortVersionString.isEmpty() ? item.version : item.shortVersionString);
    sheet.firstButton = tr_("DOWNLOAD_BUTTON");
    sheet.thirdButton = tr_("NOTNOW_BUTTON");
    // The answer is handled here and not in sheetDidEnd. With no second button, a message box
    // closed without a choice counts as the third, and nothing is opened.
    m_app.sheets()->beginSheet(m_app.window(), sheet, [page](int code) {
        if (code == SheetPresenter::FirstButton && page.isValid())
            Workspace::openUrl(page);
    });
}
