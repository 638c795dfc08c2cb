#pragma once

#include <QString>

class QWidget;

// Opening the scan log and the definitions update log with the user's
// default application.
namespace LogOpening {

// The scan log to open: with the Option (Alt) key held, the watching agent's
// log beside it instead.
QString scanLogPathToOpen(const QString& pathToScanLog, bool optionHeld);
bool canOpen(const QString& path);
enum class Opened {
    WithDefaultApplication,
    InOwnWindow, // no program opens it on this desktop: our log window shows it
    Missing,
    Failed,
};
// Opens the log with the user's default application, or where there is
// none (or it fails) in a log window of our own; beeps when it is missing or
// neither works, and then `error` says why.
Opened open(const QString& path, QWidget* parent = nullptr, QString* error = nullptr);

} // namespace LogOpening
