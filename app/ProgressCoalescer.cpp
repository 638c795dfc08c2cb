/*
 * Throttles a callback: changed() runs it at once or arms a single-shot timer for the rest of the
 * interval, while flush() and cancel() settle what is pending.
 */
#include "ProgressCoalescer.h"

ProgressCoalescer::ProgressCoalescer(std::function<void()> apply, QObject* parent)
    : QObject(parent)
    , m_apply(std::move(apply))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ProgressCoalescer::flush);
}

void ProgressCoalescer::changed()
{
    m_pending = true;
    if (!m_sinceApplied.isValid() || m_sinceApplied.hasExpired(intervalMs)) {
        applyNow();
        return;
    }
    // 10 ms after the last apply the timer gets 30 ms; further changes leave it running, so a
    // steady stream cannot postpone it.
    if (!m_timer.isActive())
        m_timer.start(int(intervalMs - m_sinceApplied.elapsed()));
}

void ProgressCoalescer::flush()
{
    if (m_pending)
        applyNow();
}

void ProgressCoalescer::cancel()
{
    m_pending = false;
    m_timer.stop();
}

void ProgressCoalescer::applyNow()
{
    m_pending = false;
    m_timer.stop();
    m_sinceApplied.start();
    m_apply();
}
