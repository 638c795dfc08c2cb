#include "QVMainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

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
