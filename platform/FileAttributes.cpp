/*
 * Asks lstat and stat about a path and answers nothing when a call fails.
 */
#include "FileAttributes.h"

#include <QFile>

#include <sys/stat.h>

namespace FileAttributes {

std::optional<qint64> itemSize(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return qint64(info.st_size);
}

std::optional<Item> itemAt(const QByteArray& path)
{
    struct stat own;
    struct stat target;
    if (path.isEmpty() || ::lstat(path.constData(), &own) != 0 || ::stat(path.constData(), &target) != 0)
        return std::nullopt;
    // A link to a folder thus gives the link's own size together with isFolder true.
    return Item { qint64(own.st_size), S_ISDIR(target.st_mode) };
}

} // namespace FileAttributes
