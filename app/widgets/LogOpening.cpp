/*
 * Chooses which log to show and opens it, trying the desktop's default application first and
 * LogWindow second.
 */
#include "LogOpening.h"

#include "LogWindow.h"
#include "Paths.h"
#include "Sound.h"
#include "Workspace.h"

#include <QFileInfo>

namespace LogOpening {

// Only the file name is compared, not the folder, so a log under another name is returned
// unchanged even with Alt held.
QString scanLogPathToOpen(const QString& pathToScanLog, bool optionHeld)
{
    // With Alt held, the watching agents' log beside it.
    if (optionHeld && Paths::lastComponent(pathToScanLog) == Paths::lastComponent(Paths::scanLog()))
        return Paths::join(Paths::parent(pathToScanLog), Paths::lastComponent(Paths::sentryLog()));
    return pathToScanLog;
}

bool canOpen(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

Opened open(const QString& path, QWidget* parent, QString* error)
{
    if (!canOpen(path)) {
        Sound::beep();
        return Opened::Missing;
    }
    // A failed openFile falls through to the log window just as a missing default application
    // does.
    if (Workspace::hasDefaultApplicationFor(path) && Workspace::openFile(path))
        return Opened::WithDefaultApplication;
    QString why;
    if (LogWindow::showLog(path, parent, &why))
        return Opened::InOwnWindow;
    Sound::beep();
    if (error)
        *error = why;
    return Opened::Failed;
}

} // namespace LogOpening
