/*
 * Walks a folder tree with several threads that share one stack of folders under one mutex. Each
 * thread runs Walk::work, which pops a folder, has visitFolder list it and call the visitor
 * without the lock, then pushes the subfolders found. The walk ends when the stack is empty and no
 * thread is busy, or when a visitor answers Stop. The root has to be added before the threads
 * start, or they would find nothing to do and leave.
 */
#include "ParallelDirectoryWalker.h"

#include "PathBytes.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using ParallelDirectoryWalker::Action;
using ParallelDirectoryWalker::Entry;
using ParallelDirectoryWalker::Kind;

struct Folder {
    std::string path; // in the file-system encoding
    QString displayPath;
    // True for the root alone. Subfolders are opened without following links, so one replaced by a
    // link after it was listed is passed over.
    bool followLink;
};

// DT_UNKNOWN ends up as Other here, so listFolder looks such entries up itself.
Kind kindOf(unsigned char type)
{
    switch (type) {
    case DT_DIR:
        return Kind::Folder;
    case DT_REG:
        return Kind::File;
    case DT_LNK:
        return Kind::Link;
    default:
        return Kind::Other;
    }
}

// Needs a mode from a stat call that does not follow links; otherwise a link would take its
// target's kind.
Kind kindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return Kind::Folder;
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISLNK(mode))
        return Kind::Link;
    return Kind::Other;
}

} // namespace

bool ParallelDirectoryWalker::listFolder(
    const std::string& path, bool followLink, std::vector<Listed>* entries)
{
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    // On success the stream owns the descriptor and closedir closes it; only a failure leaves it
    // to be closed here.
    if (!dir) {
        close(fd);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        // Without this test the walk would enter "." and ".." as subfolders and never end. A name
        // such as "..." passes.
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        Kind kind = kindOf(entry->d_type);
        // Some file systems leave the type out of the listing. An entry that is gone by now counts
        // as Other.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            kind = fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? kindOfMode(info.st_mode)
                                                                              : Kind::Other;
        }
        entries->push_back({ std::string(name), kind });
    }
    closedir(dir);
    return true;
}

namespace {

using ParallelDirectoryWalker::Listed;

// m_busy counts the folders taken from the stack whose subfolders are not yet pushed. It changes
// only under m_mutex, together with m_folders, so an empty stack with m_busy at 0 proves that no
// more work can appear.
class Walk {
public:
    Walk(const ParallelDirectoryWalker::Visitor& visit, qsizetype rootLength)
        : m_visit(visit)
        , m_rootLength(rootLength)
    {
    }

    // Wakes nobody, which is enough while no worker is waiting yet.
    void add(Folder folder)
    {
        std::lock_guard lock(m_mutex);
        m_folders.push_back(std::move(folder));
    }

    void work(int worker)
    {
        for (;;) {
            Folder folder;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopped || !m_folders.empty() || m_busy == 0; });
                if (m_stopped || m_folders.empty()) {
                    m_wake.notify_all();
                    return;
                }
                folder = std::move(m_folders.back());
                m_folders.pop_back();
                // Counted under the same lock as the pop; otherwise another worker could see an
                // empty stack and nobody busy, and leave too early.
                ++m_busy;
            }
            std::vector<Folder> below;
            visitFolder(folder, worker, &below);
            {
                std::lock_guard lock(m_mutex);
                // Last first, so that the first subfolder is taken next and
                // the walk stays close to depth first.
                for (auto it = below.rbegin(); it != below.rend(); ++it)
                    m_folders.push_back(std::move(*it));
                --m_busy;
            }
            // Needed even when nothing was pushed: the last busy worker has to wake the waiting
            // ones so that they can leave.
            m_wake.notify_all();
        }
    }

    bool stopped() const { return m_stopped; }

private:
    void visitFolder(const Folder& folder, int worker, std::vector<Folder>* below)
    {
        std::vector<Listed> entries;
        if (!ParallelDirectoryWalker::listFolder(folder.path, folder.followLink, &entries))
            return;
        // The root "/" already ends in a slash. The path is never empty here, as walk turns an
        // empty root away.
        const std::string prefix = folder.path.back() == '/' ? folder.path : folder.path + '/';
        const QString displayPrefix = folder.displayPath.endsWith(QLatin1Char('/'))
            ? folder.displayPath
            : folder.displayPath + QLatin1Char('/');
        for (const Listed& listed : entries) {
            if (m_stopped)
                return;
            Entry entry {
                displayPrefix
                    // Names need not be UTF-8: the text keeps their bytes.
                    + PathBytes::toEscapedText(
                        QByteArray::fromRawData(listed.name.data(), qsizetype(listed.name.size()))),
                m_rootLength,
                listed.kind,
            };
            const Action action = m_visit(entry, worker);
            if (action == Action::Stop) {
                stop();
                return;
            }
            // Descend on anything but a folder has no effect. The child's path is built from the
            // listed bytes, not from the display text.
            if (action == Action::Descend && listed.kind == Kind::Folder) {
                below->push_back({ prefix + listed.name, entry.fullPath, false });
            }
        }
    }

    void stop()
    {
        // The lock matters although the flag is atomic: a worker between testing its condition and
        // falling asleep would otherwise miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_wake.notify_all();
    }

    // Only a reference, so the visitor must outlive the walk.
    const ParallelDirectoryWalker::Visitor& m_visit;
    const qsizetype m_rootLength;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Folder> m_folders;
    int m_busy = 0;
    // Atomic because visitFolder reads it between entries without the lock.
    std::atomic<bool> m_stopped { false };
};

} // namespace

namespace ParallelDirectoryWalker {

int defaultThreads()
{
    // Listing folders waits on the file system more than it computes; a few
    // threads keep the disk or the cache busy, more only fight over locks.
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

bool walk(const QString& root, int threads, const Visitor& visit)
{
    if (root.isEmpty())
        return true;
    QString displayRoot = root;
    while (displayRoot.size() > 1 && displayRoot.endsWith(QLatin1Char('/')))
        displayRoot.chop(1);
    // "/data/x" gives 8, so "/data/x/a/b" has the relative path "a/b"; "/" gives 1.
    const qsizetype rootLength = displayRoot == QLatin1String("/") ? 1 : displayRoot.size() + 1;
    const QByteArray encoded = QFile::encodeName(displayRoot);

    Walk walk(visit, rootLength);
    walk.add({ std::string(encoded.constData(), size_t(encoded.size())), displayRoot, true });
    std::vector<std::thread> helpers;
    // The calling thread is worker 0, so 4 threads mean helpers 1 to 3, and 0 or less means no
    // helpers.
    for (int worker = 1; worker < std::max(threads, 1); ++worker)
        helpers.emplace_back([&walk, worker] { walk.work(worker); });
    walk.work(0);
    // The helpers use the local walk and visitor, so they must end before this function returns.
    for (std::thread& helper : helpers)
        helper.join();
    return !walk.stopped();
}

} // namespace ParallelDirectoryWalker
