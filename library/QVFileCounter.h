#pragma once

#include "QVFileCounterDelegate.h"

#include <QRunnable>
#include <QStringList>

#include <atomic>

// Counts the files a scan will visit, with the same exclusions as the scan,
// as an operation on the facade's queue. cancel() may be called from any
// thread; the count so far is still reported. A counter cancelled before it
// starts reports nothing, like an operation cancelled in its queue.
class QVFileCounter : public QRunnable {
public:
    explicit QVFileCounter(QVFileCounterDelegate* delegate);

    void setPathsToScan(const QStringList& paths) { thePathsToScan = paths; }
    QStringList pathsToScanForCounting() const { return thePathsToScan; }

    void run() override; // the operation's main
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    qint32 countFilesForPath(const QString& path, const QList<QVPathPredicate>& excludeList,
        bool quarantineOn, const QString& quarantineDir);

private:
    QVFileCounterDelegate* delegate;
    QStringList thePathsToScan;
    std::atomic<bool> m_cancelled { false };
};
