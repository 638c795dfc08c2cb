#include "Trash.h"

#include "Paths.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString homeTrash()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory
    // specification asks.
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    if (!data.startsWith(QLatin1Char('/')))
        data = Paths::join(Paths::home(), QStringLiteral(".local/share"));
    return Paths::join(data, QStringLiteral("Trash"));
}

// The device of the nearest existing folder at or above `path`.
bool deviceOf(QString path, dev_t* device)
{
    while (!path.isEmpty()) {
        struct stat info;
        if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
            *device = info.st_dev;
            return true;
        }
        if (path == QLatin1String("/"))
            break;
        path = Paths::parent(path);
    }
    return false;
}

bool isRealFolder(const QString& path, struct stat* info)
{
    return ::lstat(QFile::encodeName(path).constData(), info) == 0 && S_ISDIR(info->st_mode);
}

} // namespace

namespace Trash {

QString trashFolderForVolume(const QString& volumePath)
{
    if (!volumePath.startsWith(QLatin1Char('/')))
        return {};
    struct stat volume;
    if (::stat(QFile::encodeName(volumePath).constData(), &volume) != 0)
        return {};

    const QString home = homeTrash();
    dev_t homeDevice;
    if (deviceOf(home, &homeDevice) && homeDevice == volume.st_dev)
        return QFileInfo(home).isDir() ? home : QString();

    const QString uid = QString::number(::getuid());
    struct stat info;
    // $topdir/.Trash shared by all users counts only when it is a real,
    // sticky folder; a symbolic link there could send files anywhere.
    const QString shared = Paths::join(volumePath, QStringLiteral(".Trash"));
    if (isRealFolder(shared, &info) && (info.st_mode & S_ISVTX)) {
        const QString own = Paths::join(shared, uid);
        if (isRealFolder(own, &info) && info.st_uid == ::getuid())
            return own;
    }
    const QString own = Paths::join(volumePath, QStringLiteral(".Trash-") + uid);
    if (isRealFolder(own, &info) && info.st_uid == ::getuid())
        return own;
    return {};
}

QString moveToTrash(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.moveToTrash()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return file.fileName();
}

} // namespace Trash
