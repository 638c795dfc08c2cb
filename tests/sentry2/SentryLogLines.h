/*
 * Collects log lines in memory for tests by installing itself as the log's sink on construction
 * and clearing the sink on destruction. The mutex guards the list.
 */
#pragma once

#include "SentryLog.h"

#include <QStringList>

#include <mutex>

// The agent's log lines written while it lives, from any thread.
class LogLines {
public:
    LogLines()
    {
        SentryLog::setSink([this](const QString& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        });
    }
    ~LogLines() { SentryLog::setSink({}); }
    QStringList lines() const
    {
        // The copy is made under the lock, so callers can search it while other threads log.
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }
    bool contains(const QString& line) const { return lines().contains(line); }
    // Counts lines, not occurrences: a line holding the text twice adds one.
    qsizetype count(const QString& part) const { return lines().filter(part).size(); }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};
