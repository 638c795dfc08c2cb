// SPDX-License-Identifier: GPL-3.0-or-later
// gfslogger: prints the absolute path of every file or folder that is
// created, written, or moved into place, on every mounted file system, each
// path followed by a NUL byte (the one byte no name can hold, so a name with
// a line feed cannot pass for two paths), for as long as it runs. It needs
// the superuser's rights (fanotify's file-system marks) and exits with
// status 1 without them, 2 when the kernel has no fanotify group to give
// now, and 3 when the invoking user runs as many as they may already.
//
// It is meant to be installed set-user-ID root, so nothing the caller hands
// it changes what it does: arguments are ignored, the environment is
// cleared, and for a caller other than root it prints only the paths that
// the real (invoking) user may read and whose folder that user may list.
//
// A path longer than the kernel can name (PATH_MAX) is reported as the
// deepest folder above it whose path fits, written with a trailing "/": the
// reader scans that folder whole.
#include "MessageLanguage.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <sys/fanotify.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kNotPrivileged = 1;
constexpr int kNoGroupNow = 2;
constexpr int kTooManyInstances = 3;

// The kernel counts fanotify groups per effective user, and every
// set-user-ID run counts against root's: each invoking user may hold this
// many at once, so that no one user can use up the groups of all others.
constexpr int kInstancesPerUser = 4;

enum class SetUp { Watching, NotPrivileged, NoGroupNow };

// File systems that hold no user files.
const std::set<std::string> kPseudoFileSystems = {
    "proc",
    "sysfs",
    "devtmpfs",
    "devpts",
    "cgroup",
    "cgroup2",
    "securityfs",
    "debugfs",
    "tracefs",
    "pstore",
    "bpf",
    "mqueue",
    "hugetlbfs",
    "configfs",
    "fusectl",
    "autofs",
    "binfmt_misc",
    "rpc_pipefs",
    "nsfs",
    "efivarfs",
    "selinuxfs",
    "ramfs",
    "nfsd",
    "fuse.gvfsd-fuse",
    "fuse.portal",
};

// mountinfo writes blanks, tabs, line feeds and backslashes as \ooo.
std::string unescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += char(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// Mount points of the real file systems, in the kernel's order.
std::vector<std::string> mountPoints()
{
    std::vector<std::string> points;
    FILE* table = std::fopen("/proc/self/mountinfo", "re");
    if (!table)
        return points;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, table) > 0) {
        // id parent major:minor root mountpoint options [optional...] - type source super
        std::vector<std::string> fields;
        for (char* token = std::strtok(line, " \n"); token; token = std::strtok(nullptr, " \n"))
            fields.emplace_back(token);
        size_t separator = 0;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (fields.size() < 5 || separator + 1 >= fields.size())
            continue;
        if (kPseudoFileSystems.count(fields[separator + 1]))
            continue;
        points.push_back(unescapeMountField(fields[4]));
    }
    std::free(line);
    std::fclose(table);
    return points;
}

using FsId = std::pair<int, int>;

// statfs and fanotify spell the same two numbers differently.
FsId fsIdOf(const __kernel_fsid_t& fsid)
{
    return { fsid.val[0], fsid.val[1] };
}
FsId fsIdOf(const fsid_t& fsid)
{
    __kernel_fsid_t same;
    static_assert(sizeof same == sizeof fsid);
    std::memcpy(&same, &fsid, sizeof same);
    return fsIdOf(same);
}

class Logger {
public:
    SetUp setUp();
    void run();

private:
    void handleEvent(const fanotify_event_metadata* event);
    std::string pathOfFidEvent(const fanotify_event_metadata* event);
    std::string pathOfFd(int fd);
    std::string deepestFittingFolder(int folder);
    bool callerMaySee(const std::string& path) const;
    void emit(const std::string& path);
    void flush();

    int m_fanotify = -1;
    bool m_withNames = false;
    bool m_checkReader = false;
    std::map<FsId, int> m_mountFds; // one open folder per marked file system
    std::string m_out;
};

// Missing rights and a kernel that has no group to give now are told apart:
// the second passes, the first does not.
SetUp failureOf(int error)
{
    if (error == EMFILE || error == ENFILE || error == ENOMEM || error == ENOSPC)
        return SetUp::NoGroupNow;
    return SetUp::NotPrivileged;
}

