#include "QVDaemonScanner.h"

#include "PathBytes.h"

#include "ChildProcess.h"
#include "ClamdSession.h"
#include "Clock.h"
#include "EngineRegex.h"
#include "InputFile.h"
#include "ParallelDirectoryWalker.h"
#include "Paths.h"
#include "QVScanner.h"
#include "SystemLog.h"
#include "UnixSocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int logFlushIntervalMs = 250;
constexpr int progressPostIntervalMs = 20;
// Requests one session keeps with the daemon: enough that its thread always
// has the next file while replies travel, few enough that all sessions
// together stay below the daemon's own queue (MaxQueue, 100 by default).
constexpr int requestsPerSession = 4;
// While every session still has this many files with the daemon, the scan
// naps before it looks for replies, so that one wake-up takes several.
constexpr int busyEnough = 2;
constexpr int napMicroseconds = 1000;
// Files the walk may find ahead of the scan before it waits.
constexpr size_t queueLimit = 8192;
constexpr int defaultMaxThreads = 10; // clamd's own default

// The exclusions as clamscan applies them: "--exclude=" to files,
// "--exclude-dir=" to folders, each an unanchored POSIX extended expression.
// One set per walking thread, since a compiled expression is not shared.
struct Exclusions {
    std::vector<std::unique_ptr<EngineRegex>> files;
    std::vector<std::unique_ptr<EngineRegex>> folders;

    explicit Exclusions(const QStringList& arguments)
    {
        const QLatin1String file("--exclude="), folder("--exclude-dir=");
        for (const QString& argument : arguments) {
            if (argument.startsWith(file))
                files.push_back(std::make_unique<EngineRegex>(argument.mid(file.size())));
            else if (argument.startsWith(folder))
                folders.push_back(std::make_unique<EngineRegex>(argument.mid(folder.size())));
        }
    }

    bool excludes(const QString& path, bool isFolder) const
    {
        const QByteArray encoded = QFile::encodeName(path);
        for (const auto& regex : isFolder ? folders : files)
            if (regex->matches(encoded))
                return true;
        return false;
    }
};

// What the walk found, in the order found: files to scan, and the lines the
// scan log gets for what is passed over.
struct Found {
    enum Kind { Scan, Excluded, SymbolicLink };
    Kind kind;
    QString path;
};

// The walk's findings on their way to the scan, with a limit so that a huge
// tree does not sit in memory while the daemon catches up.
class FoundQueue {
public:
    // Answers false when the queue was closed (the scan is over).
    bool push(Found found)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_closed || m_unbounded || m_items.size() < queueLimit; });
        if (m_closed)
            return false;
        m_items.push_back(std::move(found));
        return true;
    }
    bool pop(Found* found)
    {
        std::lock_guard lock(m_mutex);
        if (m_items.empty())
            return false;
        *found = std::move(m_items.front());
        m_items.pop_front();
        // The walk, when it waits, is woken once half the room is free rather
        // than once a file.
        if (m_items.size() == queueLimit / 2)
            m_room.notify_all();
        return true;
    }
    // The walk has ended.
    void finish()
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    bool finishedAndEmpty()
    {
        std::lock_guard lock(m_mutex);
        return m_finished && m_items.empty();
    }
    // The walk goes on without waiting (the rest is only counted).
    void unbound()
    {
        std::lock_guard lock(m_mutex);
        m_unbounded = true;
        m_room.notify_all();
    }
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_room.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Found> m_items;
    bool m_finished = false;
    bool m_unbounded = false;
    bool m_closed = false;
};

