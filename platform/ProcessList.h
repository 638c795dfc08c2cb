#pragma once

#include <QString>
#include <QStringList>

// The processes of the machine, as far as the caller may see them.
namespace ProcessList {

// The executable path of every running process. Where the executable itself
// is hidden (another user's process), its command name as started stands in.
QStringList executablePaths();

} // namespace ProcessList
