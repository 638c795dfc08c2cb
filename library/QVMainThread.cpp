#include "QVMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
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
    QMetaObject::invokeMethod(application, std::move(call), Qt::BlockingQueuedConnection);
}

} // namespace QVMainThread

namespace {

// Lets the waiting worker go when the queued call is gone, whether it ran
// or was dropped unrun.
class ReleaseWhenGone {
public:
    explicit ReleaseWhenGone(QSemaphore* done)
        : m_done(done)
    {
    }
    ~ReleaseWhenGone() { m_done->release(); }
    ReleaseWhenGone(const ReleaseWhenGone&) = delete;
    ReleaseWhenGone& operator=(const ReleaseWhenGone&) = delete;

private:
    QSemaphore* m_done;
};

} // namespace

QVReportReceiver::QVReportReceiver(QObject* parent)
    : QObject(parent)
{
}

QVReportReceiver::~QVReportReceiver()
{
    close();
}

bool QVReportReceiver::post(std::function<void()> call)
{
    const std::lock_guard lock(m_mutex);
    if (m_closed)
        return false;
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
    return true;
}

bool QVReportReceiver::postAndWait(std::function<void()> call)
{
    if (QThread::currentThread() == thread()) {
        if (isClosed())
            return false;
        call();
        return true;
    }
    QSemaphore done;
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed)
            return false;
        auto release = std::make_shared<ReleaseWhenGone>(&done);
        QMetaObject::invokeMethod(
            this,
            [call = std::move(call), release, ran] {
                call();
                *ran = true;
            },
            Qt::QueuedConnection);
    }
    done.acquire();
    return *ran;
}

void QVReportReceiver::close()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Nothing can be queued any more; what is queued goes unrun.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
}

bool QVReportReceiver::isClosed() const
{
    const std::lock_guard lock(m_mutex);
    return m_closed;
}
