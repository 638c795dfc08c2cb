#include "QVCleanFileRecord.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

constexpr char magic[8] = { 'Q', 'V', 'C', 'L', 'E', 'A', 'N', '\n' };
constexpr quint32 formatVersion = 1;
constexpr qsizetype hashSize = 32;
constexpr qsizetype headerSize = 8 + 4 + 4 + 8 + 8;
constexpr qsizetype contextSize = hashSize + 8;
constexpr qsizetype entrySize = 4 + 4 + 8 * 6;
// The part of a .cvd/.cld that names its version, date and signatures.
constexpr qsizetype cvdHeaderSize = 512;

constexpr qint64 nsPerSecond = 1000000000;

QString systemError(const char* call)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(call), QString::fromLocal8Bit(std::strerror(errno)));
}

template <typename T> void put(QByteArray* out, T value)
{
    out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> T take(const char*& at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

QByteArray sha256(QByteArrayView data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

// Files of the database folder that hold no signatures and change at every
// update check: counting them would empty the record without a new signature.
bool holdsNoSignatures(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".log"))
        || name == QLatin1String("freshclam.dat") || name == QLatin1String("mirrors.dat")
        || name.endsWith(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".lock"));
}

// The record's folder, made private when it is new, opened without
// following a link.
int openFolder(const QString& file, bool create, QString* error)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath());
    if (create && ::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
        // The cache folder itself may be missing too.
        QDir().mkpath(QFileInfo(file).absolutePath());
        ::chmod(folder.constData(), 0700);
    }
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && error)
        *error = systemError("open()");
    return fd;
}

QByteArray baseName(const QString& file)
{
    return QFile::encodeName(QFileInfo(file).fileName());
}

// Holds the record's lock while it lives.
class Lock {
public:
    Lock(int folder, const QByteArray& name)
    {
        const QByteArray lockName = name + ".lock";
        m_fd = ::openat(folder, lockName.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~Lock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // releases the lock
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

QByteArray readAllOf(int fd)
{
    QByteArray data;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QByteArray();
        return data;
    }
}

bool writeAll(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        left -= written;
    }
    return true;
}

} // namespace

size_t qHash(const QVCleanFileRecord::Key& key, size_t seed) noexcept
{
    return qHashMulti(seed, key.context, key.device, key.inode);
}

QVCleanFileRecord::State QVCleanFileRecord::stateOf(const struct stat& info)
{
    return { quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
        qint64(info.st_mtim.tv_sec) * nsPerSecond + info.st_mtim.tv_nsec,
        qint64(info.st_ctim.tv_sec) * nsPerSecond + info.st_ctim.tv_nsec };
}

QString QVCleanFileRecord::defaultLocation()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return cache + QStringLiteral("/quorvex/clean-files");
}

QByteArray QVCleanFileRecord::definitionsFingerprint(const QString& databaseFolder)
{
    QDir folder(databaseFolder);
    if (databaseFolder.isEmpty() || !folder.exists())
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (holdsNoSignatures(name))
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info;
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            continue;
        }
        const State state = stateOf(info);
        hash.addData(name.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(QByteArray::number(state.size) + ' ' + QByteArray::number(state.modifiedNs) + '\n');
        const bool container = name.endsWith(QLatin1String(".cvd")) || name.endsWith(QLatin1String(".cld"))
            || name.endsWith(QLatin1String(".cud"));
        if (container) {
            char header[cvdHeaderSize];
            const ssize_t got = ::pread(fd, header, sizeof header, 0);
            if (got > 0)
                hash.addData(QByteArrayView(header, got));
        } else {
            hash.addData(readAllOf(fd));
        }
        ::close(fd);
    }
    return hash.result();
}

QByteArray QVCleanFileRecord::contextOf(const QList<QByteArray>& parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& part : parts) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    return hash.result();
}

qint64 QVCleanFileRecord::nowNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * nsPerSecond + now.tv_nsec;
}