SetUp Logger::setUp()
{
    m_checkReader = getuid() != 0;
    // Names of created and moved items need the directory-and-name reports
    // (Linux 5.9); older kernels report written files only.
    m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_DFID_NAME, O_RDONLY | O_CLOEXEC);
    m_withNames = m_fanotify >= 0;
    if (m_fanotify < 0 && errno == EINVAL)
        m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (m_fanotify < 0)
        return failureOf(errno);

    const uint64_t mask
        = m_withNames ? (FAN_CREATE | FAN_CLOSE_WRITE | FAN_MOVED_TO | FAN_ONDIR) : FAN_CLOSE_WRITE;
    bool marked = false;
    for (const std::string& point : mountPoints()) {
        const int folder = open(point.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            continue;
        struct statfs info { };
        if (fstatfs(folder, &info) != 0) {
            close(folder);
            continue;
        }
        const FsId id = fsIdOf(info.f_fsid);
        if (m_mountFds.count(id)) { // the same file system mounted again
            close(folder);
            continue;
        }
        if (fanotify_mark(m_fanotify, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, folder, nullptr) != 0) {
            if (errno == EPERM || errno == ENOSPC)
                return failureOf(errno);
            close(folder); // a file system that cannot be marked (no file handles)
            continue;
        }
        m_mountFds[id] = folder;
        marked = true;
    }
    return marked ? SetUp::Watching : SetUp::NotPrivileged;
}

void Logger::run()
{
    alignas(fanotify_event_metadata) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const ssize_t length = read(m_fanotify, buffer.data(), buffer.size());
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer.data());
        ssize_t left = length;
        while (FAN_EVENT_OK(event, left)) {
            if (event->vers == FANOTIFY_METADATA_VERSION)
                handleEvent(event);
            if (event->fd >= 0)
                close(event->fd);
            event = FAN_EVENT_NEXT(event, left);
        }
        flush();
    }
}

void Logger::handleEvent(const fanotify_event_metadata* event)
{
    if (event->mask & FAN_Q_OVERFLOW)
        return;
    const std::string path = m_withNames ? pathOfFidEvent(event) : pathOfFd(event->fd);
    if (!path.empty())
        emit(path);
}

std::string Logger::pathOfFd(int fd)
{
    if (fd < 0)
        return {};
    std::array<char, 64> link;
    std::snprintf(link.data(), link.size(), "/proc/self/fd/%d", fd);
    std::array<char, PATH_MAX + 1> target;
    const ssize_t length = readlink(link.data(), target.data(), target.size());
    if (length <= 0 || length >= PATH_MAX)
        return {}; // gone, or longer than a path may be (ENAMETOOLONG)
    std::string path(target.data(), size_t(length));
    if (path.size() >= 10 && path.compare(path.size() - 10, 10, " (deleted)") == 0)
        return {};
    return path;
}

std::string Logger::pathOfFidEvent(const fanotify_event_metadata* event)
{
    const char* info = reinterpret_cast<const char*>(event) + event->metadata_len;
    const char* end = reinterpret_cast<const char*>(event) + event->event_len;
    while (info + sizeof(fanotify_event_info_header) <= end) {
        auto* header = reinterpret_cast<const fanotify_event_info_header*>(info);
        if (header->len == 0 || info + header->len > end)
            break;
        if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
            auto* fid = reinterpret_cast<const fanotify_event_info_fid*>(info);
            auto* handle = reinterpret_cast<file_handle*>(const_cast<unsigned char*>(fid->handle));
            const char* name = reinterpret_cast<const char*>(handle->f_handle) + handle->handle_bytes;
            const auto mount = m_mountFds.find(fsIdOf(fid->fsid));
            if (mount == m_mountFds.end())
                return {};
            const int folder = open_by_handle_at(mount->second, handle, O_PATH | O_CLOEXEC);
            if (folder < 0)
                return {}; // the folder is gone already
            std::string path = pathOfFd(folder);
            if (path.empty()) {
                path = errno == ENAMETOOLONG ? deepestFittingFolder(folder) : std::string();
                close(folder);
                return path;
            }
            if (std::strcmp(name, ".") == 0 || !*name) {
                close(folder);
                return path;
            }
            if (path.size() + 1 + std::strlen(name) >= PATH_MAX) {
                // The folder fits, its item does not: the folder, when it
                // still fits with its "/".
                std::string folderPath
                    = path.size() + 1 < PATH_MAX ? path + "/" : deepestFittingFolder(folder);
                close(folder);
                return path == "/" ? path : folderPath;
            }
            close(folder);
            path += (path == "/" ? "" : "/") + std::string(name);
            return path;
        }
        info += header->len;
    }
    return {};
}

// The folder's path is too long to be named: the nearest folder above it
// whose path fits with a trailing "/" (so the reader scans it whole), that
// is, whose record is shorter than PATH_MAX and can be opened as it stands.
std::string Logger::deepestFittingFolder(int folder)
{
    int current = dup(folder);
    for (int depth = 0; current >= 0 && depth < PATH_MAX; ++depth) {
        const int up = openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(current);
        current = up;
        if (current < 0)
            break;
        errno = 0;
        const std::string path = pathOfFd(current);
        if (path == "/" || (!path.empty() && path.size() + 1 < PATH_MAX)) {
            close(current);
            return path == "/" ? path : path + "/";
        }
        if (path.empty() && errno != ENAMETOOLONG)
            break;
    }
    if (current >= 0)
        close(current);
    return {};
}

