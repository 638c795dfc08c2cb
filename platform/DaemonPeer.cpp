/*
 * Decides whether the daemon at the other end of a connected socket may be used, judged by the
 * user it runs as. For a UNIX socket the kernel names that user, and the folders leading to the
 * socket are checked as well. For TCP on this machine the user is looked up in the kernel's
 * connection tables, while another machine is accepted only if its host was named. Addresses are
 * brought to one 16-byte form first, so that plain comparison works across IPv4 and IPv6. A check
 * that cannot find the owner ends in a reason and not in trust.
 */
#include "DaemonPeer.h"

#include "Localization.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// An address as 16 bytes: IPv6 as it is, IPv4 mapped (::ffff:a.b.c.d).
bool addressBytes(const sockaddr_storage& address, QByteArray* bytes, quint16* port)
{
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        QByteArray mapped(10, '\0');
        mapped.append(2, char(0xff));
        mapped.append(reinterpret_cast<const char*>(&in->sin_addr), 4);
        *bytes = mapped;
        *port = ntohs(in->sin_port);
        return true;
    }
    if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        *bytes = QByteArray(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
        *port = ntohs(in6->sin6_port);
        return true;
    }
    return false;
}

bool isMappedIpv4(const QByteArray& address)
{
    return address.startsWith(QByteArray(10, '\0') + QByteArray(2, char(0xff)));
}

bool isLoopback(const QByteArray& address)
{
    // Byte 12 is the first of the four IPv4 bytes, so all of 127.x.x.x counts; in IPv6 only ::1
    // does.
    if (isMappedIpv4(address))
        return quint8(address[12]) == 127;
    return address == QByteArray(15, '\0') + QByteArray(1, '\1');
}

bool isAnyAddress(const QByteArray& address)
{
    // Both spellings of "every address": :: and the mapped 0.0.0.0. A listener shows one of them
    // when it is not bound to a particular address.
    return address == QByteArray(16, '\0')
        || address == QByteArray(10, '\0') + QByteArray(2, char(0xff)) + QByteArray(4, '\0');
}

// An address of one of this machine's interfaces.
bool isLocalAddress(const QByteArray& address)
{
    if (isLoopback(address))
        return true;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (!entry->ifa_addr)
            continue;
        sockaddr_storage storage {};
        // Entries of other families, such as the link-layer ones, get size 0 and are passed over.
        const socklen_t size = entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
            : entry->ifa_addr->sa_family == AF_INET6                  ? sizeof(sockaddr_in6)
                                                                      : 0;
        if (size == 0)
            continue;
        std::memcpy(&storage, entry->ifa_addr, size);
        QByteArray bytes;
        quint16 ignored;
        found = addressBytes(storage, &bytes, &ignored) && bytes == address;
    }
    ::freeifaddrs(list);
    return found;
}

// "0100007F:0CEE" (IPv4) or 32 hex digits and a port (IPv6): the kernel
// prints each 32-bit word of the address as it lies in memory.
bool parseEndpoint(QByteArrayView text, QByteArray* address, quint16* port)
{
    // The colon's place tells the family: 8 hex digits before it for IPv4, 32 for IPv6.
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return false;
    QByteArray bytes;
    for (qsizetype word = 0; word < colon; word += 8) {
        bool ok = false;
        const quint32 value = text.sliced(word, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
        // Copying the number's memory undoes the kernel's printing: on a little-endian machine
        // "0100007F" is stored as 7f 00 00 01, which is 127.0.0.1. The port is printed as a plain
        // number, so "0CEE" is simply 3310.
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    }
    if (bytes.size() == 4)
        bytes = QByteArray(10, '\0') + QByteArray(2, char(0xff)) + bytes;
    bool ok = false;
    const uint number = text.sliced(colon + 1).toUInt(&ok, 16);
    if (!ok || number > 65535)
        return false;
    *address = bytes;
    *port = quint16(number);
    return true;
}

// One row of the kernel's table, with both addresses in the 16-byte form.
struct TcpEntry {
    QByteArray local;
    quint16 localPort = 0;
    QByteArray remote;
    quint16 remotePort = 0;
    int state = 0;
    qint64 uid = -1;
};

std::vector<TcpEntry> parseTable(const QByteArray& table)
{
    std::vector<TcpEntry> entries;
    const QList<QByteArray> lines = table.split('\n');
    // Starts at 1 to pass over the heading. The empty piece after the last newline has too few
    // fields and drops out below.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // sl local rem st tx:rx tr:when retrnsmt uid ...
        if (fields.size() < 8)
            continue;
        TcpEntry entry;
        bool ok = false;
        if (!parseEndpoint(fields[1], &entry.local, &entry.localPort)
            || !parseEndpoint(fields[2], &entry.remote, &entry.remotePort))
            continue;
        entry.state = fields[3].toInt(&ok, 16);
        if (!ok)
            continue;
        entry.uid = fields[7].toLongLong(&ok);
        if (!ok)
            continue;
        entries.push_back(entry);
    }
    return entries;
}

