#include "Trash.h"

#include "Paths.h"
#include "Volumes.h"

#include <QDateTime>
#include <QUrl>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString homeTrash()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base
    // directory rules ask.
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
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return QString();
    };
    // The home Trash is made when it is first needed, as the freedesktop.org
    // Trash rules ask; without it Qt would pick a folder of its own.
    const QString home = homeTrash();
    dev_t fileDevice, homeDevice;
    if (deviceOf(path, &fileDevice) && deviceOf(home, &homeDevice) && fileDevice == homeDevice) {
        for (const char* inner : { "files", "info" }) {
            const QString folder = Paths::join(home, QString::fromLatin1(inner));
            if (!QDir().mkpath(folder))
                return fail(QStringLiteral("cannot create the Trash folder %1").arg(folder));
            QFile::setPermissions(
                home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
    }
    QFile file(path);
    if (!file.moveToTrash())
        return fail(file.errorString());
    // Only a place in a Trash's "files" folder counts; anything else is
    // undone, so the file is never left somewhere the user cannot find it.
    const QString place = file.fileName();
    const QString files = Paths::parent(place);
    const QString trash = Paths::parent(files);
    const QString trashName = Paths::lastComponent(trash);
    const QString uid = QString::number(::getuid());
    const bool inTrash = Paths::lastComponent(files) == QLatin1String("files")
        && (QFileInfo(trash).canonicalFilePath() == QFileInfo(home).canonicalFilePath()
            || trashName == QStringLiteral(".Trash-") + uid
            || (trashName == uid && Paths::lastComponent(Paths::parent(trash)) == QLatin1String(".Trash")));
    if (!inTrash) {
        QFile::rename(place, path);
        return fail(QStringLiteral("the file could not be put in a Trash folder"));
    }
    return place;
}

void forgetTrashedItem(const QString& placeInTrash)
{
    const QString files = Paths::parent(placeInTrash);
    if (Paths::lastComponent(files) != QLatin1String("files"))
        return;
    const QString info = Paths::join(Paths::parent(files), QStringLiteral("info/"))
        + Paths::lastComponent(placeInTrash) + QStringLiteral(".trashinfo");
    QFile::remove(info);
}

QString homeTrashFilesFolder(bool create)
{
    const QString home = homeTrash();
    const QString files = Paths::join(home, QStringLiteral("files"));
    if (create) {
        QDir().mkpath(files);
        QDir().mkpath(Paths::join(home, QStringLiteral("info")));
        QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return files;
}

bool recordTrashedItem(const QString& placeInTrash, const QString& originalPath)
{
    const QString files = Paths::parent(placeInTrash);
    if (Paths::lastComponent(files) != QLatin1String("files") || !originalPath.startsWith(QLatin1Char('/')))
        return false;
    const QString infoFolder = Paths::join(Paths::parent(files), QStringLiteral("info"));
    if (!QDir().mkpath(infoFolder))
        return false;
    // Path is percent-encoded as a URL path; DeletionDate is local time.
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(originalPath, "/")
        + "\nDeletionDate=" + QDateTime::currentDateTime().toString(Qt::ISODate).left(19).toUtf8() + "\n";
    QFile record(Paths::join(infoFolder, Paths::lastComponent(placeInTrash) + QStringLiteral(".trashinfo")));
    // A record of an earlier item of the same name is replaced: the name in
    // "files" is now this item's.
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return record.write(text) == text.size() && record.flush();
}

bool containsPath(const QString& path)
{
    auto inside = [&path](const QString& trash) {
        return !trash.isEmpty() && path.startsWith(trash + QLatin1Char('/'));
    };
    if (inside(homeTrash()))
        return true;
    // The volume that holds the path: the longest mount point it lies under.
    QString volume;
    for (const QString& point : Volumes::mountedVolumes()) {
        const QString prefix = point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/');
        if ((path.startsWith(prefix) || path == point) && point.size() > volume.size())
            volume = point;
    }
    return !volume.isEmpty() && inside(trashFolderForVolume(volume));
}

} // namespace Trash
