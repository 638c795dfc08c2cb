#include "QVCleanFileRecord.h"

#include "AnchoredFiles.h"
#include "InputFile.h"
#include "Paths.h"
#include "Volumes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// The record's file in the file-system encoding, and its folder (made
// private when it is new, opened without following a link).
QByteArray baseName(const QString& file)
{
    return QFile::encodeName(QFileInfo(file).fileName());
}

AnchoredFiles::Descriptor openFolder(const QString& file, bool create, QString* error)
{
    return AnchoredFiles::openOwnFolder(QFile::encodeName(QFileInfo(file).absolutePath()), create, error);
}

// Well above the largest record (defaultLimit entries).
constexpr std::size_t recordFileLimit = 64 * 1024 * 1024;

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
    return Paths::cleanFileRecord();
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
        const bool container = name.endsWith(QLatin1String(".cvd")) || name.endsWith(QLatin1String(".cld"))
            || name.endsWith(QLatin1String(".cud"));
        InputFile::Head head;
        if (!InputFile::readHead(QFile::encodeName(folder.filePath(name)).constData(),
                container ? std::size_t(cvdHeaderSize) : std::size_t(-1), &head))
            continue;
        hash.addData(name.toUtf8());
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(QByteArray::number(head.size) + ' ' + QByteArray::number(head.modifiedNs) + '\n');
        hash.addData(QByteArrayView(head.bytes.data(), qsizetype(head.bytes.size())));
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
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

qint64 QVCleanFileRecord::timeGranularityNs(int fd)
{
    return Volumes::timeGranularityNs(fd);
}

qint64 QVCleanFileRecord::timeGranularityNs(const QByteArray& path)
{
    return Volumes::timeGranularityNs(path);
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

bool QVCleanFileRecord::keepsVolume(quint64 device) const
{
    return m_volumesKept.contains(device);
}

bool QVCleanFileRecord::read(const QString& file, Contents* contents)
{
    *contents = Contents();
    const AnchoredFiles::Descriptor folder = openFolder(file, false, nullptr);
    QByteArray data;
    // Only a file of our own is believed.
    if (!folder.isOpen() || !AnchoredFiles::readOwnFile(folder, baseName(file), recordFileLimit, &data))
        return false;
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

    const AnchoredFiles::Descriptor folder = openFolder(file, true, error);
    return folder.isOpen() && AnchoredFiles::replace(folder, baseName(file), data, error);
}

void QVCleanFileRecord::removeLeftovers(const AnchoredFiles::Descriptor& folder, const QByteArray& name)
{
    // A save ended halfway (kill -9, a crash) leaves its new file beside the
    // record for good. Under the lock no save of any program is under way,
    // so every such file is a leftover of ours.
    QList<QByteArray> names;
    if (!AnchoredFiles::entryNames(folder, &names))
        return;
    const QByteArray prefix = name + '.';
    for (const QByteArray& entry : std::as_const(names)) {
        if (!entry.startsWith(prefix) || !entry.endsWith(".tmp") || entry.size() <= prefix.size() + 4)
            continue;
        struct stat info;
        if (::fstatat(folder.fd(), entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)
            && info.st_uid == ::geteuid())
            AnchoredFiles::remove(folder, entry);
    }
}

bool QVCleanFileRecord::load(const QByteArray& context)
{
    {
        const AnchoredFiles::Descriptor folder = openFolder(m_file, false, nullptr);
        if (folder.isOpen()) {
            // Only when no save of any program is under way; a held lock
            // leaves them for the next time.
            const AnchoredFiles::Lock lock(folder, baseName(m_file) + ".lock", 0);
            if (lock.held())
                removeLeftovers(folder, baseName(m_file));
        }
    }
    m_volumesKept = Volumes::devicesChangedOnlyHere();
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

bool QVCleanFileRecord::save(QString* error, const std::atomic<bool>* stop)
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
    const AnchoredFiles::Descriptor folder = openFolder(m_file, true, error);
    if (!folder.isOpen())
        return false;
    const AnchoredFiles::Lock lock(folder, baseName(m_file) + ".lock", AnchoredFiles::Lock::defaultWaitMs, stop);
    if (!lock.held()) {
        if (error)
            *error = QStringLiteral("cannot lock the record: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    removeLeftovers(folder, baseName(m_file));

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
    const AnchoredFiles::Descriptor folder = openFolder(file, false, nullptr);
    if (!folder.isOpen())
        return true; // nothing recorded yet
    const QByteArray name = baseName(file);
    const AnchoredFiles::Lock lock(folder, name + ".lock");
    return AnchoredFiles::remove(folder, name, error);
}