// An unreadable file gives an empty table and so no rows. That is harmless for tcp6 where IPv6 is
// switched off; with both tables empty the owner stays unknown.
QByteArray readProcFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool ownerIsAllowed(const struct stat& info, const DaemonPeer::Users& allowed)
{
    return allowed.contains(qint64(info.st_uid));
}

// One folder on the way: owned by an allowed user, and writable by no one
// else unless sticky.
bool folderIsSafe(const QByteArray& path, const struct stat& info, const DaemonPeer::Users& allowed, QString* why)
{
    if (!ownerIsAllowed(info, allowed)) {
        *why = QStringLiteral("%1 belongs to %2").arg(QFile::decodeName(path), DaemonPeer::userName(info.st_uid));
        return false;
    }
    // Mode 0777 or 0775 fails, 1777 as on /tmp passes, since the sticky bit keeps others from
    // renaming or deleting what is not theirs. Links are exempt because lstat reports them as 0777
    // whatever they lead to.
    if (S_ISDIR(info.st_mode) && (info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX)) {
        *why = QStringLiteral("%1 may be changed by other users").arg(QFile::decodeName(path));
        return false;
    }
    return true;
}

// Every folder from the root down to the one holding `path`; with
// `followLinks` false a link is judged by its own owner.
bool walkFolders(const QByteArray& path, bool followLinks, const DaemonPeer::Users& allowed, QString* why)
{
    // For "/run/clamav/clamd.ctl" this checks "/", "/run" and "/run/clamav", but not the last name
    // itself. The path must be absolute.
    const qsizetype last = path.lastIndexOf('/');
    if (!path.startsWith('/') || last < 0)
        return false;
    QByteArray folder = "/";
    const QList<QByteArray> names = path.left(last).split('/');
    for (qsizetype i = 0;; ++i) {
        struct stat info;
        if ((followLinks ? ::stat(folder.constData(), &info) : ::lstat(folder.constData(), &info)) != 0) {
            *why = QStringLiteral("%1: %2").arg(QFile::decodeName(folder), QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        if (!folderIsSafe(folder, info, allowed, why))
            return false;
        // Empty names come from the leading slash and from doubled ones; with "." they add no
        // folder of their own.
        while (i < names.size() && (names[i].isEmpty() || names[i] == "."))
            ++i;
        if (i >= names.size())
            return true;
        if (!folder.endsWith('/'))
            folder += '/';
        folder += names[i];
    }
}

} // namespace

namespace DaemonPeer {

// This user and root are allowed in any case. A daemon user the system does not know adds no one.
Users Users::allowedFor(const QString& daemonUser)
{
    Users users;
    users.ids << qint64(::getuid()) << 0;
    if (!daemonUser.isEmpty()) {
        const qint64 id = userId(daemonUser);
        if (id >= 0 && !users.ids.contains(id))
            users.ids << id;
    }
    return users;
}

QString userName(qint64 id)
{
    // The found entry's strings lie in this buffer, so the name has to be copied into the QString
    // before it goes.
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (id >= 0 && ::getpwuid_r(uid_t(id), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    // An id without an account is shown as its number, so messages still have something to name.
    return QString::number(id);
}

qint64 userId(const QString& name)
{
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    const QByteArray local = name.toLocal8Bit();
    if (::getpwnam_r(local.constData(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return qint64(found->pw_uid);
    return -1;
}

// Whoever can change a folder or link on the way can swap the socket, so two walks are made. With
// /var/run a link to /run, the first walk judges the link by its owner and the second the real
// folders below /run. The path must exist, or realpath fails.
bool foldersAreSafe(const QString& path, const Users& allowed, QString* why)
{
    const QByteArray name = QFile::encodeName(path);
    if (!walkFolders(name, false, allowed, why))
        return false;
    // The folders the links on the way (the socket's own name included)
    // lead to.
    char resolved[PATH_MAX];
    if (!::realpath(name.constData(), resolved)) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const QByteArray canonical(resolved);
    // Equal names mean there was no link on the way, and the first walk has seen it all.
    return canonical == name || walkFolders(canonical, true, allowed, why);
}

bool configurationIsSafe(const QString& path, QString* why)
{
    // The empty name leaves only this user and root. The daemon's user is itself read from such a
    // file and so cannot serve to vouch for it.
    const Users owners = Users::allowedFor(QString());
    struct stat info;
    // stat follows links, so the owner and mode are those of the file that would really be read.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!owners.contains(qint64(info.st_uid)) || (info.st_mode & (S_IWGRP | S_IWOTH))) {
        *why = QStringLiteral("%1 may be changed by other users").arg(path);
        return false;
    }
    return foldersAreSafe(path, owners, why);
}

QString userInConfiguration(const QByteArray& contents)
{
    QString user;
    for (const QByteArray& raw : contents.split('\n')) {
        // Blanks are trimmed and runs of them joined, so "  User   clamav" is read as "User
        // clamav". Lines beginning with "#" do not match, and if there are several, the last one
        // counts.
        const QByteArray line = raw.simplified();
        if (line.startsWith("User "))
            user = QString::fromUtf8(line.mid(5));
    }
    return user;
}

Check checkUnix(int fd, const QString& socketPath, const Users& allowed)
{
    Check check;
    // On a connected UNIX socket the kernel gives the user the listener had when it began to
    // listen, which the other side cannot make up.
    ucred peer {};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        check.reason = Localization::text(QStringLiteral("DAEMON_OWNER_UNKNOWN")).arg(socketPath);
        return check;
    }
    // Set before the test, so that a refused daemon's user is known to the caller too.
    check.userId = qint64(peer.uid);
    if (!allowed.contains(check.userId)) {
        check.reason = Localization::text(QStringLiteral("DAEMON_OF_OTHER_USER"))
                           .arg(socketPath, userName(check.userId));
        return check;
    }
    QString why;
    if (!foldersAreSafe(socketPath, allowed, &why)) {
        check.reason = Localization::text(QStringLiteral("DAEMON_SOCKET_UNSAFE")).arg(socketPath, why);
        return check;
    }
    check.trusted = true;
    return check;
}

qint64 tcpListenerUser(const QByteArray& peerAddress, quint16 peerPort, const QByteArray& localAddress,
    quint16 localPort, const QByteArray& tcp, const QByteArray& tcp6)
{
    std::vector<TcpEntry> entries = parseTable(tcp);
    for (TcpEntry& entry : parseTable(tcp6))
        entries.push_back(std::move(entry));
    // The daemon's end of this very connection.
    for (const TcpEntry& entry : entries)
        if (entry.localPort == peerPort && entry.local == peerAddress && entry.remotePort == localPort
            && entry.remote == localAddress)
            return entry.uid;
    // Else whoever listens on that port there; two listeners that disagree
    // tell nothing.
    constexpr int listening = 0x0A;
    qint64 uid = -1;
    for (const TcpEntry& entry : entries) {
        if (entry.state != listening || entry.localPort != peerPort)
            continue;
        // A listener bound to a different address of this machine has the same port but is not the
        // one we reached.
        if (entry.local != peerAddress && !isAnyAddress(entry.local))
            continue;
        // Listeners of users 110 and 1000 on the port give -1; two of user 110 give 110.
        if (uid >= 0 && uid != entry.uid)
            return -1;
        uid = entry.uid;
    }
    return uid;
}

Check checkTcp(int fd, bool hostNamed, const Users& allowed)
{
    Check check;
    sockaddr_storage peer {}, local {};
    socklen_t peerLength = sizeof peer, localLength = sizeof local;
    QByteArray peerAddress, localAddress;
    quint16 peerPort = 0, localPort = 0;
    // Asks the socket itself for both ends, so the check concerns the address really reached and
    // not the name that was looked up.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || !addressBytes(peer, &peerAddress, &peerPort) || !addressBytes(local, &localAddress, &localPort)) {
        check.reason = Localization::text(QStringLiteral("DAEMON_OWNER_UNKNOWN")).arg(QStringLiteral("TCP"));
        return check;
    }
    char text[INET6_ADDRSTRLEN] = {};
    if (isMappedIpv4(peerAddress))
        ::inet_ntop(AF_INET, peerAddress.constData() + 12, text, sizeof text);
    else
        ::inet_ntop(AF_INET6, peerAddress.constData(), text, sizeof text);
    const QString where = QStringLiteral("%1 port %2").arg(QString::fromLatin1(text)).arg(peerPort);
    // The kernel's tables cover only this machine, so a remote daemon's user cannot be found out.
    // What counts then is whether the configuration named the host.
    if (!isLocalAddress(peerAddress)) {
        check.remote = true;
        check.trusted = hostNamed;
        if (!hostNamed)
            check.reason = Localization::text(QStringLiteral("DAEMON_ON_UNNAMED_HOST")).arg(where);
        return check;
    }
    // Read while the connection is open, so that its own row can be in the tables.
    check.userId = tcpListenerUser(peerAddress, peerPort, localAddress, localPort,
        readProcFile("/proc/net/tcp"), readProcFile("/proc/net/tcp6"));
    if (check.userId < 0) {
        check.reason = Localization::text(QStringLiteral("DAEMON_OWNER_UNKNOWN")).arg(where);
        return check;
    }
    if (!allowed.contains(check.userId)) {
        check.reason = Localization::text(QStringLiteral("DAEMON_OF_OTHER_USER"))
                           .arg(where, userName(check.userId));
        return check;
    }
    check.trusted = true;
    return check;
}

} // namespace DaemonPeer
