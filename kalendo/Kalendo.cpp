#include "Kalendo.h"

#include "ChildProcess.h"
#include "KalendoCleanFiles.h"
#include "QVCleanFileRecord.h"
#include "Clock.h"
#include "EarlierPlaces.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVScanHistory.h"
#include "QVScanOptions.h"
#include "QVUpdateProxy.h"
#include "Sound.h"
#include "SystemFolders.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"
#include "UserNotifications.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// A scan of "/" keeps out the folders that are not the user's files: the
// mount and device folders, and the system's own.
QStringList rootExclusions()
{
    return QStringList { QStringLiteral("/Volumes"), QStringLiteral("/dev") }
    + SystemFolders::keptOutOfRootScan();
}

// How long a notification of findings waits for the user's click before
// Kalendo ends; a click after that finds the log in the main window.
constexpr int NotificationWaitMs = 15 * 60 * 1000;
// How long the notification server may take to answer the post.
constexpr int ServerAnswerMs = 30 * 1000;

} // namespace

// The preferences are borrowed, not owned: they must outlive this object, since the methods read
// them afresh at each use.
Kalendo::Kalendo(Preferences* preferences)
    : m_preferences(preferences)
{
}

QString Kalendo::scanLogPath() const
{
    return Paths::scanLog();
}

int Kalendo::run(const QStringList& arguments)
{
    m_enginePath = QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToClamav));
    if (m_enginePath.isEmpty()
        || !QFileInfo::exists(Paths::join(m_enginePath, QStringLiteral("bin/clamscan"))))
        return 0;
    // The scan log an earlier version kept elsewhere joins ours, in the
    // folder the engine's --log= writes into.
    EarlierPlaces::moveLogs();
    Paths::ensureFolder(Paths::logsFolder());
    if (arguments.size() != 1) {
        SystemLog::write(
            QStringLiteral("Oops, something went wrong whilst setting the schedule. Please launch "
                           "Quorvex and try saving your schedule prefs again."));
        return 0;
    }
    if (arguments.first() == QLatin1String("scan"))
        runScan();
    else
        runUpdate();
    return 0;
}

QStringList Kalendo::scanArguments(const QString& path, const QString& engineLog) const
{
    const bool scanMail = QVPrefs::boolValue(m_preferences->value(QVPrefs::ScanEmail));
    QStringList arguments {
        QStringLiteral("-ri"),
        QStringLiteral("--quiet"),
        QStringLiteral("--log=") + (engineLog.isEmpty() ? scanLogPath() : engineLog),
        QStringLiteral("--scan-mail=") + (scanMail ? QStringLiteral("yes") : QStringLiteral("no")),
    };
    // Kalendo registers no defaults: unset options read as the engine's.
    arguments << QVScanOptions::fromPreferences([this](const QString& key) {
        return m_preferences->value(key);
    }).clamscanArguments();
    for (const QVPrefs::ExclusionRecord& record :
        QVPrefs::exclusionRecords(m_preferences->value(QVPrefs::ExcludePatterns))) {
        if (!record.enabled || record.pattern.isEmpty())
            continue;
        const QString text = record.regEx ? record.pattern : QVPrefs::escapePlainPattern(record.pattern);
        arguments << QStringLiteral("--exclude=") + text << QStringLiteral("--exclude-dir=") + text;
    }
    if (path == QLatin1String("/")) {
        for (const QString& folder : rootExclusions())
            arguments << QStringLiteral("--exclude=^") + folder;
        for (const QString& folder : rootExclusions())
            arguments << QStringLiteral("--exclude-dir=^") + folder;
    }
    arguments << path;
    return arguments;
}

