#pragma once

#include <QString>
#include <QVariant>

// Keeps a scan log from growing without bound: before a scan (or before an
// agent starts watching) the program writes a one-entry newsyslog
// configuration for its log and runs the rotation tool on it. The same
// operation serves the main application, the scheduled-run helper and the
// watching agent.
namespace QVScanLogRotation {

// The size, in kilobytes, used when the preference holds no positive number.
constexpr qint64 defaultSizeInKilobytes = 5120;

// The file name of the configuration the rotation tool reads.
QString configurationFileName();

// "rotateScanlogWhenSizeReaches" as the rotation uses it: a stored number
// whose integer value is above 0, else the default.
qint64 sizeFromPreference(const QVariant& value);

// The configuration text: the comment line, then the entry for `logPath`
// owned by uid:gid, rotated at `sizeInKilobytes` (no line end after it).
QString configurationText(const QString& logPath, qint64 uid, qint64 gid, qint64 sizeInKilobytes);

// The tool that rotates: the system's newsyslog when it is installed, else
// ours, carried in the main bundle's resources. Empty when neither is found.
QString rotationTool();

// Rotates the log at `logPath` when it has reached the size the preference
// value asks for, creating it when it is missing. Blocks until the tool has
// moved the log aside (ours then compresses the archive in the background);
// failures leave the log as it was and are not reported.
void rotateLogFile(const QString& logPath, const QVariant& sizePreference);

} // namespace QVScanLogRotation
