#include "QVScanLogRotation.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Paths.h"
#include "RootPath.h"
#include "SystemLog.h"
#include "UserIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace {

const QLatin1String toolName("newsyslog");

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

namespace QVScanLogRotation {

QString configurationFileName()
{
    return QStringLiteral("scanlogrotate.conf");
}

qint64 sizeFromPreference(const QVariant& value)
{
    if (!isNumber(value))
        return defaultSizeInKilobytes;
    // The integer value counts: 0.5 is not a usable size.
    const double number = value.toDouble();
    if (!(number >= 1.0))
        return defaultSizeInKilobytes;
    if (number > 9.0e15)
        return qint64(9.0e15);
    return qint64(number);
}

QString configurationText(const QString& logPath, qint64 uid, qint64 gid, qint64 sizeInKilobytes)
{
    return QStringLiteral("# logfilename [owner:group] mode count size when flags [/pid_file] [sig_num]\n")
        + QStringLiteral("%1\t%2:%3\t640\t3\t%4\t*\tCJN").arg(logPath).arg(uid).arg(gid).arg(sizeInKilobytes);
}

QString rotationTool()
{
    const QString system = RootPath::resolve(QStringLiteral("/usr/sbin/newsyslog"));
    if (isExecutableFile(system))
        return system;

    // Ours lies in the main bundle's resources: beside the helpers carried
    // there, and in the resources of the outermost bundle for the programs
    // (main application, the agent bundled inside it).
    QStringList candidates;
    const QString ownFolder = QCoreApplication::applicationDirPath();
    if (!ownFolder.isEmpty()) {
        candidates << Paths::join(ownFolder, toolName);
        for (QString folder = ownFolder; folder.size() > 1; folder = Paths::parent(folder)) {
            if (folder.endsWith(QLatin1String(".app")))
                candidates << Paths::join(folder, QStringLiteral("Contents/Resources/newsyslog"));
        }
    }
    candidates << Paths::join(Bundle::resourcePath(), toolName);
    for (const QString& candidate : std::as_const(candidates)) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

void rotateLogFile(const QString& logPath, const QVariant& sizePreference)
{
    // A configuration line cannot carry a name with a control character or
    // a blank at an end: read back, it would name another file.
    const bool control = std::any_of(
        logPath.cbegin(), logPath.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    if (control || logPath.trimmed() != logPath) {
        SystemLog::write(QStringLiteral(
            "scan log %1 is not rotated: its name holds a control character or ends in a blank")
                             .arg(logPath));
        return;
    }
    const QString text = configurationText(
        logPath, UserIdentity::realUserId(), UserIdentity::realGroupId(), sizeFromPreference(sizePreference));

    // A folder of our own (mode 0700, a fresh name each run) rather than a
    // fixed name in the shared temporary folder: no other user can plant or
    // swap the file, and two programs rotating at once keep their files apart.
    QTemporaryDir folder(Paths::join(QDir::tempPath(), QStringLiteral("quorvex-rotate-XXXXXX")));
    if (!folder.isValid())
        return;
    const QString configurationPath = folder.filePath(configurationFileName());
    {
        QFile file(configurationPath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return;
        if (file.write(text.toUtf8()) < 0 || !file.flush())
            return;
    }

    // Ours compresses the archive in a process of its own (-b): a long log
    // would otherwise hold up the scan about to start for seconds.
    const QString tool = rotationTool();
    const bool ours = !tool.isEmpty() && tool != RootPath::resolve(QStringLiteral("/usr/sbin/newsyslog"));
    if (!tool.isEmpty())
        ChildProcess::run(tool,
            ours ? QStringList { QStringLiteral("-bCr"), QStringLiteral("-f"), configurationPath }
                 : QStringList { QStringLiteral("-Cr"), QStringLiteral("-f"), configurationPath });

    // The folder goes with its file when it leaves scope; a failure to
    // delete is of no consequence.
    QFile::remove(configurationPath);
}

} // namespace QVScanLogRotation
