#include "LogOpening.h"

#include "Sound.h"
#include "Workspace.h"

#include <QFileInfo>

namespace LogOpening {

QString scanLogPathToOpen(const QString& pathToScanLog, bool optionHeld)
{
    QString path = pathToScanLog;
    if (optionHeld)
        path.replace(QStringLiteral("quorVex-scan.log"), QStringLiteral("QuorvexSentry-scan.log"));
    return path;
}

bool canOpen(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

void open(const QString& path)
{
    if (!canOpen(path) || !Workspace::openFile(path))
        Sound::beep();
}

} // namespace LogOpening
