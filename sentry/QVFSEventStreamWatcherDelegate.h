#pragma once

#include <QString>

// What the gfslogger watcher hands its owner, on the main thread.
class QVFSEventStreamWatcherDelegate {
public:
    virtual ~QVFSEventStreamWatcherDelegate() = default;
    virtual void addToWaitingList(const QString& path) = 0;
    // gfslogger cannot watch for now (the kernel has no watch to give); it
    // is tried again later. Told once.
    virtual void gfsloggerUnavailable() { }
};