// Walks the items as clamscan -r does: a named item is followed when it is a
// link; below it links are passed over, and so are files that are neither
// regular files nor folders.
void walkItems(const QStringList& items, const QStringList& exclusionArguments, FoundQueue* queue,
    const std::atomic<bool>* stopped)
{
    const int threads = std::min(ParallelDirectoryWalker::defaultThreads(), 4);
    std::vector<std::unique_ptr<Exclusions>> perThread;
    for (int i = 0; i < threads; ++i)
        perThread.push_back(std::make_unique<Exclusions>(exclusionArguments));
    const Exclusions& first = *perThread.front();
    using ParallelDirectoryWalker::Action;
    using ParallelDirectoryWalker::Kind;
    for (const QString& item : items) {
        if (*stopped)
            break;
        struct stat info;
        const QByteArray encoded = QFile::encodeName(item);
        const bool exists = ::stat(encoded.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            if (first.excludes(item, true)) {
                queue->push({ Found::Excluded, item });
                continue;
            }
            ParallelDirectoryWalker::walk(
                item, threads, [&](const ParallelDirectoryWalker::Entry& entry, int worker) {
                    if (*stopped)
                        return Action::Stop;
                    const Exclusions& exclusions = *perThread[size_t(worker)];
                    switch (entry.kind) {
                    case Kind::Folder:
                        if (exclusions.excludes(entry.fullPath, true)) {
                            queue->push({ Found::Excluded, entry.fullPath });
                            return Action::Skip;
                        }
                        return Action::Descend;
                    case Kind::File:
                        if (!queue->push(
                                { exclusions.excludes(entry.fullPath, false) ? Found::Excluded : Found::Scan,
                                    entry.fullPath }))
                            return Action::Stop;
                        return Action::Skip;
                    case Kind::Link:
                        queue->push({ Found::SymbolicLink, entry.fullPath });
                        return Action::Skip;
                    case Kind::Other:
                        return Action::Skip;
                    }
                    return Action::Skip;
                });
        } else {
            // A file, or nothing at all: the scan says which.
            queue->push({ first.excludes(item, false) ? Found::Excluded : Found::Scan, item });
        }
    }
    queue->finish();
}

QString withoutDescriptor(const QByteArray& reply)
{
    // "fd[12]: Eicar-Test-Signature FOUND" -> "Eicar-Test-Signature FOUND"
    QByteArrayView text(reply);
    if (text.startsWith("fd[")) {
        const qsizetype end = text.indexOf("]: ");
        if (end > 0)
            text = text.sliced(end + 3);
    }
    return QString::fromUtf8(text);
}

struct Session {
    ClamdSession connection;
    QHash<quint32, QString> outstanding; // request id -> path
};

} // namespace

// One scan's state on the scanner's thread.
struct QVDaemonScanner::Run {
    QStringList pendingProgress;
    QElapsedTimer progressTimer;
    QElapsedTimer logFlushTimer;
    qint64 scanned = 0;
    qint64 infected = 0;
    qint64 errors = 0;
};

QVDaemonScanner::QVDaemonScanner(QVScannerDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
    , m_jobs(new QVCallQueue(this))
{
    delegateWantsUpdates = delegate->wantScanStatusUpdates();
}

QVDaemonScanner::~QVDaemonScanner() = default;

int QVDaemonScanner::maxThreadsInConfiguration(const QString& clamdConfPath)
{
    QByteArray conf;
    if (!InputFile::read(clamdConfPath, InputFile::clamdConfigurationLimit, &conf))
        return defaultMaxThreads;
    int found = defaultMaxThreads;
    for (const QByteArray& raw : conf.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("MaxThreads"))
            continue;
        bool ok = false;
        const int value = line.mid(10).trimmed().toInt(&ok);
        if (ok && value > 0)
            found = value;
    }
    return found;
}

bool QVDaemonScanner::pause()
{
    m_paused = !m_paused;
    return m_paused;
}

void QVDaemonScanner::stop()
{
    m_stopRequested = true;
    m_paused = false;
}

void QVDaemonScanner::writeToLog(const QString& text)
{
    if (!loggerFileHandle || !logScans)
        return;
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    loggerFileHandle->write(bytes);
}

