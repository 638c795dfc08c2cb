#pragma once

#include "QVFSEventStreamWatcherDelegate.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>

// Watching by way of the gfslogger tool, for a system where the folder
// watches cannot serve: the tool (in the agent bundle's resources) runs on a
// thread of its own, prints every changed path on the machine (each ending
// with a NUL byte), and the paths below a watched folder and outside every
// Trash are handed to the delegate on the main thread, with their names'
// bytes (ByteNames). The tool needs root: the watcher has the installed
// package's helper make it root:root 4755 through an administrator prompt
// when it is not; a copy the helper refuses (in a folder someone other than
// root can change) asks nothing. When the kernel has no watch to give now,
// the delegate is told once and the tool is tried again later.
class QVFSEventStreamWatcher : public QObject {
    Q_OBJECT

public:
    // Checks the tool's owner and mode, and repairs them when needed. The
    // watcher's thread starts with start().
    explicit QVFSEventStreamWatcher(QVFSEventStreamWatcherDelegate* delegate, const QString& toolPath);
    ~QVFSEventStreamWatcher() override;

    void start();

    // Posts a run of the tool for these folders to the watcher's thread.
    void startWatching(const QStringList& folders);
    // Asks a running tool to end; callable from any thread.
    void stopWatching();

    bool isTrashedFileAtPath(const QString& path) const;
    void repairPermissionsOnGfslogger();
    // Whether the tool has the owner and mode it needs: root, 6755.
    bool permissionsLookGood() const;

    QString toolPath() const { return m_toolPath; }
    QStringList watchedFolderList() const;
    bool authorizationFailed() const { return m_authorizationFailed; }
    // Whether the tool has its rights or was just given them; when not, the
    // localisation key of what to tell the user.
    bool usable() const { return m_whyNotUsable.isEmpty(); }
    QString whyNotUsable() const { return m_whyNotUsable; }
    // How long to wait before trying again when watching is not to be had
    // for now (a minute).
    void setRetryInterval(int milliseconds) { m_retryInterval = milliseconds; }

    // The tool's exit statuses that mean "not now" rather than "no rights".
    static constexpr int NoGroupNow = 2;
    static constexpr int TooManyInstances = 3;

    // The lines of one read of the tool's output that are handed on.
    QStringList acceptedLines(const QStringList& lines) const;

signals:
    // The tool cannot be given its rights (refused, or not an installed
    // copy): the agent watches without it.
    void authorizationFailedTerminate();

private:
    void runTool(const QStringList& folders, int run);

private:
    QVFSEventStreamWatcherDelegate* m_delegate;
    QString m_toolPath;
    QThread m_thread;
    QObject m_worker;
    QStringList m_watchedFolderList;
    QStringList m_trashFolders;
    std::atomic<qint64> m_pid { 0 };
    bool m_authorizationFailed = false;
    QString m_whyNotUsable;
    std::atomic<int> m_run { 0 }; // which start a run or a later try belongs to
    bool m_toldUnavailable = false; // the watcher thread's
    int m_retryInterval = 60000;
};
