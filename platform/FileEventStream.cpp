/*
 * Turns inotify events on folder trees into merged, delayed events for the stream's receivers.
 * startWatching watches the roots and starts a Walker thread, which adds watches for the folders
 * below. On the stream's thread, readEvents finds the folder of each event in m_watches and sends
 * new folders to the walker. Events and walk reports meet in note, which merges them by path until
 * the latency timer calls deliver. Both threads use m_watches, under m_watchesLock; calls queued
 * by the walker carry a generation number, so that those of an earlier start are dropped.
 */
#include "FileEventStream.h"

#include "PathBytes.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// IN_ONLYDIR makes the kernel refuse anything but a folder, so a path replaced by a file since it
// was listed gets no watch. IN_EXCL_UNLINK ends events for files that were unlinked but are still
// open.
constexpr quint32 WatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

// Ids increase over the whole run, across streams, as the platform's do.
std::atomic<quint64> lastEventId { 0 };
// Holds for the whole program, so the log gets one line however many streams reach the limit;
// m_limitReported is the flag for one start.
std::atomic<bool> limitLogged { false };

QByteArray joined(const QByteArray& folder, const char* name)
{
    QByteArray path;
    const size_t nameLength = std::strlen(name);
    path.reserve(folder.size() + 1 + qsizetype(nameLength));
    path.append(folder);
    if (!path.endsWith('/'))
        path.append('/');
    path.append(name, qsizetype(nameLength));
    return path;
}

// A depth-first walk below `root`: `enterFolder` is asked for every folder
// (the root first) before it is listed and answers whether to list it;
// `entry` sees every item of a listed folder. Links are never followed. The
// walk ends early once `cancelled` is set.
template <typename EnterFolder, typename Entry>
void walkTree(const QByteArray& root, EnterFolder enterFolder, Entry entry,
    const std::atomic<bool>* cancelled = nullptr)
{
    // An explicit stack rather than recursion, so that a deep tree cannot exhaust the thread's own
    // stack.
    std::vector<QByteArray> stack { root };
    while (!stack.empty()) {
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            return;
        const QByteArray folder = std::move(stack.back());
        stack.pop_back();
        // Entering comes before listing: watchTree sets the watch here, so an item created during
        // the listing is caught by the watch, the listing or both. In the other order it could
        // slip between them.
        if (!enterFolder(folder))
            continue;
        DIR* dir = opendir(folder.constData());
        if (!dir)
            continue;
        while (const dirent* item = readdir(dir)) {
            const char* name = item->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            QByteArray path = joined(folder, name);
            bool isFolder = item->d_type == DT_DIR;
            // Some file systems give no type in the listing. lstat keeps a link to a folder from
            // counting as a folder.
            if (item->d_type == DT_UNKNOWN) {
                struct stat info;
                isFolder = lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode);
            }
            // entry must run before the push below, which moves the path away.
            entry(path, isFolder);
            if (isFolder)
                stack.push_back(std::move(path));
        }
        closedir(dir);
    }
}

QString cleanRoot(const QString& path)
{
    return QDir::cleanPath(path);
}

// How many reported paths a walk gathers before it hands them over.
constexpr qsizetype ReportBatch = 1024;

} // namespace

// The thread that walks and watches folders for one start of the stream:
// first the roots, then each folder that appears while watching, in the
// order they were asked for. What it finds to report goes back to the
// stream's thread in batches.
struct FileEventStream::Walker {
    struct Job {
        QByteArray folder;
        bool reportContents = false;
        bool isRoot = false;
        bool rootsDone = false; // marks the end of the roots' jobs
    };

    Walker(FileEventStream* stream, quint64 generation)
        : stream(stream)
        , generation(generation)
    {
    }

    // Apart from the constructor, because the thread works through the stream's m_walker, which
    // has to be set before run begins.
    void start() { thread = std::thread([this] { run(); }); }