namespace {

qint64 granularityOf(const struct statfs& fs)
{
    switch (quint32(fs.f_type)) {
    case 0x6969: // NFS
    case 0x517B: // SMB
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x65735546: // FUSE
    case 0x73757245: // Coda
    case 0x5346414F: // AFS
    case 0x6B414653: // kAFS
    case 0x01021997: // 9P
    case 0x00C36400: // Ceph
    case 0x564C: // NCP
        return -1;
    case 0x4D44: // FAT
    case 0x2011BAB0: // exFAT
        return 2 * nsPerSecond;
    default:
        // Our file systems keep nanoseconds, but their clock moves by
        // ticks, and some keep whole seconds: a second covers them all.
        return nsPerSecond;
    }
}

} // namespace

qint64 QVCleanFileRecord::timeGranularityNs(int fd)
{
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? granularityOf(fs) : -1;
}

qint64 QVCleanFileRecord::timeGranularityNs(const QByteArray& path)
{
    struct statfs fs;
    return ::statfs(path.constData(), &fs) == 0 ? granularityOf(fs) : -1;
}

bool QVCleanFileRecord::mayRecord(const State& state, qint64 granularityNs, qint64 scanStartNs)
{
    if (granularityNs < 0)
        return false;
    const qint64 latest = scanStartNs - granularityNs;
    return state.modifiedNs < latest && state.changedNs < latest;
}

bool QVCleanFileRecord::mayRecord(int fd, const State& state, qint64 scanStartNs)
{
    return mayRecord(state, timeGranularityNs(fd), scanStartNs);
}

QVCleanFileRecord::QVCleanFileRecord(const QString& file, qsizetype limit)
    : m_file(file)
    , m_limit(std::max<qsizetype>(limit, 1))
{
}

bool QVCleanFileRecord::read(const QString& file, Contents* contents)
{
    *contents = Contents();
    const int folder = openFolder(file, false, nullptr);
    if (folder < 0)
        return false;
    const int fd = ::openat(folder, baseName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (fd < 0)
        return false;
    struct stat info;
    // Only a file of our own is believed.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    const QByteArray data = readAllOf(fd);
    ::close(fd);
    if (data.size() < headerSize + hashSize || std::memcmp(data.constData(), magic, sizeof magic) != 0)
        return false;
    const QByteArrayView body(data.constData(), data.size() - hashSize);
    if (sha256(body) != QByteArrayView(data.constData() + body.size(), hashSize))
        return false;
    const char* at = data.constData() + sizeof magic;
    if (take<quint32>(at) != formatVersion)
        return false;
    const quint32 contextCount = take<quint32>(at);
    const quint64 generation = take<quint64>(at);
    const quint64 entryCount = take<quint64>(at);
    if (contextCount > quint32(contextLimit) + 1
        || quint64(body.size()) != quint64(headerSize) + contextCount * contextSize + entryCount * entrySize)
        return false;
    contents->generation = generation;
    for (quint32 i = 0; i < contextCount; ++i) {
        contents->contexts.append(QByteArray(at, hashSize));
        at += hashSize;
        contents->contextGenerations.append(take<quint64>(at));
    }
    contents->entries.reserve(qsizetype(entryCount));
    for (quint64 i = 0; i < entryCount; ++i) {
        Key key;
        key.context = take<quint32>(at);
        take<quint32>(at);
        key.device = take<quint64>(at);
        key.inode = take<quint64>(at);
        Value value;
        value.size = take<qint64>(at);
        value.modifiedNs = take<qint64>(at);
        value.changedNs = take<qint64>(at);
        value.generation = take<quint64>(at);
        if (key.context >= contextCount) {
            *contents = Contents();
            return false;
        }
        contents->entries.insert(key, value);
    }
    return true;
}

bool QVCleanFileRecord::write(const QString& file, const Contents& contents, QString* error)
{
    QByteArray data;
    data.reserve(headerSize + contents.contexts.size() * contextSize + contents.entries.size() * entrySize
        + hashSize);
    data.append(magic, sizeof magic);
    put<quint32>(&data, formatVersion);
    put<quint32>(&data, quint32(contents.contexts.size()));
    put<quint64>(&data, contents.generation);
    put<quint64>(&data, quint64(contents.entries.size()));
    for (qsizetype i = 0; i < contents.contexts.size(); ++i) {
        data.append(contents.contexts.at(i).leftJustified(hashSize, '\0', true));
        put<quint64>(&data, contents.contextGenerations.value(i));
    }
    for (auto it = contents.entries.cbegin(); it != contents.entries.cend(); ++it) {
        put<quint32>(&data, it.key().context);
        put<quint32>(&data, 0);
        put<quint64>(&data, it.key().device);
        put<quint64>(&data, it.key().inode);
        put<qint64>(&data, it.value().size);
        put<qint64>(&data, it.value().modifiedNs);
        put<qint64>(&data, it.value().changedNs);
        put<quint64>(&data, it.value().generation);
    }
    data.append(sha256(data));

    const int folder = openFolder(file, true, error);
    if (folder < 0)
        return false;
    // A new file beside the record, renamed over it once whole.
    const QByteArray name = baseName(file);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 20 && fd < 0; ++attempt) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        fd = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        if (error)
            *error = systemError("open()");
        ::close(folder);
        return false;
    }
    const bool written = writeAll(fd, data) && ::fsync(fd) == 0;
    const int writeErrno = errno;
    ::close(fd);
    if (!written || ::renameat(folder, temporary.constData(), folder, name.constData()) != 0) {
        if (error) {
            errno = written ? errno : writeErrno;
            *error = systemError(written ? "rename()" : "write()");
        }
        ::unlinkat(folder, temporary.constData(), 0);
        ::close(folder);
        return false;
    }
    ::close(folder);
    return true;
}

