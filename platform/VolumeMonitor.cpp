#include "VolumeMonitor.h"

#include "Volumes.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

VolumeMonitor::VolumeMonitor(QObject* parent)
    : QObject(parent)
    , m_known(Volumes::mountedVolumes())
{
    m_fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return;
    // A change of the table shows as an exceptional condition (POLLPRI).
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &VolumeMonitor::tableChanged);
}

VolumeMonitor::~VolumeMonitor()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void VolumeMonitor::tableChanged()
{
    // The mark is cleared by reading the file again from its start.
    char buffer[4096];
    ::lseek(m_fd, 0, SEEK_SET);
    while (::read(m_fd, buffer, sizeof buffer) > 0) { }
    const QStringList now = Volumes::mountedVolumes();
    for (const QString& point : now) {
        if (!m_known.contains(point))
            emit volumeMounted(point);
    }
    m_known = now;
}
