#pragma once

#include <QObject>
#include <QStringList>

class QSocketNotifier;

// Volumes as they are mounted: the kernel marks /proc/self/mountinfo when the
// mount table changes, and every mount point that was not there before is
// announced.
class VolumeMonitor : public QObject {
    Q_OBJECT

public:
    explicit VolumeMonitor(QObject* parent = nullptr);
    ~VolumeMonitor() override;

signals:
    void volumeMounted(const QString& path);

private:
    void tableChanged();

    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    QStringList m_known;
};
