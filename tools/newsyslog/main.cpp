// newsyslog: rotates logs by size as a newsyslog configuration file asks,
// for systems that lack the BSD tool. It honours the entries our programs
// write: logfile, owner:group, mode, count, size in kilobytes, when ("*"),
// flags C (create when missing), J (bzip2 archives) and N (no process to
// signal). It never signals a process.
//
// Usage: newsyslog [-CFnrv] [-f config_file] [logfile ...]

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    bool create = false; // -C
    bool force = false; // -F
    bool dryRun = false; // -n
    bool verbose = false; // -v
    std::string configPath = "/etc/newsyslog.conf";
    std::vector<std::string> onlyLogs;
};

struct Entry {
    std::string path;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    mode_t mode = 0644;
    int count = 0;
    long long sizeInKilobytes = -1; // -1: size plays no part
    bool createWhenMissing = false;
    bool bzip2 = false;
};

void warn(const std::string& text)
{
    std::fprintf(stderr, "newsyslog: %s\n", text.c_str());
}

const char* const blanks = " \t\r\n\v\f";

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Our programs separate the fields by tabs, so a log path with spaces in it
// stays one field; other files separate them by any blanks. The log path is
// kept as it stands: trimming it would name another file.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> result;
    if (line.find('\t') != std::string::npos) {
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, '\t')) {
            if (result.empty() && !field.empty()) {
                result.push_back(field);
                continue;
            }
            field = trimmed(field);
            if (!field.empty())
                result.push_back(field);
        }
    } else {
        std::stringstream stream(line);
        std::string field;
        while (stream >> field)
            result.push_back(field);
    }
    return result;
}

bool parseNumber(const std::string& text, long long* value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    *value = number;
    return true;
}

bool parseOwnerGroup(const std::string& text, Entry* entry)
{
    const auto colon = text.find_first_of(":.");
    const std::string owner = text.substr(0, colon);
    const std::string groupName = colon == std::string::npos ? std::string() : text.substr(colon + 1);
    long long number = 0;
    if (!owner.empty()) {
        if (parseNumber(owner, &number))
            entry->owner = uid_t(number);
        else if (const struct passwd* user = ::getpwnam(owner.c_str()))
            entry->owner = user->pw_uid;
        else
            return false;
    }
    if (!groupName.empty()) {
        if (parseNumber(groupName, &number))
            entry->group = gid_t(number);
        else if (const struct group* found = ::getgrnam(groupName.c_str()))
            entry->group = found->gr_gid;
        else
            return false;
    }
    return true;
}

std::optional<Entry> parseEntry(const std::vector<std::string>& parts, std::string* error)
{
    Entry entry;
    size_t at = 0;
    if (parts.empty()) {
        *error = "no log file name";
        return std::nullopt;
    }
    entry.path = parts.at(at++);
    if (entry.path.empty() || entry.path.front() != '/') {
        *error = "log file name must be an absolute path: " + entry.path;
        return std::nullopt;
    }
    // A name ending in a blank, or holding a line feed or another control
    // character, is refused: read back it would name another file.
    if (trimmed(entry.path) != entry.path || std::any_of(entry.path.begin(), entry.path.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        })) {
        *error = "log file name holds a control character or ends in a blank: " + entry.path;
        return std::nullopt;
    }
    // owner:group is optional; it is told apart by its separator.
    if (at < parts.size() && parts[at].find_first_of(":.") != std::string::npos) {
        if (!parseOwnerGroup(parts[at], &entry)) {
            *error = "unknown owner or group: " + parts[at];
            return std::nullopt;
        }
        ++at;
    }
    if (parts.size() < at + 4) {
        *error = "too few fields for " + entry.path;
        return std::nullopt;
    }
    char* end = nullptr;
    const long mode = std::strtol(parts[at].c_str(), &end, 8);
    if (*end != '\0' || mode < 0 || mode > 07777) {
        *error = "bad mode: " + parts[at];
        return std::nullopt;
    }
    entry.mode = mode_t(mode);
    ++at;
    long long number = 0;
    if (!parseNumber(parts[at], &number) || number < 0 || number > 1000) {
        *error = "bad count: " + parts[at];
        return std::nullopt;
    }
    entry.count = int(number);
    ++at;
    if (parts[at] != "*") {
        if (!parseNumber(parts[at], &number) || number < 0) {
            *error = "bad size: " + parts[at];
            return std::nullopt;
        }
        entry.sizeInKilobytes = number;
    }
    ++at;
    if (parts[at] != "*")
        warn("time-based rotation is not supported; only the size of " + entry.path + " is considered");
    ++at;
    if (at < parts.size()) {
        for (const char flag : parts[at]) {
            switch (flag) {
            case 'C':
            case 'c':
                entry.createWhenMissing = true;
                break;
            case 'J':
            case 'j':
                entry.bzip2 = true;
                break;
            case 'N':
            case 'n':
            case '-':
                break;
            default:
                // Other flags ask for things we do not do (signals, other
                // compressors); the rotation itself still happens.
                warn(std::string("flag ignored: ") + flag);
                break;
            }
        }
    }
    return entry;
}