// Adds a dated separator to a log that already exists. A missing log is not created here, so the
// first scan starts without a header.
void Kalendo::appendScanLogHeader(const QString& path)
{
    QFile log(scanLogPath());
    if (!log.exists() || !log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString header = QStringLiteral("\n\n") + QString(79, QLatin1Char('-')) + QLatin1Char('\n')
        + Clock::formatted(Clock::now()) + QStringLiteral(" Scheduled scan of: ") + path;
    log.write(header.toUtf8());
}

void Kalendo::appendScanLogEnd(int status)
{
    QFile log(scanLogPath());
    if (!log.exists() || !log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.write((QVScanHistory::endLine(Clock::now(), status) + QLatin1Char('\n')).toUtf8());
}

void Kalendo::runScan()
{
    const QString clamscan = Paths::join(m_enginePath, QStringLiteral("bin/clamscan"));
    const QStringList paths
        = QVPrefs::pathsOfRecords(m_preferences->value(QVPrefs::ScheduledScans), QVPrefs::SchedulePaths);
    qint64 infected = 0;
    QStringList failures;
    for (const QString& stored : paths) {
        const QString path = Paths::expandTilde(stored);
        appendScanLogHeader(path);
        // The engine logs this scan alone, into a file of ours, which then
        // goes into the shared scan log whole: other programs append to that
        // log meanwhile, and their summaries are not this scan's.
        const QString engineLog = privateEngineLog();
        const int status = runScanWithCleanFiles(clamscan, path, engineLog);
        // The engine's quiet run prints nothing: its summary in the log
        // counts what it found; status 1 is a finding, 0 a clean scan, and
        // anything else an error (a missing folder, no definitions).
        const qint64 logged = takeEngineLog(engineLog);
        appendScanLogEnd(status);
        if (status == 1)
            infected += std::max<qint64>(logged, 1);
        else if (logged > 0)
            infected += logged;
        if (status != 0 && status != 1)
            failures << Localization::text(QStringLiteral("KALENDO_SCAN_FAILED")).arg(path).arg(status);
    }
    openLogWhenAsked(QVPrefs::AutoOpenScanLog, scanLogPath());
    notifyScanResult(infected, failures);
}

int Kalendo::runScanWithCleanFiles(const QString& clamscan, const QString& path, const QString& engineLog)
{
    // Files found clean before (by this helper or the main application) and
    // unchanged since are not read again: the engine gets a list of the rest.
    // Only a log of this scan alone tells which files the engine named.
    QStringList arguments = scanArguments(path, engineLog);
    const QVariant remember = m_preferences->value(QVPrefs::RememberCleanFiles);
    if (engineLog.isEmpty() || (remember.isValid() && !QVPrefs::boolValue(remember)))
        return ChildProcess::run(clamscan, arguments);
    // The words that change a verdict, as the main application's clamscan
    // scans weigh them, so that both share what they found clean.
    const QStringList options = QVScanOptions::fromPreferences([this](const QString& key) {
        return m_preferences->value(key);
    }).clamscanArguments();
    KalendoCleanFiles cleanFiles(m_enginePath, QVCleanFileRecord::defaultLocation(),
        QVPrefs::boolValue(m_preferences->value(QVPrefs::ScanEmail)),
        (options + QStringList { QString() }).join(QLatin1Char(' ')));
    const bool engineNeeded = cleanFiles.choose(&arguments);
    const int status = engineNeeded ? ChildProcess::run(clamscan, arguments) : 0;
    QFile log(engineLog);
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    log.close();
    cleanFiles.finish(status, logged);
    if (cleanFiles.used() && log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QStringLiteral("%1Files found clean before and unchanged: %2\n")
                      .arg(engineNeeded ? QString() : QStringLiteral("\n"))
                      .arg(cleanFiles.remembered())
                      .toUtf8());
    return status;
}

QString Kalendo::privateEngineLog() const
{
    const QString folder = TemporaryFiles::folder();
    if (folder.isEmpty())
        return QString();
    const QString path = folder + QStringLiteral("/scheduled-scan-%1.log").arg(++m_engineLogs);
    return TemporaryFiles::createExclusively(path, QByteArray()) ? path : QString();
}

qint64 Kalendo::takeEngineLog(const QString& engineLog) const
{
    // Without a file of ours the engine wrote into the shared log itself,
    // and nothing there can be told apart as this scan's.
    if (engineLog.isEmpty())
        return -1;
    QFile own(engineLog);
    const QByteArray logged = own.open(QIODevice::ReadOnly) ? own.readAll() : QByteArray();
    own.close();
    own.remove();
    QFile shared(scanLogPath());
    // In one write, so that it does not mix with another program's lines.
    if (!logged.isEmpty() && shared.open(QIODevice::WriteOnly | QIODevice::Append)
        && (shared.write(logged) != logged.size() || !shared.flush()))
        SystemLog::write(QStringLiteral("The scan log %1 cannot be written: %2").arg(shared.fileName(), shared.errorString()));
    return infectedFilesIn(logged);
}

qint64 Kalendo::infectedFilesIn(const QByteArray& logged)
{
    const QString text = QString::fromUtf8(logged);
    static const QRegularExpression summary(QStringLiteral("^Infected files: (\\d+)$"),
        QRegularExpression::MultilineOption);
    qint64 count = -1;
    for (auto it = summary.globalMatch(text); it.hasNext();)
        count = std::max<qint64>(count, 0) + it.next().captured(1).toLongLong();
    return count;
}

void Kalendo::notifyScanResult(qint64 infected, const QStringList& failures)
{
    if (infected == 0 && failures.isEmpty())
        return;
    QString title;
    QStringList details;
    if (infected > 0) {
        // The text for one finding has no place for the number.
        title = infected == 1 ? Localization::text(QStringLiteral("KALENDO_FOUND_ONE"))
                              : Localization::text(QStringLiteral("KALENDO_FOUND_MANY")).arg(infected);
        details << Localization::text(QStringLiteral("KALENDO_FOUND_DETAIL"));
    } else {
        title = Localization::text(QStringLiteral("KALENDO_FAILED_TITLE"));
    }
    details << failures;

    // A click opens Quorvex on the scan log.
    QEventLoop answered;
    UserNotifications::setActivationHandler([&answered] {
        Workspace::openUrl(QUrl(QStringLiteral("quorvex://scanlog")));
        answered.quit();
    });
    UserNotifications::setDismissalHandler([&answered] { answered.quit(); });
    UserNotifications::Replaced notification;
    notification.show(title, details.join(QLatin1Char('\n')), UserNotifications::warningIcon(),
        Localization::text(QStringLiteral("KALENDO_SHOW_SCAN_LOG")));
    // Wait for the server's answer; only a notification it shows can be
    // clicked (one that failed became a log line).
    QTimer answerLimit;
    answerLimit.setSingleShot(true);
    answerLimit.start(ServerAnswerMs);
    while (notification.waitingForServer() && answerLimit.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    if (notification.shownId() != 0) {
        QTimer::singleShot(NotificationWaitMs, &answered, &QEventLoop::quit);
        answered.exec();
    }
    UserNotifications::setActivationHandler({});
    UserNotifications::setDismissalHandler({});
}

QStringList Kalendo::updateArguments() const
{
    QStringList arguments { QStringLiteral("--stdout"), QStringLiteral("--quiet"),
        QStringLiteral("--no-warnings") };
    // Without a known update log the updater keeps its own.
    const QString updateLog = QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToUpdateLog));
    if (!updateLog.isEmpty())
        arguments << QStringLiteral("--log=") + updateLog;
    return arguments;
}

void Kalendo::runUpdate()
{
    SystemLog::write(QStringLiteral("perform update schedule"));
    QString program = Paths::join(m_enginePath, QStringLiteral("bin/RunFreshclam"));
    if (!QFileInfo::exists(program))
        program = Paths::join(m_enginePath, QStringLiteral("bin/freshclam"));
    // The proxy of the preferences: in the engine's configuration, or for
    // one with a password in the updater's environment, which is this
    // program's own (it ends with the update).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QVUpdateProxy proxy
        = QVUpdateProxy::fromPreferences([this](const QString& key) { return m_preferences->value(key); });
    QString proxyError;
    proxy.handOver(m_enginePath, &environment, &proxyError);
    if (!proxyError.isEmpty())
        SystemLog::write(QStringLiteral("could not give the proxy to the updater: %1").arg(proxyError));
    for (const char* variable :
        { "http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY" }) {
        const QString name = QString::fromLatin1(variable);
        if (environment.contains(name))
            qputenv(variable, environment.value(name).toLocal8Bit());
        else
            qunsetenv(variable);
    }
    ChildProcess::run(program, updateArguments());
    openLogWhenAsked(
        QVPrefs::AutoOpenUpdateLog, QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToUpdateLog)));
}

// Does nothing unless the preference asks for it. The checks run left to right, so opening is
// tried only for a named, existing log, and a beep stands for each way it can fail.
void Kalendo::openLogWhenAsked(const QString& autoOpenKey, const QString& logPath)
{
    if (!QVPrefs::boolValue(m_preferences->value(autoOpenKey)))
        return;
    if (logPath.isEmpty() || !QFileInfo::exists(logPath) || !Workspace::openFile(logPath))
        Sound::beep();
}
