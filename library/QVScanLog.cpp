#include "QVScanLog.h"

#include <cerrno>
#include <cstring>

QVScanLog::QVScanLog(std::function<void(const QString& path, const QString& reason)> failed)
    : m_failed(std::move(failed))
{
}

QVScanLog::~QVScanLog()
{
    close();
}

bool QVScanLog::open(const QString& path)
{
    m_failure.clear();
    if (path.isEmpty())
        return false;
    m_file.setFileName(path);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly);
}

void QVScanLog::write(QByteArrayView bytes)
{
    if (!m_file.isOpen() || bytes.isEmpty())
        return;
    errno = 0;
    if (m_file.write(bytes.data(), bytes.size()) != bytes.size())
        fail(reason());
}

void QVScanLog::flush()
{
    errno = 0;
    if (m_file.isOpen() && !m_file.flush())
        fail(reason());
}

void QVScanLog::close()
{
    if (!m_file.isOpen())
        return;
    flush();
    m_file.close();
}

QString QVScanLog::reason() const
{
    // Qt's own text for a failed write names no cause.
    return errno != 0 ? QString::fromLocal8Bit(std::strerror(errno)) : m_file.errorString();
}

void QVScanLog::fail(const QString& reason)
{
    if (!m_failure.isEmpty())
        return;
    m_failure = reason.isEmpty() ? QStringLiteral("unknown error") : reason;
    // What is still buffered cannot be written either; the log stays as far
    // as it got.
    m_file.close();
    if (m_failed)
        m_failed(m_file.fileName(), m_failure);
}
