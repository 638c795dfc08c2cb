#pragma once

#include "DispatcherDelegate.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// Holds each reported path until the file's size stops changing: a waiting
// list of paths with their last known size, looked at once a second, and a
// ready list of the paths whose size did not change since the previous
// look, in the order they became ready. When the ready list holds something
// and the delegate is ready, the delegate is asked to start a scan; it takes
// the whole ready list at once. Lives on the main thread.
class Dispatcher : public QObject {
    Q_OBJECT

public:
    // `tickMs` 0 starts no timer: the owner (a test) calls the tick itself.
    explicit Dispatcher(DispatcherDelegate* delegate, int tickMs = 1000, QObject* parent = nullptr);

    void addToWaitingList(const QString& path);
    void removeFromWaitingList(const QString& path);
    void removeAllItems();
    QStringList grabItemsToScan();

    // The once-a-second look at the waiting paths.
    void updateSizesInWaitingList();

    QHash<QString, quint64> waitingList() const { return m_waitingList; }
    QStringList readyList() const { return m_readyList; }
    DispatcherDelegate* delegate() const { return m_delegate; }

    // The size a path is held with: the file's own size, a final symbolic
    // link not followed; 0 when its attributes cannot be read.
    static quint64 sizeOf(const QString& path);

private:
    DispatcherDelegate* m_delegate;
    QTimer m_dispatchTimer;
    QHash<QString, quint64> m_waitingList;
    QStringList m_readyList;
};
