// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>

// Milliseconds on the monotonic clock since the first call, for measuring
// waits that a change of the wall clock must not shorten or stretch.
namespace MonotonicClock {

inline qint64 milliseconds()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

} // namespace MonotonicClock
