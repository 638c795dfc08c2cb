#pragma once

#include <cstddef>
#include <string>

#ifdef QT_CORE_LIB
#include <QByteArray>
#include <QFile>
#include <QString>
#endif

// The one way we read a file that we go on to parse (preferences, job files,
// saved searches, Info.plist, clamd.conf, the rotation configuration, strings
// files). Such a file may be a link to /dev/zero, a FIFO nobody writes or a
// file of gigabytes: it is opened without blocking, taken only when it is a
// regular file and read up to a limit that fits its kind, beyond which it
// counts as damaged. Plain POSIX, so that the tools that link no Qt use it
// too.
namespace InputFile {

// Limits in bytes, each well above the largest real file of its kind.
constexpr std::size_t preferencesLimit = 8 * 1024 * 1024;
constexpr std::size_t jobFileLimit = 1024 * 1024;
constexpr std::size_t savedSearchLimit = 4 * 1024 * 1024;
constexpr std::size_t bundleInfoLimit = 1024 * 1024;
constexpr std::size_t clamdConfigurationLimit = 1024 * 1024;
constexpr std::size_t rotationConfigurationLimit = 1024 * 1024;
constexpr std::size_t stringsLimit = 4 * 1024 * 1024;
// Any other property list.
constexpr std::size_t propertyListLimit = 8 * 1024 * 1024;

// Reads the whole file into `contents`. Answers false, with a reason in
// `error`, when it cannot be opened, is not a regular file (a device, FIFO,
// socket or folder, also behind a link) or holds more than `limit` bytes;
// `missing` tells a file that does not exist apart.
bool read(const char* path, std::size_t limit, std::string* contents, std::string* error = nullptr,
    bool* missing = nullptr);

// The same for a file already open (regular files only, up to `limit`
// bytes from where it stands); the descriptor stays open.
bool read(int fd, std::size_t limit, std::string* contents, std::string* error = nullptr);

// The first `bytes` bytes of a regular file (all of a shorter one), with
// its size and modification time; a final link is not followed. Answers
// false when it cannot be opened or is not a regular file.
struct Head {
    std::string bytes;
    long long size = 0;
    long long modifiedNs = 0;
};
bool readHead(const char* path, std::size_t bytes, Head* head);

#ifdef QT_CORE_LIB
inline bool read(const QString& path, std::size_t limit, QByteArray* contents, QString* error = nullptr,
    bool* missing = nullptr)
{
    std::string bytes, reason;
    const bool ok = read(QFile::encodeName(path).constData(), limit, &bytes, &reason, missing);
    if (ok)
        *contents = QByteArray(bytes.data(), qsizetype(bytes.size()));
    else if (error)
        *error = QString::fromLocal8Bit(reason.data(), qsizetype(reason.size()));
    return ok;
}

inline bool read(int fd, std::size_t limit, QByteArray* contents, QString* error = nullptr)
{
    std::string bytes, reason;
    const bool ok = read(fd, limit, &bytes, &reason);
    if (ok)
        *contents = QByteArray(bytes.data(), qsizetype(bytes.size()));
    else if (error)
        *error = QString::fromLocal8Bit(reason.data(), qsizetype(reason.size()));
    return ok;
}
#endif

} // namespace InputFile
