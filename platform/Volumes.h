#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Mounted volumes, from the kernel's mount table.
namespace Volumes {

// Mount points of the mounted volumes the user would see (pseudo and hidden
// file systems left out), the root first.
QStringList mountedVolumes();

// How far apart in time two changes of a file must be for its times to
// tell them apart, in nanoseconds, on the volume of an open file or of a
// path: two seconds on FAT and exFAT, one elsewhere (file systems keep
// nanoseconds, but the kernel's clock for them moves by ticks, and some
// keep whole seconds). -1 for a volume whose files' identities are not
// stable (network and FUSE file systems), or that cannot be asked.
qint64 timeGranularityNs(int fd);
qint64 timeGranularityNs(const QByteArray& path);

} // namespace Volumes
