/*
 * Compares a message's D-Bus signature with the expected one and logs a limited number of
 * mismatches, counted for the whole program.
 */
#include "BusMessages.h"

#include "SystemLog.h"

#include <QDBusMessage>

#include <atomic>

namespace {

// Enough to see what a misbehaving peer sends; a flood of them must not
// flood the log.
constexpr int loggedDrops = 20;
std::atomic<int> drops { 0 };

QString shown(const QString& text)
{
    // The peer chooses these texts, so each is cut to 80 characters plus the dots.
    constexpr qsizetype longest = 80;
    return text.size() > longest ? text.left(longest) + QStringLiteral("...") : text;
}

} // namespace

namespace BusMessages {

bool hasSignature(const QDBusMessage& message, const QString& signature)
{
    if (message.signature() == signature)
        return true;
    // The atomic increment gives each drop its own number across threads: 20 is still logged, 21
    // writes the closing notice, 22 is silent.
    const int count = ++drops;
    if (count <= loggedDrops) {
        SystemLog::write(QStringLiteral("Dropped a bus message %1.%2 from %3: it carried \"%4\" where \"%5\" was expected")
                             .arg(shown(message.interface()), shown(message.member()), shown(message.service()),
                                 shown(message.signature()), signature));
    } else if (count == loggedDrops + 1) {
        SystemLog::write(QStringLiteral("Further malformed bus messages are dropped without a log line"));
    }
    return false;
}

} // namespace BusMessages
