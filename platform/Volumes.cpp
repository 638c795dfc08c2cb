#include "Volumes.h"

#include "RootPath.h"

#include <QFile>
#include <QSet>

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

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

namespace {

// Volumes whose files another machine or a user-space program serves.
bool isNetworkOrFuse(const QByteArray& type)
{
    static const QSet<QByteArray> types { "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "9p", "ceph", "afs",
        "coda", "gfs2", "ocfs2", "glusterfs", "lustre", "fuse", "fuseblk" };
    return types.contains(type) || type.startsWith("fuse.");
}

QByteArray readSmall(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.read(256).trimmed();
}

// Whether the block device at this sysfs folder (or one it is built on, as
// device-mapper and md are) may be changed behind the kernel's back.
bool blockDeviceMayChangeOffline(const QString& sysFolder, int depth)
{
    if (depth > 8)
        return true;
    const QString canonical = QFileInfo(sysFolder).canonicalFilePath();
    if (canonical.isEmpty())
        return false; // no such device known: nothing says so
    const QString name = QFileInfo(canonical).fileName();
    if (name.startsWith(QLatin1String("loop")) || QFileInfo::exists(canonical + QStringLiteral("/loop")))
        return true;
    if (canonical.contains(QLatin1String("/usb")))
        return true;
    // A partition's disk holds the removable flag and the device type.
    const bool partition = QFileInfo::exists(canonical + QStringLiteral("/partition"));
    const QString disk = partition ? QFileInfo(canonical).path() : canonical;
    if (readSmall(disk + QStringLiteral("/removable")) == "1")
        return true;
    if (readSmall(disk + QStringLiteral("/device/type")) == "SD")
        return true;
    const QDir slaves(canonical + QStringLiteral("/slaves"));
    for (const QString& slave : slaves.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System))
        if (blockDeviceMayChangeOffline(slaves.filePath(slave), depth + 1))
            return true;
    return false;
}

} // namespace

QSet<quint64> devicesChangedOnlyHere(const QByteArray& mountInfo, const QString& sysBlock)
{
    QByteArray table = mountInfo;
    if (table.isEmpty()) {
        // The kernel's own table, whatever root a test gave the paths: what
        // it says decides what the record may vouch for.
        QFile file(QStringLiteral("/proc/self/mountinfo"));
        if (file.open(QIODevice::ReadOnly))
            table = file.readAll();
    }
    const QString blockFolder = sysBlock.isEmpty() ? QStringLiteral("/sys/dev/block") : sysBlock;
    const qint64 me = qint64(::getuid());
    QSet<quint64> kept, refused;
    for (const QByteArray& line : table.split('\n')) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf("-", 6);
        if (fields.size() < 5 || separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        bool majorOk = false, minorOk = false;
        const uint major = numbers.value(0).toUInt(&majorOk);
        const uint minor = numbers.value(1).toUInt(&minorOk);
        if (numbers.size() != 2 || !majorOk || !minorOk)
            continue;
        const quint64 device = quint64(makedev(major, minor));
        const QByteArray& type = fields[separator + 1];
        const QByteArray source = QFile::encodeName(unescape(fields[separator + 2]));
        bool mayChange = isNetworkOrFuse(type);
        if (!mayChange) {
            // The block device it comes from: its own number, or (for file
            // systems with numbers of their own, like btrfs) its source's.
            uint blockMajor = major, blockMinor = minor;
            struct stat info;
            if (major == 0 && source.startsWith("/dev/") && ::stat(source.constData(), &info) == 0
                && S_ISBLK(info.st_mode)) {
                blockMajor = ::major(info.st_rdev);
                blockMinor = ::minor(info.st_rdev);
            }
            if (source.startsWith("/dev/loop"))
                mayChange = true;
            else if (blockMajor != 0)
                mayChange = blockDeviceMayChangeOffline(
                    QStringLiteral("%1/%2:%3").arg(blockFolder).arg(blockMajor).arg(blockMinor), 0);
        }
        // The root of the volume itself, as mounted, belongs to another user.
        if (!mayChange && fields[3] == "/") {
            struct stat root;
            const QByteArray point = QFile::encodeName(unescape(fields[4]));
            if (::stat(point.constData(), &root) == 0 && root.st_dev == device && root.st_uid != 0
                && qint64(root.st_uid) != me)
                mayChange = true;
        }
        (mayChange ? refused : kept).insert(device);
    }
    // A device mounted twice counts by its worse mount.
    return kept.subtract(refused);
}

} // namespace Volumes
