#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// The shared preferences domain: its name, every key the programs use, their
// registered defaults, and the readers that turn stored values into what the
// programs act on. Every program takes its keys from here.
namespace QVPrefs {

// The application identifier, which also names the shared domain.
inline const QString ApplicationIdentifier = QStringLiteral("org.quorvex.Quorvex");
// The watching agent's identifier (and its own domain).
inline const QString SentryIdentifier = QStringLiteral("org.quorvex.Quorvex.Quorvex-Sentry");
inline const QString KalendoDomain = QStringLiteral("Kalendo");
inline const QString SentryIIDomain = QStringLiteral("org.quorvex.QuorvexSentryII");

// Registered defaults.
inline const QString SourceContents = QStringLiteral("sourceContents");
inline const QString AlertOnDetect = QStringLiteral("AlertOnDetect");
inline const QString ExcludePatterns = QStringLiteral("ExcludePatterns");
inline const QString LogScans = QStringLiteral("LogScans");
inline const QString LogUpdates = QStringLiteral("LogUpdates");
inline const QString QuarantineInfected = QStringLiteral("QuarantineInfected");
inline const QString ScanEmail = QStringLiteral("ScanEmail");
inline const QString UpdateDefsOnLaunch = QStringLiteral("UpdateDefsOnLaunch");
inline const QString AlertOnCompletion = QStringLiteral("AlertOnCompletion");
inline const QString ScheduleUpdateTime = QStringLiteral("ScheduleUpdateTime");
inline const QString ScheduleScanTime = QStringLiteral("ScheduleScanTime");

// Keys of the main application and the library without a default.
inline const QString PathToClamav = QStringLiteral("PathToClamav");
inline const QString PathToUpdateLog = QStringLiteral("PathToUpdateLog");
inline const QString IsAppStore = QStringLiteral("isAppStore");
inline const QString NeedsExit1FreshclamFlag = QStringLiteral("NeedsExit1FreshclamFlag");
inline const QString SuppressSummary = QStringLiteral("SuppressSummary");
inline const QString AdditionalCmdLineArgs = QStringLiteral("AdditionalCmdLineArgs");
inline const QString QuarantineFolder = QStringLiteral("QuarantineFolder");
inline const QString ScheduledScans = QStringLiteral("ScheduledScans");
inline const QString ScheduledScanDays = QStringLiteral("ScheduledScanDays");
inline const QString ScheduledUpdateDays = QStringLiteral("ScheduledUpdateDays");
inline const QString ScheduleViaCron = QStringLiteral("scheduleViaCron");
inline const QString LaunchSentryAtLogin = QStringLiteral("LaunchSentryAtLogin");
inline const QString SentryQuarantineFiles = QStringLiteral("SentryQuarantineFiles");
inline const QString SentryTrashFiles = QStringLiteral("SentryTrashFiles");
inline const QString SentryFolderArray = QStringLiteral("SentryFolderArray");
inline const QString RotateScanlogWhenSizeReaches = QStringLiteral("rotateScanlogWhenSizeReaches");
inline const QString UpdateDockIcon = QStringLiteral("UpdateDockIcon");
inline const QString EnableBetaUpdates = QStringLiteral("EnableBetaUpdates");
inline const QString Donated = QStringLiteral("Donated");
inline const QString DonateRotate = QStringLiteral("Donate Rotate");
inline const QString BuildNumber = QStringLiteral("build number");
inline const QString SentryDidQuitForUpdate = QStringLiteral("SentryDidQuitForUpdate");
// Scan through the daemon on every core instead of one clamscan; unset reads
// as YES (its registered default): scans go through the daemon, and fall back
// to clamscan when no daemon can be had.
inline const QString ScanWithDaemon = QStringLiteral("ScanWithDaemon");
// Other clamd daemons a scan through the daemon spreads its files over
// besides the engine's own: their sockets, configuration files or TCP
// addresses, separated by commas (QVDaemonPool). Unset: the engine's alone.
inline const QString DaemonPool = QStringLiteral("DaemonPool");
// Files found clean and unchanged since are not read again; unset reads as
// YES.
inline const QString RememberCleanFiles = QStringLiteral("RememberCleanFiles");
// Scan options handed to clamscan and to a clamd of our own: potentially
// unwanted applications, files above the engine's default size limits,
// archives (unset reads as YES), alerts for broken and encrypted files.
inline const QString DetectPUA = QStringLiteral("DetectPUA");
inline const QString ScanLargeFiles = QStringLiteral("ScanLargeFiles");
inline const QString ScanArchives = QStringLiteral("ScanArchives");
inline const QString AlertBrokenFiles = QStringLiteral("AlertBrokenFiles");
inline const QString AlertEncrypted = QStringLiteral("AlertEncrypted");
// The page "Look Up Online" opens, "%1" standing for a file's SHA-256.
inline const QString LookUpAddress = QStringLiteral("LookUpAddress");
// How the updater reaches the mirrors: "system" (the desktop's proxy),
// "none" or "manual" (ProxyHost, ProxyPort, ProxyUser; the password lives
// in the desktop's secret store).
inline const QString ProxyMode = QStringLiteral("ProxyMode");
inline const QString ProxyHost = QStringLiteral("ProxyHost");
inline const QString ProxyPort = QStringLiteral("ProxyPort");
inline const QString ProxyUser = QStringLiteral("ProxyUser");

// Keys only the agents and Kalendo use.
inline const QString AutoOpenScanLog = QStringLiteral("AutoOpenScanLog");
inline const QString AutoOpenUpdateLog = QStringLiteral("AutoOpenUpdateLog");
inline const QString Multiscan = QStringLiteral("multiscan");
inline const QString SentryScanVolumes = QStringLiteral("SentryScanVolumes");
inline const QString SuppressInfoDialogs = QStringLiteral("SuppressInfoDialogs");
inline const QString ShowDockIcon = QStringLiteral("ShowDockIcon");
inline const QString Exclude = QStringLiteral("Exclude");
inline const QString Include = QStringLiteral("Include");
inline const QString RunningOnOSXServer = QStringLiteral("Running on OS X Server");
inline const QString LastEvent = QStringLiteral("lastEvent");

// Record fields.
inline const QString ExcludePattern = QStringLiteral("excludePattern");
inline const QString ExcludeEnabled = QStringLiteral("excludeEnabled");
inline const QString ExcludeRegEx = QStringLiteral("excludeRegEx");
inline const QString ExcludeComments = QStringLiteral("excludeComments");
inline const QString PathName = QStringLiteral("pathName");
inline const QString WatchSubdirs = QStringLiteral("WatchSubdirs");
inline const QString SchedulePaths = QStringLiteral("schedulePaths");
inline const QString SourceName = QStringLiteral("name");
inline const QString QuarantinePath = QStringLiteral("path");

// The look-up page used while "LookUpAddress" holds none.
inline const QString DefaultLookUpAddress = QStringLiteral("https://www.virustotal.com/gui/file/%1");

// The defaults the facade registers in the main application and the agent.
// A new user's exclusion list is empty: patterns are the user's own.
QVariantMap registeredDefaults();

// Exclusions a user may add from the Exclude pane's examples, all of a
// Linux home: the programs' caches, the Trash, disc images and virtual
// machine disks. Each comes enabled, with its note.
QList<QVariantMap> exclusionPresets();

// The "rotateScanlogWhenSizeReaches" default used when the stored value is
// unset, not a number or not positive.
constexpr qint64 DefaultRotateSize = 5120;

// A boolean read: null, and values of other shapes, read as NO.
bool boolValue(const QVariant& value);

// A string read: anything but a string reads as null.
QString stringValue(const QVariant& value);

struct ExclusionRecord {
    QString pattern;
    bool enabled = false;
    bool regEx = false;
    QString comments;
};

// The exclusion records of "ExcludePatterns", in stored order. Entries that
// are not dictionaries are skipped; missing or mistyped fields read as
// disabled, not regular expressions, empty.
QList<ExclusionRecord> exclusionRecords(const QVariant& value);

// The paths of a list of dictionaries holding `field` (scheduled scans,
// watched folders, source list), in stored order; entries of the wrong
// shape are skipped. Paths are returned as stored.
QStringList pathsOfRecords(const QVariant& value, const QString& field);

// The quarantine folder as stored, in either form: a dictionary with "path"
// or a plain path string. Null when it has neither shape.
QString quarantineFolderPath(const QVariant& value);

// A plain exclusion pattern made safe for the engine's regular expressions:
// every "~" removed, then a backslash before each \ [ ^ $ . | ? * + ( ).
QString escapePlainPattern(const QString& pattern);

} // namespace QVPrefs
