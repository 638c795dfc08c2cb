#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class QuorvexSentry;

// The waiting room between the file-event watcher and the two scanners: a
// reported path is measured once a second and released for scanning when a
// measurement finds the same non-zero size as one taken at least the settle
// interval before (two looks in a row a moment apart say nothing of a file
// still being written). Folders are
// dropped, except a volume's top folder directly under "/Volumes".
class Dispatcher {
public:
    // A condition variable with its own mutex.
    struct Condition {
        std::mutex mutex;
        std::condition_variable condition;
    };
    // A waiting-table value: not yet measured (-1), a size, ready ("*") or
    // to be dropped ("-").
    struct Waiting {
        enum Kind { New, Size, Ready, Drop } kind = New;
        qint64 size = -1;
        bool operator==(const Waiting&) const = default;
    };

    Dispatcher();

    // How long a size must stay the same before its path is ready, and the
    // monotonic clock in milliseconds it is measured with. The thread's loop
    // sets its own interval; tests that measure by hand leave it at 0.
    void setSettleInterval(int milliseconds, std::function<qint64()> clock = {});
    // The loop's time between two looks, and the slack allowed for a sleep
    // that the clock finds a little short.
    static constexpr int lookIntervalMs = 1000;
    static constexpr int lookSlackMs = 50;

    // The thread body; returns only after shutdown().
    void mainLoop(QuorvexSentry* controller);
    void shutdown();

    void addStringToItemList(const QString& path);
    quint32 lengthOfBothItemLists();
    void copyItemsToMyItemListFrom(QStringList& items);
    // The same with the intake list itself, as the thread does it.
    void copyIntakeToMyItemList();
    void getItemSizesInMyItemList();
    void moveReadyItemsToScannableList();
    void copyFromDispatchToScanner(QStringList& batch);
    void abortScans();

    int scannableCount() const { return m_scannableCount.load(); }
    Condition& dispatchLock() { return m_dispatchLock; }
    Condition& scannerLock() { return m_scannerLock; }
    bool isShuttingDown() const { return m_shutdown.load(); }

    // Copies of the tables, for those who must look.
    QHash<QString, Waiting> waitingTable();
    QStringList readyPaths();
    QStringList intakeList();

    static constexpr int batchLimit = 200;

private:
    void merge(QStringList& items);

    QStringList m_itemList;
    QHash<QString, Waiting> m_myItemList;
    // When each waiting path's size was last stored.
    QHash<QString, qint64> m_sizeStoredAt;
    int m_settleMs = 0;
    std::function<qint64()> m_clock;
    QSet<QString> m_scannableList;
    std::mutex m_lock4Lists;
    Condition m_dispatchLock;
    Condition m_scannerLock;
    std::atomic<int> m_scannableCount { 0 };
    std::atomic<bool> m_shutdown { false };
};