void QVDaemonScanner::postProgress(Run& run, bool evenIfOneIsQueued)
{
    if (run.pendingProgress.isEmpty())
        return;
    if (!evenIfOneIsQueued && (*m_progressQueued || !run.progressTimer.hasExpired(progressPostIntervalMs)))
        return;
    // One post carries every file scanned since the last one; the owner
    // still gets a message and a step per file, in order.
    *m_progressQueued = true;
    run.progressTimer.restart();
    QVScannerDelegate* const owner = delegate;
    const std::shared_ptr<std::atomic<bool>> queued = m_progressQueued;
    m_receiver->post([owner, queued, messages = std::exchange(run.pendingProgress, QStringList())] {
        *queued = false;
        for (const QString& message : messages) {
            owner->updateProgressWithMessage(message);
            owner->updateProgressBar();
        }
    });
}

bool QVDaemonScanner::startDaemonAndWait(const QVDaemonScanSettings& settings)
{
    // Asked quietly: a PING that fails is not worth a report. Whether some
    // clamd runs does not matter, only whether this engine's socket answers.
    const QByteArray ping("PING", 5);
    auto answers = [&] {
        return UnixSocket::sendIgnoringReply(settings.clamdSocketPath, ping, 20, 5000).failure
            == UnixSocket::Failure::None;
    };
    if (answers())
        return true;
    SystemLog::write(QStringLiteral("starting clamd..."));
    ChildProcess::run(Paths::join(settings.scan.enginePath, QStringLiteral("sbin/clamd")), QStringList());
    // The daemon answers once its definitions are loaded.
    for (int attempt = 0; attempt < 150 && !m_stopRequested; ++attempt) {
        if (answers())
            return true;
        QThread::msleep(200);
    }
    return false;
}

