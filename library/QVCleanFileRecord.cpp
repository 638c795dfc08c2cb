#include "QVCleanFileRecord.h"

#include "AnchoredFiles.h"
#include "InputFile.h"
#include "Paths.h"
#include "Volumes.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unistd.h>

namespace {

// The part of a .cvd/.cld that names its version, date and signatures.
constexpr qsizetype cvdHeaderSize = 512;

constexpr qint64 nsPerSecond = 1000000000;

// Files of the database folder that hold no signatures and change at every
// update check: counting them would empty the record without a new signature.
bool holdsNoSignatures(const QString& name)
{
    return name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1String(".log"))
        || name == QLatin1String("freshclam.dat") || name == QLatin1String("mirrors.dat")
        || name.endsWith(QLatin1String(".tmp")) || name.endsWith(QLatin1String(".lock"));
}


constexpr qint64 nsPerDay = 86400 * nsPerSecond;
// "QVCF" and the layout of the tables: a database of another program or
// version is not read.
constexpr int applicationId = 0x51564346;
constexpr int schemaVersion = 1;

qint64 today()
{
    return QVCleanFileRecord::nowNs() / nsPerDay;
}

// SQLite keeps signed 64-bit integers; device and inode numbers go in as
// their bits.
qint64 bitsOf(quint64 value)
{
    qint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Whether a file found clean has a stamp old enough to be renewed; the
// period is spread over the files so that a tree recorded in one scan is
// not renewed all in one later scan.
bool isDue(qint64 vouched, const QVCleanFileRecord::State& state, qint64 day)
{
    const quint64 spread
        = (state.inode ^ (state.device * 0x9e3779b97f4a7c15ULL)) % quint64(QVCleanFileRecord::vouchAfterDays);
    return day - vouched >= QVCleanFileRecord::vouchAfterDays + qint64(spread);
}

bool isDamage(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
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

// The path the kernel knows the open folder by: no link on the way, so that
// SQLite can open the database inside it refusing every link.
QByteArray realPathOf(const AnchoredFiles::Descriptor& folder)
{
    char path[PATH_MAX + 1];
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(folder.fd());
    const ssize_t length = ::readlink(link.constData(), path, PATH_MAX);
    if (length <= 0 || path[0] != '/')
        return QByteArray();
    return QByteArray(path, length);
}

// The single-file record of earlier versions ("clean-files" beside
// "clean-files.db") and what its saves left: a cache, given up for the
// database. Only regular files of ours go.
void removeSingleFileRecord(const AnchoredFiles::Descriptor& folder, const QByteArray& name)
{
    if (!name.endsWith(".db") || name.size() <= 3)
        return;
    const QByteArray old = name.chopped(3);
    QList<QByteArray> names;
    if (!AnchoredFiles::entryNames(folder, &names))
        return;
    for (const QByteArray& entry : std::as_const(names)) {
        const bool ours = entry == old || entry == old + ".lock"
            || (entry.startsWith(old + '.') && entry.endsWith(".tmp") && entry.size() > old.size() + 5);
        struct stat info;
        if (ours && ::fstatat(folder.fd(), entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode) && info.st_uid == ::geteuid())
            AnchoredFiles::remove(folder, entry);
    }
}

// A prepared statement; text of ours only, values always bound.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (db)
            m_code = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_statement, nullptr);
        else
            m_code = SQLITE_MISUSE;
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ready() const { return m_statement != nullptr; }
    int code() const { return m_code; }
    Statement& bind(int index, qint64 value)
    {
        sqlite3_bind_int64(m_statement, index, value);
        return *this;
    }
    Statement& bind(int index, const QByteArray& value)
    {
        sqlite3_bind_blob(m_statement, index, value.constData(), int(value.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // One step; SQLITE_ROW, SQLITE_DONE or the error.
    int step()
    {
        if (!m_statement)
            return m_code == SQLITE_OK ? SQLITE_ERROR : m_code;
        m_code = sqlite3_step(m_statement);
        return m_code;
    }
    // Runs it to its end and makes it ready again; SQLITE_DONE or the error.
    int run()
    {
        int code = step();
        while (code == SQLITE_ROW)
            code = step();
        reset();
        return code;
    }
    qint64 column(int index) const { return sqlite3_column_int64(m_statement, index); }
    sqlite3_stmt* statement() const { return m_statement; }
    void reset()
    {
        if (m_statement) {
            sqlite3_reset(m_statement);
            sqlite3_clear_bindings(m_statement);
        }
    }

private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code = SQLITE_OK;
};

} // namespace

// One connection to the database, used by one thread at a time. Another
// program's write is waited for at most `waitMs`, and not at all once
// `stop` is true.
struct QVCleanFileRecord::Connection {
    sqlite3* db = nullptr;
    const std::atomic<bool>* stop = nullptr;
    int waitMs = AnchoredFiles::Lock::defaultWaitMs;
    std::chrono::steady_clock::time_point waitStart;

    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { close(); }

    void close()
    {
        sqlite3_close_v2(db);
        db = nullptr;
    }

    static int wait(void* data, int count)
    {
        auto* connection = static_cast<Connection*>(data);
        const auto now = std::chrono::steady_clock::now();
        if (count == 0)
            connection->waitStart = now;
        if ((connection->stop && connection->stop->load())
            || now - connection->waitStart >= std::chrono::milliseconds(connection->waitMs))
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 10));
        return 1;
    }

    // Opens the database at `path` (which must exist), refusing a link
    // anywhere on the way.
    int open(const QByteArray& path, int cacheKiB)
    {
        close();
        // Counting every allocation takes a lock all threads share: each
        // thread's lookups would wait for the others'.
        static std::once_flag configured;
        std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
        const int code = sqlite3_open_v2(
            path.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
        if (code != SQLITE_OK) {
            close();
            return code;
        }
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_handler(db, &Connection::wait, this);
        // A cache may lose its last transactions at a power cut, never its
        // consistency.
        execute("PRAGMA synchronous = NORMAL");
        execute(("PRAGMA cache_size = -" + QByteArray::number(cacheKiB)).constData());
        execute("PRAGMA journal_size_limit = 16777216");
        return SQLITE_OK;
    }

    // A fixed statement of ours, without values.
    int execute(const char* sql)
    {
        Statement statement(db, sql);
        return statement.ready() ? statement.run() : statement.code();
    }
    static bool ok(int code) { return code == SQLITE_OK || code == SQLITE_DONE || code == SQLITE_ROW; }
    QString message() const { return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("not open"); }
    qint64 pragma(const char* sql, int* code)
    {
        Statement statement(db, sql);
        *code = statement.step();
        const qint64 value = *code == SQLITE_ROW ? statement.column(0) : 0;
        if (*code == SQLITE_ROW)
            *code = SQLITE_OK;
        return value;
    }
};

// The connection a thread looks files up through.
// Its lookups share one read transaction for a while: a transaction's
// start costs more than a lookup. Others write meanwhile; what they wrote
// is seen once the next transaction starts.
struct QVCleanFileRecord::Reader {
    Connection connection;
    std::unique_ptr<Statement> lookup;
    std::unique_ptr<Statement> begin;
    std::unique_ptr<Statement> end;
    int lookups = 0;
    std::chrono::steady_clock::time_point started;
    bool inTransaction = false;

    static constexpr int lookupsPerTransaction = 4096;
    static constexpr auto transactionTime = std::chrono::milliseconds(200);

    // A transaction older than that, or idle since, is not used again: a
    // lookup never sees the record as it was longer ago.
    void open()
    {
        if (inTransaction
            && (lookups >= lookupsPerTransaction || std::chrono::steady_clock::now() - started >= transactionTime))
            close();
        if (inTransaction)
            return;
        inTransaction = begin->run() == SQLITE_DONE;
        lookups = 0;
        started = std::chrono::steady_clock::now();
    }
    void close()
    {
        if (inTransaction)
            end->run();
        inTransaction = false;
    }
    void counted() { ++lookups; }
    ~Reader()
    {
        close();
        lookup.reset();
        begin.reset();
        end.reset();
    }
};

namespace {

enum class Health { Good, Missing, Rebuilt, Unusable };

// Opens the database `name` in `folder` (`path` its real path), checks that
// it is ours and of this layout, and lays it out when new. A damaged or
// foreign one is replaced by an empty one, under the rebuild lock and only
// when it still is so; a busy or unreadable one is left alone. `damaged`:
// a lookup found it so, though it opens.
Health openDatabase(const AnchoredFiles::Descriptor& folder, const QByteArray& name, const QByteArray& path,
    bool create, QVCleanFileRecord::Connection* db, QString* error, bool damaged = false)
{
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        db->close();
        return Health::Unusable;
    };
    // Only a regular file of ours alone is opened; anything else in its
    // place (a link, another user's file) counts as damaged. 0 none, 1 ours,
    // 2 something else, -1 cannot be told.
    const auto entry = [&]() -> int {
        struct stat info;
        if (::fstatat(folder.fd(), name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : -1;
        return S_ISREG(info.st_mode) && AnchoredFiles::isOwnEntry(info) && info.st_nlink == 1 ? 1 : 2;
    };
    // 1 ours and sound so far, 0 new and empty, 2 damaged or foreign, -1
    // cannot be told now (busy, missing).
    const auto examine = [&]() -> int {
        const int kind = entry();
        if (kind != 1)
            return kind == 2 ? 2 : -1;
        // Room for the pages a batch of writes touches.
        int code = db->open(path, 16384);
        if (code != SQLITE_OK)
            return isDamage(code) ? 2 : -1;
        const qint64 id = db->pragma("PRAGMA application_id", &code);
        if (code != SQLITE_OK)
            return isDamage(code) ? 2 : -1;
        const qint64 version = db->pragma("PRAGMA user_version", &code);
        if (code != SQLITE_OK)
            return isDamage(code) ? 2 : -1;
        if (id == 0 && version == 0) {
            const qint64 tables = db->pragma("SELECT count(*) FROM sqlite_schema", &code);
            if (code != SQLITE_OK)
                return isDamage(code) ? 2 : -1;
            return tables == 0 ? 0 : 2;
        }
        if (id != applicationId || version != schemaVersion)
            return 2;
        // The tables are read once: a damaged schema shows here.
        Statement probe(db->db, "SELECT id FROM contexts WHERE digest = ?1");
        if (!probe.ready())
            return isDamage(probe.code()) || (probe.code() & 0xff) == SQLITE_ERROR ? 2 : -1;
        code = probe.bind(1, QByteArray("probe")).run();
        return code == SQLITE_DONE ? 1 : (isDamage(code) ? 2 : -1);
    };
    const auto layOut = [&]() -> bool {
        // WAL is kept in the file: every later connection uses it.
        if (db->execute("PRAGMA journal_mode = WAL") != SQLITE_DONE)
            return false;
        if (db->execute("BEGIN IMMEDIATE") != SQLITE_DONE)
            return false;
        int code;
        if (db->pragma("PRAGMA application_id", &code) == applicationId && code == SQLITE_OK) {
            db->execute("COMMIT"); // another program laid it out meanwhile
            return true;
        }
        static_assert(applicationId == 1364607814 && schemaVersion == 1);
        const char* const layout[] = {
            "CREATE TABLE contexts (id INTEGER PRIMARY KEY AUTOINCREMENT, digest BLOB NOT NULL UNIQUE,"
            " used INTEGER NOT NULL)",
            "CREATE TABLE files (context INTEGER NOT NULL, device INTEGER NOT NULL, inode INTEGER NOT NULL,"
            " size INTEGER NOT NULL, modified INTEGER NOT NULL, changed INTEGER NOT NULL,"
            " vouched INTEGER NOT NULL, PRIMARY KEY (context, device, inode)) WITHOUT ROWID",
            "CREATE INDEX files_by_vouched ON files (vouched)",
            "CREATE TABLE dropped (id INTEGER PRIMARY KEY)",
            "PRAGMA application_id = 1364607814",
            "PRAGMA user_version = 1",
        };
        for (const char* sql : layout) {
            if (!QVCleanFileRecord::Connection::ok(db->execute(sql))) {
                db->execute("ROLLBACK");
                return false;
            }
        }
        return db->execute("COMMIT") == SQLITE_DONE;
    };
    const auto make = [&]() -> bool {
        const int fd
            = ::openat(folder.fd(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
        if (fd >= 0)
            ::close(fd);
        return true;
    };
    const auto systemError = [] { return QString::fromLocal8Bit(std::strerror(errno)); };

    if (path.isEmpty() || path.startsWith("/proc/"))
        return fail(QStringLiteral("the record's folder has no path"));
    // A whole read, only once a lookup found damage.
    const auto sound = [&]() -> bool {
        Statement check(db->db, "PRAGMA quick_check");
        return check.step() == SQLITE_ROW
            && QByteArrayView(reinterpret_cast<const char*>(sqlite3_column_text(check.statement(), 0))) == "ok";
    };
    int state = examine();
    if (damaged && state == 1 && !sound())
        state = 2;
    if (state == 1)
        return Health::Good;
    if (state == -1 && entry() == 0) {
        if (!create) {
            db->close();
            return Health::Missing;
        }
        if (!make())
            return fail(QStringLiteral("cannot make the record: %1").arg(systemError()));
        removeSingleFileRecord(folder, name);
    }
    const bool broken = state == 2;

    // New, damaged, foreign, or being laid out by another program: settled
    // by one program at a time, the others waiting for it.
    db->close();
    const AnchoredFiles::Lock lock(folder, name + ".lock");
    if (!lock.held())
        return fail(QStringLiteral("cannot lock the record to lay it out"));
    state = examine();
    if (state == 1 && (!damaged || sound()))
        return broken ? Health::Rebuilt : Health::Good; // another program made it meanwhile
    if (state == 1)
        state = 2;
    if (state == 0) {
        if (layOut() && examine() == 1)
            return broken ? Health::Rebuilt : Health::Good;
        return fail(QStringLiteral("cannot lay out the record: %1").arg(db->message()));
    }
    if (state == -1)
        return fail(QStringLiteral("cannot open the record: %1").arg(db->message()));
    db->close();
    for (const QByteArray& part : { name + "-wal", name + "-shm", name + "-journal", name })
        AnchoredFiles::remove(folder, part);
    if (!make())
        return fail(QStringLiteral("cannot make the record: %1").arg(systemError()));
    if (examine() == 0 && layOut() && examine() == 1)
        return Health::Rebuilt;
    return fail(QStringLiteral("cannot rebuild the record: %1").arg(db->message()));
}

} // namespace

// Each time becomes one count of nanoseconds: 5 seconds and 7 nanoseconds give 5000000007.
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

// Gives an empty array when there is no folder. An existing folder always yields a digest, even if
// no file in it counts. The names are sorted, so the same files give the same result whatever
// order the file system lists them in.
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
        // Containers can be large, so only their head is hashed; other files are asked for without
        // a practical limit. Size and modification time are hashed for both kinds, so a change
        // beyond a container's head normally still shows.
        const bool container = name.endsWith(QLatin1String(".cvd")) || name.endsWith(QLatin1String(".cld"))
            || name.endsWith(QLatin1String(".cud"));
        InputFile::Head head;
        if (!InputFile::readHead(QFile::encodeName(folder.filePath(name)).constData(),
                container ? std::size_t(cvdHeaderSize) : std::size_t(-1), &head))
            continue;
        hash.addData(name.toUtf8());
        // A file name cannot hold a zero byte, so this marks clearly where the name ends and the
        // numbers begin.
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(QByteArray::number(head.size) + ' ' + QByteArray::number(head.modifiedNs) + '\n');
        hash.addData(QByteArrayView(head.bytes.data(), qsizetype(head.bytes.size())));
    }
    return hash.result();
}

// Each part is preceded by its length, so that different splits of the same text differ: "ab" and
// "c" hash as "2:ab1:c", "a" and "bc" as "1:a2:bc".
QByteArray QVCleanFileRecord::contextOf(const QList<QByteArray>& parts)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& part : parts) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    return hash.result();
}

