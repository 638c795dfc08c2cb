#include "ProcessList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
        // "pid (name) state ...": the name may itself hold parentheses and
        // spaces, so it ends at the last ')'.
        QFile stat(folder + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.read(512);
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open || close + 2 >= line.size())
            continue;
        // A program that has ended but was not yet reaped by its parent is
        // not running: where init is slow to reap orphans, an agent that quit
        // would otherwise be seen for seconds after it is gone.
        const char state = line.at(close + 2);
        if (state == 'Z' || state == 'X')
            continue;
        const QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QList<Process> childrenOf(qint64 parentPid)
{
    QList<Process> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid <= 0)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks and ")".
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest.at(1).toLongLong() != parentPid)
            continue;
        children.append({ pid, QString::fromLocal8Bit(line.mid(open + 1, close - open - 1)) });
    }
    return children;
}

} // namespace ProcessList