bool readConfiguration(const std::string& path, std::vector<Entry>* entries)
{
    std::ifstream file(path);
    if (!file) {
        warn("cannot read " + path + ": " + std::strerror(errno));
        return false;
    }
    std::string line;
    int lineNumber = 0;
    bool ok = true;
    while (std::getline(file, line)) {
        ++lineNumber;
        const std::string text = trimmed(line);
        if (text.empty() || text.front() == '#')
            continue;
        const std::vector<std::string> parts = fields(text);
        std::string error;
        if (const std::optional<Entry> entry = parseEntry(parts, &error))
            entries->push_back(*entry);
        else {
            warn(path + ":" + std::to_string(lineNumber) + ": " + error);
            ok = false;
        }
    }
    return ok;
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

void setOwnerAndMode(int fd, const Entry& entry)
{
    ::fchmod(fd, entry.mode);
    if (entry.owner || entry.group) {
        // Giving a file away needs the rights to; our own ids always work.
        if (::fchown(fd, entry.owner.value_or(uid_t(-1)), entry.group.value_or(gid_t(-1))) != 0
            && errno != EPERM)
            warn("cannot set the owner of a file of " + entry.path + ": " + std::strerror(errno));
    }
}

bool createLog(const Entry& entry)
{
    const int fd
        = ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, entry.mode);
    if (fd < 0) {
        warn("cannot create " + entry.path + ": " + std::strerror(errno));
        return false;
    }
    setOwnerAndMode(fd, entry);
    ::close(fd);
    return true;
}

// Compresses `source` into `target` (through a temporary name beside it, so
// that a half-written archive never carries the final name).
bool compress(const std::string& source, const std::string& target, const Entry& entry)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const std::string partial = target + ".partial";
    ::unlink(partial.c_str());
    const int outFd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (outFd < 0) {
        ::close(in);
        return false;
    }
    FILE* out = ::fdopen(outFd, "wb");
    int error = BZ_OK;
    BZFILE* writer = BZ2_bzWriteOpen(&error, out, 9, 0, 0);
    bool ok = error == BZ_OK;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            ok = false;
        if (got <= 0)
            break;
        BZ2_bzWrite(&error, writer, buffer.data(), int(got));
        ok = error == BZ_OK;
    }
    if (writer)
        BZ2_bzWriteClose(&error, writer, ok ? 0 : 1, nullptr, nullptr);
    ok = ok && error == BZ_OK;
    ok = ::fflush(out) == 0 && ok;
    if (ok)
        setOwnerAndMode(outFd, entry);
    ok = ::fsync(outFd) == 0 && ok;
    ok = ::fclose(out) == 0 && ok;
    ::close(in);
    if (ok)
        ok = ::rename(partial.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(partial.c_str());
    return ok;
}

std::string archiveName(const Entry& entry, int index, bool compressed)
{
    return entry.path + "." + std::to_string(index) + (compressed ? ".bz2" : "");
}