    // May be called before start: the jobs wait in the queue until the thread takes them.
    void submit(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Ends the walk under way and the thread; nothing is handed over after.
    void finish()
    {
        // Two flags for two places: cancelled breaks off a walk in progress, stop ends the wait
        // for jobs. stop is set under the mutex so that the change cannot fall between the
        // thread's check and its sleep, where the wake-up would be lost.
        cancelled.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void run()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return stop || !jobs.empty(); });
                // Checked before the queue, so jobs still waiting are dropped.
                if (stop)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // Jobs run in order and the roots are queued first, so the marker is reached only when
            // their walks are over. Its call is queued behind the batches those walks handed over.
            if (job.rootsDone) {
                FileEventStream* target = stream;
                const quint64 number = generation;
                QMetaObject::invokeMethod(
                    stream, [target, number] { target->takeRootsWatched(number); }, Qt::QueuedConnection);
                continue;
            }
            stream->watchTree(job.folder, job.reportContents, job.isRoot);
            // Sends what is left below a full batch: 2500 reports go as 1024, 1024 and, from here,
            // 452.
            handOver();
        }
    }

    void report(const QString& path, quint32 flags)
    {
        reports.append({ path, flags });
        if (reports.size() >= ReportBatch)
            handOver();
    }

    void handOver()
    {
        if (reports.isEmpty() || cancelled.load())
            return;
        FileEventStream* target = stream;
        const quint64 number = generation;
        // The queued call runs on the stream's thread, so note and the pending tables need no
        // lock. exchange leaves the list empty for the next batch.
        QMetaObject::invokeMethod(
            stream,
            [target, number, batch = std::exchange(reports, {})] { target->takeWalkReports(number, batch); },
            Qt::QueuedConnection);
    }

    FileEventStream* const stream;
    const quint64 generation;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stop = false;
    std::atomic<bool> cancelled { false };
    std::thread thread;
    QList<QPair<QString, quint32>> reports; // the walker's thread only
};

FileEventStream::FileEventStream(QObject* parent)
    : QObject(parent)
{
    // Lets Event travel through queued signal connections.
    qRegisterMetaType<FileEventStream::Event>();
    m_latencyTimer.setSingleShot(true);
    connect(&m_latencyTimer, &QTimer::timeout, this, &FileEventStream::deliver);
}

FileEventStream::~FileEventStream()
{
    // The walker's thread uses this object and has to be joined before the members go.
    stopWatching();
}

// The walker reads the byte list without a lock, so change the exclusions only while the stream is
// stopped.
void FileEventStream::setExcludedPaths(const QStringList& paths)
{
    m_excluded.clear();
    m_excludedBytes.clear();
    for (const QString& path : paths) {
        m_excluded << cleanRoot(path);
        m_excludedBytes << QFile::encodeName(m_excluded.last());
    }
}

bool FileEventStream::isExcluded(const QString& path, const QStringList& excluded)
{
    for (const QString& place : excluded) {
        if (path == place)
            return true;
        // The character after the prefix must be a slash: "/a/b" excludes "/a/b/c" but not
        // "/a/bc". The equal path has been answered above, so the index lies inside the string.
        if (path.startsWith(place)
            && (place.endsWith(QLatin1Char('/')) || path.at(place.size()) == QLatin1Char('/')))
            return true;
    }
    return false;
}

bool FileEventStream::excludedBytes(const QByteArray& path) const
{
    for (const QByteArray& place : m_excludedBytes) {
        // The size test has to come before at(), which would otherwise read past the end for the
        // excluded folder itself.
        if (path.startsWith(place)
            && (path.size() == place.size() || place.endsWith('/') || path.at(place.size()) == '/'))
            return true;
    }
    return false;
}

quint32 FileEventStream::flagsForMask(quint32 mask)
{
    quint32 flags = 0;
    if (mask & IN_CREATE)
        flags |= ItemCreated;
    if (mask & IN_DELETE)
        flags |= ItemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= ItemRenamed;
    if (mask & IN_MODIFY)
        flags |= ItemModified;
    // Mode, owner, times and extended attributes all arrive as one mask bit;
    // none of them is a change of the contents.
    if (mask & IN_ATTRIB)
        flags |= ItemInodeMetaMod;
    // The type is added only to a mask that gave a flag. IN_CREATE with IN_ISDIR becomes
    // ItemCreated and ItemIsDir; a mask without a known change stays 0, and readEvents notes
    // nothing for it.
    if (flags)
        flags |= (mask & IN_ISDIR) ? ItemIsDir : ItemIsFile;
    return flags;
}

