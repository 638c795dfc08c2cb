#pragma once

#include <QString>
#include <QStringList>

// Mounted volumes, from the kernel's mount table.
namespace Volumes {

// Mount points of the mounted volumes the user would see (pseudo and hidden
// file systems left out), the root first.
QStringList mountedVolumes();

} // namespace Volumes
