/*
 * Tries a single rename first and falls back to a recursive copy, followed by removal of the
 * original, only when the kernel answers EXDEV. The helpers act on links themselves rather than on
 * their targets. Failure texts travel up through an error string that copyItem writes without a
 * null check, so move gives it a local one.
 */
#include "FileMove.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Reads errno, so it has to run before another call can overwrite it.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Stops at the first failure and leaves what was copied so far; move clears it away.
bool copyItem(const QString& from, const QString& to, QString* error)
{
    struct stat info;
    if (::lstat(native(from).constData(), &info) != 0) {
        *error = systemError();
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        QByteArray link(4096, '\0');
        const ssize_t length = ::readlink(native(from).constData(), link.data(), size_t(link.size()));
        if (length < 0 || ::symlink(link.left(length).constData(), native(to).constData()) != 0) {
            *error = systemError();
            return false;
        }
        return true;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::mkdir(native(to).constData(), info.st_mode & 07777) != 0) {
            *error = systemError();
            return false;
        }
        // Hidden and System bring in dot files, broken links and special files. A FIFO is thus
        // reached and fails the copy instead of being lost when the original is removed.
        const QStringList entries
            = QDir(from).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& entry : entries) {
            if (!copyItem(from + QLatin1Char('/') + entry, to + QLatin1Char('/') + entry, error))
                return false;
        }
        return true;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = QStringLiteral("%1 is neither a file, a folder nor a link").arg(from);
        return false;
    }
    // QFile::copy keeps the permissions and refuses an existing target.
    QFile source(from);
    if (!source.copy(to)) {
        *error = source.errorString();
        return false;
    }
    return true;
}

bool removeItem(const QString& path)
{
    const QFileInfo info(path);
    // isDir follows links, so without the second test a link to a folder would not be handled as
    // the link it is.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

} // namespace

namespace FileMove {

bool move(const QString& from, const QString& to, QString* error)
{
    QString reason;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // rename would silently replace an existing file.
    if (Paths::exists(to))
        return fail(QStringLiteral("%1 already exists").arg(to));
    if (std::rename(native(from).constData(), native(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return fail(systemError());
    if (!copyItem(from, to, &reason)) {
        removeItem(to);
        return fail(reason);
    }
    if (!removeItem(from)) {
        // The whole item is at its new place; what is left of the original
        // may be partial, so neither is touched further.
        return fail(QStringLiteral("%1 was copied to %2 but could not be removed").arg(from, to));
    }
    return true;
}

} // namespace FileMove
