/*
 * Finds the running program's bundle and reads its Info.plist. The bundle folder is settled on the
 * first request, from QUORVEX_BUNDLE or else from the executable's folder, and kept in one string
 * that one mutex guards. The property list is not kept: identifier(), version() and their
 * neighbours read it anew on each call.
 */
#include "Bundle.h"

#include "Paths.h"
#include "PropertyList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

QString& storedPath()
{
    static QString path;
    return path;
}

QString bundleFromExecutable()
{
    const QString folder = QCoreApplication::applicationDirPath();
    // "/opt/X.app/Contents/MacOS" loses its last 15 characters and gives "/opt/X.app". A folder
    // with neither ending is itself taken as the bundle.
    for (const QLatin1String inner :
        { QLatin1String("/Contents/MacOS"), QLatin1String("/Contents/Resources") }) {
        if (folder.endsWith(inner))
            return folder.left(folder.size() - inner.size());
    }
    return folder;
}

} // namespace

namespace Bundle {

QString mainBundlePath()
{
    QMutexLocker locker(&lock());
    // Empty means not settled yet, so setting an empty path makes the next call search again.
    if (storedPath().isEmpty()) {
        const QString fromEnvironment = qEnvironmentVariable("QUORVEX_BUNDLE");
        storedPath() = fromEnvironment.isEmpty() ? bundleFromExecutable() : fromEnvironment;
    }
    return storedPath();
}

void setMainBundlePath(const QString& path)
{
    QMutexLocker locker(&lock());
    storedPath() = path;
}

QString resourcePath()
{
    return Paths::join(mainBundlePath(), QStringLiteral("Contents/Resources"));
}

QVariantMap infoDictionaryOfBundle(const QString& bundlePath)
{
    QVariant info;
    // With no readable list the map is empty, and the lookups built on it give empty strings.
    if (!PropertyList::read(Paths::join(bundlePath, QStringLiteral("Contents/Info.plist")), &info, nullptr,
            InputFile::bundleInfoLimit))
        return {};
    return info.toMap();
}

QVariantMap infoDictionary()
{
    return infoDictionaryOfBundle(mainBundlePath());
}

QString identifier()
{
    return infoDictionary().value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString shortVersionString()
{
    return infoDictionary().value(QStringLiteral("CFBundleShortVersionString")).toString();
}

QString version()
{
    return infoDictionary().value(QStringLiteral("CFBundleVersion")).toString();
}

QString executableName()
{
    const QString name = infoDictionary().value(QStringLiteral("CFBundleExecutable")).toString();
    return name.isEmpty() ? QCoreApplication::applicationName() : name;
}

} // namespace Bundle
