/*
 * Passes pause, continue and stop requests to one child through atomics shared between threads.
 * begin() must come before attach(), since it clears the last job's stop request, which detach()
 * leaves readable.
 */
#include "ChildControl.h"

#include "ChildProcess.h"

void ChildControl::begin()
{
    m_stopRequested = false;
    m_paused = false;
}

void ChildControl::attach(qint64 pid)
{
    // Stored before the flag is read, while stop() sets the flag before reading the pid: whichever
    // runs first, one of them sees both.
    m_pid = pid;
    if (m_stopRequested)
        stop();
}

void ChildControl::detach()
{
    m_pid = 0;
    m_paused = false;
}

bool ChildControl::toggle()
{
    if (m_paused)
        resume();
    else
        suspend();
    return m_paused;
}

bool ChildControl::suspend()
{
    if (m_paused)
        return false;
    const bool suspended = ChildProcess::suspend(m_pid);
    if (suspended)
        m_paused = true;
    return suspended;
}

bool ChildControl::resume()
{
    if (!m_paused)
        return false;
    const bool resumed = ChildProcess::resume(m_pid);
    if (resumed)
        m_paused = false;
    return resumed;
}

void ChildControl::stop()
{
    m_stopRequested = true;
    if (ChildProcess::terminate(m_pid) && m_paused)
        resume();
}