// Wall-clock time since the epoch, the same scale as the file times that mayRecord compares with
// it.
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

// A file changed close to the scan's start could change again and keep the same timestamp, so both
// times must be older than the start by more than one clock step of the file system. With a start
// at 10 s and steps of 1 s, a change at 8.9 s may be recorded and one at 9 s may not. A negative
// granularity refuses every file.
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


namespace {
std::atomic<quint64> nextSerial { 1 };
// The reader of the record this thread used last, found without a lock.
// Every load() has a serial of its own, so a reader is never taken for
// another record's.
thread_local quint64 lastSerial = 0;
thread_local void* lastReader = nullptr;

// The records alive, by serial: a thread that ends (a walk's) ends its
// read transaction at once, so that it does not hold back the log's
// checkpoints while the scan goes on.
std::mutex registryMutex;
std::unordered_map<quint64, QVCleanFileRecord*>& registry()
{
    static std::unordered_map<quint64, QVCleanFileRecord*> records;
    return records;
}
struct ThreadEnd {
    ~ThreadEnd()
    {
        if (lastSerial != 0)
            QVCleanFileRecord::threadEnded(lastSerial);
    }
};
thread_local ThreadEnd threadEnd;
} // namespace

void QVCleanFileRecord::threadEnded(quint64 serial)
{
    const std::lock_guard lock(registryMutex);
    const auto found = registry().find(serial);
    if (found == registry().end())
        return;
    QVCleanFileRecord* const record = found->second;
    const std::lock_guard readers(record->m_readersMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [thread, one] : record->m_readers)
        if (thread == self && one)
            one->close();
}

