/*
 * Brings log files from an earlier folder layout to the places Paths gives now, then tidies away
 * the folders this leaves empty. moveLogs drives it: it locks the new logs folder, passes what it
 * finds to moveFile through moveNoted, and ends with removeEmptyFolders. moveFile hard-links where
 * it can and otherwise writes a complete new file with writeJoined; the source is unlinked only
 * after one of these has succeeded. Paths are examined with lstat, so a symbolic link counts as a
 * link and is not moved.
 */
#include "EarlierPlaces.h"

#include "Paths.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace EarlierPlaces {

namespace {

struct LogName {
    const char* earlier;
    // A function rather than a finished path, so Paths is asked when the move runs and not while
    // static objects are being set up.
    QString (*now)();
};

const LogName logNames[] = {
    { "quorVex-scan.log", &Paths::scanLog },
    { "QuorvexSentry-scan.log", &Paths::sentryLog },
    { "QuorvexSentryConsole.log", &Paths::sentryConsoleLog },
};

QByteArray bytes(const QString& path)
{
    // The system calls need the file system's encoding. The result is a temporary, so its
    // constData() is good only within the full expression that makes it.
    return QFile::encodeName(path);
}

bool isRegularFile(const QString& path)
{
    struct stat info {};
    return ::lstat(bytes(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// A dangling link counts as existing too, because its name is taken all the same.
bool exists(const QString& path)
{
    struct stat info {};
    return ::lstat(bytes(path).constData(), &info) == 0;
}

QString describe(const QString& what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Copies all of `in` to `out`; false with errno set on a failure.
bool copyAll(int in, int out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        // write may take fewer bytes than asked, so the rest of the buffer is offered again from
        // where it stopped.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out, buffer + written, size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return false;
            written += put;
        }
    }
}

// Writes `first` then `second` (when given) into a new file beside `to`
// and renames it over `to`: a reader sees the old or the whole new file.
bool writeJoined(const QString& first, const QString& second, const QString& to, mode_t mode, QString* error)
{
    // The temporary file lies in the same folder as `to`, because rename cannot cross file
    // systems.
    QByteArray temporary = bytes(to) + ".moving-XXXXXX";
    const int out = ::mkstemp(temporary.data());
    if (out < 0) {
        *error = describe(to, errno);
        return false;
    }
    // mkstemp creates the file readable and writable by its owner alone, so the wanted mode is set
    // explicitly.
    bool ok = ::fchmod(out, mode) == 0;
    for (const QString& part : { first, second }) {
        if (!ok || part.isEmpty())
            continue;
        const int in = ::open(bytes(part).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ok = in >= 0 && copyAll(in, out);
        // Kept before close, which may change errno.
        const int saved = errno;
        if (in >= 0)
            ::close(in);
        if (!ok)
            *error = describe(part, saved);
    }
    // The contents must reach the disk before the rename, since the caller unlinks the source once
    // this succeeds.
    if (ok && ::fsync(out) != 0) {
        *error = describe(to, errno);
        ok = false;
    }
    ::close(out);
    if (ok && ::rename(temporary.constData(), bytes(to).constData()) != 0) {
        *error = describe(to, errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temporary.constData());
    return ok;
}

// A name beside `to` that no file has yet, for an archive whose place is
// taken: "scan.log.0.bz2" becomes "scan.log.earlier.0.bz2" (and so on).
QString freeNameFor(const QString& base, const QString& suffix)
{
    QString candidate = base + QStringLiteral(".earlier") + suffix;
    // The numbering starts at 2: with scan.log.earlier.0.bz2 taken as well, the next name tried is
    // scan.log.earlier2.0.bz2.
    for (int n = 2; exists(candidate); ++n)
        candidate = base + QStringLiteral(".earlier%1").arg(n) + suffix;
    return candidate;
}

// The folder's lock, held while one program moves the files, so that two
// starting at once do not both move the same log.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : m_fd(::open(bytes(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        // Waits until another holder lets go, starting again when a signal interrupts the wait.
        // Closing the descriptor in the destructor releases the lock. If the folder could not be
        // opened, no lock is held and the move goes on without one.
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~FolderLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_fd;
};

// Moves one file, says so in the system log either way, and adds it to
// `moved` when it went.
void moveNoted(const Move& move, bool joinExisting, QList<Move>* moved)
{
    QString error;
    if (!moveFile(move.from, move.to, joinExisting, &error)) {
        SystemLog::write(QStringLiteral("cannot move %1: %2").arg(move.from, error));
        return;
    }
    SystemLog::write(QStringLiteral("moved %1 to %2, where this version keeps it")
                         .arg(Paths::abbreviateWithTilde(move.from), Paths::abbreviateWithTilde(move.to)));
    *moved << move;
}

} // namespace

// Takes one of three ways: a hard link when `to` is free, a copy when the file system refuses that
// link, or a joined file when `to` exists and joining is allowed.
bool moveFile(const QString& from, const QString& to, bool joinExisting, QString* error)
{
    QString why;
    QString* reason = error ? error : &why;
    struct stat info {};
    if (::lstat(bytes(from).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        *reason = from + QStringLiteral(": not a file");
        return false;
    }
    const bool taken = exists(to);
    if (taken && !joinExisting) {
        *reason = to + QStringLiteral(": already there");
        return false;
    }
    if (!taken) {
        // Never over a file that appeared meanwhile: link, then unlink.
        if (::link(bytes(from).constData(), bytes(to).constData()) == 0) {
            ::unlink(bytes(from).constData());
            return true;
        }
        // These errors mean that a link cannot be made here (another file system, links not
        // supported, too many links), so copying is tried. Any other error ends the move,
        // including EEXIST when `to` appeared after the check above.
        if (errno != EXDEV && errno != EPERM && errno != EMLINK) {
            *reason = describe(to, errno);
            return false;
        }
        if (!writeJoined(from, QString(), to, info.st_mode & 0777, reason))
            return false;
        ::unlink(bytes(from).constData());
        return true;
    }
    struct stat now {};
    // A joined log keeps the mode of the file already at `to`; the source's mode is only the
    // fallback.
    const mode_t mode = ::lstat(bytes(to).constData(), &now) == 0 ? (now.st_mode & 0777) : (info.st_mode & 0777);
    if (!isRegularFile(to)) {
        *reason = to + QStringLiteral(": not a file");
        return false;
    }
    // `to` is both the second part and the target: it is read to its end into the temporary file
    // before the rename replaces it.
    if (!writeJoined(from, to, to, mode, reason))
        return false;
    ::unlink(bytes(from).constData());
    return true;
}

QString earlierUserEngineUpdateLog()
{
    return Paths::join(Paths::userEngine(), QStringLiteral("share/clamav/freshclam.log"));
}

QList<Move> moveLogs()
{
    QList<Move> moved;
    const QString earlier = Paths::earlierLogsFolder();
    struct stat info {};
    const bool earlierLogs = ::lstat(bytes(earlier).constData(), &info) == 0 && S_ISDIR(info.st_mode);
    const bool engineLog = isRegularFile(earlierUserEngineUpdateLog());
    if (!earlierLogs && !engineLog)
        return moved;
    const QString logs = Paths::logsFolder();
    // The folder has to exist before the lock, which is taken on the folder itself.
    if (!Paths::ensureFolder(logs)) {
        SystemLog::write(QStringLiteral("cannot make the logs folder %1").arg(logs));
        return moved;
    }
    FolderLock lock(logs);
    // The user's own engine kept its update log among its definitions.
    if (engineLog) {
        const Move move { earlierUserEngineUpdateLog(), Paths::userEngineUpdateLog() };
        moveNoted(move, true, &moved);
    }
    if (!earlierLogs)
        return moved;
    // Listed while the lock is held, so archives that another program moved during the wait are
    // not in the list.
    const QStringList names = QDir(earlier).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const LogName& log : logNames) {
        const QString earlierName = QString::fromLatin1(log.earlier);
        const QString now = log.now();
        // The archives first (name.N, name.N.bz2), then the log itself.
        static const QRegularExpression archive(QStringLiteral("^\\.[0-9]+(\\.bz2)?$"));
        for (const QString& name : names) {
            // The rest of the name must be a whole archive suffix: "quorVex-scan.log.3.bz2" leaves
            // ".3.bz2" and is taken, while "quorVex-scan.log.old" leaves ".old" and is passed
            // over.
            if (!name.startsWith(earlierName) || !archive.match(name.mid(earlierName.size())).hasMatch())
                continue;
            const QString suffix = name.mid(earlierName.size());
            QString to = now + suffix;
            // Archives are not joined as the logs are; one whose number is in use gets a name of
            // its own.
            if (exists(to))
                to = freeNameFor(now, suffix);
            const Move move { Paths::join(earlier, name), to };
            moveNoted(move, false, &moved);
        }
        const Move move { Paths::join(earlier, earlierName), now };
        // A log that was never written is passed over here, or moveNoted would report it as a
        // failed move.
        if (!isRegularFile(move.from))
            continue;
        moveNoted(move, true, &moved);
    }
    removeEmptyFolders();
    return moved;
}

QString earlierJobFile(const QString& label)
{
    const QString path = Paths::join(Paths::earlierJobsFolder(), label + QStringLiteral(".plist"));
    return isRegularFile(path) ? path : QString();
}

QStringList removeEmptyFolders()
{
    QStringList removed;
    for (const QString& folder : { Paths::earlierLogsFolder(), Paths::earlierJobsFolder() }) {
        struct stat info {};
        // rmdir refuses a folder that still holds anything, so no separate check for emptiness is
        // needed.
        if (::lstat(bytes(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
            && ::rmdir(bytes(folder).constData()) == 0)
            removed << folder;
    }
    const QString library = Paths::earlierLibraryFolder();
    // Tried only when this call removed a folder inside it, so an empty Library that held neither
    // of them is left alone.
    if (!removed.isEmpty() && ::rmdir(bytes(library).constData()) == 0)
        removed << library;
    for (const QString& folder : removed)
        SystemLog::write(QStringLiteral("removed the empty folder %1 an earlier version made")
                             .arg(Paths::abbreviateWithTilde(folder)));
    return removed;
}

} // namespace EarlierPlaces
