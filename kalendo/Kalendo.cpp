#include "Kalendo.h"

#include "ChildProcess.h"
#include "Clock.h"
#include "Paths.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "Sound.h"
#include "SystemFolders.h"
#include "SystemLog.h"
#include "Workspace.h"

#include <QFile>
#include <QFileInfo>

namespace {

// A scan of "/" keeps out the folders that are not the user's files: the
// mount and device folders, and the system's own.
QStringList rootExclusions()
{
    return QStringList { QStringLiteral("/Volumes"), QStringLiteral("/dev") }
    + SystemFolders::keptOutOfRootScan();
}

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
    for (const QString& stored : paths) {
        const QString path = Paths::expandTilde(stored);
        appendScanLogHeader(path);
        ChildProcess::run(clamscan, scanArguments(path));
    }
    openLogWhenAsked(QVPrefs::AutoOpenScanLog, scanLogPath());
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
