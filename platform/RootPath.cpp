/*
 * Prefixes absolute paths with a configurable root held in one process-wide string. The mutex
 * guards that string, so the functions here take it before they call storedRoot.
 */
#include "RootPath.h"

#include <QMutex>

namespace {

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QString& storedRoot()
{
    static QString root = [] {
        QString value = qEnvironmentVariable("QUORVEX_ROOT");
        while (value.endsWith(QLatin1Char('/')))
            value.chop(1);
        return value;
    }();
    return root;
}

} // namespace

namespace RootPath {

QString resolve(const QString& absolutePath)
{
    QMutexLocker locker(&lock());
    if (storedRoot().isEmpty() || !absolutePath.startsWith(QLatin1Char('/')))
        return absolutePath;
    // With the root "/tmp/t", "/etc/hosts" becomes "/tmp/t/etc/hosts"; stripping the root's
    // trailing slashes keeps the joint single.
    return storedRoot() + absolutePath;
}

void setRoot(const QString& root)
{
    QMutexLocker locker(&lock());
    storedRoot() = root;
    // A root of "/" ends up empty, which turns the prefix off.
    while (storedRoot().endsWith(QLatin1Char('/')))
        storedRoot().chop(1);
}

QString root()
{
    QMutexLocker locker(&lock());
    return storedRoot();
}

} // namespace RootPath
