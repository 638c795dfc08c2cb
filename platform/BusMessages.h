#pragma once

#include <QString>

class QDBusMessage;

// Anyone on a bus can send us anything: a signal we observe or a call we
// serve may carry other arguments than the ones we read. QtDBus ends the
// program when it cannot turn an argument into the type a slot takes, so
// every message is checked against the signature we expect before its
// arguments are read, and anything else is dropped with a log line.
namespace BusMessages {

// True when the message's arguments have exactly `signature` (D-Bus type
// codes, e.g. "ss"). Otherwise the drop is logged (sender, interface,
// member and what it carried; after the first few, once that further ones
// are not logged) and the answer is false.
bool hasSignature(const QDBusMessage& message, const QString& signature);

} // namespace BusMessages
