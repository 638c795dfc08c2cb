#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The processes of the machine, as far as the caller may see them.
namespace ProcessList {

// The executable path of every running process. Where the executable itself
// is hidden (another user's process), its command name as started stands in.
QStringList executablePaths();

// The command name (the kernel's, at most 15 characters) of every running
// process of the calling user, as `ps xoucomm` lists them, less those that
// have ended and wait to be reaped.
QStringList commandNames();

struct Process {
    qint64 pid = 0;
    QString name; // the command name the kernel keeps (at most 15 characters)
};
// The processes whose parent is `parentPid`.
QList<Process> childrenOf(qint64 parentPid);

// The real user of a running process, -1 when it has ended (or is a zombie).
qint64 userOf(qint64 pid);

} // namespace ProcessList
