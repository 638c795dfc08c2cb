#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

class QuorvexSentry;

// Runs gfslogger for as long as watching is on, keeps the reported paths
// that lie in the watched folders and hands them to the dispatcher. When
// gfslogger lacks the superuser's rights, the user is asked once for
// administrator rights to install it set-user-ID root.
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

private:
    QuorvexSentry* m_controller;
    QStringList m_watchedFolderList;
    QHash<QString, bool> m_checkSubDirs;
    QString m_quarantineDir;
    QString m_program;
    QByteArray m_unfinishedLine;
    std::atomic<qint64> m_childPid { 0 };
    std::atomic<bool> m_isWatching { false };
    std::thread m_thread;
};
