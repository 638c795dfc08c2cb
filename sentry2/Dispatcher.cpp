/*
 * Holds reported paths until their sizes settle, then hands them out for scanning in batches. A
 * path moves from the intake list to the waiting table, from there to the scannable set, and
 * leaves with copyFromDispatchToScanner. One mutex guards all of these tables, while two separate
 * conditions wake the dispatcher thread and the scanners. mainLoop drives the steps in a fixed
 * order: merge, measure, sleep, measure, release.
 */
#include "Dispatcher.h"

#include "FileAttributes.h"
#include "MonotonicClock.h"
#include "PathBytes.h"
#include "Paths.h"
#include "SentryLog.h"
#include "Volumes.h"

#include <QFileInfo>

#include <chrono>
#include <exception>
#include <thread>

namespace {

// A mounted volume is scanned whole: a folder directly under "/Volumes", or
// a mount point of the volumes the user sees.
bool isVolumeTop(const QString& path)
{
    if (Paths::parent(path) == QLatin1String("/Volumes"))
        return true;
    // Trailing slashes are dropped because the lookup compares whole strings: "/mnt/usb/" becomes
    // "/mnt/usb". The root "/" stays as it is.
    QString bare = path;
    while (bare.size() > 1 && bare.endsWith(QLatin1Char('/')))
        bare.chop(1);
    return Volumes::mountedVolumes().contains(bare);
}

// gfslogger names a folder with a trailing "/" when something below it
// changed whose path is too long to be named: that folder is scanned whole.
bool isFolderToScanWhole(const QString& path)
{
    return path.size() > 1 && path.endsWith(QLatin1Char('/'));
}

} // namespace

Dispatcher::Dispatcher()
    : m_clock(MonotonicClock::milliseconds)
{
}

// Without a clock the monotonic one is put back, so mainLoop's own call also replaces a clock set
// earlier.
void Dispatcher::setSettleInterval(int milliseconds, std::function<qint64()> clock)
{
    std::lock_guard lock(m_lock4Lists);
    m_settleMs = milliseconds;
    m_clock = clock ? std::move(clock) : MonotonicClock::milliseconds;
}

void Dispatcher::mainLoop(QuorvexSentry*)
{
    // The first look of a round follows the last look of the round before
    // at once: only a size that held over a whole interval counts.
    setSettleInterval(lookIntervalMs - lookSlackMs);
    while (!m_shutdown) {
        // Waiting paths keep the rounds going even when nothing new is reported; the thread sleeps
        // on the condition only when both lists are empty.
        if (lengthOfBothItemLists() != 0) {
            copyIntakeToMyItemList();
            getItemSizesInMyItemList();
            std::this_thread::sleep_for(std::chrono::milliseconds(lookIntervalMs));
            getItemSizesInMyItemList();
            moveReadyItemsToScannableList();
            continue;
        }
        // The emptiness test is repeated under the condition's mutex, so that
        // an addition between the test and the wait is not missed.
        std::unique_lock wait(m_dispatchLock.mutex);
        while (!m_shutdown && lengthOfBothItemLists() == 0)
            m_dispatchLock.condition.wait(wait);
    }
}

void Dispatcher::shutdown()
{
    m_shutdown = true;
    // The flag is set first and each mutex is then taken, so a dispatcher that has just tested the
    // flag is already waiting when the notification comes.
    for (Condition* condition : { &m_dispatchLock, &m_scannerLock }) {
        std::lock_guard lock(condition->mutex);
        condition->condition.notify_all();
    }
}

void Dispatcher::addStringToItemList(const QString& path)
{
    {
        // This lock is released before the condition's mutex is taken. mainLoop takes the two in
        // the opposite order, and holding both here could deadlock.
        std::lock_guard lock(m_lock4Lists);
        m_itemList.append(path);
    }
    std::lock_guard lock(m_dispatchLock.mutex);
    m_dispatchLock.condition.notify_one();
}

quint32 Dispatcher::lengthOfBothItemLists()
{
    std::lock_guard lock(m_lock4Lists);
    return quint32(m_itemList.size() + m_myItemList.size());
}

void Dispatcher::copyItemsToMyItemListFrom(QStringList& items)
{
    std::lock_guard lock(m_lock4Lists);
    merge(items);
}

void Dispatcher::copyIntakeToMyItemList()
{
    std::lock_guard lock(m_lock4Lists);
    merge(m_itemList);
}

// The caller must hold m_lock4Lists, which cannot be locked twice by one thread. A path already
// waiting or ready is skipped, but one handed to a scanner may enter again.
void Dispatcher::merge(QStringList& items)
{
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString& path = items.at(i);
        try {
            if (path.isEmpty() || m_myItemList.contains(path) || m_scannableList.contains(path))
                continue;
            m_myItemList.insert(path, Waiting());
        } catch (const std::exception& failure) {
            SentryLog::write(QStringLiteral("Yikes! We just caught a crash.  Here's why %1")
                                 .arg(QString::fromLocal8Bit(failure.what())));
        }
    }
    items.clear();
}

