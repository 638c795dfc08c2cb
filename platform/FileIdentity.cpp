// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Turns a filled statx result into a known identity. The birth fields keep their defaults, with
// hasBirth false, unless the kernel says it supplied them.
FileIdentity fromStatx(const struct statx& info)
{
    FileIdentity identity;
    identity.known = true;
    // statx gives the device as two halves. Joined by makedev they make the number that st_dev
    // holds, so this identity can be compared with one from of().
    identity.device = quint64(makedev(info.stx_dev_major, info.stx_dev_minor));
    identity.inode = quint64(info.stx_ino);
    identity.size = qint64(info.stx_size);
    identity.changeSeconds = qint64(info.stx_ctime.tv_sec);
    identity.changeNanoseconds = qint64(info.stx_ctime.tv_nsec);
    identity.owner = quint32(info.stx_uid);
    // Asking for a birth time does not guarantee one. Without this test a file system that keeps
    // none would seem to report a birth at 0 seconds.
    if (info.stx_mask & STATX_BTIME) {
        identity.hasBirth = true;
        identity.birthSeconds = qint64(info.stx_btime.tv_sec);
        identity.birthNanoseconds = qint64(info.stx_btime.tv_nsec);
    }
    return identity;
}

// Any failure, such as a name that does not exist, gives an identity with known false, which
// matches nothing in sameFile or sameFolder.
FileIdentity statxAt(int folder, const char* name, int flags)
{
    struct statx info;
    if (::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return {};
    return fromStatx(info);
}

// A missing birth time on either side counts as a match, so this is no strict equality: births 5
// and 7 each match an identity without one, but not each other.
bool sameBirth(const FileIdentity& a, const FileIdentity& b)
{
    return !a.hasBirth || !b.hasBirth
        || (a.birthSeconds == b.birthSeconds && a.birthNanoseconds == b.birthNanoseconds);
}

} // namespace

// hasBirth stays false here. Against an identity that has a birth time, sameFile can still hold
// while the memberwise operator== does not.
FileIdentity FileIdentity::of(const struct stat& info)
{
    FileIdentity identity;
    identity.known = true;
    identity.device = quint64(info.st_dev);
    identity.inode = quint64(info.st_ino);
    identity.size = qint64(info.st_size);
    identity.changeSeconds = qint64(info.st_ctim.tv_sec);
    identity.changeNanoseconds = qint64(info.st_ctim.tv_nsec);
    identity.owner = quint32(info.st_uid);
    return identity;
}

FileIdentity FileIdentity::ofEntry(int folder, const char* name)
{
    // `name` must not be null, since its first character is read. The kernel accepts an empty name
    // only with AT_EMPTY_PATH.
    return statxAt(folder, name, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH));
}

FileIdentity FileIdentity::ofDescriptor(int fd)
{
    return statxAt(fd, "", AT_EMPTY_PATH);
}

FileIdentity FileIdentity::ofTarget(int folder, const char* name)
{
    // Without AT_EMPTY_PATH an empty name fails, and the answer is unknown.
    return statxAt(folder, name, 0);
}

// Two unknown identities are not the same file, although operator== finds them equal.
bool FileIdentity::sameFile(const FileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && size == other.size
        && changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds
        && sameBirth(*this, other);
}

bool FileIdentity::sameFolder(const FileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && owner == other.owner
        && sameBirth(*this, other);
}

QVariantMap FileIdentity::toMap() const
{
    if (!known)
        return {};
    QVariantMap map {
        { QStringLiteral("device"), device },
        { QStringLiteral("inode"), inode },
        { QStringLiteral("size"), size },
        { QStringLiteral("changeTime"), changeSeconds },
        { QStringLiteral("changeTimeNanoseconds"), changeNanoseconds },
        { QStringLiteral("owner"), owner },
    };
    if (hasBirth) {
        map.insert(QStringLiteral("birthTime"), birthSeconds);
        map.insert(QStringLiteral("birthTimeNanoseconds"), birthNanoseconds);
    }
    return map;
}

// A value that is no map, or lacks the device or inode, gives an unknown identity, which is also
// how the empty map from toMap reads back. Other missing numbers become 0.
FileIdentity FileIdentity::fromMap(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    FileIdentity identity;
    if (!map.contains(QStringLiteral("device")) || !map.contains(QStringLiteral("inode")))
        return identity;
    identity.known = true;
    identity.device = map.value(QStringLiteral("device")).toULongLong();
    identity.inode = map.value(QStringLiteral("inode")).toULongLong();
    identity.size = map.value(QStringLiteral("size")).toLongLong();
    identity.changeSeconds = map.value(QStringLiteral("changeTime")).toLongLong();
    identity.changeNanoseconds = map.value(QStringLiteral("changeTimeNanoseconds")).toLongLong();
    identity.owner = map.value(QStringLiteral("owner")).toUInt();
    if (map.contains(QStringLiteral("birthTime"))) {
        identity.hasBirth = true;
        identity.birthSeconds = map.value(QStringLiteral("birthTime")).toLongLong();
        identity.birthNanoseconds = map.value(QStringLiteral("birthTimeNanoseconds")).toLongLong();
    }
    return identity;
}
