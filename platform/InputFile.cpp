/*
 * Reads regular files into memory with a bound on how much is taken in. The path form of read
 * opens the file without blocking and hands the descriptor to the other form, which checks type
 * and size and then reads to the end or to one byte past the limit. readHead has its own open and
 * loop, because it refuses a final link and wants only the start of the file.
 */
#include "InputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every way out of the function that holds it; a failed open leaves -1,
// which is skipped. A copy would close the same number twice.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool fail(std::string* error, const std::string& reason)
{
    if (error)
        *error = reason;
    return false;
}

std::string tooLarge(std::size_t limit)
{
    return "larger than " + std::to_string(limit / 1024) + " KB";
}

} // namespace

namespace InputFile {

bool read(const char* path, std::size_t limit, std::string* contents, std::string* error, bool* missing)
{
    if (missing)
        *missing = false;
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer.
    const Descriptor file { ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (file.fd < 0) {
        if (missing)
            *missing = errno == ENOENT;
        return fail(error, std::strerror(errno));
    }
    return read(file.fd, limit, contents, error);
}

bool read(int fd, std::size_t limit, std::string* contents, std::string* error)
{
    struct stat status { };
    if (::fstat(fd, &status) != 0)
        return fail(error, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return fail(error, "not a regular file");
    // An early refusal only. A size of 0 passes, as files in /proc report, and the bytes really
    // read decide.
    if (status.st_size > 0 && std::size_t(status.st_size) > limit)
        return fail(error, tooLarge(limit));
    // The size may change while we read: never more than one byte past the
    // limit is taken in.
    std::string bytes;
    // A file of 10000 bytes under a large limit gets 14096, so the read that finds the end still
    // has room. The cap of limit + 1 lets one extra byte prove the file too large.
    bytes.resize(std::min(limit + 1, std::size_t(status.st_size) + 4096));
    std::size_t done = 0;
    for (;;) {
        // A full buffer must grow before the next read: asking for 0 bytes would return 0 and look
        // like the end of the file.
        if (done == bytes.size()) {
            if (bytes.size() > limit)
                break;
            bytes.resize(std::min(limit + 1, bytes.size() * 2));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, std::strerror(errno));
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    if (done > limit)
        return fail(error, tooLarge(limit));
    // Cuts off the unused room. `contents` is assigned only here, so a failed read leaves it as it
    // was.
    bytes.resize(done);
    *contents = std::move(bytes);
    return true;
}

bool readHead(const char* path, std::size_t bytes, Head* head)
{
    const Descriptor file { ::open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY) };
    struct stat status { };
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    head->size = status.st_size;
    head->modifiedNs = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
    head->bytes.resize(std::min(bytes, std::size_t(status.st_size)));
    std::size_t done = 0;
    while (done < head->bytes.size()) {
        const ssize_t n = ::read(file.fd, head->bytes.data() + done, head->bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // The file became shorter after fstat. The bytes so far are kept, while head->size still
        // holds the earlier size.
        if (n == 0)
            break;
        done += std::size_t(n);
    }
    head->bytes.resize(done);
    return true;
}

} // namespace InputFile
