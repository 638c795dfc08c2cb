#pragma once

#include <QtGlobal>

#include <atomic>

// Pause, continue and stop for the one child a worker is running, callable
// from any thread while the worker waits for that child on its own. A stop
// asked for before the child exists is carried out as soon as it does.
class ChildControl {
public:
    // A new job: no stop asked for, not paused.
    void begin();
    // The child has started; carries out a stop asked for before.
    void attach(qint64 pid);
    // The child has ended.
    void detach();

    bool paused() const { return m_paused; }
    bool stopRequested() const { return m_stopRequested; }

    // Toggles between suspended and running; answers the new paused state.
    bool toggle();
    // Each answers whether the signal was delivered; nothing is sent, and
    // false answered, when already in that state.
    bool suspend();
    bool resume();
    // The polite termination signal. A suspended child is continued, as it
    // would otherwise hold the signal until it runs again.
    void stop();

private:
    std::atomic<qint64> m_pid { 0 };
    std::atomic<bool> m_paused { false };
    std::atomic<bool> m_stopRequested { false };
};
