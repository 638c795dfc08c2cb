/*
 * Sends one command to clamd through its UNIX socket and turns each kind of failure into a log
 * line and a false answer.
 */
#include "ClamdCtrl.h"

#include "SentryLog.h"
#include "UnixSocket.h"

bool ClamdCtrl::communicateWithSocket(const QString& pathToSocket, const QString& command)
{
    // Without a path no socket is opened: the command is logged and the answer is true.
    if (pathToSocket.isEmpty()) {
        SentryLog::write(
            QStringLiteral("Please email this line to Quorvex support >In ClamdCtrl, pathToSocket is "
                           "nil, command is %1< Please also include the file at "
                           "/usr/local/quorVex/etc/clamd.conf")
                .arg(command));
        return true;
    }
    // The NUL byte ends the command on the wire, so "PING" is sent as five bytes.
    const UnixSocket::Result result
        = UnixSocket::sendIgnoringReply(pathToSocket, command.toLatin1() + '\0', 20, 5000);
    switch (result.failure) {
    case UnixSocket::Failure::None:
        return true;
    // Both mean that no usable endpoint was made, before any connection was tried, so they share
    // one message.
    case UnixSocket::Failure::PathTooLong:
    case UnixSocket::Failure::Socket:
        SentryLog::write(QStringLiteral("Error, can't create socket endpoint for %1.\n").arg(pathToSocket)
            + QStringLiteral("socket(): ") + result.errorText);
        return false;
    case UnixSocket::Failure::Connect:
        SentryLog::write(QStringLiteral("Error, can't connect to clamd through %1.\n").arg(pathToSocket)
            + QStringLiteral("connect(): ") + result.errorText);
        return false;
    case UnixSocket::Failure::Write:
        SentryLog::write(
            QStringLiteral("Error, could not write to UNIX socket\nwrite(): ") + result.errorText);
        return false;
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets the
    // compiler warn when a new failure kind is not handled.
    return false;
}
