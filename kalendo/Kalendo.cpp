#include "Kalendo.h"

#include "ChildProcess.h"
#include "KalendoCleanFiles.h"
#include "QVCleanFileRecord.h"
#include "Clock.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "Sound.h"
#include "SystemFolders.h"
#include "SystemLog.h"
#include "UserNotifications.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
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

Kalendo::Kalendo(Preferences* preferences)
    : m_preferences(preferences)
{
}

QString Kalendo::scanLogPath() const
{
    return Paths::home() + QStringLiteral("/Library/Logs/quorVex-scan.log");
}

int Kalendo::run(const QStringList& arguments)
{
    m_enginePath = QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToClamav));
    if (m_enginePath.isEmpty()
        || !QFileInfo::exists(Paths::join(m_enginePath, QStringLiteral("bin/clamscan"))))
        return 0;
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

QStringList Kalendo::scanArguments(const QString& path) const
{
    const bool scanMail = QVPrefs::boolValue(m_preferences->value(QVPrefs::ScanEmail));
    QStringList arguments {
        QStringLiteral("-ri"),
        QStringLiteral("--quiet"),
        QStringLiteral("--log=") + scanLogPath(),
        QStringLiteral("--scan-mail=") + (scanMail ? QStringLiteral("yes") : QStringLiteral("no")),
    };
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

void Kalendo::appendScanLogHeader(const QString& path)
{
    QFile log(scanLogPath());
    if (!log.exists() || !log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QString header = QStringLiteral("\n\n") + QString(79, QLatin1Char('-')) + QLatin1Char('\n')
        + Clock::formatted(Clock::now()) + QStringLiteral(" Scheduled scan of: ") + path;
    log.write(header.toUtf8());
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
        const qint64 offset = QFileInfo(scanLogPath()).size();
        const int status = runScanWithCleanFiles(clamscan, path, offset);
        // The engine's quiet run prints nothing: its summary in the log
        // counts what it found; status 1 is a finding, 0 a clean scan, and
        // anything else an error (a missing folder, no definitions).
        const qint64 logged = infectedFilesLoggedSince(offset);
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

int Kalendo::runScanWithCleanFiles(const QString& clamscan, const QString& path, qint64 logOffset)
{
    // Files found clean before (by this helper or the main application) and
    // unchanged since are not read again: the engine gets a list of the rest.
    QStringList arguments = scanArguments(path);
    const QVariant remember = m_preferences->value(QVPrefs::RememberCleanFiles);
    if (remember.isValid() && !QVPrefs::boolValue(remember))
        return ChildProcess::run(clamscan, arguments);
    KalendoCleanFiles cleanFiles(m_enginePath, QVCleanFileRecord::defaultLocation(),
        QVPrefs::boolValue(m_preferences->value(QVPrefs::ScanEmail)));
    const bool engineNeeded = cleanFiles.choose(&arguments);
    const int status = engineNeeded ? ChildProcess::run(clamscan, arguments) : 0;
    QByteArray logged;
    QFile log(scanLogPath());
    if (log.open(QIODevice::ReadOnly)) {
        if (log.size() >= logOffset)
            log.seek(logOffset);
        logged = log.readAll();
        log.close();
    }
    cleanFiles.finish(status, logged);
    if (cleanFiles.used() && log.exists() && log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(QStringLiteral("%1Files found clean before and unchanged: %2\n")
                      .arg(engineNeeded ? QString() : QStringLiteral("\n"))
                      .arg(cleanFiles.remembered())
                      .toUtf8());
    return status;
}

qint64 Kalendo::infectedFilesLoggedSince(qint64 offset) const
{
    QFile log(scanLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return -1;
    // A log that shrank was started anew during the run.
    if (log.size() >= offset)
        log.seek(offset);
    const QString text = QString::fromUtf8(log.readAll());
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
        title = Localization::text(infected == 1 ? QStringLiteral("KALENDO_FOUND_ONE")
                                                 : QStringLiteral("KALENDO_FOUND_MANY"))
                    .arg(infected);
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
    ChildProcess::run(program, updateArguments());
    openLogWhenAsked(
        QVPrefs::AutoOpenUpdateLog, QVPrefs::stringValue(m_preferences->value(QVPrefs::PathToUpdateLog)));
}

void Kalendo::openLogWhenAsked(const QString& autoOpenKey, const QString& logPath)
{
    if (!QVPrefs::boolValue(m_preferences->value(autoOpenKey)))
        return;
    if (logPath.isEmpty() || !QFileInfo::exists(logPath) || !Workspace::openFile(logPath))
        Sound::beep();
}