// faccessat without AT_EACCESS checks with the real user and group, along
// the whole path, which is what a set-user-ID caller may see. Reading the
// item is not enough: the caller must also be able to list its folder, or a
// folder others may pass through but not list (0711) would give away the
// names inside it.
bool Logger::callerMaySee(const std::string& path) const
{
    const bool folderOnly = path.size() > 1 && path.back() == '/';
    const std::string item = folderOnly ? path.substr(0, path.size() - 1) : path;
    if (faccessat(AT_FDCWD, item.c_str(), folderOnly ? R_OK | X_OK : R_OK, 0) != 0)
        return false;
    const size_t slash = item.rfind('/');
    const std::string parent = slash == 0 || slash == std::string::npos ? "/" : item.substr(0, slash);
    return faccessat(AT_FDCWD, parent.c_str(), R_OK | X_OK, 0) == 0;
}

void Logger::emit(const std::string& path)
{
    if (m_checkReader && !callerMaySee(path))
        return;
    m_out += path;
    m_out += '\0';
}

void Logger::flush()
{
    size_t done = 0;
    while (done < m_out.size()) {
        const ssize_t written = write(STDOUT_FILENO, m_out.data() + done, m_out.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            std::exit(0); // the reader has gone
        done += size_t(written);
    }
    m_out.clear();
}

// A folder of root's that nobody else may change, made when missing.
int rootFolder(int parent, const char* name)
{
    if (mkdirat(parent, name, 0755) != 0 && errno != EEXIST)
        return -1;
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info { };
    if (folder >= 0 && (fstat(folder, &info) != 0 || info.st_uid != 0 || (info.st_mode & 022) != 0)) {
        close(folder);
        return -1;
    }
    return folder;
}

// Takes one of the invoking user's instance slots: a lock file in a run
// folder of root's, held until this process ends. Root itself, who can
// make fanotify groups by other means anyway, is not counted.
bool takeInstanceSlot()
{
    const uid_t caller = getuid();
    if (caller == 0)
        return true;
    const int run = rootFolder(AT_FDCWD, "/run");
    const int ours = run >= 0 ? rootFolder(run, "quorvex") : -1;
    const int locks = ours >= 0 ? rootFolder(ours, "gfslogger") : -1;
    bool taken = false;
    for (int slot = 0; locks >= 0 && slot < kInstancesPerUser && !taken; ++slot) {
        const std::string name = std::to_string(caller) + "." + std::to_string(slot);
        const int lock = openat(locks, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lock < 0)
            continue;
        taken = flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (!taken)
            close(lock); // held by another instance; a taken one stays open
    }
    for (const int folder : { run, ours, locks })
        if (folder >= 0)
            close(folder);
    return taken;
}

int fail(int status, const char* message)
{
    (void)!write(STDERR_FILENO, message, std::strlen(message));
    return status;
}

} // namespace

int main()
{
    // The one thing taken from the caller's environment before it goes: the
    // language of the messages below, which only picks one of two fixed
    // texts compiled in here.
    const bool german = MessageLanguage::german();
    // Nothing of the caller's environment may steer a set-user-ID program.
    clearenv();
    const char* const notPrivileged = german
        ? "gfslogger: Zum Überwachen der Dateisysteme werden Administratorrechte benötigt\n"
        : "gfslogger: the superuser's rights are needed to watch file systems\n";
    umask(077);
    signal(SIGPIPE, SIG_IGN);

    if (geteuid() != 0)
        return fail(kNotPrivileged, notPrivileged);
    if (!takeInstanceSlot())
        return fail(kTooManyInstances,
            german ? "gfslogger: Dieser Benutzer führt schon so viele Änderungsprotokolle aus, wie einem Benutzer "
                     "erlaubt sind (4); bitte erneut versuchen, wenn eines beendet ist\n"
                   : "gfslogger: this user runs as many change loggers as one user may (4); try again when one "
                     "has ended\n");
    Logger logger;
    switch (logger.setUp()) {
    case SetUp::Watching:
        break;
    case SetUp::NotPrivileged:
        return fail(kNotPrivileged, notPrivileged);
    case SetUp::NoGroupNow:
        return fail(kNoGroupNow,
            german ? "gfslogger: Der Kernel kann gerade keine Dateisystem-Überwachung vergeben (seine Grenze für "
                     "fanotify-Gruppen oder -Markierungen je Benutzer ist erreicht); bitte später erneut versuchen\n"
                   : "gfslogger: the kernel has no file-system watch to give now (its per-user limit of fanotify "
                     "groups or marks is reached); try again later\n");
    }
    logger.run();
    return 0;
}
