#pragma once

#include <QString>

// The one socket command the agent sends to clamd at a time ("PING",
// "QUIT"). It keeps no state, so one instance serves every thread.
class ClamdCtrl {
public:
    // Answers whether the daemon accepted the connection and the command;
    // its reply is not examined. Failures are printed on standard output.
    bool communicateWithSocket(const QString& pathToSocket, const QString& command);
};
