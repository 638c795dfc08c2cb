#include "Dispatcher.h"

#include "FileAttributes.h"
#include "MonotonicClock.h"

Dispatcher::Dispatcher(DispatcherDelegate* delegate, int tickMs, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_settleMs(tickMs)
    , m_clock(MonotonicClock::milliseconds)
{
    connect(&m_dispatchTimer, &QTimer::timeout, this, &Dispatcher::updateSizesInWaitingList);
    if (tickMs > 0)
        m_dispatchTimer.start(tickMs);
}

quint64 Dispatcher::sizeOf(const QString& path)
{
    return quint64(FileAttributes::itemSize(path).value_or(0));
}

void Dispatcher::setSettleInterval(int milliseconds, std::function<qint64()> clock)
{
    m_settleMs = milliseconds;
    m_clock = clock ? std::move(clock) : MonotonicClock::milliseconds;
}

QHash<QString, quint64> Dispatcher::waitingList() const
{
    QHash<QString, quint64> sizes;
    for (auto it = m_waitingList.cbegin(); it != m_waitingList.cend(); ++it)
        sizes.insert(it.key(), it.value().size);
    return sizes;
}

void Dispatcher::addToWaitingList(const QString& path)
{
    m_waitingList.insert(path, { sizeOf(path), m_clock() });
}

void Dispatcher::removeFromWaitingList(const QString& path)
{
    m_waitingList.remove(path);
    m_readyList.removeAll(path);
}

void Dispatcher::removeAllItems()
{
    m_waitingList.clear();
    m_readyList.clear();
}

QStringList Dispatcher::grabItemsToScan()
{
    return std::exchange(m_readyList, {});
}

void Dispatcher::updateSizesInWaitingList()
{
    // The event stream's delivery and this look can fall in one wake-up: a
    // size stored a moment ago says nothing about whether the file still
    // grows. Only a size that stayed the same over an interval, less the
    // timer's slack, makes the path ready.
    const qint64 now = m_clock();
    const qint64 settled = qint64(m_settleMs * (1.0 - TimerSlack));
    const QStringList snapshot = m_waitingList.keys();
    for (const QString& path : snapshot) {
        const auto stored = m_waitingList.find(path);
        if (stored == m_waitingList.end())
            continue;
        const quint64 size = sizeOf(path);
        if (size != stored->size) {
            *stored = { size, now };
        } else if (now - stored->storedAt >= settled) {
            m_waitingList.erase(stored);
            m_readyList.append(path);
        }
    }
    if (!m_readyList.isEmpty() && m_delegate->readyToScan())
        m_delegate->startScan();
}
