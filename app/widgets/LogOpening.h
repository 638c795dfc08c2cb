#pragma once

#include <QString>

// Opening the scan log and the definitions update log with the user's
// default application.
namespace LogOpening {

// The scan log to open: with the Option (Alt) key held, the watching agent's
// log beside it instead.
QString scanLogPathToOpen(const QString& pathToScanLog, bool optionHeld);
bool canOpen(const QString& path);
// Opens the log; beeps when it is missing or cannot be opened.
void open(const QString& path);

} // namespace LogOpening
