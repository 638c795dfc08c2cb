#pragma once

#include <QStringList>

// Folders of this system that hold no user files.
namespace SystemFolders {

// What a scan of "/" keeps out besides the mount and device folders every
// program names itself: the kernel's, the run-time state and the mount
// points of removable media, in this order.
QStringList keptOutOfRootScan();

} // namespace SystemFolders
