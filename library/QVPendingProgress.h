#pragma once

#include "QVScannerDelegate.h"

#include <QString>
#include <QStringList>

#include <utility>

// The "Scanning" lines a scan gathers for its owner's thread between two
// posts. While that thread is busy, at most `limit` lines are kept; of the
// earlier ones only their count, so the owner still gets a progress step per
// file and the latest lines, and a rescan that finds files faster than the
// window takes them holds no queue that grows with the tree.
struct QVPendingProgress {
    static constexpr qsizetype limit = 4096;
    QStringList messages;
    qint64 steps = 0;

    bool isEmpty() const { return messages.isEmpty(); }
    qsizetype size() const { return messages.size(); }
    void clear()
    {
        messages.clear();
        steps = 0;
    }
    void add(QString message)
    {
        if (messages.size() >= limit) {
            messages.removeFirst();
            ++steps;
        }
        messages.append(std::move(message));
    }
    // On the owner's thread: a step for each line left out, then each line
    // with its step, in order.
    void deliverTo(QVScannerDelegate* owner) const
    {
        for (qint64 i = 0; i < steps; ++i)
            owner->updateProgressBar();
        for (const QString& message : messages) {
            owner->updateProgressWithMessage(message);
            owner->updateProgressBar();
        }
    }
};
