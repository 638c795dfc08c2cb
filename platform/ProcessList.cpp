/*
 * Answers questions about running processes by reading /proc afresh on each call; nothing is kept
 * between calls. Three functions walk the numbered folders, two of them through readStat, and
 * userOf looks at a single process. Processes can end during a walk, so an entry that can no
 * longer be read is skipped and a result is only a snapshot.
 */
#include "ProcessList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <unistd.h>

namespace ProcessList {

QStringList executablePaths()
{
    QStringList paths;
    const QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const QString folder = proc.filePath(entry);
        QString executable = QFile::symLinkTarget(folder + QStringLiteral("/exe"));
        // The exe link of another user's process is usually not readable, while its command line
        // often is. That gives the first argument, which is what the program was started as and
        // need not be a full path. Kernel threads have neither and are left out.
        if (executable.isEmpty()) {
            QFile cmdline(folder + QStringLiteral("/cmdline"));
            if (cmdline.open(QIODevice::ReadOnly)) {
                const QByteArray data = cmdline.read(4096);
                executable = QFile::decodeName(data.left(data.indexOf('\0')));
            }
        }
        if (!executable.isEmpty())
            paths.append(executable);
    }
    return paths;
}

namespace {

// One line of /proc/PID/stat: "pid (name) state ppid ...". The name may hold
// blanks and parentheses, so it ends at the last ')'.
struct StatLine {
    QString name;
    char state = 0;
    qint64 parentPid = 0;
};

std::optional<StatLine> readStat(const QString& folder)
{
    QFile stat(folder + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.read(512);
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // Skips the ")" and the blank after it, so the state comes first and the parent second. "42
    // (a) b) S 7 1" gives the name "a) b", state S and parent 7.
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest.at(0).size() != 1)
        return std::nullopt;
    return StatLine { QString::fromLocal8Bit(line.mid(open + 1, close - open - 1)), rest.at(0).at(0),
        rest.at(1).toLongLong() };
}

} // namespace

// Lists names of the calling user's processes, one entry per process, so a name can repeat. The
// kernel cuts a program's name to 15 bytes, so a longer name has to be cut the same way before it
// is compared.
QStringList commandNames()
{
    QStringList names;
    const QDir proc(QStringLiteral("/proc"));
    const uint user = uint(getuid());
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        if (entry.toLongLong(&isPid) <= 0 || !isPid)
            continue;
        const QString folder = proc.filePath(entry);
        if (QFileInfo(folder).ownerId() != user)
            continue;
        const std::optional<StatLine> stat = readStat(folder);
        // A program that has ended but was not yet reaped by its parent is
        // not running: where init is slow to reap orphans, an agent that quit
        // would otherwise be seen for seconds after it is gone.
        if (!stat || stat->state == 'Z' || stat->state == 'X' || stat->name.isEmpty())
            continue;
        names.append(stat->name);
    }
    return names;
}

// Finds direct children only, of whichever user. Unlike commandNames it does not look at the
// state, so a child that ended but was not yet reaped is still listed.
QList<Process> childrenOf(qint64 parentPid)
{
    QList<Process> children;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        const std::optional<StatLine> stat = readStat(proc.filePath(entry));
        if (stat && stat->parentPid == parentPid)
            children.append({ pid, stat->name });
    }
    return children;
}

qint64 userOf(qint64 pid)
{
    if (pid <= 0)
        return -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    qint64 user = -1;
    bool zombie = false;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            zombie = line.contains("(zombie)");
        else if (line.startsWith("Uid:"))
            user = line.mid(4).simplified().split(' ').value(0).toLongLong();
    }
    // The first number on the Uid line is the real user. A zombie still has that line but counts
    // as gone, so it gives -1 like a missing process.
    return zombie ? -1 : user;
}

} // namespace ProcessList
