#pragma once

#include <QString>

// The agent's own log lines go to its standard output, which it points at
// its scan log. A text without a final line feed gets one.
namespace SentryLog {
void write(const QString& text);
} // namespace SentryLog