qint64 FileEventStream::maximumWatches()
{
    QFile file(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
    if (!file.open(QIODevice::ReadOnly))
        return 8192;
    bool ok = false;
    const qint64 value = file.readAll().trimmed().toLongLong(&ok);
    return ok ? value : 8192;
}

// Tries out whether an inotify instance can be had at the moment; the roots and exclusions play no
// part in the answer.
bool FileEventStream::canServe(const QStringList&, const QStringList&)
{
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

qsizetype FileEventStream::watchCount() const
{
    QMutexLocker locker(&m_watchesLock);
    return m_watches.size();
}

// True means that watching has begun, not that the trees are covered: watchesEstablished follows
// when the walker has been through all roots. Starting again first stops the earlier watch.
bool FileEventStream::startWatching(const QStringList& roots)
{
    stopWatching();
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        SystemLog::write(QStringLiteral("cannot watch folders: inotify: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    m_limitReported = false;
    m_roots.clear();
    for (const QString& root : roots)
        m_roots << cleanRoot(root);
    // The roots themselves are watched at once; what lies below them as the
    // walk reaches it.
    for (const QString& root : std::as_const(m_roots)) {
        const QByteArray bytes = QFile::encodeName(root);
        if (!excludedBytes(bytes))
            addWatch(bytes, true);
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &FileEventStream::readEvents);
    m_walker = std::make_unique<Walker>(this, ++m_generation);
    for (const QString& root : std::as_const(m_roots))
        m_walker->submit({ QFile::encodeName(root), false, true, false });
    // Must stay behind the last root, as it tells the walker that the roots are done.
    m_walker->submit({ {}, false, false, true });
    m_settingUp = true;
    m_walker->start();
    return true;
}

void FileEventStream::stopWatching()
{
    // The walker goes first: it must not add a watch to a descriptor that
    // is closed (or, worse, has been given to another file since).
    if (m_walker) {
        m_walker->finish();
        m_walker.reset();
    }
    // Calls the walker queued before it ended may still arrive; the new number makes them stale.
    ++m_generation;
    m_settingUp = false;
    m_latencyTimer.stop();
    m_pending.clear();
    m_pendingOrder.clear();
    // The notifier has to go before its descriptor is closed.
    m_notifier.reset();
    QHash<int, QByteArray> watches;
    {
        QMutexLocker locker(&m_watchesLock);
        watches.swap(m_watches);
    }
    if (m_fd >= 0) {
        // Closing the descriptor drops every watch at once, which takes the
        // kernel a while for a large tree (a fifth of a second for 100,000
        // folders): it is done aside, with the table.
        std::thread([fd = m_fd, table = std::move(watches)] { close(fd); }).detach();
        m_fd = -1;
    }
}

int FileEventStream::addWatch(const QByteArray& folder, bool follow)
{
    // A root given as a link is followed; links below it never are.
    const quint32 mask = follow ? WatchMask : (WatchMask | IN_DONT_FOLLOW);
    int wd;
    // A budget of 0 is treated like the kernel's own refusal, by setting the same errno. A
    // negative budget sets no limit: it is neither refused here nor counted down below.
    if (m_watchBudget == 0) {
        wd = -1;
        errno = ENOSPC;
    } else {
        wd = inotify_add_watch(m_fd, folder.constData(), mask);
    }
    if (wd >= 0) {
        QMutexLocker locker(&m_watchesLock);
        // The kernel answers a repeated request for a folder with the same descriptor. Roots are
        // added by startWatching and again by the walk, so only a descriptor not yet in the table
        // costs budget.
        if (m_watchBudget > 0 && !m_watches.contains(wd))
            --m_watchBudget;
        m_watches.insert(wd, folder);
        return wd;
    }
    // Other failures, such as a folder that has vanished or may not be read, only give -1.
    if (errno == ENOSPC && !m_limitReported) {
        m_limitReported = true;
        const QString name = QFile::decodeName(folder);
        if (!limitLogged.exchange(true))
            SystemLog::write(QStringLiteral("the kernel grants no more folder watches "
                                            "(fs.inotify.max_user_watches is %1): %2 and what "
                                            "lies below it are not watched")
                                 .arg(maximumWatches())
                                 .arg(name));
        // On the walker's thread the signal is queued, so that it is emitted on the stream's own
        // thread and only if the start is still current. Without a walker, during startWatching,
        // it is emitted at once, before that method returns.
        if (m_walker && std::this_thread::get_id() == m_walker->thread.get_id()) {
            const quint64 number = m_walker->generation;
            QMetaObject::invokeMethod(
                this, [this, number, name] { takeLimitReached(number, name); }, Qt::QueuedConnection);
        } else {
            emit watchLimitReached(name);
        }
    }
    return -1;
}

void FileEventStream::watchTree(const QByteArray& folder, bool reportContents, bool isRoot)
{
    walkTree(
        folder,
        [this, &folder, isRoot](const QByteArray& path) {
            if (excludedBytes(path))
                return false;
            // The walk begins with the folder itself and everything below has a longer path, so
            // equal sizes pick out the root, the one place where a link is followed.
            addWatch(path, isRoot && path.size() == folder.size());
            // A folder that cannot be watched is still listed, so that what
            // is already in a new folder is reported all the same.
            return true;
        },
        [this, reportContents](const QByteArray& path, bool isFolder) {
            // The walk shows an item here before it asks whether to enter it, so excluded items
            // have to be held back here as well.
            if (reportContents && !excludedBytes(path))
                m_walker->report(PathBytes::toEscapedText(path), ItemCreated | (isFolder ? ItemIsDir : ItemIsFile));
        },
        &m_walker->cancelled);
}

void FileEventStream::takeWalkReports(quint64 generation, const QList<QPair<QString, quint32>>& reports)
{
    if (generation != m_generation || m_fd < 0)
        return;
    for (const auto& [path, flags] : reports)
        note(path, flags);
}

void FileEventStream::takeLimitReached(quint64 generation, const QString& folder)
{
    if (generation == m_generation && m_fd >= 0)
        emit watchLimitReached(folder);
}

void FileEventStream::takeRootsWatched(quint64 generation)
{
    if (generation != m_generation || m_fd < 0)
        return;
    m_settingUp = false;
    emit watchesEstablished();
}

// A watch stays with the folder when it is moved and would go on reporting under the old path. If
// the folder lands elsewhere in a watched tree, its IN_MOVED_TO brings a walk that adds the
// watches under the new path.
void FileEventStream::forgetTree(const QString& folder)
{
    const QByteArray prefix = PathBytes::fromEscapedText(folder);
    QMutexLocker locker(&m_watchesLock);
    for (auto it = m_watches.begin(); it != m_watches.end();) {
        const QByteArray& path = it.value();
        if (path.startsWith(prefix) && (path.size() == prefix.size() || path.at(prefix.size()) == '/')) {
            // The kernel answers with IN_IGNORED, which readEvents skips because the entry is
            // already gone.
            inotify_rm_watch(m_fd, it.key());
            it = m_watches.erase(it);
        } else {
            ++it;
        }
    }
}

void FileEventStream::readEvents()
{
    // Events are read in place, so the buffer needs their alignment.
    alignas(inotify_event) char buffer[64 * 1024];
    while (m_fd >= 0) {
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
        // The descriptor does not block: once the queue is empty, read fails and the loop ends.
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // Events vary in length: a fixed head, then len bytes of name with its padding.
            offset += ssize_t(sizeof(inotify_event)) + event->len;
            // Has to come before the lookup, because an overflow belongs to no watch and its wd is
            // -1.
            if (event->mask & IN_Q_OVERFLOW) {
                // Changes were lost: every root must be looked at whole.
                for (const QString& root : std::as_const(m_roots))
                    note(root, MustScanSubDirs | KernelDropped | ItemModified | ItemIsDir);
                continue;
            }
            QByteArray folder;
            {
                QMutexLocker locker(&m_watchesLock);
                const auto found = m_watches.constFind(event->wd);
                if (found == m_watches.constEnd())
                    continue;
                // The kernel has already dropped this watch, for instance because the folder was
                // deleted, so only the table entry is left to remove.
                if (event->mask & IN_IGNORED) {
                    m_watches.erase(found);
                    continue;
                }
                folder = found.value();
            }
            // For a folder below a root the parent's watch tells of the removal or move, so only
            // the roots are noted here.
            if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
                const QString path = PathBytes::toEscapedText(folder);
                if (m_roots.contains(path))
                    note(path, RootChanged);
                continue;
            }
            // Without a name the event is about the watched folder itself.
            const QByteArray path = event->len ? joined(folder, event->name) : folder;
            if (excludedBytes(path))
                continue;
            const QString name = PathBytes::toEscapedText(path);
            if (event->mask & IN_ISDIR) {
                if (event->mask & IN_MOVED_FROM)
                    forgetTree(name);
                else if ((event->mask & (IN_CREATE | IN_MOVED_TO)) && m_walker)
                    m_walker->submit({ path, (event->mask & IN_CREATE) != 0, false, false });
            }
            if (const quint32 flags = flagsForMask(event->mask))
                note(name, flags);
        }
    }
}

// Joins changes of one path into one event at the place of its first change: a file created and
// then written gives ItemCreated and ItemModified together. The timer is not restarted by later
// changes, so steady activity cannot put delivery off.
void FileEventStream::note(const QString& path, quint32 flags)
{
    auto it = m_pending.find(path);
    if (it != m_pending.end()) {
        *it |= flags;
    } else {
        m_pending.insert(path, flags);
        m_pendingOrder.append(path);
    }
    if (!m_latencyTimer.isActive())
        m_latencyTimer.start(m_latencyMs);
}

void FileEventStream::deliver()
{
    // Both tables are emptied before the first signal, so changes noted while receivers run form
    // the next batch.
    const QList<QString> order = std::exchange(m_pendingOrder, {});
    const QHash<QString, quint32> flags = std::exchange(m_pending, {});
    const QDateTime received = QDateTime::currentDateTime();
    for (const QString& path : order) {
        if (m_fd < 0)
            return; // stopped by the receiver of an earlier event
        Event event;
        event.id = ++lastEventId;
        event.received = received;
        event.path = path;
        event.flags = flags.value(path);
        emit eventArrived(event);
    }
}
