/*
 * Decides by two tests, that the path is a folder and that its extension is in a fixed set.
 */
#include "FilePackage.h"

#include <QFileInfo>
#include <QSet>

namespace FilePackage {

bool isFilePackage(const QString& path)
{
    static const QSet<QString> extensions {
        QStringLiteral("app"),
        QStringLiteral("bundle"),
        QStringLiteral("framework"),
        QStringLiteral("plugin"),
        QStringLiteral("kext"),
        QStringLiteral("pkg"),
        QStringLiteral("mpkg"),
        QStringLiteral("prefpane"),
        QStringLiteral("wdgt"),
        QStringLiteral("xpc"),
        QStringLiteral("appex"),
        QStringLiteral("rtfd"),
    };
    const QFileInfo info(path);
    // Only the text after the last dot counts, in any case: "Tool.v2.APP" gives "app" and matches.
    return info.isDir() && extensions.contains(info.suffix().toLower());
}

} // namespace FilePackage
