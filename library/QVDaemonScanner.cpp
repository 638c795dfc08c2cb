#include "QVDaemonScanner.h"

#include "QVPendingProgress.h"
#include "QVScanHistory.h"

#include "PathBytes.h"

#include "ChildProcess.h"
#include "ClamdSession.h"
#include "Clock.h"
#include "EngineRegex.h"
#include "InputFile.h"
#include "Localization.h"
#include "ParallelDirectoryWalker.h"
#include "Paths.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonPool.h"
#include "QVEngineChecker.h"
#include "QVScanLog.h"
#include "QVScanScope.h"
#include "QVScanWalk.h"
#include "QVScanner.h"
#include "SystemLog.h"
#include "UnixSocket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QThread>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <queue>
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
constexpr qint64 defaultStreamMaxLength = 100 * 1024 * 1024; // clamd's own default
// Files the scan holds to hand over the largest first.
constexpr size_t readyLimit = 4096;
// The sessions a scan starts with; it opens more, up to what the daemon can
// run at once, while every one of them is full and files are waiting.
constexpr int initialSessions = 4;
// How long a daemon of the pool may take to tell its MaxThreads.
constexpr int statsTimeoutMs = 5000;
// Set by the benchmarks to measure other counts; 0: from the configuration.
std::atomic<int> connectionsOverride { 0 };

using QVScanWalk::Found;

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

// The verdict in a reply to one file, when it is one: "fd[12]: OK",
// "fd[12]: Eicar-Test-Signature FOUND" or "fd[12]: <reason> ERROR" for a
// descriptor, the same led by "stream: " for a file streamed over TCP.
// Anything else (another form, a line feed or other control character, as a
// reply that names another path would carry) is no verdict.
std::optional<QString> verdictIn(const QByteArray& reply, bool streamed)
{
    QByteArrayView text(reply);
    if (streamed) {
        if (!text.startsWith("stream: "))
            return std::nullopt;
        text = text.sliced(8);
    } else {
        if (!text.startsWith("fd["))
            return std::nullopt;
        const qsizetype end = text.indexOf("]: ");
        if (end <= 3)
            return std::nullopt;
        for (char c : text.sliced(3, end - 3))
            if (c < '0' || c > '9')
                return std::nullopt;
        text = text.sliced(end + 3);
    }
    for (char c : text)
        if (quint8(c) < 0x20 || quint8(c) == 0x7f)
            return std::nullopt;
    const bool verdict = text == "OK" || (text.endsWith(" FOUND") && text.size() > 6 && !text.startsWith(' '))
        || (text.endsWith(" ERROR") && text.size() > 6);
    if (!verdict)
        return std::nullopt;
    return QString::fromUtf8(text);
}

// How long a file may be with the daemon before it is given up: the
// daemon's own limit on one scan (twice, for the files queued before it in
// the same session), a margin, and time to read it.
qint64 replyLimitMs(qint64 maxScanTimeMs, qint64 size)
{
    constexpr qint64 withoutLimitMs = 120000; // clamd's default limit
    constexpr qint64 marginMs = 5000;
    constexpr qint64 bytesPerMs = 4 * 1024; // 4 MB a second
    return 2 * (maxScanTimeMs > 0 ? maxScanTimeMs : withoutLimitMs) + marginMs + size / bytesPerMs;
}

// A file with the daemon: what was handed over, and whether its verdict may
// go into the record.
struct Handed {
    Found file;
    bool recordable = false;
    // The file the daemon was handed, which a remedy acts on.
    FileIdentity scanned;
};

struct Session {
    // Which daemon of the scan's pool it is with.
    size_t daemon = 0;
    ClamdSession connection;
    QHash<quint32, Handed> outstanding; // request id -> file
    // Since the last reply, or since the first file of an idle session.
    QElapsedTimer sinceReply;
};

// One daemon of a scan: the engine's own, or one the pool names.
struct PoolDaemon {
    // As the scan log names it.
    QString name;
    ClamdAddress address;
    QVDaemonConfiguration configuration;
    bool primary = false;
    // Its MaxThreads is known from its configuration.
    bool configured = true;
    // Why its entry names no daemon.
    QString problem;
    int sessionLimit = 1;
    // Sessions opened with it.
    int sessions = 0;
    // Reached, and past the check of who it is, at the start.
    bool usable = false;
    // Another user's: nothing was sent.
    bool refused = false;
    bool remote = false;
    // Went away during the scan.
    bool failed = false;
    bool growing = false;
    QString failure;
    qint64 scanned = 0;
};

