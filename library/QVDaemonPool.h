#pragma once

#include "ClamdSession.h"
#include "QVDaemonScanner.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The daemons a scan through clamd may spread its files over besides the
// engine's own: the preference "DaemonPool" names them, one entry each,
// separated by commas or line feeds:
//  - a UNIX socket ("/run/clamav/clamd.ctl"),
//  - a daemon's configuration file ("/etc/clamav/clamd.conf"): the daemon at
//    the socket or TCP address it names, of the user it names ("User", when
//    the file is one nobody else can change), with its MaxThreads,
//  - a TCP address ("scanner.lan:3310", "[fd00::5]:3310", or a host alone
//    for clamd's usual port 3310): named here, that host may be sent files
//    (as streams) even when it is another machine.
// Every daemon is checked as the engine's own is before a word goes to it.
struct QVDaemonPoolMember {
    // The entry as it was written.
    QString entry;
    ClamdAddress address;
    // Its configuration when the entry is one; else clamd's defaults, and
    // its MaxThreads is asked of the daemon itself.
    QVDaemonConfiguration configuration;
    bool configured = false;
    // Why the entry names no daemon that could be reached ("" when it does).
    QString problem;
};

namespace QVDaemonPool {

constexpr quint16 defaultTcpPort = 3310;

// The entries of the preference's text, blanks around each taken away.
QStringList entriesIn(const QString& text);
// What one entry names.
QVDaemonPoolMember member(const QString& entry);

// The daemon's MaxThreads from its answer to "STATS" ("THREADS: live 1
// idle 0 max 12 idle-timeout 30"); -1 when the answer has none.
int maxThreadsInStats(const QByteArray& reply);
// Asks the daemon (after the check of who it is) for its MaxThreads; -1
// with `error` (and `refused` for a daemon that failed the check).
int askMaxThreads(const ClamdAddress& address, int timeoutMs, QString* error, bool* refused);

} // namespace QVDaemonPool
