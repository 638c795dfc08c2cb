/*
 * Speaks clamd's protocol over a socket, for long scan sessions and for one-off commands. Both
 * start in connectTo, which hands out a descriptor only after DaemonPeer has accepted the other
 * end, so nothing is written to a daemon that was turned down. After open, scanDescriptor and
 * scanStream send requests and number them by counting, and readReplies cuts the incoming bytes
 * into answers that carry those numbers. The descriptor, the next id and the unfinished tail of
 * the last read belong to one connection and start afresh with the next. No lock is taken here, so
 * callers must not use one session from two threads at once.
 */
#include "ClamdSession.h"

#include "UnixSocket.h"

#include <QElapsedTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A write the daemon does not take within this time counts as failed: a
// daemon that is alive reads its socket all the time.
constexpr int writeTimeoutMs = 30000;
// Counts for each address tried, not for the whole attempt: a name with two silent addresses takes
// about 20 seconds to fail.
constexpr int connectTimeoutMs = 10000;
// The size of one chunk of a stream.
constexpr qsizetype streamChunk = 256 * 1024;

// The error number is a parameter so that callers can also name failures no system call reported,
// such as ETIMEDOUT after a poll that ran out.
QString systemError(const char* call, int error)
{
    return QStringLiteral("%1: %2").arg(
        QString::fromLatin1(call), QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

// Sends no "zEND"; that takes end(). The short-lived sessions in ask and tell rely on this to
// close their descriptor on every way out.
ClamdSession::~ClamdSession()
{
    close();
}

QString ClamdAddress::text() const
{
    if (!isTcp())
        return socketPath;
    const QString name = host.isEmpty() ? QStringLiteral("127.0.0.1") : host;
    // The brackets keep an IPv6 address apart from the port: "::1" with port 3310 becomes
    // "[::1]:3310".
    return (name.contains(QLatin1Char(':')) ? QLatin1Char('[') + name + QLatin1Char(']') : name)
        + QLatin1Char(':') + QString::number(port);
}

// Answers a blocking descriptor the caller must close, or a negative number. A peer that was
// reached but turned down leaves its reason in `peer`, while a failed lookup or connect leaves
// that reason empty; open and ask tell `refused` by this difference.
int ClamdSession::connectTo(const ClamdAddress& address, QString* error, DaemonPeer::Check* peer)
{
    *peer = DaemonPeer::Check();
    const DaemonPeer::Users allowed = DaemonPeer::Users::allowedFor(address.daemonUser);
    if (!address.isTcp()) {
        UnixSocket::Result result;
        const int fd = UnixSocket::connectStream(address.socketPath, &result);
        if (fd < 0) {
            *error = QStringLiteral("%1: %2").arg(result.call, result.errorText);
            return fd;
        }
        *peer = DaemonPeer::checkUnix(fd, address.socketPath, allowed);
        if (!peer->trusted) {
            *error = peer->reason;
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // A daemon that listens on every address is reached on this machine's.
    const QByteArray host = address.host.isEmpty() ? QByteArray("127.0.0.1") : address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int lookup = ::getaddrinfo(host.constData(), port.constData(), &hints, &found);
    if (lookup != 0) {
        *error = QStringLiteral("getaddrinfo(): %1: %2")
                     .arg(QString::fromUtf8(host), QString::fromLocal8Bit(::gai_strerror(lookup)));
        return -1;
    }
    int fd = -1;
    // Tries the addresses in the order the lookup gave them and stops at the first that connects.
    // A failed one is closed and set back to -1, or the loop would end on it.
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
            candidate->ai_protocol);
        if (fd < 0) {
            *error = systemError("socket()", errno);
            continue;
        }
        int connected = ::connect(fd, candidate->ai_addr, candidate->ai_addrlen);
        // The socket is non-blocking up to here so that the wait is bounded by our own timeout and
        // not by the system's much longer one.
        if (connected != 0 && errno == EINPROGRESS) {
            pollfd waiting { fd, POLLOUT, 0 };
            int ready;
            do
                ready = ::poll(&waiting, 1, connectTimeoutMs);
            while (ready < 0 && errno == EINTR);
            // A refused connection wakes the poll just as a successful one does, so the outcome
            // has to be fetched with SO_ERROR.
            int failure = ready == 0 ? ETIMEDOUT : 0;
            socklen_t length = sizeof failure;
            if (ready > 0)
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length);
            connected = failure == 0 ? 0 : -1;
            // The message below reads errno, which poll and getsockopt do not set to the
            // connection's own error.
            errno = failure;
        }
        if (connected != 0) {
            *error = QStringLiteral("%1: %2").arg(address.text(), systemError("connect()", errno));
            ::close(fd);
            fd = -1;
            continue;
        }
        // Back to blocking calls, as the UNIX socket is.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // Small writes, such as the 4 bytes that end a stream, go out at once instead of waiting
        // for earlier data to be acknowledged.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        *peer = DaemonPeer::checkTcp(fd, !address.host.isEmpty(), allowed);
        if (!peer->trusted) {
            *error = peer->reason;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool ClamdSession::open(const QString& socketPath, QString* error)
{
    return open(ClamdAddress { socketPath, QString(), 0, QString() }, error);
}

bool ClamdSession::open(const ClamdAddress& address, QString* error, bool* refused)
{
    // Drops a session still open, along with its half-read reply, before the new descriptor takes
    // its place.
    close();
    m_fd = connectTo(address, error, &m_peer);
    if (refused)
        *refused = m_fd < 0 && !m_peer.reason.isEmpty();
    if (m_fd < 0)
        return false;
    m_streams = address.isTcp();
    // The daemon numbers the requests of a session from 1, so our count has to restart with each
    // one.
    m_nextId = 1;
    m_partial.clear();
    static const char command[] = "zIDSESSION";
    // sizeof counts the terminating NUL, which is part of the message: a command led by "z" ends
    // at a NUL.
    if (!sendAll(command, sizeof command, error)) {
        close();
        return false;
    }
    return true;
}

// Writes the whole block or fails. The time limit applies to each wait for room in the socket, so
// a large block may take longer in total as long as the daemon keeps reading.
bool ClamdSession::sendAll(const char* data, qsizetype size, QString* error)
{
    while (size > 0) {
        // MSG_NOSIGNAL: a daemon that went away must not end us with SIGPIPE.
        const ssize_t written = ::send(m_fd, data, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (written > 0) {
            data += written;
            size -= written;
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // The socket's buffer is full. MSG_DONTWAIT brings us here instead of blocking in send,
        // where no time limit would apply.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting { m_fd, POLLOUT, 0 };
            if (::poll(&waiting, 1, writeTimeoutMs) > 0)
                continue;
            *error = systemError("write()", ETIMEDOUT);
            return false;
        }
        *error = systemError("write()", written < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

quint32 ClamdSession::scanDescriptor(int fd, QString* error)
{
    if (m_fd < 0) {
        *error = systemError("write()", ENOTCONN);
        return 0;
    }
    // The command, then one dummy byte, with the descriptor travelling as
    // ancillary data in the same packet.
    static const char command[] = "zFILDES\0";
    // sizeof is 9 here: seven letters, the NUL written out, which ends the command, and the
    // literal's own NUL, which serves as the dummy byte.
    iovec vector { const_cast<char*>(command), sizeof command };
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
    for (;;) {
        const ssize_t sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL);
        if (sent == ssize_t(sizeof command))
            return m_nextId++;
        if (sent < 0 && errno == EINTR)
            continue;
        *error = systemError("sendmsg()", sent < 0 ? errno : EPIPE);
        return 0;
    }
}

// The id is taken only after the closing chunk has gone out. After a failure part way the daemon
// still expects the rest of the stream, so the session is of no use for further requests.
quint32 ClamdSession::scanStream(int fd, qint64 size, QString* error)
{
    if (m_fd < 0) {
        *error = systemError("write()", ENOTCONN);
        return 0;
    }
    static const char command[] = "zINSTREAM";
    if (!sendAll(command, sizeof command, error))
        return 0;
    // Four bytes in front for the length, so that length and data go out in one write.
    QByteArray chunk(4 + streamChunk, Qt::Uninitialized);
    qint64 offset = 0;
    // The file as it is now, up to the size it had when it was chosen: the
    // daemon's limit was weighed against that size.
    while (offset < size) {
        // A file of 600000 bytes goes as chunks of 262144, 262144 and 75712 bytes; one of size 0
        // sends only the closing chunk.
        const qsizetype wanted = qsizetype(std::min<qint64>(streamChunk, size - offset));
        const ssize_t got = ::pread(fd, chunk.data() + 4, size_t(wanted), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // shorter now: what there is was sent
        // The length says what was really read, which may be less than wanted, in network byte
        // order as the protocol asks.
        const quint32 length = htonl(quint32(got));
        std::memcpy(chunk.data(), &length, 4);
        if (!sendAll(chunk.constData(), 4 + got, error))
            return 0;
        offset += got;
    }
    static const char last[4] = { 0, 0, 0, 0 };
    if (!sendAll(last, sizeof last, error))
        return 0;
    return m_nextId++;
}

QByteArray ClamdSession::ask(
    const ClamdAddress& address, const QByteArray& command, int timeoutMs, QString* error, bool* refused)
{
    DaemonPeer::Check peer;
    const int fd = connectTo(address, error, &peer);
    if (refused)
        *refused = fd < 0 && !peer.reason.isEmpty();
    if (fd < 0)
        return QByteArray();
    // "PING" goes out as the six bytes "zPING" and NUL; the "z" makes the daemon end its reply
    // with a NUL too, which the loop below looks for.
    const QByteArray request = 'z' + command + '\0';
    ClamdSession session;
    // The session owns the descriptor from here and closes it on each return below.
    session.m_fd = fd;
    if (!session.sendAll(request.constData(), request.size(), error))
        return QByteArray();
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        const qsizetype end = reply.indexOf('\0');
        if (end >= 0)
            return reply.left(end);
        // The time limit covers the whole reply, not each read, so a daemon that sends single
        // bytes cannot stretch it. Connecting and writing are not counted.
        const qint64 left = timeoutMs - timer.elapsed();
        pollfd waiting { fd, POLLIN, 0 };
        if (left <= 0 || ::poll(&waiting, 1, int(left)) <= 0) {
            *error = systemError("read()", ETIMEDOUT);
            return QByteArray();
        }
        char buffer[1024];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // A reply the daemon ended by closing counts as whole.
            if (got == 0 && !reply.isEmpty())
                return reply;
            *error = got == 0 ? QStringLiteral("the daemon closed the connection") : systemError("read()", errno);
            return QByteArray();
        }
        reply.append(buffer, got);
    }
}

bool ClamdSession::tell(const ClamdAddress& address, const QByteArray& command, int replyLimit, int timeoutMs,
    QString* error, DaemonPeer::Check* peer)
{
    const int fd = connectTo(address, error, peer);
    if (fd < 0)
        return false;
    // Unlike ask, this puts no "z" in front: the command goes out as given, with a NUL after it.
    const QByteArray request = command + '\0';
    ClamdSession session;
    session.m_fd = fd;
    if (!session.sendAll(request.constData(), request.size(), error))
        return false;
    pollfd waiting { fd, POLLIN, 0 };
    // A limit of 0 skips the wait altogether. Whatever arrives is dropped, and silence does not
    // change the answer.
    if (replyLimit > 0 && ::poll(&waiting, 1, timeoutMs) > 0) {
        QByteArray reply(replyLimit, '\0');
        ::recv(fd, reply.data(), size_t(replyLimit), MSG_DONTWAIT);
    }
    return true;
}

bool ClamdSession::readReplies(QList<Reply>* replies, QString* error)
{
    if (m_fd < 0) {
        *error = systemError("read()", ENOTCONN);
        return false;
    }
    bool open = true;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            m_partial.append(buffer, got);
            // A read that did not fill the buffer has emptied the socket for now; a full one may
            // have left more behind.
            if (size_t(got) < sizeof buffer)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        *error = got == 0 ? QStringLiteral("the daemon closed the connection") : systemError("read()", errno);
        // No return yet: complete replies received before the end are still cut out below.
        open = false;
        break;
    }

    // With "1: fd[9]: OK", a NUL and "2: fd" in the buffer, the first reply is taken with id 1 and
    // "2: fd" stays until its NUL arrives.
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_partial.indexOf('\0', start);
        if (end < 0)
            break;
        const QByteArrayView line(m_partial.constData() + start, end - start);
        start = end + 1;
        // Only the first colon parts id and text, as the text has colons of its own.
        const qsizetype colon = line.indexOf(':');
        bool numeric = false;
        const quint32 id = colon > 0 ? line.first(colon).toUInt(&numeric) : 0;
        // A line without an id is the daemon's complaint about the session
        // itself; it closes the session next.
        if (!numeric) {
            *error = QString::fromUtf8(line);
            continue;
        }
        QByteArrayView text = line.sliced(colon + 1);
        if (text.startsWith(' '))
            text = text.sliced(1);
        replies->append({ id, text.toByteArray() });
    }
    // Done after the loop because the views above point into this buffer.
    m_partial.remove(0, start);
    return open;
}

void ClamdSession::end()
{
    if (m_fd < 0)
        return;
    static const char command[] = "zEND";
    QString ignored;
    // A failure makes no difference, as the connection is closed next in either case.
    sendAll(command, sizeof command, &ignored);
    close();
}

// May be called repeatedly; the -1 keeps a descriptor number the system has since given to
// something else from being closed.
void ClamdSession::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_partial.clear();
}
