// gfslogger: prints the absolute path of every file or folder that is
// created, written, or moved into place, on every mounted file system, one
// path per line, for as long as it runs. It needs the superuser's rights
// (fanotify's file-system marks) and exits with status 1 without them.
//
// It is meant to be installed set-user-ID root, so nothing the caller hands
// it changes what it does: arguments are ignored, the environment is
// cleared, and for a caller other than root it prints only the paths that
// the real (invoking) user may read.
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
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int kNotPrivileged = 1;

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
    bool setUp();
    void run();

private:
    void handleEvent(const fanotify_event_metadata* event);
    std::string pathOfFidEvent(const fanotify_event_metadata* event);
    std::string pathOfFd(int fd);
    void emit(const std::string& path);
    void flush();

    int m_fanotify = -1;
    bool m_withNames = false;
    bool m_checkReader = false;
    std::map<FsId, int> m_mountFds; // one open folder per marked file system
    std::string m_out;
};

bool Logger::setUp()
{
    m_checkReader = getuid() != 0;
    // Names of created and moved items need the directory-and-name reports
    // (Linux 5.9); older kernels report written files only.
    m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_DFID_NAME, O_RDONLY | O_CLOEXEC);
    m_withNames = m_fanotify >= 0;
    if (m_fanotify < 0 && errno == EINVAL)
        m_fanotify = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC | O_NOATIME);
    if (m_fanotify < 0)
        return false;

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
            if (errno == EPERM)
                return false;
            close(folder); // a file system that cannot be marked (no file handles)
            continue;
        }
        m_mountFds[id] = folder;
        marked = true;
    }
    return marked;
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
    std::array<char, PATH_MAX> target;
    const ssize_t length = readlink(link.data(), target.data(), target.size() - 1);
    if (length <= 0)
        return {};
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
            close(folder);
            if (path.empty())
                return {};
            if (std::strcmp(name, ".") != 0 && *name)
                path += (path == "/" ? "" : "/") + std::string(name);
            return path;
        }
        info += header->len;
    }
    return {};
}

void Logger::emit(const std::string& path)
{
    // faccessat without AT_EACCESS checks with the real user and group, along
    // the whole path, which is what a set-user-ID caller may see.
    if (m_checkReader && faccessat(AT_FDCWD, path.c_str(), R_OK, 0) != 0)
        return;
    m_out += path;
    m_out += '\n';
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

} // namespace

int main()
{
    // Nothing of the caller's environment may steer a set-user-ID program.
    clearenv();
    umask(077);
    signal(SIGPIPE, SIG_IGN);

    Logger logger;
    if (!logger.setUp()) {
        static const char message[] = "gfslogger: the superuser's rights are needed to watch file systems\n";
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        return kNotPrivileged;
    }
    logger.run();
    return 0;
}
