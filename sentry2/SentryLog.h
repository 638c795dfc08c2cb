#pragma once

#include <QString>

#include <functional>

// The agent's own log lines go to its standard output, which it points at
// its scan log. A text without a final line feed gets one.
namespace SentryLog {
void write(const QString& text);
// Also hands every line to `sink` (tests); an empty function stops that.
void setSink(std::function<void(const QString&)> sink);
} // namespace SentryLog
