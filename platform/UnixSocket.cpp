/*
 * Sends one message to a daemon over a UNIX-domain stream socket and discards the answer. The
 * connection is made first, then the daemon behind it is checked, and only after that is the
 * message written. The descriptor from connectStream belongs to the caller, and sendIgnoringReply
 * closes it on each way out.
 */
#include "UnixSocket.h"

#include "DaemonPeer.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The error number comes in as an argument, so errno is read before a later close() can change it.
UnixSocket::Result failure(UnixSocket::Failure kind, const char* call, int error)
{
    UnixSocket::Result result;
    result.failure = kind;
    result.call = QString::fromLatin1(call);
    result.errorText = QString::fromLocal8Bit(std::strerror(error));
    return result;
}

} // namespace

namespace UnixSocket {

int maximumPathLength()
{
    // With the 108 bytes Linux gives sun_path this is 107.
    return int(sizeof(sockaddr_un::sun_path)) - 1;
}

int connectStream(const QString& path, Result* result)
{
    const QByteArray name = QFile::encodeName(path);
    // The length is counted in encoded bytes, not characters. An embedded NUL would cut the name
    // short and reach another socket, so it is turned away under the same failure, as is an empty
    // name.
    if (name.isEmpty() || name.size() > maximumPathLength() || name.contains('\0')) {
        *result = failure(Failure::PathTooLong, "connect()", ENAMETOOLONG);
        return -1;
    }

    // Zeroed first, so the copied name is followed by its NUL.
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *result = failure(Failure::Socket, "socket()", errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *result = failure(Failure::Connect, "connect()", errno);
        ::close(fd);
        return -1;
    }
    *result = Result();
    return fd;
}

Result sendIgnoringReply(
    const QString& path, const QByteArray& message, int replyLimit, int replyTimeoutMs, const QString& daemonUser)
{
    Result result;
    const int fd = connectStream(path, &result);
    if (fd < 0)
        return result;
    {
        const DaemonPeer::Check peer
            = DaemonPeer::checkUnix(fd, path, DaemonPeer::Users::allowedFor(daemonUser));
        result.peerUserId = peer.userId;
        if (!peer.trusted) {
            ::close(fd);
            result.failure = Failure::Refused;
            result.call = QStringLiteral("connect()");
            result.errorText = peer.reason;
            return result;
        }
        // MSG_NOSIGNAL: a daemon that went away must not end us with SIGPIPE.
        const char* data = message.constData();
        // send() may take only part of the message, so the loop moves on by what was accepted.
        qsizetype left = message.size();
        while (left > 0) {
            const ssize_t written = ::send(fd, data, size_t(left), MSG_NOSIGNAL);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                result = failure(Failure::Write, "write()", written < 0 ? errno : EPIPE);
                break;
            }
            data += written;
            left -= written;
        }
        if (result.failure == Failure::None && replyLimit > 0) {
            timeval timeout {};
            timeout.tv_sec = replyTimeoutMs / 1000;
            // 1500 ms becomes 1 s and 500000 µs.
            timeout.tv_usec = (replyTimeoutMs % 1000) * 1000;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            // One successful read is enough, as the contents are not looked at.
            QByteArray reply(replyLimit, '\0');
            ssize_t got;
            do
                got = ::recv(fd, reply.data(), size_t(replyLimit), 0);
            while (got < 0 && errno == EINTR);
        }
    }
    ::close(fd);
    return result;
}

} // namespace UnixSocket
