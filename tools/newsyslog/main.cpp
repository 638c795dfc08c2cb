// newsyslog: rotates logs by size as a newsyslog configuration file asks,
// for systems that lack the BSD tool. It honours the entries our programs
// write: logfile, owner:group, mode, count, size in kilobytes, when ("*"),
// flags C (create when missing), J (bzip2 archives) and N (no process to
// signal). It never signals a process.
//
// Usage: newsyslog [-bCFnrv] [-f config_file] [logfile ...]
//
// -b compresses a rotated log in a process of its own, which holds the lock
// on the log's folder until the archive is whole: the program that asked for
// the rotation (a scan about to write a fresh log) need not wait for it.

#include "Configuration.h"
#include "InputFile.h"
#include "MessageLanguage.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

using MessageLanguage::german;
using MessageLanguage::pick;

namespace {

struct Options {
    bool background = false; // -b
    bool create = false; // -C
    bool force = false; // -F
    bool dryRun = false; // -n
    bool verbose = false; // -v
    std::string configPath = "/etc/newsyslog.conf";
    std::vector<std::string> onlyLogs;
};

void warn(const std::string& text)
{
    std::fprintf(stderr, "newsyslog: %s\n", text.c_str());
}

bool readConfiguration(const std::string& path, std::vector<Entry>* entries)
{
    // A link to /dev/zero, a FIFO or a huge file is refused, not read.
    std::string contents, reason;
    if (!InputFile::read(path.c_str(), InputFile::rotationConfigurationLimit, &contents, &reason)) {
        warn(german() ? path + " kann nicht gelesen werden: " + reason : "cannot read " + path + ": " + reason);
        return false;
    }
    std::istringstream file(contents);
    return parseConfiguration(file, path, entries, warn);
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
            warn(german() ? "der Eigentümer einer Datei von " + entry.path
                    + " kann nicht gesetzt werden: " + std::strerror(errno)
                           : "cannot set the owner of a file of " + entry.path + ": " + std::strerror(errno));
    }
}

bool createLog(const Entry& entry)
{
    const int fd
        = ::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, entry.mode);
    if (fd < 0) {
        warn(german() ? entry.path + " kann nicht angelegt werden: " + std::strerror(errno)
                       : "cannot create " + entry.path + ": " + std::strerror(errno));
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

// Compresses the moved log, then removes it; the archive appears whole
// under its name or not at all.
bool compressArchive(const std::string& plainArchive, const Entry& entry)
{
    if (compress(plainArchive, archiveName(entry, 0, true), entry)) {
        ::unlink(plainArchive.c_str());
        return true;
    }
    return false;
}

// Compresses the moved log in a grandchild of its own session, which keeps
// the folder's lock (it shares `folderFd`'s open file description) until the
// archive is whole, so that a rotation meanwhile waits for it. Answers false
// when no such process could be made; the caller then compresses itself.
bool compressInBackground(const std::string& plainArchive, const Entry& entry)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            ::_exit(grandchild > 0 ? 0 : 1);
        // Nobody reads our output any more: the caller has its answer.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        if (!compressArchive(plainArchive, entry)) {
            ::openlog("newsyslog", LOG_PID, LOG_USER);
            ::syslog(LOG_WARNING, "cannot compress %s; it is kept uncompressed", plainArchive.c_str());
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool rotate(const Entry& entry, const Options& options, bool* lockHandedOver)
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
                warn(german() ? from + " kann nicht verschoben werden: " + std::strerror(errno)
                               : "cannot move " + from + ": " + std::strerror(errno));
        }
    }

    // Move the log aside and start a fresh one at once, so that writers
    // lose as little as possible, then compress the moved log.
    const std::string plainArchive = archiveName(entry, 0, false);
    if (::rename(entry.path.c_str(), plainArchive.c_str()) != 0) {
        warn(german() ? entry.path + " kann nicht verschoben werden: " + std::strerror(errno)
                       : "cannot move " + entry.path + ": " + std::strerror(errno));
        return false;
    }
    const bool created = createLog(entry);
    const int fd = ::open(plainArchive.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        setOwnerAndMode(fd, entry);
        ::close(fd);
    }
    if (entry.bzip2 && options.background && compressInBackground(plainArchive, entry)) {
        *lockHandedOver = true;
    } else if (entry.bzip2) {
        if (!compressArchive(plainArchive, entry))
            warn(german() ? plainArchive + " kann nicht komprimiert werden; es bleibt unkomprimiert"
                         : "cannot compress " + plainArchive + "; it is kept uncompressed");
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
        warn(german() ? "der Ordner von " + entry.path + " kann nicht geöffnet werden: " + std::strerror(errno)
                       : "cannot open the folder of " + entry.path + ": " + std::strerror(errno));
        return false;
    }
    // Anyone who may open the folder can hold a lock on it: the wait has an
    // end, and the log is then left for the next rotation.
    bool locked = false;
    for (int tries = 0; !locked && tries < 500; ++tries) {
        locked = ::flock(folderFd, LOCK_EX | LOCK_NB) == 0;
        if (!locked && errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (!locked)
            ::usleep(20000);
    }
    if (!locked) {
        warn(german() ? "der Ordner von " + entry.path + " bleibt gesperrt; " + entry.path + " wird diesmal nicht rotiert"
                       : "the folder of " + entry.path + " stays locked; " + entry.path + " is not rotated this time");
        ::close(folderFd);
        return false;
    }

    bool ok = true;
    bool lockHandedOver = false;
    struct stat status;
    if (::stat(entry.path.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            warn(german() ? entry.path + " kann nicht geprüft werden: " + std::strerror(errno)
                           : "cannot examine " + entry.path + ": " + std::strerror(errno));
            ok = false;
        } else if (entry.createWhenMissing && options.create) {
            if (options.verbose || options.dryRun)
                std::printf("%s: creating\n", entry.path.c_str());
            ok = options.dryRun || createLog(entry);
        } else if (options.verbose) {
            std::printf("%s: does not exist, skipped\n", entry.path.c_str());
        }
    } else if (!S_ISREG(status.st_mode)) {
        warn(entry.path + pick(" is not a regular file", " ist keine gewöhnliche Datei"));
        ok = false;
    } else if (options.force
        || (entry.sizeInKilobytes >= 0 && status.st_size >= entry.sizeInKilobytes * 1024)) {
        ok = rotate(entry, options, &lockHandedOver);
    } else if (options.verbose) {
        std::printf("%s: size (Kb): %lld [%lld] --> skipping\n", entry.path.c_str(),
            static_cast<long long>(status.st_size / 1024), entry.sizeInKilobytes);
    }

    // A compression under way keeps the lock: only our descriptor goes.
    if (!lockHandedOver)
        ::flock(folderFd, LOCK_UN);
    ::close(folderFd);
    return ok;
}

void usage()
{
    std::fprintf(stderr, "%s\n",
        pick("usage: newsyslog [-bCFnrv] [-f config_file] [logfile ...]",
            "Aufruf: newsyslog [-bCFnrv] [-f Konfigurationsdatei] [Protokolldatei ...]"));
}

} // namespace

int main(int argc, char** argv)
{
    // The C library's reasons (strerror) in the user's language too.
    std::setlocale(LC_MESSAGES, "");
    std::setlocale(LC_CTYPE, "");
    Options options;
    int option = 0;
    while ((option = ::getopt(argc, argv, "bCFnrvf:")) != -1) {
        switch (option) {
        case 'b':
            options.background = true;
            break;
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
