#pragma once

#include <QByteArray>
#include <QSet>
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

// The devices (st_dev) of the mounted volumes whose contents change only
// through this machine's kernel, so that a file's identity and times tell
// every change of it. Left out: volumes mounted from a loop device (an
// image file that can be written behind the file system's back, also under
// device-mapper), from a removable, USB or SD device (changed on another
// machine between two mounts), or whose root another user owns (their
// stick, their image: they may change it while it is not mounted); and
// network and FUSE volumes. `mountInfo` is /proc/self/mountinfo's text,
// `sysBlock` the folder of /sys/dev/block (both read when empty).
QSet<quint64> devicesChangedOnlyHere(const QByteArray& mountInfo = QByteArray(),
    const QString& sysBlock = QString());

} // namespace Volumes
