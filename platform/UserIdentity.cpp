/*
 * Reports the process's real ids and judges from a folder's mode bits whether the user may create
 * files in it.
 */
#include "UserIdentity.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace UserIdentity {

qint64 realUserId()
{
    return qint64(::getuid());
}

qint64 realGroupId()
{
    return qint64(::getgid());
}

bool permissionBitsLetWrite(const QString& folder)
{
    struct stat info;
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // The first matching class decides, as in the kernel: an owner without the bits is refused
    // even if others have them. Creating a file takes both write and search permission.
    if (info.st_uid == ::getuid())
        return (info.st_mode & S_IWUSR) && (info.st_mode & S_IXUSR);
    bool inGroup = info.st_gid == ::getgid();
    if (!inGroup) {
        // A size of 0 only asks for the number of supplementary groups.
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(size_t(count > 0 ? count : 0));
        if (count > 0 && ::getgroups(count, groups.data()) == count)
            for (const gid_t group : groups)
                inGroup = inGroup || group == info.st_gid;
    }
    if (inGroup)
        return (info.st_mode & S_IWGRP) && (info.st_mode & S_IXGRP);
    return (info.st_mode & S_IWOTH) && (info.st_mode & S_IXOTH);
}

} // namespace UserIdentity
