/*
 * Makes one private folder on first request, keeps its path for the life of the process and
 * removes it at exit. Files are created separately, at a path the caller chooses, and a failed
 * write leaves no partial file.
 */
#include "TemporaryFiles.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

namespace {

// Answering 0 keeps the walk going, so one entry that cannot be removed does not spare the rest.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

class PrivateFolder {
public:
    PrivateFolder()
        : m_owner(::getpid())
    {
        QByteArray base = qgetenv("TMPDIR");
        // An unset or relative TMPDIR falls back to /tmp. Trailing slashes are then dropped, so
        // "/var/tmp//" becomes "/var/tmp", while "/" stays.
        if (!base.startsWith('/'))
            base = QByteArrayLiteral("/tmp");
        while (base.size() > 1 && base.endsWith('/'))
            base.chop(1);
        QByteArray pattern = base + QByteArrayLiteral("/quorvex-XXXXXX");
        // mkdtemp makes the folder with mode 0700 and fails rather than
        // reuse a name that exists.
        if (::mkdtemp(pattern.data()))
            m_path = QFile::decodeName(pattern);
    }

    // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed;
    // FTW_PHYS removes symbolic links without following them.
    ~PrivateFolder()
    {
        // Children forked by this process share the object but not the folder.
        if (!m_path.isEmpty() && ::getpid() == m_owner)
            ::nftw(QFile::encodeName(m_path).constData(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }

    QString path() const { return m_path; }

private:
    QString m_path;
    pid_t m_owner;
};

} // namespace

namespace TemporaryFiles {

QString folder()
{
    // A failed attempt is remembered too: later calls answer the same empty path.
    static PrivateFolder privateFolder;
    return privateFolder.path();
}

bool createExclusively(const QString& path, const QByteArray& contents, QString* error)
{
    const int fd = ::open(
        QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd, contents.constData() + written, size_t(contents.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The error text is taken before close and unlink, which may change errno.
            if (error)
                *error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(QFile::encodeName(path).constData());
            return false;
        }
        written += n;
    }
    // close can report a late write error, so its result counts.
    return ::close(fd) == 0;
}

} // namespace TemporaryFiles
