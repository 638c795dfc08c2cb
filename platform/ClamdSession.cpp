#include "ClamdSession.h"

#include "UnixSocket.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A write the daemon does not take within this time counts as failed: a
// daemon that is alive reads its socket all the time.
constexpr int writeTimeoutMs = 30000;

QString systemError(const char* call, int error)
{
    return QStringLiteral("%1: %2").arg(
        QString::fromLatin1(call), QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

ClamdSession::~ClamdSession()
{
    close();
}

bool ClamdSession::open(const QString& socketPath, QString* error)
{
    close();
    UnixSocket::Result result;
    m_fd = UnixSocket::connectStream(socketPath, &result);
    if (m_fd < 0) {
        *error = QStringLiteral("%1: %2").arg(result.call, result.errorText);
        return false;
    }
    m_nextId = 1;
    m_partial.clear();
    static const char command[] = "zIDSESSION";
    if (!sendAll(command, sizeof command, error)) {
        close();
        return false;
    }
    return true;
}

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
            if (size_t(got) < sizeof buffer)
                break;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        *error = got == 0 ? QStringLiteral("the daemon closed the connection") : systemError("read()", errno);
        open = false;
        break;
    }

    qsizetype start = 0;
    for (;;) {
        const qsizetype end = m_partial.indexOf('\0', start);
        if (end < 0)
            break;
        const QByteArrayView line(m_partial.constData() + start, end - start);
        start = end + 1;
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
    m_partial.remove(0, start);
    return open;
}

void ClamdSession::end()
{
    if (m_fd < 0)
        return;
    static const char command[] = "zEND";
    QString ignored;
    sendAll(command, sizeof command, &ignored);
    close();
}

void ClamdSession::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_partial.clear();
}
