#pragma once

#include <QObject>

#include <functional>
#include <mutex>

// Reports from the workers reach their owner on the main thread. `post`
// queues the call and returns at once; `postAndWait` holds the calling
// worker until the main thread has run it (and runs it directly when called
// on the main thread itself).
namespace QVMainThread {

void post(std::function<void()> call);
void postAndWait(std::function<void()> call);
bool isMainThread();

} // namespace QVMainThread

// Where one owner's reports are delivered: an object on the owner's (main)
// thread. Reports are queued to it, never to the application object, so
// they can be closed off with their owner: once closed, the reports still
// queued are dropped without running, a worker waiting for one is let go,
// and later reports are refused. post and postAndWait may be called from any
// thread; close only on the receiver's own.
class QVReportReceiver : public QObject {
    Q_OBJECT

public:
    explicit QVReportReceiver(QObject* parent = nullptr);
    ~QVReportReceiver() override;

    // Whether the call was queued (post) or has run (postAndWait): false
    // once the receiver is closed.
    bool post(std::function<void()> call);
    bool postAndWait(std::function<void()> call);
    void close();
    bool isClosed() const;

private:
    // A standard mutex, so that the thread sanitizer sees it.
    mutable std::mutex m_mutex;
    bool m_closed = false;
};
