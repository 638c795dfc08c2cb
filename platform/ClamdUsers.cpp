/*
 * Counts the programs using one daemon socket by means of a file lock, so that the last to leave
 * can stop the daemon one of them started. join takes a shared lock, noteStarted writes the pid to
 * a record file, and leave tries for the exclusive lock and, on getting it, hands the recorded pid
 * to its callback. Both files are named after a hash of the socket's path, which is how separate
 * programs find the same ones. The mutex guards the socket path and the lock's descriptor.
 */
#include "ClamdUsers.h"

#include "AnchoredFiles.h"
#include "PathBytes.h"
#include "Paths.h"
#include "SystemLog.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The first 32 hex digits of the hash make a name of fixed length without slashes. Programs must
// derive it alike, or they would lock different files.
QByteArray keyOf(const QString& socketPath)
{
    return QCryptographicHash::hash(QFile::encodeName(socketPath), QCryptographicHash::Sha256).toHex().left(32);
}

// The folder, made 0700 when missing, and used only while it is ours.
bool openFolder(QString* path)
{
    // Without XDG_RUNTIME_DIR, the replacement Qt makes for it (a folder
    // of this user's alone below /tmp), as the base directory rules ask.
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.startsWith('/'))
        runtime = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    const QByteArray folder = PathBytes::join(runtime, "quorvex");
    *path = PathBytes::display(folder);
    QString error;
    if (AnchoredFiles::openOwnFolder(folder, true, &error).isOpen())
        return true;
    SystemLog::write(QStringLiteral("no folder for the clamd users' lock: ") + error);
    return false;
}

} // namespace

ClamdUsers::ClamdUsers(const QString& socketPath)
    : m_socket(socketPath)
{
}

// Closing drops the share but does not look at the record, so a started daemon keeps running
// unless leave was called before.
ClamdUsers::~ClamdUsers()
{
    QMutexLocker locker(&m_mutex);
    if (m_fd >= 0)
        ::close(m_fd);
}

QString ClamdUsers::folder()
{
    QString path;
    openFolder(&path);
    return path;
}

QString ClamdUsers::recordFileFor(const QString& socketPath)
{
    return Paths::join(folder(), QStringLiteral("clamd-%1.started").arg(QString::fromLatin1(keyOf(socketPath))));
}

QString ClamdUsers::lockFileFor(const QString& socketPath) const
{
    return Paths::join(folder(), QStringLiteral("clamd-%1.users").arg(QString::fromLatin1(keyOf(socketPath))));
}

void ClamdUsers::setSocket(const QString& socketPath)
{
    QMutexLocker locker(&m_mutex);
    if (socketPath == m_socket)
        return;
    // Closing the descriptor releases the lock. The new socket has no share until join is called
    // again.
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_socket = socketPath;
}

// May block in flock, and does so with the mutex held, so other calls on this object wait as well.
bool ClamdUsers::join()
{
    QMutexLocker locker(&m_mutex);
    if (m_fd >= 0)
        return true;
    if (m_socket.isEmpty())
        return false;
    const QByteArray lock = QFile::encodeName(lockFileFor(m_socket));
    const int fd = ::open(lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SystemLog::write(QStringLiteral("cannot open %1: %2")
                             .arg(QFile::decodeName(lock), QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    // Waits while a program that ends decides about the daemon.
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    m_fd = fd;
    return true;
}

bool ClamdUsers::joined() const
{
    QMutexLocker locker(&m_mutex);
    return m_fd >= 0;
}

void ClamdUsers::noteStarted(qint64 pid)
{
    QString socket;
    {
        QMutexLocker locker(&m_mutex);
        socket = m_socket;
    }
    if (socket.isEmpty() || pid <= 0)
        return;
    // QSaveFile puts the record in place only at commit, so leave in another program does not read
    // a half-written pid.
    QSaveFile record(recordFileFor(socket));
    if (!record.open(QIODevice::WriteOnly))
        return;
    record.write(QByteArray::number(pid) + '\n' + QFile::encodeName(socket) + '\n');
    if (!record.commit())
        SystemLog::write(QStringLiteral("could not record the clamd we started: ") + record.errorString());
}

// `whenLast` runs with the mutex held and must not call back into this object, or it would
// deadlock. The lock file itself stays, because programs locking a deleted file and a new one of
// the same name would not notice each other.
void ClamdUsers::leave(const std::function<void(qint64 startedPid)>& whenLast)
{
    QMutexLocker locker(&m_mutex);
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    // From our share to the lock alone: only the last program gets it.
    ::flock(fd, LOCK_UN);
    // Does not wait: a failure means another program holds the lock, and the daemon is left to it.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        const QString recordPath = recordFileFor(m_socket);
        QFile record(recordPath);
        // Stays 0 when there is no record or its first line is not a number, and then no one is
        // called.
        qint64 started = 0;
        if (record.open(QIODevice::ReadOnly)) {
            started = record.readLine().trimmed().toLongLong();
            record.close();
            QFile::remove(recordPath);
        }
        if (started > 0 && whenLast)
            whenLast(started);
    }
    ::close(fd);
}