bool QVCleanFileRecord::load(const QByteArray& context)
{
    m_context = context;
    m_hasContext = !context.isEmpty();
    m_entries.clear();
    Contents contents;
    const bool usable = read(m_file, &contents);
    const qsizetype index = contents.contexts.indexOf(context);
    if (!usable || index < 0 || !m_hasContext)
        return usable;
    m_contextIndex = quint32(index);
    for (auto it = contents.entries.cbegin(); it != contents.entries.cend(); ++it)
        if (it.key().context == m_contextIndex)
            m_entries.insert({ 0, it.key().device, it.key().inode }, it.value());
    return true;
}

bool QVCleanFileRecord::isClean(const State& state) const
{
    if (!m_hasContext)
        return false;
    const auto it = m_entries.constFind(Key { 0, state.device, state.inode });
    return it != m_entries.cend() && it->size == state.size && it->modifiedNs == state.modifiedNs
        && it->changedNs == state.changedNs;
}

void QVCleanFileRecord::add(const State& state)
{
    std::lock_guard lock(m_newsMutex);
    m_added.push_back(state);
}

void QVCleanFileRecord::taken(const State& state)
{
    std::lock_guard lock(m_newsMutex);
    m_taken.push_back(state);
}

void QVCleanFileRecord::forget(const State& state)
{
    std::lock_guard lock(m_newsMutex);
    m_forgotten.push_back(state);
}

void QVCleanFileRecord::discardClean()
{
    std::lock_guard lock(m_newsMutex);
    m_added.clear();
    m_taken.clear();
}

