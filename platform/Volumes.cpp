#include "Volumes.h"

#include "RootPath.h"

#include <QFile>
#include <QSet>

#include <sys/vfs.h>

namespace {

// File systems that hold no user files.
const QSet<QByteArray>& pseudoFileSystems()
{
    static const QSet<QByteArray> types { "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs",
        "debugfs", "devpts", "devtmpfs", "efivarfs", "fuse.gvfsd-fuse", "fuse.lxcfs", "fuse.portal",
        "fusectl", "hugetlbfs", "mqueue", "nfsd", "nsfs", "proc", "pstore", "ramfs", "rpc_pipefs",
        "securityfs", "selinuxfs", "sysfs", "tmpfs", "tracefs" };
    return types;
}

// System folders whose mounts a user never browses; removable media under
// /run/media are the exception.
bool isHiddenMountPoint(const QString& path)
{
    static const QLatin1String hidden[] = { QLatin1String("/proc"), QLatin1String("/sys"),
        QLatin1String("/dev"), QLatin1String("/run"), QLatin1String("/boot"), QLatin1String("/snap"),
        QLatin1String("/var/snap"), QLatin1String("/var/lib") };
    if (path.startsWith(QLatin1String("/run/media/")))
        return false;
    for (const QLatin1String prefix : hidden) {
        if (path == prefix || path.startsWith(prefix + QLatin1Char('/')))
            return true;
    }
    return false;
}

// The kernel writes space, tab, newline and backslash in mount points as
// three-digit octal escapes.
QString unescape(const QByteArray& field)
{
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            bytes.append(char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        bytes.append(field[i]);
    }
    return QFile::decodeName(bytes);
}

} // namespace

namespace Volumes {

QStringList mountedVolumes()
{
    QFile table(RootPath::resolve(QStringLiteral("/proc/self/mountinfo")));
    if (!table.open(QIODevice::ReadOnly))
        return { QStringLiteral("/") };
    // The root is always a volume, whatever file system holds it.
    QStringList volumes { QStringLiteral("/") };
    // The table is small and changes under us; read it in one go.
    const QList<QByteArray> lines = table.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        if (pseudoFileSystems().contains(fields[separator + 1]))
            continue;
        const QString mountPoint = unescape(fields[4]);
        if (!mountPoint.startsWith(QLatin1Char('/')) || isHiddenMountPoint(mountPoint))
            continue;
        if (!volumes.contains(mountPoint))
            volumes.append(mountPoint);
    }
    return volumes;
}

namespace {

constexpr qint64 nsPerSecond = 1000000000;

qint64 granularityOf(const struct statfs& fs)
{
    switch (quint32(fs.f_type)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x564C: // NCP
        return -1;
    case 0x4D44: // FAT
    case 0x2011BAB0: // exFAT
        return 2 * nsPerSecond;
    default:
        return nsPerSecond;
    }
}

} // namespace

qint64 timeGranularityNs(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? granularityOf(fs) : -1;
}

qint64 timeGranularityNs(const QByteArray& path)
{
    struct statfs fs;
    return ::statfs(path.constData(), &fs) == 0 ? granularityOf(fs) : -1;
}

} // namespace Volumes
