#include "Workspace.h"

#include "ChildProcess.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace Workspace {

bool openFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return false;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return false;
    return ChildProcess::run(opener, { path }) == 0;
}

} // namespace Workspace
