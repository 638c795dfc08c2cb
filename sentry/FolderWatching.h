#pragma once

#include "FileEventStream.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QVFSEventStreamWatcher;
class QuorvexSentry_AppDelegate;

// The agent's folder watching: whether inotify serves the watched folders
// or gfslogger must watch the machine, starting, stopping and restarting the
// watch, the events handed to the dispatcher, and sleep and wake.
class FolderWatching : public QObject {
    Q_OBJECT

public:
    explicit FolderWatching(QuorvexSentry_AppDelegate& agent);
    ~FolderWatching() override;

    // Picks the event source for the watched folders; false when gfslogger
    // is needed and could not be authorised (the agent ends).
    bool chooseEventSource();
    // The folders the agent keeps out of every watch.
    static QStringList excludedPaths();

    void startWatching();
    void stopWatching();
    void restartWatching();
    void setupEventListener();
    void handleEvent(const FileEventStream::Event& event);
    void goingToSleep();
    void wakingUp();
    // Ends the event sources before the agent goes.
    void release();

    bool watching() const { return m_watching; }
    bool needGfslogger() const { return m_needGfslogger; }
    quint64 theLastEventSeen() const { return m_theLastEventSeen; }
    bool startWatchingAfterSleep() const { return m_startWatchingAfterSleep; }
    FileEventStream* events() const { return m_events.get(); }
    QVFSEventStreamWatcher* gfsWatcher() const { return m_gfsWatcher.get(); }

private:
    QStringList watchedFolders() const;
    // Makes gfslogger the event source; false when it cannot have the
    // rights it needs (inotify then watches what it can).
    bool useGfslogger();
    // The first set-up after launch ran out of watches.
    void watchLimitReached(const QString& folder);

    QuorvexSentry_AppDelegate& m_agent;
    quint64 m_theLastEventSeen = FileEventStream::SinceNow;
    std::unique_ptr<FileEventStream> m_events;
    std::unique_ptr<QVFSEventStreamWatcher> m_gfsWatcher;
    bool m_needGfslogger = false;
    bool m_watching = false;
    bool m_startWatchingAfterSleep = false;
    bool m_watchLimitTold = false;
    // Until the first set-up after launch has watched everything, running
    // out of watches makes gfslogger the event source.
    bool m_limitDecidesSource = false;
};