// A size as clamd.conf writes it: a number, then k/K or m/M.
qint64 configuredSize(const QByteArray& text)
{
    QByteArray number = text.trimmed();
    qint64 factor = 1;
    if (number.endsWith('k') || number.endsWith('K'))
        factor = 1024;
    else if (number.endsWith('m') || number.endsWith('M'))
        factor = 1024 * 1024;
    if (factor != 1)
        number.chop(1);
    bool ok = false;
    const qint64 value = number.toLongLong(&ok);
    return ok && value >= 0 ? value * factor : -1;
}

} // namespace

// One scan's state on the scanner's thread.
struct QVDaemonScanner::Run {
    QVPendingProgress pendingProgress;
    QElapsedTimer progressTimer;
    QElapsedTimer logFlushTimer;
    qint64 scanned = 0;
    qint64 infected = 0;
    qint64 errors = 0;
    qint64 bytesAnswered = 0;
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

QVDaemonConfiguration QVDaemonConfiguration::read(const QString& clamdConfPath)
{
    QVDaemonConfiguration configuration;
    QString user;
    if (clamdConfPath.isEmpty()
        || !InputFile::read(clamdConfPath, InputFile::clamdConfigurationLimit, &configuration.contents))
        return QVDaemonConfiguration();
    // clamd takes the first of a limit given twice.
    QList<QByteArray> limitsSeen;
    for (const QByteArray& raw : configuration.contents.split('\n')) {
        const QByteArray line = raw.simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = line.left(space);
        const QByteArray value = space < 0 ? QByteArray() : line.mid(space + 1);
        bool ok = false;
        if (name == "MaxThreads" || name == "MaxQueue" || name == "StreamMaxLength" || name == "MaxScanTime") {
            if (limitsSeen.contains(name))
                continue;
            limitsSeen << name;
        }
        if (name == "MaxThreads") {
            const int threads = value.toInt(&ok);
            if (ok && threads > 0)
                configuration.maxThreads = threads;
        } else if (name == "MaxQueue") {
            const int queued = value.toInt(&ok);
            if (ok && queued > 0)
                configuration.maxQueue = queued;
        } else if (name == "StreamMaxLength") {
            const qint64 size = configuredSize(value);
            if (size >= 0)
                configuration.streamMaxLength = size;
        } else if (name == "TCPSocket") {
            const uint port = value.toUInt(&ok);
            if (ok && port > 0 && port < 65536)
                configuration.tcpPort = quint16(port);
        } else if (name == "TCPAddr") {
            configuration.tcpAddress = QString::fromUtf8(value);
        } else if (name == "DatabaseDirectory") {
            configuration.databaseDirectory = QString::fromUtf8(value);
        } else if (name == "PidFile") {
            configuration.pidFile = Paths::expandRuntimeFolder(QString::fromUtf8(value));
        } else if (name == "User") {
            user = QString::fromUtf8(value);
        } else if (name == "MaxScanTime") {
            const qint64 limit = value.toLongLong(&ok);
            if (ok && limit >= 0)
                configuration.maxScanTimeMs = limit;
        }
    }
    if (!user.isEmpty()) {
        QString why;
        if (DaemonPeer::configurationIsSafe(clamdConfPath, &why))
            configuration.daemonUser = user;
        else
            SystemLog::write(QStringLiteral("the User line of %1 is not believed: %2").arg(clamdConfPath, why));
    }
    return configuration;
}

ClamdAddress QVDaemonConfiguration::address(const QString& socketPath) const
{
    ClamdAddress address { socketPath, QString(), 0, daemonUser };
    if (address.socketPath.isEmpty() && tcpPort != 0) {
        address.port = tcpPort;
        address.host = tcpAddress;
    }
    return address;
}

qint64 QVDaemonConfiguration::pidInPidFile() const
{
    QByteArray text;
    if (pidFile.isEmpty() || !InputFile::read(pidFile, 64, &text))
        return 0;
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

int QVDaemonScanner::maxThreadsInConfiguration(const QString& clamdConfPath)
{
    return QVDaemonConfiguration::read(clamdConfPath).maxThreads;
}

int QVDaemonScanner::connectionsFor(const QVDaemonConfiguration& configuration)
{
    if (const int chosen = connectionsOverride.load(); chosen > 0)
        return chosen;
    // One session per thread the daemon runs, so that each of its threads
    // always has a file; and no more requests at once than its queue holds,
    // keeping a quarter of it for the other programs that use the daemon.
    const int queueRoom = std::max(1, configuration.maxQueue * 3 / 4 / requestsPerSession);
    return std::max(1, std::min(configuration.maxThreads, queueRoom));
}

void QVDaemonScanner::setConnectionsForBenchmarks(int connections)
{
    connectionsOverride = std::max(0, connections);
}

bool QVDaemonScanner::pause()
{
    {
        std::lock_guard lock(m_fallbackMutex);
        if (m_fallback)
            return m_paused = m_fallback->pause();
    }
    m_paused = !m_paused;
    return m_paused;
}

void QVDaemonScanner::stop()
{
    m_stopRequested = true;
    m_paused = false;
    std::lock_guard lock(m_fallbackMutex);
    if (m_fallback)
        m_fallback->stop();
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
    m_receiver->post([owner, queued, pending = std::exchange(run.pendingProgress, QVPendingProgress())] {
        *queued = false;
        pending.deliverTo(owner);
    });
}

bool QVDaemonScanner::startDaemonAndWait(
    const QVDaemonScanSettings& settings, const ClamdAddress& address, QString* failure)
{
    // Asked quietly: a PING that fails is not worth a report. Whether some
    // clamd runs does not matter, only whether this engine's socket answers,
    // and a daemon of another user that takes the address is never ours.
    bool refused = false;
    auto answers = [&] {
        QString error;
        const bool answered = !ClamdSession::ask(address, "PING", 5000, &error, &refused).isNull();
        if (refused)
            *failure = error;
        return answered;
    };
    if (answers())
        return true;
    if (refused)
        return false;
    // The engine check may be starting it this moment: once is enough.
    const auto starting = QVEngineChecker::lockClamdStart();
    if (answers())
        return true;
    if (refused)
        return false;
    SystemLog::write(QStringLiteral("starting clamd..."));
    ChildProcess::run(Paths::join(settings.scan.enginePath, QStringLiteral("sbin/clamd")), QStringList());
    // The daemon answers once its definitions are loaded. It is ours: the
    // application tells it to quit when it quits.
    for (int attempt = 0; attempt < 150 && !m_stopRequested && !refused; ++attempt) {
        if (answers()) {
            m_startedDaemonPid = QVDaemonConfiguration::read(settings.clamdConfigurationPath).pidInPidFile();
            return true;
        }
        QThread::msleep(200);
    }
    return false;
}

void QVDaemonScanner::runScanOnFiles(const QStringList& paths, const QVDaemonScanSettings& settings)
{
    m_stopRequested = false;
    m_paused = false;
    const qint64 scanStartNs = QVCleanFileRecord::nowNs();
    QVScannerDelegate* const owner = delegate;
    m_receiver->postAndWait([owner] { owner->scanStarted(); });
    logScans = settings.scan.logScans;
    Run run;

    // The items as the list of a clamscan scan holds them: the paths, then
    // the files of each saved search.
    const QStringList items = QVScanner::listItems(delegate, paths);
    m_receiver->post([owner, items, identities = QVScanScope::identifyItems(items)] {
        owner->scanItemsChosenAsFound(items, identities);
    });
    // An item that could not be scanned is logged and told, as clamscan's
    // lines about it are.
    auto couldNotScan = [&](const QString& line) {
        writeToLog(line);
        ++run.errors;
        m_receiver->post([owner, line] { owner->itemCouldNotBeScanned(line); });
    };

    // The daemons: the engine's own first (its UNIX socket, or else the TCP
    // address its configuration names), then those the pool names.
    std::vector<PoolDaemon> daemons;
    {
        PoolDaemon own;
        own.configuration = QVDaemonConfiguration::read(settings.clamdConfigurationPath);
        own.address = own.configuration.address(settings.clamdSocketPath);
        own.primary = true;
        if (!own.address.isValid())
            own.problem
                = QStringLiteral("no clamd socket is named in %1").arg(settings.clamdConfigurationPath);
        daemons.push_back(std::move(own));
    }
    for (const QString& entry : settings.daemonPool) {
        const QVDaemonPoolMember member = QVDaemonPool::member(entry);
        PoolDaemon other;
        other.address = member.address;
        other.configuration = member.configuration;
        other.configured = member.configured;
        other.problem = member.problem;
        other.name = member.address.isValid() ? member.address.text() : entry;
        // The same daemon named twice gets its share once.
        const bool listed = member.address.isValid()
            && std::any_of(daemons.cbegin(), daemons.cend(),
                [&](const PoolDaemon& daemon) { return daemon.address.text() == member.address.text(); });
        if (!listed)
            daemons.push_back(std::move(other));
    }
    daemons.front().name = daemons.front().address.isValid() ? daemons.front().address.text()
                                                             : settings.clamdConfigurationPath;
    const bool pooled = daemons.size() > 1;
    std::vector<std::unique_ptr<Session>> sessions;
    auto openSession = [&](size_t d, QString* error) {
        auto session = std::make_unique<Session>();
        session->daemon = d;
        bool notOurs = false;
        if (!session->connection.open(daemons[d].address, error, &notOurs)) {
            daemons[d].refused = daemons[d].refused || notOurs;
            return false;
        }
        sessions.push_back(std::move(session));
        ++daemons[d].sessions;
        return true;
    };
    auto openSessions = [&](size_t d) {
        for (int i = 0; i < std::min(initialSessions, daemons[d].sessionLimit); ++i) {
            QString error;
            if (!openSession(d, &error)) {
                if (daemons[d].sessions == 0)
                    daemons[d].failure = error;
                break;
            }
        }
        return daemons[d].sessions > 0;
    };
    {
        PoolDaemon& own = daemons.front();
        own.sessionLimit = connectionsFor(own.configuration);
        if (!own.problem.isEmpty()) {
            own.failure = own.problem;
        } else if (!openSessions(0) && !m_stopRequested && !own.refused) {
            // A daemon that is not running yet is started once.
            if (startDaemonAndWait(settings, own.address, &own.failure))
                own.failure.clear(), openSessions(0);
        }
    }
    for (size_t d = 1; d < daemons.size() && !m_stopRequested; ++d) {
        PoolDaemon& daemon = daemons[d];
        if (!daemon.problem.isEmpty()) {
            daemon.failure = daemon.problem;
            continue;
        }
        // Its capacity: from its configuration, else as it tells it.
        if (!daemon.configured) {
            bool notOurs = false;
            const int threads
                = QVDaemonPool::askMaxThreads(daemon.address, statsTimeoutMs, &daemon.failure, &notOurs);
            daemon.refused = notOurs;
            if (threads < 0)
                continue;
            daemon.configuration.maxThreads = threads;
        }
        daemon.sessionLimit = connectionsFor(daemon.configuration);
        openSessions(d);
    }
    bool daemonReached = false;
    for (PoolDaemon& daemon : daemons) {
        daemon.usable = daemon.sessions > 0;
        daemonReached = daemonReached || daemon.usable;
        if (daemon.usable)
            daemon.failure.clear();
    }
    for (const auto& session : sessions)
        daemons[session->daemon].remote = session->connection.peer().remote;
    // Why no daemon can be had: the engine's own reason, and with a pool
    // every daemon's.
    auto reasons = [&] {
        if (!pooled)
            return daemons.front().failure;
        QStringList all;
        for (const PoolDaemon& daemon : daemons)
            if (!daemon.failure.isEmpty())
                all << daemon.name + QStringLiteral(": ") + daemon.failure;
        return all.join(QStringLiteral("; "));
    };
    QString failure = daemonReached ? QString() : reasons();
    for (const PoolDaemon& daemon : daemons)
        if (daemon.refused && !daemon.usable)
            SystemLog::write(QStringLiteral("clamd not used: %1").arg(daemon.failure));
    const PoolDaemon& own = daemons.front();
    const ClamdAddress& address = own.address;
    const QVDaemonConfiguration& configuration = own.configuration;

    if (!daemonReached && settings.mayFallBack && !m_stopRequested) {
        // The daemon cannot be had: clamscan scans instead, on this thread,
        // and the owner hears the scan's reports as from any scan.
        const QString reason = failure;
        m_receiver->post([owner, reason] { owner->scanningWithoutDaemon(reason); });
        QVScanner scanner(delegate, m_receiver, QVScanner::Tool::Clamscan);
        {
            std::lock_guard lock(m_fallbackMutex);
            m_fallback = &scanner;
        }
        if (!m_stopRequested)
            scanner.runScanOnFiles(paths, settings.scan, false);
        else
            m_receiver->postAndWait([owner] { owner->scanFinishedWithStatus(ChildProcess::terminationSignal()); });
        std::lock_guard lock(m_fallbackMutex);
        m_fallback = nullptr;
        m_paused = false;
        return;
    }

    QVScanLog scanLog(QVScanner::scanLogFailure(owner, m_receiver));
    if (scanLog.open(settings.scan.pathToScanLog))
        loggerFileHandle = &scanLog;
    writeToLog(QString(79, QLatin1Char('-')) + QLatin1Char('\n') + Clock::formatted(Clock::now())
        + QStringLiteral("\nItems to be scanned:\n") + items.join(QLatin1Char('\n')) + QLatin1Char('\n'));
    for (const PoolDaemon& daemon : daemons) {
        if (daemon.usable && daemon.remote && daemon.primary)
            writeToLog(QStringLiteral("The files go to the daemon at %1 on another host, as the engine's "
                                      "configuration names it; nothing it finds clean is remembered.")
                           .arg(daemon.address.text()));
        else if (daemon.usable && daemon.remote)
            writeToLog(Localization::text(QStringLiteral("DAEMON_POOL_REMOTE")).arg(daemon.name));
        else if (pooled && !daemon.usable && daemonReached)
            writeToLog(
                Localization::text(QStringLiteral("DAEMON_POOL_NOT_USED")).arg(daemon.name, daemon.failure));
    }
    if (loggerFileHandle)
        loggerFileHandle->flush();

    // The record of files found clean, in the context of this daemon's
    // verdicts: its version (with its definitions'), its configuration, and
    // the definitions folder on this machine. Only verdicts of the engine's
    // own daemon, on this machine and past the check of who it is, go in:
    // the others of a pool may load other definitions.
    std::unique_ptr<QVCleanFileRecord> record;
    if (own.usable && !own.remote && settings.scan.rememberCleanFiles
        && !settings.scan.cleanFileRecordPath.isEmpty()) {
        const QByteArray context = QVScanWalk::daemonContext(
            address, configuration, settings.scan.enginePath, settings.scan.scanEmailFiles);
        if (!context.isEmpty()) {
            record = std::make_unique<QVCleanFileRecord>(settings.scan.cleanFileRecordPath);
            record->load(context);
        }
    }

    FoundQueue queue;
    std::atomic<bool> walkStopped { false };
    const QStringList exclusions = QVScanner::exclusionArguments(settings.scan, paths);
    std::thread walker([&] {
        QVScanWalk::walk(
            items, exclusions, [&queue](Found&& found) { return queue.push(std::move(found)); }, &walkStopped,
            record.get());
        queue.finish();
    });

    // Files taken from the queue but not yet with the daemon: those of a
    // session that broke, handed to the others again.
    std::deque<Found> retry;
    // Files too large for the streams of the daemons reached over TCP, kept
    // for a daemon that takes descriptors.
    std::deque<Found> forDescriptors;
    // Files listed and waiting, the largest on top.
    std::priority_queue<Found> ready;
    bool daemonFailed = !daemonReached;
    // A verdict of a daemon that went away is not recorded.
    bool sessionLost = false;
    qint64 remembered = 0;
    run.progressTimer.start();
    run.logFlushTimer.start();

    auto alive = [&](size_t d) { return daemons[d].usable && !daemons[d].failed; };
    auto aliveCount = [&] {
        int count = 0;
        for (size_t d = 0; d < daemons.size(); ++d)
            count += alive(d) ? 1 : 0;
        return count;
    };
    auto descriptorsTaken = [&] {
        for (size_t d = 0; d < daemons.size(); ++d)
            if (alive(d) && !daemons[d].address.isTcp())
                return true;
        return false;
    };

    // Takes in the replies that have arrived on `session`; answers whether
    // it is still open.
    auto handleReplies = [&](Session& session, QString* error) {
        QList<ClamdSession::Reply> replies;
        const bool open = session.connection.readReplies(&replies, error);
        for (const ClamdSession::Reply& reply : std::as_const(replies)) {
            const auto it = session.outstanding.constFind(reply.id);
            if (it == session.outstanding.cend())
                continue;
            const Handed handed = *it;
            session.outstanding.erase(it);
            session.sinceReply.restart();
            const QString& path = handed.file.path;
            const std::optional<QString> verdict = verdictIn(reply.text, session.connection.streams());
            if (!verdict) {
                // Never a finding, never clean: the file is not scanned.
                couldNotScan(path + QStringLiteral(": The daemon's reply is not a verdict on this file ERROR"));
                continue;
            }
            const QString& answer = *verdict;
            ++run.scanned;
            ++daemons[session.daemon].scanned;
            run.bytesAnswered += handed.file.state.size;
            if (delegateWantsUpdates)
                run.pendingProgress.add(QStringLiteral("Scanning ") + path);
            if (!answer.endsWith(QLatin1String(" ERROR")))
                writeToLog(path + QStringLiteral(": ") + answer);
            if (answer.endsWith(QLatin1String(" FOUND"))) {
                ++run.infected;
                if (record)
                    record->forget(handed.file.state);
                QString line = path + QStringLiteral(": ") + answer;
                line.replace(QLatin1String(".UNOFFICIAL FOUND"), QLatin1String(" FOUND"));
                postProgress(run, true);
                // The bytes the daemon was asked to scan name the file.
                const QByteArray found = PathBytes::fromEscapedText(path) + line.mid(path.size()).toUtf8();
                m_receiver->post([owner, found, scanned = handed.scanned] {
                    owner->infectionFoundInScannedFile(found, scanned);
                });
            } else if (answer.endsWith(QLatin1String(" ERROR"))) {
                couldNotScan(path + QStringLiteral(": ") + answer);
                continue;
            } else if (answer == QLatin1String("OK") && record && handed.recordable) {
                record->add(handed.file.state);
            }
        }
        return open;
    };

    // A daemon that went away mid-scan: what it answered before is taken
    // in, and what it still owed goes to the others of the pool; with none
    // left, the scan through the daemon is over.
    auto dropDaemon = [&](size_t d, const QString& why) {
        PoolDaemon& daemon = daemons[d];
        if (daemon.failed)
            return;
        daemon.failed = true;
        daemon.failure = why;
        qsizetype owed = 0;
        for (auto& session : sessions) {
            if (session->daemon != d)
                continue;
            if (session->connection.isOpen()) {
                QString ignored;
                handleReplies(*session, &ignored);
            }
            for (const Handed& handed : std::as_const(session->outstanding))
                retry.push_back(handed.file);
            owed += session->outstanding.size();
            session->outstanding.clear();
            session->connection.close();
        }
        if (daemon.primary && owed > 0)
            sessionLost = true;
        if (!descriptorsTaken()) {
            // No daemon left to take them: the streams say why not.
            for (Found& file : forDescriptors)
                retry.push_back(std::move(file));
            forDescriptors.clear();
        }
        if (aliveCount() == 0) {
            daemonFailed = true;
            failure = why;
            return;
        }
        SystemLog::write(QStringLiteral("clamd at %1 failed during a scan: %2; %3 files go to the others")
                             .arg(daemon.name, why)
                             .arg(owed));
        writeToLog(Localization::text(QStringLiteral("DAEMON_POOL_FAILED")).arg(daemon.name, why).arg(owed));
    };

    // A session that broke: what it owed is handed over again; when no new
    // session can be had, its daemon is gone.
    auto sessionBroke = [&](Session& session, const QString& why) {
        PoolDaemon& daemon = daemons[session.daemon];
        for (const Handed& owed : std::as_const(session.outstanding))
            retry.push_back(owed.file);
        const bool owed = !session.outstanding.isEmpty();
        if (daemon.primary)
            sessionLost = sessionLost || owed;
        session.outstanding.clear();
        session.connection.close();
        QString reopenError;
        if (owed && !m_stopRequested && !session.connection.open(daemon.address, &reopenError))
            dropDaemon(session.daemon, why);
    };

    auto takeReplies = [&](Session& session) {
        QString error;
        if (!handleReplies(session, &error))
            sessionBroke(session, error);
    };

    // The next file for `session`: one to hand over again, else the largest
    // of those listed. What needs no daemon is dealt with on the way.
    auto nextFile = [&](const Session& session, Found* next) {
        if (!forDescriptors.empty() && !session.connection.streams()) {
            *next = std::move(forDescriptors.front());
            forDescriptors.pop_front();
            return true;
        }
        if (!retry.empty()) {
            *next = std::move(retry.front());
            retry.pop_front();
            return true;
        }
        Found found;
        while (ready.size() < readyLimit && queue.pop(&found)) {
            switch (found.kind) {
            case Found::Scan:
                ready.push(std::move(found));
                break;
            case Found::Excluded:
            case Found::SymbolicLink:
                writeToLog(QVScanWalk::logLine(found));
                break;
            case Found::UnreadableFolder:
                couldNotScan(QVScanWalk::logLine(found));
                break;
            case Found::Remembered:
                ++remembered;
                record->taken(found.state);
                if (delegateWantsUpdates)
                    run.pendingProgress.add(QStringLiteral("Scanning ") + found.path);
                break;
            }
        }
        if (ready.empty())
            return false;
        *next = ready.top();
        ready.pop();
        return true;
    };

    // Hands the next file to `session`; answers false when there was none
    // (or its daemon went away).
    auto handOver = [&](Session& session) {
        Found file;
        if (!nextFile(session, &file))
            return false;
        PoolDaemon& daemon = daemons[session.daemon];
        const QString& path = file.path;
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
        // The state the daemon sees is the one recorded, and only when the
        // file had not just changed.
        file.state = QVCleanFileRecord::stateOf(info);
        const bool recordable = record && daemon.primary && record->keepsVolume(file.state.device)
            && QVCleanFileRecord::mayRecord(fd, file.state, scanStartNs);
        if (daemon.address.isTcp() && info.st_size > daemon.configuration.streamMaxLength) {
            ::close(fd);
            // A daemon of the pool that takes descriptors scans it.
            if (descriptorsTaken()) {
                forDescriptors.push_back(std::move(file));
                return true;
            }
            // The daemon would end the session on it: not scanned, and never
            // called clean.
            couldNotScan(path
                + QStringLiteral(": File larger than the daemon's StreamMaxLength (%1 bytes) ERROR")
                      .arg(daemon.configuration.streamMaxLength));
            return true;
        }
        if (!session.connection.isOpen()) {
            QString error;
            if (!session.connection.open(daemon.address, &error)) {
                ::close(fd);
                retry.push_front(std::move(file));
                dropDaemon(session.daemon, error);
                return false;
            }
        }
        const FileIdentity scanned = FileIdentity::ofDescriptor(fd);
        QString error;
        const quint32 id = session.connection.streams()
            ? session.connection.scanStream(fd, info.st_size, &error)
            : session.connection.scanDescriptor(fd, &error);
        ::close(fd);
        if (id == 0) {
            retry.push_front(std::move(file));
            // The read that follows sees the end and hands the session's
            // files to the others.
            session.connection.close();
            for (const Handed& owed : std::as_const(session.outstanding))
                retry.push_back(owed.file);
            if (daemon.primary)
                sessionLost = sessionLost || !session.outstanding.isEmpty();
            session.outstanding.clear();
            QString reopenError;
            if (!session.connection.open(daemon.address, &reopenError)) {
                dropDaemon(session.daemon, error);
                return false;
            }
            return true;
        }
        if (session.outstanding.isEmpty())
            session.sinceReply.restart();
        session.outstanding.insert(id, { std::move(file), recordable, scanned });
        return true;
    };

    // Files a session has held for longer than their time limit: in a pool
    // the daemon counts as gone and the others take them; the last daemon
    // gives them up (named as not scanned), and its session is replaced.
    auto giveUpSilent = [&](Session& session) {
        if (session.outstanding.isEmpty() || !session.sinceReply.isValid() || !alive(session.daemon))
            return;
        const PoolDaemon& daemon = daemons[session.daemon];
        qint64 largest = 0;
        for (const Handed& handed : std::as_const(session.outstanding))
            largest = std::max(largest, handed.file.state.size);
        const qint64 limitMs = replyLimitMs(daemon.configuration.maxScanTimeMs, largest);
        if (!session.sinceReply.hasExpired(limitMs))
            return;
        const qint64 seconds = (limitMs + 999) / 1000;
        if (aliveCount() > 1) {
            dropDaemon(session.daemon, QStringLiteral("no reply within %1 s").arg(seconds));
            return;
        }
        SystemLog::write(QStringLiteral("clamd gave no reply for %1 s: %2 files given up")
                             .arg(seconds)
                             .arg(session.outstanding.size()));
        QStringList given;
        for (const Handed& handed : std::as_const(session.outstanding))
            given << handed.file.path;
        given.sort();
        for (const QString& path : std::as_const(given))
            couldNotScan(path
                + QStringLiteral(": No reply from the daemon within %1 s, not scanned ERROR").arg(seconds));
        session.outstanding.clear();
        session.connection.close();
        QString reopenError;
        if (!m_stopRequested && !session.connection.open(daemon.address, &reopenError))
            dropDaemon(session.daemon, reopenError);
    };

    // More sessions with a daemon while every one of its sessions is full
    // and files are waiting, up to what it runs at once.
    for (PoolDaemon& daemon : daemons)
        daemon.growing = daemon.usable && daemon.sessions < daemon.sessionLimit;
    auto maybeGrow = [&] {
        if (m_paused || daemonFailed || (ready.empty() && retry.empty()))
            return;
        for (size_t d = 0; d < daemons.size(); ++d) {
            PoolDaemon& daemon = daemons[d];
            if (!daemon.growing || !alive(d))
                continue;
            bool full = true;
            for (const auto& session : sessions)
                if (session->daemon == d && session->outstanding.size() < requestsPerSession)
                    full = false;
            if (!full)
                continue;
            QString ignored;
            if (!openSession(d, &ignored) || daemon.sessions >= daemon.sessionLimit)
                daemon.growing = false;
        }
    };

    std::vector<pollfd> polls;
    std::vector<Session*> polled;
    while (!daemonFailed && !m_stopRequested) {
        bool handedAny = false;
        if (!m_paused) {
            // Sessions opened on the way come in the next round.
            for (size_t i = 0, count = sessions.size(); i < count && !daemonFailed; ++i) {
                Session& session = *sessions[i];
                while (!daemonFailed && alive(session.daemon)
                    && session.outstanding.size() < requestsPerSession && handOver(session))
                    handedAny = true;
            }
        }
        if (daemonFailed)
            break;
        maybeGrow();
        qsizetype owed = 0;
        for (const auto& session : sessions)
            owed += session->outstanding.size();
        if (owed == 0 && retry.empty() && forDescriptors.empty() && ready.empty() && queue.finishedAndEmpty())
            break;

        polls.clear();
        polled.clear();
        for (const auto& session : sessions) {
            if (session->connection.isOpen() && alive(session->daemon)) {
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
            if (polls[i].revents != 0 && alive(polled[i]->daemon) && polled[i]->connection.isOpen())
                takeReplies(*polled[i]);
        for (auto& session : sessions)
            giveUpSilent(*session);
        postProgress(run, false);
        qsizetype fewest = requestsPerSession;
        for (const auto& session : sessions)
            if (alive(session->daemon))
                fewest = std::min(fewest, session->outstanding.size());
        if (!sessions.empty() && fewest >= busyEnough && !m_paused)
            QThread::usleep(napMicroseconds);
        if (loggerFileHandle && run.logFlushTimer.hasExpired(logFlushIntervalMs)) {
            loggerFileHandle->flush();
            run.logFlushTimer.restart();
        }
    }
    m_sessionsUsed = int(sessions.size());
    {
        std::lock_guard lock(m_usesMutex);
        m_daemonsUsed.clear();
        for (const PoolDaemon& daemon : daemons)
            m_daemonsUsed.append(
                { daemon.name, daemon.sessions, daemon.scanned, daemon.usable, daemon.failed });
    }

    // What was not scanned when the daemon went away: the files it still
    // owed, those waiting, and the rest of the walk.
    QStringList unscanned;
    if (daemonFailed && !m_stopRequested) {
        for (auto& session : sessions)
            for (const Handed& handed : std::as_const(session->outstanding))
                unscanned << handed.file.path;
        for (const Found& file : retry)
            unscanned << file.path;
        for (const Found& file : forDescriptors)
            unscanned << file.path;
        for (; !ready.empty(); ready.pop())
            unscanned << ready.top().path;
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

    if (record) {
        // Nothing learnt from a daemon that went away goes into the record;
        // what it found infected still leaves it.
        if (daemonFailed || sessionLost)
            record->discardClean();
        QString error;
        if (!record->save(&error, &m_stopRequested))
            SystemLog::write(QStringLiteral("The record of clean files could not be saved: %1").arg(error));
    }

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
    // With a pool, which daemon scanned how many.
    if (pooled)
        for (const PoolDaemon& daemon : daemons)
            writeToLog(Localization::text(QStringLiteral("DAEMON_POOL_SCANNED"))
                           .arg(daemon.name)
                           .arg(daemon.scanned));
    if (!settings.scan.suppressSummary && !m_stopRequested) {
        QString summary
            = QStringLiteral("\n----------- SCAN SUMMARY -----------\nScanned files: %1\nInfected files: %2")
                  .arg(run.scanned)
                  .arg(run.infected);
        if (record)
            summary += QStringLiteral("\nFiles found clean before and unchanged: %1").arg(remembered);
        writeToLog(summary);
    }
    writeToLog(QVScanHistory::endLine(Clock::now(), status));
    if (loggerFileHandle) {
        loggerFileHandle->write("\n");
        loggerFileHandle->close();
        loggerFileHandle = nullptr;
    }
    if (record)
        m_receiver->post([owner, remembered] { owner->cleanFilesTaken(remembered); });
    if (delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    m_receiver->postAndWait([owner, status] { owner->scanFinishedWithStatus(status); });
    m_paused = false;
}
