/*
 * Sends each log line to standard output and then to an optional sink, which runs under the mutex
 * that guards it and so must not call write or setSink itself.
 */
#include "SentryLog.h"

#include "StandardStreams.h"

#include <mutex>

namespace {
std::mutex sinkLock;
std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> function;
    return function;
}
} // namespace

namespace SentryLog {

void write(const QString& text)
{
    const QString line = text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
    StandardStreams::writeLine(line);
    std::lock_guard lock(sinkLock);
    if (sink())
        sink()(line);
}

void setSink(std::function<void(const QString&)> function)
{
    std::lock_guard lock(sinkLock);
    sink() = std::move(function);
}

} // namespace SentryLog
