#include "StartupFlow.h"

#include "Administrator.h"
#include "AgentLink.h"
#include "AppController.h"
#include "Bundle.h"
#include "Localization.h"
#include "MainWindow.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "SheetPresenter.h"
#include "SoftwareUpdate.h"
#include "Sound.h"
#include "SystemLog.h"
#include "Workspace.h"

#include <QUrl>

#include <exception>

namespace {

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
{
}

void StartupFlow::applicationWillFinishLaunching()
{
    if (m_app.heldModifiers() & Qt::AltModifier) {
        SystemLog::write(QStringLiteral("option key pressed - force engine install prompt"));
        engineNotFound();
    }
}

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
        if (buildNumber.isValid() && integerValue(buildNumber) >= integerValue(Bundle::version())) {
            m_app.checkEngine();
            return;
        }
        SheetPresenter::Sheet sheet;
        sheet.contextTag = LicenceTag;
        sheet.message = tr_("DISCLAIMER");
        sheet.firstButton = tr_("OK_BUTTON");
        sheet.secondButton = tr_("QUIT_BUTTON");
        m_app.sheets()->beginSheet(
            m_app.window(), sheet, [this](int code) { sheetDidEnd(code, LicenceTag); });
    } catch (const std::exception& exception) {
        SystemLog::write(QString::fromUtf8(exception.what()));
        for (int i = 0; i < LaunchFailureBeeps; ++i)
            Sound::beep();
    }
}

void StartupFlow::tellOfDamagedPreferences()
{
    // The first store (setup's) set a damaged preferences file aside.
    QVUtils* utils = m_app.utils();
    const QString keptAs = utils->preferences()->preferences()->damagedFileKeptAs();
    if (keptAs.isEmpty())
        return;
    const QString text = Localization::text(QStringLiteral("PREFERENCES_SET_ASIDE")).arg(keptAs);
    m_app.appendToConsole(text);
    utils->postToNotificationCenterWithTitle(QStringLiteral("Quorvex"), text.trimmed());
}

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
    m_app.setStatus(version);
    continueStartup();
    if (m_scanImmediatelyAfterDefsUpdate)
        m_app.startScan(nullptr);
}

void StartupFlow::needToUpdateDB()
{
    m_app.setStatus(Localization::text(QStringLiteral("NEED_DEFINITIONS")));
    showEngineSheet(MissingDefsTag, QStringLiteral("MISSING_DEFS"), QStringLiteral("UPDATENOW_BUTTON"),
        QStringLiteral("QUIT_BUTTON"), QString());
}

void StartupFlow::needToUpdateEngineDisplayVersionString(const QString& version)
{
    m_app.setStatus(version);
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
        m_app.quit();
    } else if (contextTag == MissingDefsTag) {
        if (returnCode == SheetPresenter::FirstButton)
            m_app.updateDefs();
        else
            m_app.quit();
    } else if (contextTag == OldEngineTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            installEngine();
            m_app.quit();
        }
    } else if (contextTag == BeggingWindowTag) {
        if (returnCode == SheetPresenter::FirstButton) {
            m_app.openWebPage(QStringLiteral("/donatelink"));
            utils->setPreference(true, QVPrefs::Donated);
            utils->syncPrefs();
        }
    }
}

void StartupFlow::installEngine()
{
    // The installer runs with administrator rights; its path is an argument
    // of its own, never part of a command line.
    const QString installer = Bundle::resourcePath()
        + QStringLiteral("/clamavEngineInstaller.pkg/Contents/Resources/install-engine");
    const int status = Administrator::run(installer, {});
    if (status != 0)
        SystemLog::write(QStringLiteral("engine installer ended with status %1").arg(status));
}

void StartupFlow::continueStartup()
{
    QVUtils* utils = m_app.utils();
    if (m_startingUp) {
        m_startingUp = false;
        m_enableBetaUpdates = QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::EnableBetaUpdates));

        if (!utils->readPreferenceForKey(QVPrefs::Donated).isValid()) {
            const QVariant rotate = utils->readPreferenceForKey(QVPrefs::DonateRotate);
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

        if (!m_panickingForNewEngine
            && QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::SentryDidQuitForUpdate))) {
            m_app.openSentry();
            utils->deletePreferenceForKey(QVPrefs::SentryDidQuitForUpdate);
            utils->syncPrefs();
        }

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
    m_forceQuorvexUpdateCheck = true;
    if (!m_startingUp)
        m_app.checkForSoftwareUpdates();
}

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
        m_forceQuorvexUpdateCheck = false;
        if (m_startingUp)
            applicationDidFinishLaunching();
    }
}

void StartupFlow::updaterDidFindValidUpdate()
{
    updaterDidNotFindUpdate();
}

void StartupFlow::offerUpdate(const SoftwareUpdateItem& item)
{
    const QUrl page = item.link.isValid() && !item.link.isEmpty() ? item.link : item.downloadUrl;
    SheetPresenter::Sheet sheet;
    sheet.contextTag = QStringLiteral("SoftwareUpdate");
    sheet.message = Localization::text(QStringLiteral("UPDATE_AVAILABLE"))
                        .arg(item.shortVersionString.isEmpty() ? item.version : item.shortVersionString);
    sheet.firstButton = tr_("DOWNLOAD_BUTTON");
    sheet.thirdButton = tr_("NOTNOW_BUTTON");
    m_app.sheets()->beginSheet(m_app.window(), sheet, [page](int code) {
        if (code == SheetPresenter::FirstButton && page.isValid())
            Workspace::openUrl(page);
    });
}
