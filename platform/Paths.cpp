#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

QString home()
{
    QString path = qEnvironmentVariable("HOME");
    if (path.isEmpty())
        path = QDir::homePath();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return home();
    if (path.startsWith(QLatin1String("~/")))
        return join(home(), path.mid(2));
    return path;
}

QString abbreviateWithTilde(const QString& path)
{
    const QString h = home();
    if (h == QLatin1String("/") || h.isEmpty())
        return path;
    if (path == h)
        return QStringLiteral("~");
    if (path.startsWith(h + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(h.size());
    return path;
}

QString join(const QString& path, const QString& relative)
{
    if (path.isEmpty())
        return relative;
    if (relative.isEmpty())
        return path;
    QString left = path;
    while (left.endsWith(QLatin1Char('/')))
        left.chop(1);
    qsizetype start = 0;
    while (start < relative.size() && relative.at(start) == QLatin1Char('/'))
        ++start;
    return left + QLatin1Char('/') + relative.mid(start);
}

QString lastComponent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 || p == QLatin1String("/") ? p : p.mid(slash + 1);
}

QString parent(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    return p.left(slash);
}

bool isFolder(const QString& path)
{
    return QFileInfo(path).isDir();
}

bool exists(const QString& path)
{
    return QFileInfo::exists(path) || QFileInfo(path).isSymLink();
}

QString runtimeFolder()
{
    const QString set = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!set.isEmpty() && set.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(set);
    // Without a session manager's variable: the folder it would have named,
    // when it is there and the user's alone.
    const QString fallback = QStringLiteral("/run/user/%1").arg(::getuid());
    struct stat info;
    if (::stat(QFile::encodeName(fallback).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
        return fallback;
    return QString();
}

QString expandRuntimeFolder(const QString& path)
{
    const QLatin1String token("$XDG_RUNTIME_DIR/");
    if (!path.startsWith(token))
        return path;
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : join(folder, path.mid(token.size()));
}

} // namespace Paths
