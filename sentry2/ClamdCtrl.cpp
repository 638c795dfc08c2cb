/*
 * Sends one command at a time to clamd and turns the outcome into a yes or no, with the details of
 * a failed send going to the log. The kind of address picks the path: TCP goes through
 * ClamdSession, a local socket through UnixSocket. Both paths are given the daemon's expected user
 * or a peer check, so a daemon of the wrong owner ends as a failure here. The refusal test uses a
 * PING to learn who listens before files are handed over.
 */
#include "ClamdCtrl.h"

#include "ClamdSession.h"
#include "SentryLog.h"
#include "UnixSocket.h"

bool ClamdCtrl::communicateWithDaemon(const ClamdAddress& address, const QString& command)
{
    if (!address.isTcp())
        return communicateWithSocket(address.socketPath, command, address.daemonUser);
    QString error;
    DaemonPeer::Check peer;
    if (ClamdSession::tell(address, command.toLatin1(), 20, 5000, &error, &peer))
        return true;
    SentryLog::write(QStringLiteral("Error, can't connect to clamd through %1.\n").arg(address.text()) + error);
    return false;
}

bool ClamdCtrl::refuses(const ClamdAddress& address, QString* reason)
{
    if (!address.isValid())
        return false;
    QString error;
    DaemonPeer::Check peer;
    // A daemon that is down also fails the PING, but leaves the peer's reason empty, so it does
    // not count as refused. `reason` is written only when the answer is true.
    if (ClamdSession::tell(address, "zPING", 20, 5000, &error, &peer) || peer.reason.isEmpty())
        return false;
    *reason = peer.reason;
    return true;
}

bool ClamdCtrl::communicateWithSocket(const QString& pathToSocket, const QString& command, const QString& daemonUser)
{
    if (pathToSocket.isEmpty()) {
        SentryLog::write(
            QStringLiteral("Please email this line to Quorvex support >In ClamdCtrl, pathToSocket is "
                           "nil, command is %1< Please also include the file at "
                           "/usr/local/quorVex/etc/clamd.conf")
                .arg(command));
        // Nothing was said to any daemon: none is known to be there.
        return false;
    }
    // The NUL that ends the command is added here, so callers pass the bare word.
    const UnixSocket::Result result
        = UnixSocket::sendIgnoringReply(pathToSocket, command.toLatin1() + '\0', 20, 5000, daemonUser);
    switch (result.failure) {
    case UnixSocket::Failure::None:
        return true;
    case UnixSocket::Failure::PathTooLong:
    case UnixSocket::Failure::Socket:
        SentryLog::write(QStringLiteral("Error, can't create socket endpoint for %1.\n").arg(pathToSocket)
            + QStringLiteral("socket(): ") + result.errorText);
        return false;
    case UnixSocket::Failure::Connect:
        SentryLog::write(QStringLiteral("Error, can't connect to clamd through %1.\n").arg(pathToSocket)
            + QStringLiteral("connect(): ") + result.errorText);
        return false;
    case UnixSocket::Failure::Refused:
        SentryLog::write(QStringLiteral("clamd not used: %1\n").arg(result.errorText));
        return false;
    case UnixSocket::Failure::Write:
        SentryLog::write(
            QStringLiteral("Error, could not write to UNIX socket\nwrite(): ") + result.errorText);
        return false;
    }
    return false;
}
