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
    explicit QVFileCounter(QVFileCounterDelegate* delegate, QVReportReceiver* receiver = nullptr);

    // The owner's settings for this count. A counter given none asks its
    // delegate when it starts.
    void setSettings(const QVCountSettings& settings) { m_settings = settings; }

    void setPathsToScan(const QStringList& paths) { thePathsToScan = paths; }
    QStringList pathsToScanForCounting() const { return thePathsToScan; }

    void run() override; // the operation's main
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

    qint32 countFilesForPath(const QString& path, const QList<QVPathPredicate>& excludeList,
        bool quarantineOn, const QString& quarantineDir);

private:
    QVFileCounterDelegate* delegate;
    std::unique_ptr<QVReportReceiver> m_ownReceiver;
    QVReportReceiver* m_receiver;
    std::optional<QVCountSettings> m_settings;
    QStringList thePathsToScan;
    std::atomic<bool> m_cancelled { false };
};