void QVCleanFileRecord::renumber()
{
    const std::lock_guard lock(registryMutex);
    registry().erase(m_serial);
    m_serial = nextSerial.fetch_add(1);
    registry().emplace(m_serial, this);
}

QVCleanFileRecord::QVCleanFileRecord(const QString& file)
    : m_file(file)
{
}

QVCleanFileRecord::~QVCleanFileRecord()
{
    {
        const std::lock_guard lock(registryMutex);
        registry().erase(m_serial);
    }
    closeReaders();
    if (m_spool >= 0)
        ::close(m_spool);
}

bool QVCleanFileRecord::keepsVolume(quint64 device) const
{
    return m_volumesKept.contains(device);
}

void QVCleanFileRecord::closeReaders()
{
    std::lock_guard lock(m_readersMutex);
    m_readers.clear();
}

QVCleanFileRecord::Reader* QVCleanFileRecord::reader() const
{
    if (lastSerial == m_serial)
        return static_cast<Reader*>(lastReader);
    std::lock_guard lock(m_readersMutex);
    const std::thread::id self = std::this_thread::get_id();
    for (const auto& [thread, one] : m_readers) {
        if (thread == self) {
            lastSerial = m_serial;
            lastReader = one.get();
            return one.get();
        }
    }
    auto made = std::make_unique<Reader>();
    made->connection.waitMs = 1000;
    if (made->connection.open(m_databasePath, 4096) == SQLITE_OK) {
        made->lookup = std::make_unique<Statement>(made->connection.db,
            "SELECT size, modified, changed, vouched FROM files WHERE context = ?1 AND device = ?2 AND inode = ?3");
        made->begin = std::make_unique<Statement>(made->connection.db, "BEGIN");
        made->end = std::make_unique<Statement>(made->connection.db, "COMMIT");
        if (!made->lookup->ready() || !made->begin->ready() || !made->end->ready()) {
            if (isDamage(made->lookup->code()))
                m_damaged = true;
            made.reset();
        }
    } else {
        made.reset();
    }
    Reader* const found = made.get();
    m_readers.emplace_back(self, std::move(made));
    static_cast<void>(&threadEnd); // made for this thread, to be ended with it
    lastSerial = m_serial;
    lastReader = found;
    return found;
}

