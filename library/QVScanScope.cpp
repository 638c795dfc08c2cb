/*
 * Tests whether a path reported by a scan lies within the items the scan was given. The prefix
 * tests compare text, so paths with "." or ".." components are refused before them. Both contains
 * and anchorFor take whole components, and where an item lies inside a file package, the package
 * itself can be accepted too. With no scanned items, any plain absolute path passes for a remedy.
 */
#include "QVScanScope.h"

#include "AnchoredFiles.h"
#include "FilePackage.h"
#include "PathBytes.h"

namespace QVScanScope {

bool contains(const QStringList& items, const QString& path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    for (const QStringView component : QStringView(path).split(QLatin1Char('/')))
        if (component == QLatin1String(".") || component == QLatin1String(".."))
            return false;
    for (QString item : items) {
        while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
            item.chop(1);
        if (!item.startsWith(QLatin1Char('/')))
            continue;
        // The added slash keeps "/a/b" from holding "/a/bc". "/" needs its own test, since adding
        // a slash to it would give "//".
        if (item == QLatin1String("/") || path == item || path.startsWith(item + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool remedyMayMove(const QString& path, bool movedByRemedy, const QStringList& scannedItems)
{
    if (movedByRemedy)
        return true;
    if (scannedItems.isEmpty())
        return contains({ QStringLiteral("/") }, path);
    if (contains(scannedItems, path))
        return true;
    if (!contains({ QStringLiteral("/") }, path) || !FilePackage::isFilePackage(path))
        return false;
    // The reverse direction: with "/x/P/f" scanned, the package "/x/P" may be moved although it
    // lies above the item.
    for (const QString& item : scannedItems)
        if (item.startsWith(path + QLatin1Char('/')))
            return true;
    return false;
}

bool isPlainAbsolutePath(const QByteArray& path)
{
    if (!path.startsWith('/'))
        return false;
    for (const QByteArray& component : path.split('/'))
        if (component == "." || component == "..")
            return false;
    return true;
}

QByteArray anchorFor(const QStringList& scannedItems, const QByteArray& path)
{
    if (!isPlainAbsolutePath(path))
        return QByteArray();
    if (scannedItems.isEmpty())
        return QByteArrayLiteral("/");
    QByteArray anchor;
    for (const QString& item : scannedItems) {
        const QByteArray bytes = PathBytes::trimmed(PathBytes::fromText(item));
        if (!isPlainAbsolutePath(bytes))
            continue;
        // Nested items may both hold the path: for "/a/b/c", "/a/b" wins over "/a" in either
        // order.
        if (PathBytes::isAtOrBelow(path, bytes) && bytes.size() > anchor.size())
            anchor = bytes;
    }
    if (!anchor.isEmpty())
        return anchor;
    if (!FilePackage::isFilePackage(PathBytes::display(path)))
        return QByteArray();
    for (const QString& item : scannedItems)
        if (PathBytes::isAtOrBelow(PathBytes::fromText(item), path))
            return PathBytes::trimmed(path);
    return QByteArray();
}

QList<FileIdentity> identifyItems(const QStringList& items)
{
    QList<FileIdentity> identities;
    identities.reserve(items.size());
    // One identity per item in the same order, because runScanOnFiles pairs the two lists by
    // index.
    for (const QString& item : items)
        identities.append(AnchoredFiles::identifyAnchor(PathBytes::fromText(item)));
    return identities;
}

} // namespace QVScanScope
