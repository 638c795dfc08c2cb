#include "SentryLog.h"

#include "StandardStreams.h"

namespace SentryLog {

void write(const QString& text)
{
    StandardStreams::writeLine(text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n'));
}

} // namespace SentryLog
