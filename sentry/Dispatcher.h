#pragma once

#include "DispatcherDelegate.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Holds each reported path until the file's size stops changing: a waiting
// list of paths with their last known size and when it was stored, looked at
// once a second, and a ready list of the paths whose size stayed the same
// over a whole interval, in the order they became ready. A path reported a
// moment before a look is not ready at that look: a file written all along
// keeps waiting until its last write is an interval old. When the ready list holds something
// and the delegate is ready, the delegate is asked to start a scan; it takes
// the whole ready list at once. Lives on the main thread.
class Dispatcher : public QObject {
    Q_OBJECT

public:
    // `tickMs` 0 starts no timer: the owner (a test) calls the tick itself.
    explicit Dispatcher(DispatcherDelegate* delegate, int tickMs = 1000, QObject* parent = nullptr);

    // How long a size must stay the same (the tick's interval unless set),
    // and the monotonic clock in milliseconds it is measured with.
    void setSettleInterval(int milliseconds, std::function<qint64()> clock = {});
    // The slack allowed for a timer that fires a little early.
    static constexpr double TimerSlack = 0.1;

    void addToWaitingList(const QString& path);
    void removeFromWaitingList(const QString& path);
    void removeAllItems();
    QStringList grabItemsToScan();

    // The once-a-second look at the waiting paths.
    void updateSizesInWaitingList();

    // The waiting paths with their last known sizes.
    QHash<QString, quint64> waitingList() const;
    QStringList readyList() const { return m_readyList; }
    DispatcherDelegate* delegate() const { return m_delegate; }

    // The size a path is held with: the file's own size, a final symbolic
    // link not followed; 0 when its attributes cannot be read.
    static quint64 sizeOf(const QString& path);

private:
    struct Waiting {
        quint64 size = 0;
        qint64 storedAt = 0;
    };

    DispatcherDelegate* m_delegate;
    QTimer m_dispatchTimer;
    int m_settleMs = 0;
    std::function<qint64()> m_clock;
    QHash<QString, Waiting> m_waitingList;
    QStringList m_readyList;
};