bool rotate(const Entry& entry, const Options& options)
{
    if (options.verbose || options.dryRun)
        std::printf("%s: rotating\n", entry.path.c_str());
    if (options.dryRun)
        return true;

    if (entry.count == 0) {
        // No archives kept: the log starts over.
        ::unlink(entry.path.c_str());
        return createLog(entry);
    }

    // Make room: the oldest archive goes, the others move one place down.
    for (const bool compressed : { true, false })
        ::unlink(archiveName(entry, entry.count - 1, compressed).c_str());
    for (int index = entry.count - 2; index >= 0; --index) {
        for (const bool compressed : { true, false }) {
            const std::string from = archiveName(entry, index, compressed);
            if (exists(from)
                && ::rename(from.c_str(), archiveName(entry, index + 1, compressed).c_str()) != 0)
                warn("cannot move " + from + ": " + std::strerror(errno));
        }
    }

    // Move the log aside and start a fresh one at once, so that writers
    // lose as little as possible, then compress the moved log.
    const std::string plainArchive = archiveName(entry, 0, false);
    if (::rename(entry.path.c_str(), plainArchive.c_str()) != 0) {
        warn("cannot move " + entry.path + ": " + std::strerror(errno));
        return false;
    }
    const bool created = createLog(entry);
    const int fd = ::open(plainArchive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        setOwnerAndMode(fd, entry);
        ::close(fd);
    }
    if (entry.bzip2) {
        if (compress(plainArchive, archiveName(entry, 0, true), entry))
            ::unlink(plainArchive.c_str());
        else
            warn("cannot compress " + plainArchive + "; it is kept uncompressed");
    }
    return created;
}

// Handles one entry under a lock on the log's folder, so that two programs
// rotating the same log at once take turns.
bool handle(const Entry& entry, const Options& options)
{
    const std::string folder = entry.path.substr(0, std::max<size_t>(entry.path.rfind('/'), 1));
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        warn("cannot open the folder of " + entry.path + ": " + std::strerror(errno));
        return false;
    }
    while (::flock(folderFd, LOCK_EX) != 0 && errno == EINTR) { }

    bool ok = true;
    struct stat status;
    if (::stat(entry.path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            warn("cannot examine " + entry.path + ": " + std::strerror(errno));
            ok = false;
        } else if (entry.createWhenMissing && options.create) {
            if (options.verbose || options.dryRun)
                std::printf("%s: creating\n", entry.path.c_str());
            ok = options.dryRun || createLog(entry);
        } else if (options.verbose) {
            std::printf("%s: does not exist, skipped\n", entry.path.c_str());
        }
    } else if (!S_ISREG(status.st_mode)) {
        warn(entry.path + " is not a regular file");
        ok = false;
    } else if (options.force
        || (entry.sizeInKilobytes >= 0 && status.st_size >= entry.sizeInKilobytes * 1024)) {
        ok = rotate(entry, options);
    } else if (options.verbose) {
        std::printf("%s: size (Kb): %lld [%lld] --> skipping\n", entry.path.c_str(),
            static_cast<long long>(status.st_size / 1024), entry.sizeInKilobytes);
    }

    ::flock(folderFd, LOCK_UN);
    ::close(folderFd);
    return ok;
}

void usage()
{
    std::fprintf(stderr, "usage: newsyslog [-CFnrv] [-f config_file] [logfile ...]\n");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    int option = 0;
    while ((option = ::getopt(argc, argv, "CFnrvf:")) != -1) {
        switch (option) {
        case 'C':
            options.create = true;
            break;
        case 'F':
            options.force = true;
            break;
        case 'n':
            options.dryRun = true;
            break;
        case 'r':
            // No superuser needed and no process signalled: always so here.
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'f':
            options.configPath = optarg;
            break;
        default:
            usage();
            return 1;
        }
    }
    for (int index = optind; index < argc; ++index)
        options.onlyLogs.emplace_back(argv[index]);

    std::vector<Entry> entries;
    // A configuration with a damaged line rotates nothing: a log name split
    // over two lines would otherwise make the second line name a file that
    // was never meant.
    const bool ok = readConfiguration(options.configPath, &entries);
    if (!ok)
        return 1;
    bool handled = true;
    for (const Entry& entry : entries) {
        if (!options.onlyLogs.empty()) {
            bool named = false;
            for (const std::string& log : options.onlyLogs)
                named = named || log == entry.path;
            if (!named)
                continue;
        }
        handled = handle(entry, options) && handled;
    }
    return handled ? 0 : 1;
}
