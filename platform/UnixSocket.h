#pragma once

#include <QByteArray>
#include <QString>

// Short request-and-reply exchanges over a UNIX-domain stream socket, as the
// ClamAV daemon speaks them.
namespace UnixSocket {

enum class Failure {
    None,
    PathTooLong, // the name does not fit the platform's socket address
    Socket, // no socket endpoint could be created
    Connect,
    Write,
    // Connected, but the daemon is not one we hand anything to (DaemonPeer).
    Refused,
};

struct Result {
    Failure failure = Failure::None;
    // The failed call ("socket()", "connect()", "write()") and the system's
    // description of its error.
    QString call;
    QString errorText;
    // The user the listening program runs as, once connected; -1 otherwise.
    qint64 peerUserId = -1;
};

// The longest socket path, in bytes of its file-system encoding, that fits a
// socket address with its terminating NUL.
int maximumPathLength();

// A connected stream socket to `path` (close-on-exec, blocking), or -1 with
// the failure in `result`.
int connectStream(const QString& path, Result* result);

// Connects to the socket at `path`, writes `message`, then reads a reply of
// up to `replyLimit` bytes (waiting at most `replyTimeoutMs`) and drops it.
// A reply that never comes does not count as a failure. Nothing is written
// to a daemon that is not this user's, root's or `daemonUser`'s (its
// configuration's "User"), nor to a socket another user could have put
// there: Refused, with the reason (whose daemon it is) in `errorText`.
Result sendIgnoringReply(const QString& path, const QByteArray& message, int replyLimit, int replyTimeoutMs,
    const QString& daemonUser = QString());

} // namespace UnixSocket
