/*
 * Opens a pseudo-terminal pair, gives the slave side to a child process as its standard output and
 * reads what the child writes from the master side. The calls have an order:
 * attachAsStandardOutput before the process starts, closeChildSide once it has started, then read.
 */
#include "PseudoTerminal.h"

#include <QProcess>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PseudoTerminal::PseudoTerminal()
{
    // Wide enough that a progress bar and its figures fit on one line.
    winsize size {};
    size.ws_row = 24;
    size.ws_col = 160;
    // On failure both descriptors are -1, so isOpen answers false and attaching or reading does
    // nothing.
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, &size) != 0) {
        m_master = m_slave = -1;
        return;
    }
    termios mode {};
    if (::tcgetattr(m_slave, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(m_slave, TCSANOW, &mode);
    }
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
}

PseudoTerminal::~PseudoTerminal()
{
    closeChildSide();
    if (m_master >= 0)
        ::close(m_master);
}

void PseudoTerminal::attachAsStandardOutput(QProcess& process)
{
    if (!isOpen())
        return;
    process.setStandardOutputFile(QProcess::nullDevice());
    // Copied so that the lambda needs no pointer to this object; the descriptor itself must still
    // be open when the child starts.
    const int slave = m_slave;
    process.setChildProcessModifier([slave] { ::dup2(slave, STDOUT_FILENO); });
}

void PseudoTerminal::closeChildSide()
{
    if (m_slave >= 0)
        ::close(m_slave);
    // Makes a second call harmless, since the destructor calls this again.
    m_slave = -1;
}

QByteArray PseudoTerminal::read(int timeoutMs)
{
    QByteArray result;
    if (!isOpen())
        return result;
    pollfd watched { m_master, POLLIN, 0 };
    if (::poll(&watched, 1, timeoutMs) <= 0)
        return result;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(m_master, buffer, sizeof buffer);
        if (count > 0) {
            result.append(buffer, count);
            continue;
        }
        // EAGAIN: all read for now; EIO: the child's side is closed.
        if (count < 0 && errno == EINTR)
            continue;
        break;
    }
    return result;
}
