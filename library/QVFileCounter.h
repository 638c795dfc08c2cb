#pragma once

#include "QVFileCounterDelegate.h"
#include "QVMainThread.h"

#include <QRunnable>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

// Counts the files a scan will visit, with the same exclusions as the scan,
// as an operation on the facade's queue. cancel() may be called from any
// thread; the count so far is still reported. A counter cancelled before it
// starts reports nothing, like an operation cancelled in its queue.
class QVFileCounter : public QRunnable {
public:
    // The report goes to `receiver` (the owner's); without one the counter
    // keeps a receiver of its own on the thread that makes it.
    explicit QVFileCounter(QVFileCounterDelegate* delegate, QVCallQueue* receiver = nullptr);

    // The owner's settings for this count. A counter given none asks its
    // delegate when it starts.
    void setSettings(const QVCountSettings& settings)
    {
        m_settings = settings;
        handOver();
    }

    void setPathsToScan(const QStringList& paths)
    {
        thePathsToScan = paths;
        handOver();
    }
    QStringList pathsToScanForCounting() const { return thePathsToScan; }

    void run() override; // the operation's main
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    qint32 countFilesForPath(const QString& path, const QList<QVPathPredicate>& excludeList,
        bool quarantineOn, const QString& quarantineDir);

private:
    // What the owner set before queuing the counter is seen by the queue's
    // thread (a hand-over the thread sanitizer can follow, as it cannot
    // follow the queue's own locks).
    void handOver() { m_handedOver.store(true, std::memory_order_release); }

    QVFileCounterDelegate* delegate;
    std::atomic<bool> m_handedOver { false };
    std::unique_ptr<QVCallQueue> m_ownReceiver;
    QVCallQueue* m_receiver;
    std::optional<QVCountSettings> m_settings;
    QStringList thePathsToScan;
    std::atomic<bool> m_cancelled { false };
};
