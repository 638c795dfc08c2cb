/*
 * Works on the output descriptors beneath stdio, so both functions flush stdio's buffers first to
 * keep earlier text in its place.
 */
#include "StandardStreams.h"

#include "Paths.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace StandardStreams {

bool redirectToFile(const QString& path)
{
    QDir().mkpath(Paths::parent(path));
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::fflush(stderr);
    std::fflush(stdout);
    // dup2 does not carry O_CLOEXEC over, so programs started later inherit the redirected streams
    // but not the extra descriptor.
    const bool ok = ::dup2(fd, STDERR_FILENO) >= 0 && ::dup2(fd, STDOUT_FILENO) >= 0;
    ::close(fd);
    return ok;
}

void writeLine(const QString& text)
{
    static std::mutex mutex;
    const QByteArray bytes = text.toUtf8();
    std::lock_guard lock(mutex);
    std::fflush(stdout);
    qsizetype done = 0;
    // A write may take only part of the bytes; the loop resumes at done with the mutex still held.
    while (done < bytes.size()) {
        const ssize_t written = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += written;
    }
}

} // namespace StandardStreams
