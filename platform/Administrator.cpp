#include "Administrator.h"

#include "ChildProcess.h"
#include "RootPath.h"
#include "SystemLog.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace Administrator {

int run(const QString& program, const QStringList& arguments)
{
    const QString pkexec = RootPath::resolve(QStringLiteral("/usr/bin/pkexec"));
    if (!QFileInfo(pkexec).isExecutable()) {
        SystemLog::write(
            QStringLiteral("pkexec is missing: cannot run %1 with administrator rights").arg(program));
        return -1;
    }
    // pkexec runs programs by absolute path only.
    const QString absolute
        = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (absolute.isEmpty())
        return -1;
    return ChildProcess::run(pkexec, QStringList { absolute } + arguments);
}

int makeRootOwnedWithSetId(const QString& path)
{
    // One prompt for both changes; the path is the script's $1, never part
    // of its text. chown comes first because it clears the set-ID bits.
    return run(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("chown root -- \"$1\" && chmod ug+s -- \"$1\""),
            QStringLiteral("sh"), path });
}

bool wasRefused(int status)
{
    return status == 126 || status == 127;
}

} // namespace Administrator