bool QVCleanFileRecord::save(QString* error)
{
    std::vector<State> added, taken, forgotten;
    {
        std::lock_guard lock(m_newsMutex);
        added.swap(m_added);
        taken.swap(m_taken);
        forgotten.swap(m_forgotten);
    }
    if (!m_hasContext || (added.empty() && taken.empty() && forgotten.empty()))
        return true;
    const int folder = openFolder(m_file, true, error);
    if (folder < 0)
        return false;
    Lock lock(folder, baseName(m_file));
    ::close(folder);
    if (!lock.held()) {
        if (error)
            *error = systemError("open()");
        return false;
    }

    // What is on disk now, another program's scans included.
    Contents contents;
    read(m_file, &contents);
    const quint64 generation = contents.generation + 1;
    contents.generation = generation;
    qsizetype ours = contents.contexts.indexOf(m_context);
    if (ours < 0) {
        contents.contexts.append(m_context);
        contents.contextGenerations.append(generation);
        ours = contents.contexts.size() - 1;
    }
    contents.contextGenerations[ours] = generation;
    if (contents.contexts.size() > contextLimit) {
        // The contexts used longest ago go, with their files.
        QList<qsizetype> order;
        for (qsizetype i = 0; i < contents.contexts.size(); ++i)
            order << i;
        std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return contents.contextGenerations[a] > contents.contextGenerations[b];
        });
        QHash<quint32, quint32> renumbered;
        Contents kept;
        kept.generation = generation;
        for (qsizetype i = 0; i < contextLimit; ++i) {
            renumbered.insert(quint32(order[i]), quint32(i));
            kept.contexts.append(contents.contexts[order[i]]);
            kept.contextGenerations.append(contents.contextGenerations[order[i]]);
        }
        for (auto it = contents.entries.cbegin(); it != contents.entries.cend(); ++it) {
            const auto to = renumbered.constFind(it.key().context);
            if (to != renumbered.cend())
                kept.entries.insert({ *to, it.key().device, it.key().inode }, it.value());
        }
        ours = renumbered.value(quint32(ours));
        contents = std::move(kept);
    }
    const quint32 context = quint32(ours);

    for (const State& state : forgotten)
        for (qsizetype i = 0; i < contents.contexts.size(); ++i)
            contents.entries.remove({ quint32(i), state.device, state.inode });
    for (const State& state : taken) {
        const auto it = contents.entries.find({ context, state.device, state.inode });
        if (it != contents.entries.end() && it->size == state.size && it->modifiedNs == state.modifiedNs
            && it->changedNs == state.changedNs)
            it->generation = generation;
    }
    for (const State& state : added)
        contents.entries.insert({ context, state.device, state.inode },
            { state.size, state.modifiedNs, state.changedNs, generation });

    if (contents.entries.size() > m_limit) {
        // The files not found clean or taken for the longest time go first.
        std::vector<quint64> generations;
        generations.reserve(size_t(contents.entries.size()));
        for (const Value& value : std::as_const(contents.entries))
            generations.push_back(value.generation);
        const size_t drop = size_t(contents.entries.size() - m_limit);
        std::nth_element(generations.begin(), generations.begin() + qsizetype(drop - 1), generations.end());
        const quint64 cutoff = generations[drop - 1];
        size_t dropped = 0;
        // Every file older than the cut-off, then as many of its own
        // generation as are still too many.
        for (auto it = contents.entries.begin(); it != contents.entries.end();) {
            if (it->generation < cutoff) {
                it = contents.entries.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
        for (auto it = contents.entries.begin(); it != contents.entries.end() && dropped < drop;) {
            if (it->generation == cutoff) {
                it = contents.entries.erase(it);
                ++dropped;
            } else {
                ++it;
            }
        }
    }
    return write(m_file, contents, error);
}

bool QVCleanFileRecord::clear(const QString& file, QString* error)
{
    const int folder = openFolder(file, false, nullptr);
    if (folder < 0)
        return true; // nothing recorded yet
    const QByteArray name = baseName(file);
    Lock lock(folder, name);
    const bool removed = ::unlinkat(folder, name.constData(), 0) == 0 || errno == ENOENT;
    if (!removed && error)
        *error = systemError("unlink()");
    ::close(folder);
    return removed;
}
