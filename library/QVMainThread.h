#pragma once

#include <QObject>

#include <deque>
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

// Calls queued to the thread one object lives on: a worker's jobs, or an
// owner's reports on the main thread. Calls are queued to the queue itself,
// never to the application object, so they can be closed off with their
// owner: once closed, the calls still queued are dropped without running, a
// thread waiting for one is let go, and later calls are refused. The calls
// wait in a queue of our own, under a standard mutex, so that the thread
// sanitizer sees every hand-over (Qt's event queue locks where it cannot
// look); each one is then run by an event of its own, in order. post,
// postAndWait and close may be called from any thread.
class QVCallQueue : public QObject {
    Q_OBJECT

public:
    explicit QVCallQueue(QObject* parent = nullptr);
    ~QVCallQueue() override;

    // Whether the call was queued (post) or has run (postAndWait): false
    // once the queue is closed.
    bool post(std::function<void()> call);
    bool postAndWait(std::function<void()> call);
    void close();
    bool isClosed() const;

private:
    Q_INVOKABLE void runNext();

    mutable std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    bool m_closed = false;
};