bool QVCleanFileRecord::load(const QByteArray& context)
{
    closeReaders();
    renumber();
    m_volumesKept = Volumes::devicesChangedOnlyHere();
    m_context = context;
    m_hasContext = !context.isEmpty();
    m_contextId = -1;
    m_damaged = false;
    m_databasePath.clear();

    const AnchoredFiles::Descriptor folder = openFolder(m_file, false, nullptr);
    if (!folder.isOpen())
        return false;
    const QByteArray name = baseName(m_file);
    const QByteArray real = realPathOf(folder);
    if (real.isEmpty())
        return false;
    m_databasePath = real + '/' + name;
    {
        // Only when no program is rebuilding; a held lock leaves them for
        // the next time.
        const AnchoredFiles::Lock lock(folder, name + ".lock", 0);
        if (lock.held())
            removeSingleFileRecord(folder, name);
    }
    Connection db;
    if (openDatabase(folder, name, m_databasePath, false, &db, nullptr) != Health::Good)
        return false;
    if (m_hasContext) {
        Statement find(db.db, "SELECT id FROM contexts WHERE digest = ?1");
        if (find.bind(1, context).step() == SQLITE_ROW)
            m_contextId = find.column(0);
    }
    return true;
}

bool QVCleanFileRecord::isClean(const State& state) const
{
    const qint64 context = m_contextId.load(std::memory_order_relaxed);
    if (!m_hasContext || context < 0 || m_damaged.load(std::memory_order_relaxed))
        return false;
    Reader* const one = reader();
    if (!one)
        return false;
    Statement& lookup = *one->lookup;
    one->open();
    lookup.bind(1, context).bind(2, bitsOf(state.device)).bind(3, bitsOf(state.inode));
    const int code = lookup.step();
    bool clean = false;
    qint64 vouched = 0;
    if (code == SQLITE_ROW) {
        clean = lookup.column(0) == state.size && lookup.column(1) == state.modifiedNs
            && lookup.column(2) == state.changedNs;
        vouched = lookup.column(3);
    } else if (code != SQLITE_DONE && isDamage(code)) {
        m_damaged = true;
    }
    lookup.reset();
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        one->close();
    else
        one->counted();
    if (clean && isDue(vouched, state, today())) {
        std::lock_guard lock(m_newsMutex);
        m_news.push_back({ News::Vouched, 0, state });
        if (m_news.size() >= newsBatch)
            spool();
    }
    return clean;
}

