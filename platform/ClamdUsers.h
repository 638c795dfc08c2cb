#pragma once

#include <QMutex>
#include <QString>

#include <functional>

// How our programs (the main application and the watching agent) agree on
// the life of a clamd one of them started: each program that uses the
// daemon at a socket holds a shared lock on a file of that socket's while it
// runs; the one that starts the daemon records its pid beside it. A program
// that ends gives its share up and asks for the lock alone: when it gets it,
// no other program of ours uses the daemon, and the recorded daemon is told
// to quit. The files lie in the user's runtime folder
// ($XDG_RUNTIME_DIR/quorvex), where the package's removal finds the daemons
// its programs started.
class ClamdUsers {
public:
    explicit ClamdUsers(const QString& socketPath = QString());
    ~ClamdUsers();
    ClamdUsers(const ClamdUsers&) = delete;
    ClamdUsers& operator=(const ClamdUsers&) = delete;

    // The daemon's socket; a change gives up the share of the old one.
    void setSocket(const QString& socketPath);
    // Takes this program's share (once); false when the lock file cannot
    // be had, in which case no daemon is ever quit for this program.
    bool join();
    bool joined() const;
    // This program started the daemon with `pid`.
    void noteStarted(qint64 pid);
    // Gives the share up. When no other program of ours holds one and one
    // of them recorded a daemon it started, `whenLast` gets that pid (and
    // the record is forgotten), while the lock is still held alone, so that
    // no program starting meanwhile takes up a daemon that is told to quit.
    void leave(const std::function<void(qint64 startedPid)>& whenLast);

    // The folder of the lock and record files.
    static QString folder();
    // The record file of the daemon at `socketPath` (pid and socket, one a
    // line).
    static QString recordFileFor(const QString& socketPath);

private:
    QString lockFileFor(const QString& socketPath) const;

    mutable QMutex m_mutex;
    QString m_socket;
    int m_fd = -1;
};
