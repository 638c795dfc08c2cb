#include "Dispatcher.h"

#include "FileAttributes.h"

Dispatcher::Dispatcher(DispatcherDelegate* delegate, int tickMs, QObject* parent)
    : QObject(parent)
    , m_delegate(delegate)
{
    connect(&m_dispatchTimer, &QTimer::timeout, this, &Dispatcher::updateSizesInWaitingList);
    if (tickMs > 0)
        m_dispatchTimer.start(tickMs);
}

quint64 Dispatcher::sizeOf(const QString& path)
{
    return quint64(FileAttributes::itemSize(path).value_or(0));
}

void Dispatcher::addToWaitingList(const QString& path)
{
    m_waitingList.insert(path, sizeOf(path));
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
    const QStringList snapshot = m_waitingList.keys();
    for (const QString& path : snapshot) {
        const auto stored = m_waitingList.find(path);
        if (stored == m_waitingList.end())
            continue;
        const quint64 size = sizeOf(path);
        if (size == stored.value()) {
            m_waitingList.erase(stored);
            m_readyList.append(path);
        } else {
            stored.value() = size;
        }
    }
    if (!m_readyList.isEmpty() && m_delegate->readyToScan())
        m_delegate->startScan();
}
