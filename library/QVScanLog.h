#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <functional>

// The scan log as a scan appends to it. A log that cannot be written (a full
// disk, a folder taken away) is given up at the first failure, and that
// failure is told once, with its reason; the scan itself goes on.
class QVScanLog {
public:
    // Called once, at the first failure, with the reason.
    explicit QVScanLog(std::function<void(const QString& path, const QString& reason)> failed);
    ~QVScanLog();

    // Opens an existing log for appending; a missing one means no log.
    bool open(const QString& path);
    bool isOpen() const { return m_file.isOpen(); }

    void write(QByteArrayView bytes);
    void flush();
    void close();

    bool failed() const { return !m_failure.isEmpty(); }

private:
    QString reason() const;
    void fail(const QString& reason);

    QFile m_file;
    QString m_failure;
    std::function<void(const QString&, const QString&)> m_failed;
};
