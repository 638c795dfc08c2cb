#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Who listens at a daemon's address, asked once per connection before any
// file goes to it: the daemon must run as this user, as root, or as the user
// its configuration names ("User", the distribution's clamav). On a UNIX
// socket the kernel tells the listener (SO_PEERCRED), and every folder above
// the socket must be one only such a user can change, so that nobody else
// can put a socket of theirs there between two connections. On TCP the
// listening socket's owner on this machine comes from /proc/net/tcp and
// tcp6; a daemon on another host cannot be asked and is used only when the
// user named that host.
namespace DaemonPeer {

struct Users {
    QList<qint64> ids;
    bool contains(qint64 id) const { return ids.contains(id); }
    // This user, root, and the named user when there is one.
    static Users allowedFor(const QString& daemonUser);
};

struct Check {
    bool trusted = false;
    // On another host, trusted only because the user named it.
    bool remote = false;
    // The listener's user, -1 when it could not be told.
    qint64 userId = -1;
    // Why it is refused, naming whose daemon listens.
    QString reason;
};

// A connected UNIX stream socket to `socketPath`.
Check checkUnix(int fd, const QString& socketPath, const Users& allowed);
// A connected TCP socket; `hostNamed`: the user's configuration names the
// host (a daemon elsewhere may then be used).
Check checkTcp(int fd, bool hostNamed, const Users& allowed);

// Whether every folder above `path` (and the link targets on the way) is
// owned by an allowed user and writable by nobody else (a sticky folder,
// like /tmp, counts as safe: nobody can replace another's entry there).
bool foldersAreSafe(const QString& path, const Users& allowed, QString* why);

// Whether a daemon's configuration is owned by this user or root and can be
// changed by nobody else (file and folders): only then is its "User" believed.
bool configurationIsSafe(const QString& path, QString* why);
// The "User" line of a clamd.conf's contents (the last one; "" for none).
QString userInConfiguration(const QByteArray& contents);

// A user's login name, or their number when the system knows no name.
QString userName(qint64 userId);
// The number of a login name, -1 when there is no such user.
qint64 userId(const QString& name);

// The owner of the TCP socket at the far end of the connection from
// `local` to `peer` (each 16 bytes, IPv4 as ::ffff:a.b.c.d, and a port), as
// /proc/net/tcp and tcp6 list it: the accepted socket, else a listening one
// on that port. -1 when the tables do not list it.
qint64 tcpListenerUser(const QByteArray& peerAddress, quint16 peerPort, const QByteArray& localAddress,
    quint16 localPort, const QByteArray& tcp, const QByteArray& tcp6);

} // namespace DaemonPeer
