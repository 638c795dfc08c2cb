// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileIdentity.h"

#include <sys/stat.h>

// All fields come from one stat result, so they describe the same moment. Whether a link or its
// target is identified depends on how the caller filled `info`.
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

// Two unknown identities never match here, although operator== finds them equal. The change time
// also moves on a chmod, so a file with the same contents can still count as changed.
bool FileIdentity::sameFile(const FileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && size == other.size
        && changeSeconds == other.changeSeconds && changeNanoseconds == other.changeNanoseconds;
}

// Size and change time are left out because adding or removing an entry alters them on the folder
// itself.
bool FileIdentity::sameFolder(const FileIdentity& other) const
{
    return known && other.known && device == other.device && inode == other.inode && owner == other.owner;
}

QVariantMap FileIdentity::toMap() const
{
    // The empty map is what fromMap reads back as unknown, so the state survives storing.
    if (!known)
        return {};
    return {
        { QStringLiteral("device"), device },
        { QStringLiteral("inode"), inode },
        { QStringLiteral("size"), size },
        { QStringLiteral("changeTime"), changeSeconds },
        { QStringLiteral("changeTimeNanoseconds"), changeNanoseconds },
        { QStringLiteral("owner"), owner },
    };
}

FileIdentity FileIdentity::fromMap(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    FileIdentity identity;
    // Device and inode mark a stored identity. Another key that is absent reads as 0 and leaves
    // the identity known.
    if (!map.contains(QStringLiteral("device")) || !map.contains(QStringLiteral("inode")))
        return identity;
    identity.known = true;
    identity.device = map.value(QStringLiteral("device")).toULongLong();
    identity.inode = map.value(QStringLiteral("inode")).toULongLong();
    identity.size = map.value(QStringLiteral("size")).toLongLong();
    identity.changeSeconds = map.value(QStringLiteral("changeTime")).toLongLong();
    identity.changeNanoseconds = map.value(QStringLiteral("changeTimeNanoseconds")).toLongLong();
    identity.owner = map.value(QStringLiteral("owner")).toUInt();
    return identity;
}
