#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Brings what the window shows of a running scan (status field, bar,
// launcher entry) up to date a few dozen times a second rather than once a
// file: the first change after a quiet moment is shown at once, later ones
// together when the interval has passed. The counts behind it stay exact;
// only the drawing is spared.
class ProgressCoalescer : public QObject {
public:
    explicit ProgressCoalescer(std::function<void()> apply, QObject* parent = nullptr);

    // Something shown has changed.
    void changed();
    // Shows what is pending now.
    void flush();
    // Drops what is pending: what is shown is being replaced.
    void cancel();

    static constexpr int intervalMs = 40;

private:
    void applyNow();

    std::function<void()> m_apply;
    QTimer m_timer;
    QElapsedTimer m_sinceApplied;
    bool m_pending = false;
};
