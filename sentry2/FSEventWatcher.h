#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

class QuorvexSentry;

// Runs gfslogger for as long as watching is on, keeps the reported paths
// that lie in the watched folders and hands them to the dispatcher, with
// their names' bytes (ByteNames). When gfslogger lacks the superuser's
// rights, the user is asked once for administrator rights to make it
// set-user-ID root, which only the installed package's copy can be. When the
// kernel has no watch to give now, the user is told once and it is tried
// again later.
class FSEventWatcher {
public:
    explicit FSEventWatcher(QuorvexSentry* controller);
    ~FSEventWatcher();

    // Starts the watcher thread (mainLoop), after the previous one has left.
    void start(QuorvexSentry* controller);
    // Thread body: returns when watching stops.
    void mainLoop(QuorvexSentry* controller);
    bool isWatching() const { return m_isWatching.load(); }
    void stopWatching();
    void startWatching();
    // One chunk of gfslogger's output.
    void taskDataAvailable(const QByteArray& chunk);

    static bool isTrashedFileAtPath(const QString& path);
    // The path filter for one line.
    bool accepts(const QString& line) const;
    void setLists(
        const QStringList& folders, const QHash<QString, bool>& subfolders, const QString& quarantineDir);

    // The program started; by default gfslogger in the bundle's resources.
    QString program() const;
    void setProgram(const QString& path) { m_program = path; }
    // How long to wait before trying again when watching is not to be had
    // for now (a minute).
    void setRetryInterval(int milliseconds) { m_retryInterval = milliseconds; }

    // gfslogger's exit statuses.
    static constexpr int NotPrivileged = 1;
    static constexpr int NoGroupNow = 2;
    static constexpr int TooManyInstances = 3;

private:
    // Waits while watching stays on.
    void pause(int milliseconds);

    QuorvexSentry* m_controller;
    QStringList m_watchedFolderList;
    QHash<QString, bool> m_checkSubDirs;
    QString m_quarantineDir;
    QString m_program;
    QByteArray m_unfinishedLine;
    std::atomic<qint64> m_childPid { 0 };
    std::atomic<bool> m_isWatching { false };
    std::atomic<bool> m_toldUnavailable { false };
    int m_retryInterval = 60000;
    std::thread m_thread;
};
