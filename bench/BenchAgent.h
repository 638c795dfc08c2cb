#pragma once

// What the agent's benchmarks share: a session bus of their own, a tree of
// folders to watch, and the per-user inotify watch limit raised for the run.
#include "FileEventStream.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace BenchAgent {

// Runs this program again under dbus-run-session, once, so that it has a
// session bus of its own (for the agent's name and a notification server).
inline void onOwnSessionBus(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsEmpty("QUORVEX_BENCH_BUS"))
        return;
    setenv("QUORVEX_BENCH_BUS", "1", 1);
    std::vector<char*> arguments { const_cast<char*>("dbus-run-session"), const_cast<char*>("--") };
    for (int i = 0; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execvp("dbus-run-session", arguments.data());
}

// `folders` folders: 100 at the top, the rest spread below them.
inline void makeTree(const QString& root, int folders)
{
    const int top = 100;
    const int below = folders / top - 1;
    for (int i = 0; i < top; ++i) {
        const QString parent = QStringLiteral("%1/d%2").arg(root).arg(i);
        QDir().mkpath(parent);
        for (int j = 0; j < below; ++j)
            QDir().mkdir(QStringLiteral("%1/s%2").arg(parent).arg(j));
    }
}

// The per-user watch limit must leave room for the largest tree; raised for
// the run when needed (as root) and put back afterwards.
inline QByteArray raisedWatchLimit;

inline void ensureWatchLimit(qint64 needed)
{
    if (FileEventStream::maximumWatches() >= needed || geteuid() != 0)
        return;
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!limit.open(QIODevice::ReadWrite))
        return;
    raisedWatchLimit = limit.readAll().trimmed();
    limit.seek(0);
    limit.write(QByteArray::number(needed));
    std::printf("fs.inotify.max_user_watches raised from %s to %lld for this run\n",
        raisedWatchLimit.constData(), qlonglong(needed));
}

inline void restoreWatchLimit()
{
    if (raisedWatchLimit.isEmpty())
        return;
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (limit.open(QIODevice::WriteOnly))
        limit.write(raisedWatchLimit);
}

} // namespace BenchAgent
