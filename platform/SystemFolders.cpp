/*
 * Answers a fixed list of absolute paths, built anew at each call.
 */
#include "SystemFolders.h"

namespace SystemFolders {

QStringList keptOutOfRootScan()
{
    return {
        QStringLiteral("/proc"),
        QStringLiteral("/sys"),
        QStringLiteral("/run"),
        QStringLiteral("/media"),
        QStringLiteral("/mnt"),
    };
}

} // namespace SystemFolders