void QVCleanFileRecord::add(const State& state)
{
    if (!m_hasContext)
        return;
    std::lock_guard lock(m_newsMutex);
    m_news.push_back({ News::Clean, 0, state });
    if (m_news.size() >= newsBatch)
        spool();
}

void QVCleanFileRecord::taken(const State&)
{
    // isClean() has vouched for the file already when its stamp was due.
}

// Queues a file whose entry must go. save removes it from all contexts, not only the loaded one.
void QVCleanFileRecord::forget(const State& state)
{
    std::lock_guard lock(m_newsMutex);
    m_forgotten.push_back(state);
}

void QVCleanFileRecord::discardClean()
{
    std::lock_guard lock(m_newsMutex);
    m_news.clear();
    if (m_spool >= 0) {
        ::close(m_spool);
        m_spool = -1;
    }
    m_spooled = 0;
}

void QVCleanFileRecord::spool() const
{
    // With the news lock held. The spool has no name: nothing of it stays
    // when the program ends, however it ends.
    if (m_spool < 0 && !m_spoolFailed) {
        const AnchoredFiles::Descriptor folder = openFolder(m_file, true, nullptr);
        if (folder.isOpen())
            m_spool = ::openat(folder.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        m_spoolFailed = m_spool < 0;
    }
    if (m_spool < 0)
        return; // kept in memory
    const char* data = reinterpret_cast<const char*>(m_news.data());
    const off_t at = off_t(m_spooled * sizeof(News));
    const std::size_t total = m_news.size() * sizeof(News);
    std::size_t done = 0;
    while (done < total) {
        const ssize_t wrote = ::pwrite(m_spool, data + done, total - done, at + off_t(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return; // kept in memory; what went out is overwritten next time
        done += std::size_t(wrote);
    }
    m_spooled += m_news.size();
    m_news.clear();
}

bool QVCleanFileRecord::save(QString* error, const std::atomic<bool>* stop)
{
    // Their read transactions would hold back the log's checkpoints; they
    // are opened again at the next lookup.
    closeReaders();
    renumber();
    std::vector<News> news;
    std::vector<State> forgotten;
    int spoolFile = -1;
    quint64 spooled = 0;
    {
        std::lock_guard lock(m_newsMutex);
        news.swap(m_news);
        forgotten.swap(m_forgotten);
        spoolFile = std::exchange(m_spool, -1);
        spooled = std::exchange(m_spooled, 0);
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } closer { spoolFile };
    if (!m_hasContext)
        return true;
    const bool anyNews = !news.empty() || !forgotten.empty() || spooled > 0;

    const AnchoredFiles::Descriptor folder = openFolder(m_file, anyNews, anyNews ? error : nullptr);
    if (!folder.isOpen())
        return !anyNews;
    const QByteArray name = baseName(m_file);
    const QByteArray path = realPathOf(folder) + '/' + name;
    m_databasePath = path;
    Connection db;
    db.stop = stop;
    const Health health = openDatabase(folder, name, path, anyNews, &db, error, m_damaged);
    if (health == Health::Rebuilt)
        m_damaged = false;
    if (health == Health::Missing)
        return true;
    if (health == Health::Unusable)
        return false;
    if (health == Health::Rebuilt)
        m_contextId = -1;

    const auto failed = [&](const char* what) {
        const int code = sqlite3_extended_errcode(db.db);
        if (error) {
            if ((code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED)
                *error = QStringLiteral("cannot lock the record: another program writes it");
            else
                *error = QStringLiteral("cannot %1 the record: %2").arg(QString::fromLatin1(what), db.message());
        }
        db.execute("ROLLBACK");
        if (isDamage(code)) {
            // Rebuilt now, so that the next scan finds a sound record.
            db.close();
            Connection again;
            openDatabase(folder, name, path, true, &again, nullptr);
            m_contextId = -1;
        }
        return false;
    };
    const qint64 day = today();

    if (anyNews) {
        Statement findContext(db.db, "SELECT id FROM contexts WHERE digest = ?1");
        Statement addContext(db.db, "INSERT INTO contexts (digest, used) VALUES (?1, 0)");
        Statement useContext(
            db.db, "UPDATE contexts SET used = (SELECT coalesce(max(used), 0) + 1 FROM contexts) WHERE id = ?1");
        Statement contexts(db.db, "SELECT id FROM contexts");
        Statement remove(db.db, "DELETE FROM files WHERE context = ?1 AND device = ?2 AND inode = ?3");
        Statement put(db.db,
            "INSERT OR REPLACE INTO files (context, device, inode, size, modified, changed, vouched)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        Statement vouch(db.db,
            "UPDATE files SET vouched = ?7 WHERE context = ?1 AND device = ?2 AND inode = ?3 AND size = ?4"
            " AND modified = ?5 AND changed = ?6");
        Statement old(db.db, "SELECT id FROM contexts ORDER BY used DESC LIMIT -1 OFFSET ?1");
        Statement mark(db.db, "INSERT OR IGNORE INTO dropped (id) VALUES (?1)");
        Statement unlist(db.db, "DELETE FROM contexts WHERE id = ?1");
        if (!findContext.ready() || !addContext.ready() || !useContext.ready() || !contexts.ready()
            || !remove.ready() || !put.ready() || !vouch.ready() || !old.ready() || !mark.ready()
            || !unlist.ready())
            return failed("write");

        // The context is looked up in each transaction: another program may
        // have dropped it meanwhile (its number is never given again).
        const auto begin = [&](bool first, qint64* context) -> bool {
            if (db.execute("BEGIN IMMEDIATE") != SQLITE_DONE)
                return false;
            *context = -1;
            if (findContext.bind(1, m_context).step() == SQLITE_ROW)
                *context = findContext.column(0);
            findContext.reset();
            if (*context < 0) {
                if (addContext.bind(1, m_context).run() != SQLITE_DONE)
                    return false;
                *context = sqlite3_last_insert_rowid(db.db);
            }
            if (first) {
                // The contexts used longest ago go; their files follow
                // below, a batch at a time.
                if (useContext.bind(1, *context).run() != SQLITE_DONE)
                    return false;
                QList<qint64> gone;
                old.bind(1, contextLimit);
                while (old.step() == SQLITE_ROW)
                    gone << old.column(0);
                old.reset();
                for (const qint64 id : std::as_const(gone))
                    if (mark.bind(1, id).run() != SQLITE_DONE || unlist.bind(1, id).run() != SQLITE_DONE)
                        return false;
            }
            m_contextId = *context;
            return true;
        };
        const auto apply = [&](const News& one, qint64 context) -> bool {
            Statement& statement = one.kind == News::Clean ? put : vouch;
            statement.bind(1, context)
                .bind(2, bitsOf(one.state.device))
                .bind(3, bitsOf(one.state.inode))
                .bind(4, one.state.size)
                .bind(5, one.state.modifiedNs)
                .bind(6, one.state.changedNs)
                .bind(7, day);
            return statement.run() == SQLITE_DONE;
        };

        const auto byKey = [](const News& a, const News& b) {
            return a.state.device != b.state.device ? bitsOf(a.state.device) < bitsOf(b.state.device)
                                                    : bitsOf(a.state.inode) < bitsOf(b.state.inode);
        };
        qint64 context = -1;
        if (!begin(true, &context))
            return failed("write");
        // Files found otherwise leave every context.
        if (!forgotten.empty()) {
            QList<qint64> ids;
            while (contexts.step() == SQLITE_ROW)
                ids << contexts.column(0);
            contexts.reset();
            for (const State& state : forgotten)
                for (const qint64 id : std::as_const(ids))
                    if (remove.bind(1, id).bind(2, bitsOf(state.device)).bind(3, bitsOf(state.inode)).run()
                        != SQLITE_DONE)
                        return failed("write");
        }
        int inTransaction = 0;
        const auto next = [&](const News& one) -> bool {
            if (inTransaction >= writeBatch) {
                if (db.execute("COMMIT") != SQLITE_DONE || !begin(false, &context))
                    return false;
                inTransaction = 0;
            }
            ++inTransaction;
            return apply(one, context);
        };
        if (spooled > 0) {
            std::vector<News> chunk(static_cast<std::size_t>(writeBatch));
            for (quint64 at = 0; at < spooled;) {
                const std::size_t count = std::size_t(std::min<quint64>(spooled - at, quint64(writeBatch)));
                const ssize_t got
                    = ::pread(spoolFile, chunk.data(), count * sizeof(News), off_t(at * sizeof(News)));
                if (got != ssize_t(count * sizeof(News)))
                    break; // the rest is lost: those files are read again
                // In the table's order, pages are written once a batch
                // rather than once a file.
                std::stable_sort(chunk.begin(), chunk.begin() + qsizetype(count), byKey);
                for (std::size_t i = 0; i < count; ++i)
                    if (!next(chunk[i]))
                        return failed("write");
                at += count;
            }
        }
        std::stable_sort(news.begin(), news.end(), byKey);
        for (const News& one : news)
            if (!next(one))
                return failed("write");
        if (db.execute("COMMIT") != SQLITE_DONE)
            return failed("write");
    }

    // Housekeeping, a batch per transaction, left for the next save when
    // the scan was stopped: the files of dropped contexts, then those nobody
    // vouched for in a long time (through the index on the stamp, never a
    // full read).
    if (stop && stop->load())
        return true;
    Statement dropped(db.db, "SELECT id FROM dropped");
    Statement dropFiles(db.db,
        "DELETE FROM files WHERE (context, device, inode) IN"
        " (SELECT context, device, inode FROM files WHERE context = ?1 LIMIT ?2)");
    Statement undrop(db.db, "DELETE FROM dropped WHERE id = ?1");
    Statement anyStale(db.db, "SELECT 1 FROM files WHERE vouched < ?1 LIMIT 1");
    Statement prune(db.db,
        "DELETE FROM files WHERE (context, device, inode) IN"
        " (SELECT context, device, inode FROM files WHERE vouched < ?1 LIMIT ?2)");
    if (!dropped.ready() || !dropFiles.ready() || !undrop.ready() || !anyStale.ready() || !prune.ready())
        return failed("tidy");
    QList<qint64> droppedIds;
    while (dropped.step() == SQLITE_ROW)
        droppedIds << dropped.column(0);
    dropped.reset();
    const auto inBatches = [&](Statement& statement, qint64 value) -> bool {
        for (;;) {
            if (stop && stop->load())
                return true;
            if (db.execute("BEGIN IMMEDIATE") != SQLITE_DONE)
                return false;
            if (statement.bind(1, value).bind(2, writeBatch).run() != SQLITE_DONE)
                return false;
            const int changed = sqlite3_changes(db.db);
            if (db.execute("COMMIT") != SQLITE_DONE)
                return false;
            if (changed < writeBatch)
                return true;
        }
    };
    for (const qint64 id : std::as_const(droppedIds)) {
        if (!inBatches(dropFiles, id))
            return failed("tidy");
        if (!(stop && stop->load()) && undrop.bind(1, id).run() != SQLITE_DONE)
            return failed("tidy");
    }
    const qint64 cutoff = day - staleAfterDays;
    const bool stale = anyStale.bind(1, cutoff).step() == SQLITE_ROW;
    anyStale.reset();
    if (stale && !inBatches(prune, cutoff))
        return failed("tidy");
    return true;
}

qsizetype QVCleanFileRecord::size() const
{
    const qint64 context = m_contextId.load();
    if (context < 0 || m_databasePath.isEmpty())
        return 0;
    Connection db;
    if (db.open(m_databasePath, 1024) != SQLITE_OK)
        return 0;
    Statement count(db.db, "SELECT count(*) FROM files WHERE context = ?1");
    return count.bind(1, context).step() == SQLITE_ROW ? qsizetype(count.column(0)) : 0;
}

bool QVCleanFileRecord::clear(const QString& file, QString* error)
{
    const AnchoredFiles::Descriptor folder = openFolder(file, false, nullptr);
    if (!folder.isOpen())
        return true; // nothing recorded yet
    const QByteArray name = baseName(file);
    {
        const AnchoredFiles::Lock lock(folder, name + ".lock", 0);
        if (lock.held())
            removeSingleFileRecord(folder, name);
    }
    Connection db;
    const Health health = openDatabase(folder, name, realPathOf(folder) + '/' + name, false, &db, error);
    if (health == Health::Missing || health == Health::Rebuilt)
        return true;
    if (health == Health::Unusable)
        return false;
    // Emptied in place: other programs may have it open. Context numbers
    // are never given again, so a scan still under way only adds to a
    // context of its own.
    if (db.execute("BEGIN IMMEDIATE") == SQLITE_DONE && db.execute("DELETE FROM files") == SQLITE_DONE
        && db.execute("DELETE FROM contexts") == SQLITE_DONE && db.execute("DELETE FROM dropped") == SQLITE_DONE
        && db.execute("COMMIT") == SQLITE_DONE)
        return true;
    if (error)
        *error = (sqlite3_errcode(db.db) & 0xff) == SQLITE_BUSY
            ? QStringLiteral("cannot lock the record: another program writes it")
            : QStringLiteral("cannot empty the record: %1").arg(db.message());
    db.execute("ROLLBACK");
    return false;
}
