#pragma once

#include <QString>

struct ClamdAddress;

// The one socket command the agent sends to clamd at a time ("PING",
// "QUIT"). It keeps no state, so one instance serves every thread.
class ClamdCtrl {
public:
    // Answers whether the daemon accepted the connection and the command;
    // its reply is not examined. Failures are printed on standard output.
    // The daemon must be this user's, root's or `daemonUser`'s (its
    // configuration's "User"); another's is sent nothing and counts as
    // not there.
    bool communicateWithSocket(
        const QString& pathToSocket, const QString& command, const QString& daemonUser = QString());
    // The same for a daemon reached over TCP.
    bool communicateWithDaemon(const ClamdAddress& address, const QString& command);
    // Whether the daemon that listens there is one nothing may go to
    // (another user's), with the reason naming whose it is.
    static bool refuses(const ClamdAddress& address, QString* reason);
};
