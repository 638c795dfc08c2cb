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
// thread of its own, prints every changed path on the machine, and the paths
// below a watched folder and outside every Trash are handed to the delegate
// on the main thread. The tool needs root: the watcher makes it root-owned
// and set-ID through an administrator prompt when it is not.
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

    // The lines of one read of the tool's output that are handed on.
    QStringList acceptedLines(const QStringList& lines) const;

signals:
    // The administrator prompt was refused: the agent ends.
    void authorizationFailedTerminate();

private slots:
    void runTool(const QStringList& folders);

private:
    QVFSEventStreamWatcherDelegate* m_delegate;
    QString m_toolPath;
    QThread m_thread;
    QObject m_worker;
    QStringList m_watchedFolderList;
    QStringList m_trashFolders;
    std::atomic<qint64> m_pid { 0 };
    bool m_authorizationFailed = false;
};