void Dispatcher::getItemSizesInMyItemList()
{
    std::lock_guard lock(m_lock4Lists);
    const qint64 now = m_clock();
    // A copy of the keys, since entries are removed during the walk.
    const QStringList keys = m_myItemList.keys();
    for (const QString& path : keys) {
        // The reference ends with its entry, so each removal below goes straight to the next path.
        Waiting& value = m_myItemList[path];
        // Existence and the folder test follow a final link; the size is
        // the item's own. Paths carry their names' bytes (PathBytes).
        const auto item = FileAttributes::itemAt(PathBytes::fromEscapedText(path));
        if (value.kind == Waiting::New) {
            if (item) {
                value = { Waiting::Size, item->size };
                m_sizeStoredAt.insert(path, now);
            } else {
                m_myItemList.remove(path);
                m_sizeStoredAt.remove(path);
            }
            continue;
        }
        if (!item) {
            m_myItemList.remove(path);
            m_sizeStoredAt.remove(path);
            continue;
        }
        const std::optional<qint64> size = item->size;
        // Ready and Drop are already decided and wait for moveReadyItemsToScannableList.
        if (value.kind != Waiting::Size)
            continue;
        // An equal size seen too early decides nothing and keeps its old time. With 950 ms to
        // settle, 400 bytes stored at 0 and seen again at 1000 is ready; if 600 is found at 1000
        // it is stored anew, passed over by the look that follows at once, and ready at 2000.
        if (*size == value.size && now - m_sizeStoredAt.value(path, now) < m_settleMs)
            continue;
        if (*size != 0 && *size == value.size) {
            value = { Waiting::Ready, *size };
            if (item->isFolder && !isVolumeTop(path) && !isFolderToScanWhole(path))
                value = { Waiting::Drop, *size };
        } else {
            // A changed size starts the interval again. A size of zero also lands here, so an
            // empty file stays waiting until it grows or disappears.
            value = { Waiting::Size, *size };
            m_sizeStoredAt.insert(path, now);
        }
    }
}

void Dispatcher::moveReadyItemsToScannableList()
{
    {
        std::lock_guard lock(m_lock4Lists);
        QStringList keys = m_myItemList.keys();
        for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
            const Waiting::Kind kind = m_myItemList.value(*it).kind;
            if (kind == Waiting::Ready) {
                m_scannableList.insert(*it);
                m_myItemList.remove(*it);
                m_sizeStoredAt.remove(*it);
            } else if (kind == Waiting::Drop) {
                m_myItemList.remove(*it);
                m_sizeStoredAt.remove(*it);
            }
        }
        // Stored under the lock together with the set, so that scannableCount can be read without
        // locking.
        m_scannableCount = int(m_scannableList.size());
    }
    std::lock_guard lock(m_scannerLock.mutex);
    // Wakes one waiting scanner after each round, even if nothing was released, so a woken scanner
    // must look at the count.
    m_scannerLock.condition.notify_one();
}

// Adds to what the batch already holds and takes at most 200 paths in no particular order: 450
// ready paths leave as 200, 200 and 50.
void Dispatcher::copyFromDispatchToScanner(QStringList& batch)
{
    std::lock_guard lock(m_lock4Lists);
    if (m_scannableList.size() <= batchLimit) {
        batch.append(m_scannableList.values());
        m_scannableList.clear();
    } else {
        // Collected first and removed afterwards, because removing from the set would invalidate
        // the iterator.
        QStringList taken;
        for (auto it = m_scannableList.cbegin(); taken.size() < batchLimit; ++it)
            taken.append(*it);
        for (const QString& path : std::as_const(taken))
            m_scannableList.remove(path);
        batch.append(taken);
    }
    m_scannableCount = int(m_scannableList.size());
}

// Empties the waiting table and the scannable set. The intake list is kept, so paths still in it
// are merged in the next round.
void Dispatcher::abortScans()
{
    {
        std::lock_guard lock(m_lock4Lists);
        m_myItemList.clear();
        m_sizeStoredAt.clear();
    }
    std::lock_guard lock(m_lock4Lists);
    m_scannableList.clear();
    m_scannableCount = 0;
}

QHash<QString, Dispatcher::Waiting> Dispatcher::waitingTable()
{
    std::lock_guard lock(m_lock4Lists);
    // The copy is made under the lock and shares its data until one side changes, so the caller
    // can read it while the dispatcher goes on.
    return m_myItemList;
}

QStringList Dispatcher::readyPaths()
{
    std::lock_guard lock(m_lock4Lists);
    return m_scannableList.values();
}

QStringList Dispatcher::intakeList()
{
    std::lock_guard lock(m_lock4Lists);
    return m_itemList;
}
