/*
 * Hands work to another thread through Qt's event loop, either the application's thread or the one
 * a QVCallQueue lives on. The queue keeps its calls in a deque under a mutex and posts one runNext
 * event for each, so they start in the order they were accepted. Closing empties the deque, and
 * destroying a dropped call wakes the thread that waits for it.
 */
#include "QVMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <condition_variable>
#include <memory>

namespace QVMainThread {

bool isMainThread()
{
    QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

void post(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(application, std::move(call), Qt::QueuedConnection);
}

void postAndWait(std::function<void()> call)
{
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    if (isMainThread()) {
        call();
        return;
    }
    // A blocking connection to the caller's own thread would deadlock, hence the direct call
    // above.
    QMetaObject::invokeMethod(application, std::move(call), Qt::BlockingQueuedConnection);
}

} // namespace QVMainThread

namespace {

// Lets the waiting thread go when the queued call is gone, whether it ran or
// was dropped unrun.
struct Waiter {
    std::mutex mutex;
    std::condition_variable condition;
    bool gone = false;
    bool ran = false;
};

class ReleaseWhenGone {
public:
    explicit ReleaseWhenGone(std::shared_ptr<Waiter> waiter)
        : m_waiter(std::move(waiter))
    {
    }
    ~ReleaseWhenGone()
    {
        const std::lock_guard lock(m_waiter->mutex);
        m_waiter->gone = true;
        m_waiter->condition.notify_all();
    }
    ReleaseWhenGone(const ReleaseWhenGone&) = delete;
    ReleaseWhenGone& operator=(const ReleaseWhenGone&) = delete;

private:
    std::shared_ptr<Waiter> m_waiter;
};

} // namespace

QVCallQueue::QVCallQueue(QObject* parent)
    : QObject(parent)
{
}

QVCallQueue::~QVCallQueue()
{
    close();
}

bool QVCallQueue::post(std::function<void()> call)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        m_calls.push_back(std::move(call));
    }
    // One event per call, named by string so that Qt makes and frees it.
    QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
    return true;
}

bool QVCallQueue::postAndWait(std::function<void()> call)
{
    // Waiting here would block the very thread that has to run the call, so it runs at once, ahead
    // of calls already queued.
    if (QThread::currentThread() == thread()) {
        if (isClosed())
            return false;
        call();
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    auto release = std::make_shared<ReleaseWhenGone>(waiter);
    const bool queued = post([call = std::move(call), waiter, release] {
        call();
        const std::lock_guard lock(waiter->mutex);
        waiter->ran = true;
    });
    // The queued call must hold the last reference, so that its destruction sets gone. Keeping
    // this one would make the wait below endless.
    release.reset();
    if (!queued)
        return false;
    std::unique_lock lock(waiter->mutex);
    waiter->condition.wait(lock, [&] { return waiter->gone; });
    return waiter->ran;
}

void QVCallQueue::runNext()
{
    std::function<void()> call;
    {
        const std::lock_guard lock(m_mutex);
        // close() may have emptied the deque after this event was posted.
        if (m_calls.empty())
            return;
        call = std::move(m_calls.front());
        m_calls.pop_front();
    }
    // Run without the mutex, so that the call can itself post to this queue or close it.
    call();
}

void QVCallQueue::close()
{
    // Declared outside the locked block so that the calls are destroyed after m_mutex is released;
    // their destructors take a waiter's mutex and may run captured objects' code.
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_calls);
    }
    // Dropped here, unrun; their events find nothing left to run.
}

bool QVCallQueue::isClosed() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}