void QVDaemonScanner::runScanOnFiles(const QStringList& paths, const QVDaemonScanSettings& settings)
{
    m_stopRequested = false;
    m_paused = false;
    QVScannerDelegate* const owner = delegate;
    m_receiver->postAndWait([owner] { owner->scanStarted(); });
    logScans = settings.scan.logScans;
    Run run;

    // The items as the list of a clamscan scan holds them: the paths, then
    // the files of each saved search.
    const QStringList items = QVScanner::listItems(delegate, paths);
    m_receiver->post([owner, items] { owner->scanItemsChosen(items); });
    // An item that could not be scanned is logged and told, as clamscan's
    // lines about it are.
    auto couldNotScan = [&](const QString& line) {
        writeToLog(line);
        ++run.errors;
        m_receiver->post([owner, line] { owner->itemCouldNotBeScanned(line); });
    };

    QFile scanLog(settings.scan.pathToScanLog);
    if (!scanLog.fileName().isEmpty()
        && scanLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        loggerFileHandle = &scanLog;
    writeToLog(QString(79, QLatin1Char('-')) + QLatin1Char('\n') + Clock::formatted(Clock::now())
        + QStringLiteral("\nItems to be scanned:\n") + items.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    if (loggerFileHandle)
        loggerFileHandle->flush();

    // The sessions: one per core, at most as many as the daemon has threads.
    const QString socketPath = settings.clamdSocketPath;
    const int sessionCount = std::clamp(
        QThread::idealThreadCount(), 1, maxThreadsInConfiguration(settings.clamdConfigurationPath));
    std::vector<std::unique_ptr<Session>> sessions;
    QString failure;
    auto openSessions = [&] {
        sessions.clear();
        for (int i = 0; i < sessionCount; ++i) {
            auto session = std::make_unique<Session>();
            QString error;
            if (!session->connection.open(socketPath, &error)) {
                if (sessions.empty())
                    failure = error;
                break;
            }
            sessions.push_back(std::move(session));
        }
        return !sessions.empty();
    };
    if (socketPath.isEmpty()) {
        failure = QStringLiteral("no clamd socket is named in %1").arg(settings.clamdConfigurationPath);
    } else if (!openSessions() && !m_stopRequested) {
        // A daemon that is not running yet is started once.
        if (startDaemonAndWait(settings))
            failure.clear(), openSessions();
    }
    const bool daemonReached = !sessions.empty();

    FoundQueue queue;
    std::atomic<bool> walkStopped { false };
    const QStringList exclusions = QVScanner::exclusionArguments(settings.scan, paths);
    std::thread walker([&] { walkItems(items, exclusions, &queue, &walkStopped); });

    // Files taken from the queue but not yet with the daemon: those of a
    // session that broke, handed to the others again.
    std::deque<QString> retry;
    bool daemonFailed = !daemonReached;
    run.progressTimer.start();
    run.logFlushTimer.start();

    auto takeReplies = [&](Session& session) {
        QList<ClamdSession::Reply> replies;
        QString error;
        const bool open = session.connection.readReplies(&replies, &error);
        for (const ClamdSession::Reply& reply : std::as_const(replies)) {
            const QString path = session.outstanding.take(reply.id);
            if (path.isNull())
                continue;
            const QString answer = withoutDescriptor(reply.text);
            ++run.scanned;
            if (delegateWantsUpdates)
                run.pendingProgress.append(QStringLiteral("Scanning ") + path);
            if (!answer.endsWith(QLatin1String(" ERROR")))
                writeToLog(path + QStringLiteral(": ") + answer);
            if (answer.endsWith(QLatin1String(" FOUND"))) {
                ++run.infected;
                QString line = path + QStringLiteral(": ") + answer;
                line.replace(QLatin1String(".UNOFFICIAL FOUND"), QLatin1String(" FOUND"));
                postProgress(run, true);
                // The bytes the daemon was asked to scan name the file.
                const QByteArray found = PathBytes::fromEscapedText(path) + line.mid(path.size()).toUtf8();
                m_receiver->post([owner, found] { owner->infectionFoundInBytes(found); });
            } else if (answer.endsWith(QLatin1String(" ERROR"))) {
                couldNotScan(path + QStringLiteral(": ") + answer);
                continue;
            }
        }
        if (!open) {
            // What the session still owed goes back to the others; when no
            // new session can be had, the daemon is gone.
            for (const QString& path : std::as_const(session.outstanding))
                retry.push_back(path);
            const bool owed = !session.outstanding.isEmpty();
            session.outstanding.clear();
            session.connection.close();
            QString reopenError;
            if (owed && !m_stopRequested && !session.connection.open(socketPath, &reopenError)) {
                daemonFailed = true;
                failure = error;
            }
        }
    };

    // Hands the next file to `session`; answers false when there was none.
    auto handOver = [&](Session& session) {
        QString path;
        if (!retry.empty()) {
            path = retry.front();
            retry.pop_front();
        } else {
            Found found;
            if (!queue.pop(&found))
                return false;
            if (found.kind == Found::Excluded) {
                writeToLog(found.path + QStringLiteral(": Excluded"));
                return true;
            }
            if (found.kind == Found::SymbolicLink) {
                writeToLog(found.path + QStringLiteral(": Symbolic link"));
                return true;
            }
            path = found.path;
        }
        // The walk's text keeps the bytes of names that are not UTF-8.
        const QByteArray encoded = PathBytes::fromEscapedText(path);
        const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            couldNotScan(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))
                + QStringLiteral(" ERROR"));
            return true;
        }
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return true;
        }
        if (info.st_size == 0) {
            ::close(fd);
            writeToLog(path + QStringLiteral(": Empty file"));
            return true;
        }
        if (!session.connection.isOpen()) {
            QString error;
            if (!session.connection.open(socketPath, &error)) {
                ::close(fd);
                retry.push_front(path);
                daemonFailed = true;
                failure = error;
                return false;
            }
        }
        QString error;
        const quint32 id = session.connection.scanDescriptor(fd, &error);
        ::close(fd);
        if (id == 0) {
            retry.push_front(path);
            // The read that follows sees the end and hands the session's
            // files to the others.
            session.connection.close();
            for (const QString& owed : std::as_const(session.outstanding))
                retry.push_back(owed);
            session.outstanding.clear();
            QString reopenError;
            if (!session.connection.open(socketPath, &reopenError)) {
                daemonFailed = true;
                failure = error;
                return false;
            }
            return true;
        }
        session.outstanding.insert(id, path);
        return true;
    };

    std::vector<pollfd> polls;
    std::vector<Session*> polled;
    while (!daemonFailed && !m_stopRequested) {
        bool handedAny = false;
        if (!m_paused) {
            for (auto& session : sessions) {
                while (
                    !daemonFailed && session->outstanding.size() < requestsPerSession && handOver(*session))
                    handedAny = true;
                if (daemonFailed)
                    break;
            }
        }
        if (daemonFailed)
            break;
        qsizetype owed = 0;
        for (const auto& session : sessions)
            owed += session->outstanding.size();
        if (owed == 0 && retry.empty() && queue.finishedAndEmpty())
            break;

        polls.clear();
        polled.clear();
        for (const auto& session : sessions) {
            if (session->connection.isOpen()) {
                polls.push_back({ session->connection.descriptor(), POLLIN, 0 });
                polled.push_back(session.get());
            }
        }
        // Waits for replies; when nothing is owed (the walk is ahead of us
        // or the scan is paused) only briefly, to look at the queue again.
        const int timeout = owed > 0 || m_paused ? 50 : (handedAny ? 0 : 5);
        if (!polls.empty())
            ::poll(polls.data(), nfds_t(polls.size()), timeout);
        else
            QThread::msleep(uint(timeout));
        for (size_t i = 0; i < polls.size(); ++i)
            if (polls[i].revents != 0)
                takeReplies(*polled[i]);
        postProgress(run, false);
        qsizetype fewest = requestsPerSession;
        for (const auto& session : sessions)
            fewest = std::min(fewest, session->outstanding.size());
        if (!sessions.empty() && fewest >= busyEnough && !m_paused)
            QThread::usleep(napMicroseconds);
        if (loggerFileHandle && run.logFlushTimer.hasExpired(logFlushIntervalMs)) {
            loggerFileHandle->flush();
            run.logFlushTimer.restart();
        }
    }

    // What was not scanned when the daemon went away: the files it still
    // owed, those waiting, and the rest of the walk.
    QStringList unscanned;
    if (daemonFailed && !m_stopRequested) {
        for (auto& session : sessions)
            for (const QString& path : std::as_const(session->outstanding))
                unscanned << path;
        for (const QString& path : retry)
            unscanned << path;
        queue.unbound();
        for (;;) {
            Found found;
            if (queue.pop(&found)) {
                if (found.kind == Found::Scan)
                    unscanned << found.path;
            } else if (queue.finishedAndEmpty()) {
                break;
            } else {
                QThread::msleep(1);
            }
        }
    } else {
        walkStopped = true;
    }
    queue.close();
    walker.join();
    for (auto& session : sessions)
        session->connection.end();
    postProgress(run, true);

    int status = run.infected > 0 ? 1 : (run.errors > 0 ? 2 : 0);
    if (m_stopRequested) {
        status = ChildProcess::terminationSignal();
    } else if (daemonFailed) {
        status = DaemonFailedStatus;
        // Unscanned files in a stable order, whatever order the sessions and
        // the walk had them in.
        unscanned.sort();
        unscanned.removeDuplicates();
        SystemLog::write(QStringLiteral("clamd failed during a scan: %1; %2 files not scanned")
                             .arg(failure)
                             .arg(unscanned.size()));
        writeToLog(QStringLiteral("The scan through clamd ended early: %1. %2 files were not scanned.")
                       .arg(failure)
                       .arg(unscanned.size()));
        const QString reason = failure;
        m_receiver->postAndWait([owner, reason, unscanned] { owner->scanInterrupted(reason, unscanned); });
    }
    if (!settings.scan.suppressSummary && !m_stopRequested) {
        writeToLog(
            QStringLiteral("\n----------- SCAN SUMMARY -----------\nScanned files: %1\nInfected files: %2")
                .arg(run.scanned)
                .arg(run.infected));
    }
    if (loggerFileHandle) {
        loggerFileHandle->write("\n", 1);
        loggerFileHandle->close();
        loggerFileHandle = nullptr;
    }
    if (delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    m_receiver->postAndWait([owner, status] { owner->scanFinishedWithStatus(status); });
    m_paused = false;
}
