/*
 * Works out, as text, where the user's folders and the program's own files are. The named places
 * are built in steps: an environment variable or the home folder gives a base, and join adds the
 * components. Nothing is cached, so a changed variable takes effect on the next call. The
 * functions that name places do not create them; ensureFolder does that as a separate step before
 * a caller writes.
 */
#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace Paths {

namespace {

QString baseFolder(const char* variable, const char* fallback)
{
    const QString value = qEnvironmentVariable(variable);
    // An unset, empty or relative value falls through to the default. An absolute one is returned
    // as set; a trailing slash goes when join adds to it.
    if (value.startsWith(QLatin1Char('/')))
        return value;
    return join(home(), QLatin1String(fallback));
}

} // namespace

QString home()
{
    QString path = qEnvironmentVariable("HOME");
    if (path.isEmpty())
        path = QDir::homePath();
    // abbreviateWithTilde compares paths with this text plus a slash, so a HOME of "/home/a/" has
    // to lose its last one.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString expandTilde(const QString& path)
{
    if (path == QLatin1String("~"))
        return home();
    // Only the user's own home is expanded: "~name/x" comes back unchanged.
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
    // The slash in the comparison keeps "/home/ab" from being shortened for the home "/home/a".
    // The cut keeps that slash, so "/home/a/x" becomes "~/x".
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
    // This empties a left side of "/", and the slash added below restores it: "/" and "etc" give
    // "/etc", while "/a/" and "//b" give "/a/b".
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
    // The root is its own parent, which ensureFolder has to check for to end its recursion.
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

QString configHome()
{
    return baseFolder("XDG_CONFIG_HOME", ".config");
}

QString dataHome()
{
    return baseFolder("XDG_DATA_HOME", ".local/share");
}

QString stateHome()
{
    return baseFolder("XDG_STATE_HOME", ".local/state");
}

QString cacheHome()
{
    return baseFolder("XDG_CACHE_HOME", ".cache");
}

QString documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return folder.isEmpty() ? join(home(), QStringLiteral("Documents")) : folder;
}

QString desktopFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return folder.isEmpty() ? join(home(), QStringLiteral("Desktop")) : folder;
}

QString preferencesFolder()
{
    return join(configHome(), QStringLiteral("quorvex"));
}

QString jobsFolder()
{
    return join(preferencesFolder(), QStringLiteral("jobs"));
}

QString dataFolder()
{
    return join(dataHome(), QStringLiteral("quorvex"));
}

QString userEngine()
{
    return join(dataFolder(), QStringLiteral("engine"));
}

QString quarantineRecordsFolder()
{
    return join(dataFolder(), QStringLiteral("quarantine"));
}

QString cacheFolder()
{
    return join(cacheHome(), QStringLiteral("quorvex"));
}

QString cleanFileRecord()
{
    return join(cacheFolder(), QStringLiteral("clean-files.db"));
}

QString logsFolder()
{
    return join(stateHome(), QStringLiteral("quorvex"));
}

QString scanLog()
{
    return join(logsFolder(), QStringLiteral("scan.log"));
}

QString sentryLog()
{
    return join(logsFolder(), QStringLiteral("sentry.log"));
}

QString sentryConsoleLog()
{
    return join(logsFolder(), QStringLiteral("sentry-console.log"));
}

QString userEngineUpdateLog()
{
    return join(logsFolder(), QStringLiteral("update.log"));
}

bool ensureFolder(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    if (isFolder(folder))
        return true;
    // Parents are made from the top down, since mkdir creates one level only. The recursion ends
    // at a folder that exists, at the root, or at a relative name without a parent.
    const QString above = parent(folder);
    if (!above.isEmpty() && above != folder && !ensureFolder(above))
        return false;
    // EEXIST is no failure here, because another process may have made the folder since the check
    // above. It is also what a plain file of that name gives, so the last isFolder decides.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return isFolder(folder);
}

QString earlierLibraryFolder()
{
    return join(home(), QStringLiteral("Library"));
}

QString earlierLogsFolder()
{
    return join(earlierLibraryFolder(), QStringLiteral("Logs"));
}

QString earlierJobsFolder()
{
    return join(earlierLibraryFolder(), QStringLiteral("LaunchAgents"));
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
    // A mode of 0700 passes; 0755 does not, as its group and other bits (055) remain under the
    // mask 077.
    if (::stat(QFile::encodeName(fallback).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::getuid() && (info.st_mode & 077) == 0)
        return fallback;
    return QString();
}

QString expandRuntimeFolder(const QString& path)
{
    const QLatin1String token("$XDG_RUNTIME_DIR/");
    // The token includes its slash, so the bare variable name is returned unchanged. With the
    // folder "/run/user/1000", "$XDG_RUNTIME_DIR/a.sock" becomes "/run/user/1000/a.sock".
    if (!path.startsWith(token))
        return path;
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : join(folder, path.mid(token.size()));
}

} // namespace Paths
