#include "AnchoredFiles.h"
#include "OwnFolders.h"
#include "QVCleanFileRecord.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Does not follow a link. The structure starts out zeroed, so a failed lstat gives a state of
// zeros rather than random values; the failure itself is not reported.
QVCleanFileRecord::State stateOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return QVCleanFileRecord::stateOf(info);
}

// Sets the modification time back to what `state` holds.
void restoreModificationTime(const QString& path, const QVCleanFileRecord::State& state)
{
    // Splits nanoseconds into seconds and the rest: 1700000000123456789 becomes 1700000000 and
    // 123456789. The access time is left alone. The call cannot restore the change time, which the
    // kernel sets anew, and the cases below build on that.
    const timespec times[2] = { { 0, UTIME_OMIT },
        { time_t(state.modifiedNs / 1000000000), long(state.modifiedNs % 1000000000) } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The context the cases normally load with. Other contexts are made where needed, such as one with
// 27001 in place of 27000.
const QByteArray context = QVCleanFileRecord::contextOf({ "clamd", "ClamAV 1.4.6/27000" });

// The record's database opened as another program would, for what the
// class does not show (stamps, soundness) and to hold it busy.
struct Database {
    sqlite3* db = nullptr;
    explicit Database(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(db, 10000);
    }
    ~Database() { sqlite3_close_v2(db); }
    bool execute(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    QByteArray text(const char* sql, int column = 0)
    {
        sqlite3_stmt* statement = nullptr;
        QByteArray value;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        sqlite3_finalize(statement);
        return value;
    }
};

qint64 today()
{
    return QVCleanFileRecord::nowNs() / (86400 * 1000000000LL);
}

} // namespace

class CleanFileRecordTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each data row as well, so no row meets the files of the row before.
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void aChangeOfContentsOrIdentityIsSeen_data();
    void aChangeOfContentsOrIdentityIsSeen();
    void privateAtomicAndSharedBetweenPrograms();
    void damagedOrForeignRecordIsIgnoredAndRebuilt_data();
    void damagedOrForeignRecordIsIgnoredAndRebuilt();
    void oldContextsAndStaleFilesAreDropped();
    void moreFilesThanAnEarlierLimitAreKept();
    void programsAndThreadsSavingAtOnceLoseNothing();
    void definitionsFingerprintFollowsSignatureFiles();
    void onlyFilesUnchangedBeforeTheScanMayBeRecorded();
    void saveKilledHalfwayLeavesNothingForTheNextScan();
    void aWriterElsewhereEndsTheWait();
    void aWalkThreadThatEndedHoldsNoCheckpointBack();
    void aCacheFolderAnotherUserMadeIsNotUsed();

private:
    // Asked anew each time, since the home changes between cases.
    QString recordFile() const { return QVCleanFileRecord::defaultLocation(); }
    std::unique_ptr<TempHome> m_home;
};

void CleanFileRecordTest::aChangeOfContentsOrIdentityIsSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stillClean");
    QTest::newRow("unchanged") << "none" << true;
    // Reading may move the access time, which must not cost the file its entry.
    QTest::newRow("read") << "read" << true;
    QTest::newRow("rewritten, size and time restored") << "in place" << false;
    QTest::newRow("replaced by rename, time restored") << "rename" << false;
    QTest::newRow("permissions changed") << "chmod" << false;
}

// Records a file as clean, changes it in one of the ways listed, then asks a newly loaded record
// about its new state.
void CleanFileRecordTest::aChangeOfContentsOrIdentityIsSeen()
{
    QFETCH(QString, change);
    QFETCH(bool, stillClean);
    const QString file = m_home->path() + QStringLiteral("/doc.txt");
    // 68 bytes, the length of eicar(), so that writing the test file over it leaves the size as it
    // was.
    writeFile(file, QByteArray(68, 'x'));
    const QVCleanFileRecord::State before = stateOf(file);
    {
        QVCleanFileRecord record;
        record.load(context);
        record.add(before);
        QVERIFY(record.save());
    }
    // The kernel's clock moves by ticks: a change within the same tick
    // would keep the change time (which is why just-changed files are never
    // recorded).
    QTest::qWait(20);
    if (change == QLatin1String("read")) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        f.readAll();
    } else if (change == QLatin1String("in place")) {
        QFile f(file);
        // ReadWrite does not truncate, and the inode stays the same, so once the modification time
        // is back only the change time gives the rewrite away.
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(eicar());
        f.close();
        // Has to come after the close: a write flushed later would move the modification time
        // again.
        restoreModificationTime(file, before);
    } else if (change == QLatin1String("rename")) {
        const QString other = file + QStringLiteral(".new");
        writeFile(other, eicar());
        // Stamped before the rename, so the file that takes over the name has the old size and
        // time but another inode.
        restoreModificationTime(other, before);
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
    } else if (change == QLatin1String("chmod")) {
        // Contents, size and modification time all stay; chmod moves the change time, and that
        // alone makes the file count as changed.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
    }
    const QVCleanFileRecord::State after = stateOf(file);
    // Holds for every row, which shows that size and modification time together could not have
    // told the changed files from the unchanged.
    QCOMPARE(after.size, before.size);
    QCOMPARE(after.modifiedNs, before.modifiedNs);

    QVCleanFileRecord record;
    QVERIFY(record.load(context));
    QCOMPARE(record.isClean(after), stillClean);
    // Another context knows nothing of it.
    QVCleanFileRecord other;
    other.load(QVCleanFileRecord::contextOf({ "clamd", "ClamAV 1.4.6/27001" }));
    QVERIFY(!other.isClean(before));
}

void CleanFileRecordTest::privateAtomicAndSharedBetweenPrograms()
{
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 }, c { 1, 12, 5, 100, 100 };
    // Two programs scan at once; each saves what it found, neither loses
    // the other's.
    QVCleanFileRecord first, second;
    first.load(context);
    second.load(context);
    first.add(a);
    second.add(b);
    QVERIFY(first.save());
    QVERIFY(second.save());
    // A finding takes a file out.
    QVCleanFileRecord third;
    third.load(context);
    QVERIFY(third.isClean(a) && third.isClean(b));
    third.add(c);
    third.forget(a);
    QVERIFY(third.save());
    QVCleanFileRecord reader;
    reader.load(context);
    QVERIFY(!reader.isClean(a));
    QVERIFY(reader.isClean(b) && reader.isClean(c));

    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(recordFile()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0600u);
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(recordFile()).absolutePath()).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, 0700u);
    // Only the database and its log are in the folder, all private; the
    // record of an earlier version went when the database was made.
    const QDir folder(QFileInfo(recordFile()).absolutePath());
    for (const QString& name : folder.entryList(QDir::Files)) {
        QVERIFY2(name.startsWith(QStringLiteral("clean-files.db")), qPrintable(name));
        QCOMPARE(::stat(QFile::encodeName(folder.filePath(name)).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, 0600u);
    }

    // "Scan Everything Again", while other programs have it open.
    QVERIFY(QVCleanFileRecord::clear());
    QVCleanFileRecord emptied;
    emptied.load(context);
    QVERIFY(!emptied.isClean(b));
    // A scan still under way adds to the emptied record.
    reader.add(a);
    QVERIFY(reader.save());
    QVCleanFileRecord after;
    after.load(context);
    QVERIFY(after.isClean(a) && !after.isClean(b));
}

void CleanFileRecordTest::damagedOrForeignRecordIsIgnoredAndRebuilt_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("its header overwritten") << 0;
    QTest::newRow("cut short") << 1;
    QTest::newRow("another version") << 2;
    QTest::newRow("not ours at all") << 3;
    QTest::newRow("a link to another file") << 4;
    QTest::newRow("every page after the first garbled") << 5;
    QTest::newRow("another program's database") << 6;
}

void CleanFileRecordTest::damagedOrForeignRecordIsIgnoredAndRebuilt()
{
    QFETCH(int, damage);
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    {
        QVCleanFileRecord record;
        record.load(context);
        for (quint64 i = 0; i < 2000; ++i)
            record.add({ 1, 1000 + i, 5, 100, 100 });
        record.add(a);
        QVERIFY(record.save());
    }
    // Every connection closed: the whole record is in the one file.
    QVERIFY(!QFile::exists(recordFile() + QStringLiteral("-wal")));
    QFile file(recordFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray data = file.readAll();
    file.close();
    QVERIFY(data.size() > 4 * 4096);
    const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
    switch (damage) {
    case 0:
        data.replace(0, 16, QByteArray(16, 'x'));
        break;
    case 1:
        data.truncate(4096 + 100);
        break;
    case 2:
        data[63] = char(data[63] + 1); // the layout's version
        break;
    case 3:
        data = "LocalSocket /run/clamav/clamd.ctl\n";
        break;
    case 5:
        for (qsizetype page = 4096; page < data.size(); page += 4096)
            data.replace(page, 64, QByteArray(64, char(0xA5)));
        break;
    }
    if (damage == 4) {
        writeFile(elsewhere, data);
        QVERIFY(QFile::remove(recordFile()));
        QVERIFY(QFile::link(elsewhere, recordFile()));
    } else if (damage == 6) {
        QVERIFY(QFile::remove(recordFile()));
    } else {
        writeFile(recordFile(), data);
    }
    if (damage == 6) {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(recordFile()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE files (context, device, inode, size, modified, changed, vouched);"
                                  "INSERT INTO files VALUES (1, 1, 10, 5, 100, 100, 0)",
                     nullptr, nullptr, nullptr),
            SQLITE_OK);
        sqlite3_close(db);
    }

    // Never a false "clean", never a crash; the next save rebuilds it.
    QVCleanFileRecord record;
    record.load(context);
    QVERIFY(!record.isClean(a));
    QVERIFY(!record.isClean({ 1, 1500, 5, 100, 100 }));
    record.add(b);
    QString error;
    QVERIFY2(record.save(&error), qPrintable(error));
    QVCleanFileRecord rebuilt;
    QVERIFY(rebuilt.load(context));
    QVERIFY(rebuilt.isClean(b));
    QVERIFY(!rebuilt.isClean(a));
    QCOMPARE(rebuilt.size(), qsizetype(1));
    QVERIFY(!QFileInfo(recordFile()).isSymLink());
    QCOMPARE(Database(recordFile()).text("PRAGMA integrity_check"), QByteArray("ok"));
    if (damage == 4)
        QCOMPARE(readFile(elsewhere), data);
}

void CleanFileRecordTest::oldContextsAndStaleFilesAreDropped()
{
    auto state = [](quint64 inode) { return QVCleanFileRecord::State { 1, inode, 5, 100, 100 }; };
    {
        QVCleanFileRecord record;
        record.load(context);
        for (quint64 i = 1; i <= 6; ++i)
            record.add(state(i));
        QVERIFY(record.save());
    }
    // Files 1 and 2 nobody vouched for in a long time (gone), 3 due for a
    // new stamp, the others fresh.
    {
        Database db(recordFile());
        const QByteArray day = QByteArray::number(today());
        QVERIFY(db.execute(("UPDATE files SET vouched = " + day + " - "
            + QByteArray::number(QVCleanFileRecord::staleAfterDays + 1) + " WHERE inode IN (1, 2)").constData()));
        QVERIFY(db.execute(("UPDATE files SET vouched = " + day + " - "
            + QByteArray::number(2 * QVCleanFileRecord::vouchAfterDays) + " WHERE inode = 3").constData()));
        // The stale ones are found through the stamp's index.
        QVERIFY(db.text("EXPLAIN QUERY PLAN SELECT 1 FROM files WHERE vouched < 5", 3).contains("files_by_vouched"));
    }
    QVCleanFileRecord record;
    record.load(context);
    // A stale file still there, found clean, is vouched for again.
    QVERIFY(record.isClean(state(2)) && record.isClean(state(3)) && record.isClean(state(4)));
    record.add(state(7));
    QVERIFY(record.save());
    {
        QVCleanFileRecord after;
        after.load(context);
        QVERIFY(!after.isClean(state(1)));
        for (quint64 i = 2; i <= 7; ++i)
            QVERIFY2(after.isClean(state(i)), qPrintable(QString::number(i)));
        Database db(recordFile());
        QCOMPARE(db.text("SELECT count(*) FROM files WHERE inode IN (2, 3) AND vouched = " + QByteArray::number(today())),
            QByteArray("2"));
    }

    // Each new context pushes the one used longest ago out, with its files.
    for (int i = 0; i < QVCleanFileRecord::contextLimit; ++i) {
        QVCleanFileRecord other;
        other.load(QVCleanFileRecord::contextOf({ QByteArray::number(i) }));
        other.add(state(100 + quint64(i)));
        QVERIFY(other.save());
    }
    QVCleanFileRecord after;
    after.load(context);
    QVERIFY(!after.isClean(state(4)));
    QVCleanFileRecord last;
    last.load(QVCleanFileRecord::contextOf({ QByteArray::number(QVCleanFileRecord::contextLimit - 1) }));
    QVERIFY(last.isClean(state(100 + quint64(QVCleanFileRecord::contextLimit - 1))));
    Database db(recordFile());
    QCOMPARE(db.text("SELECT count(*) FROM contexts"), QByteArray::number(QVCleanFileRecord::contextLimit));
    QCOMPARE(db.text("SELECT count(*) FROM files"), QByteArray::number(QVCleanFileRecord::contextLimit));
    // A context dropped and used again starts empty under a new number.
    QVCleanFileRecord again;
    again.load(context);
    again.add(state(1));
    QVERIFY(again.save());
    QVCleanFileRecord reread;
    reread.load(context);
    QVERIFY(reread.isClean(state(1)) && !reread.isClean(state(5)));
}

// Far more files than the single-file record of earlier versions held
// (400,000), each kept, written and read through the class.
void CleanFileRecordTest::moreFilesThanAnEarlierLimitAreKept()
{
    constexpr quint64 files = 450000;
    {
        QVCleanFileRecord record;
        record.load(context);
        for (quint64 i = 0; i < files; ++i)
            record.add({ 7, i + 1, qint64(i), 100, 100 });
        QVERIFY(record.save());
    }
    QVCleanFileRecord record;
    QVERIFY(record.load(context));
    QCOMPARE(record.size(), qsizetype(files));
    for (quint64 i = 0; i < files; i += 997)
        QVERIFY(record.isClean({ 7, i + 1, qint64(i), 100, 100 }));
    QVERIFY(record.isClean({ 7, files, qint64(files - 1), 100, 100 }));
    QVERIFY(!record.isClean({ 7, files + 1, qint64(files), 100, 100 }));
    QVERIFY(!record.isClean({ 7, 1, 1, 100, 100 }));
}

// Several programs and several threads of one program save at once, each
// more than a transaction's worth: nothing is lost, no save fails, and the
// database stays sound.
void CleanFileRecordTest::programsAndThreadsSavingAtOnceLoseNothing()
{
    constexpr int programs = 4, threads = 3, rounds = 3;
    constexpr quint64 perRound = 25000;
    const auto stateOf = [](int writer, int round, quint64 i) {
        return QVCleanFileRecord::State { quint64(writer + 1), quint64(round) * perRound + i + 1, 5, 100, 100 };
    };
    const auto write = [&](int writer) -> bool {
        bool ok = true;
        for (int round = 0; round < rounds; ++round) {
            QVCleanFileRecord record;
            record.load(context);
            for (quint64 i = 0; i < perRound; ++i)
                record.add(stateOf(writer, round, i));
            // A file recorded before, found otherwise now.
            record.forget({ 99, quint64(writer + 1), 5, 100, 100 });
            QString error;
            if (!record.save(&error)) {
                qWarning("writer %d: %s", writer, qPrintable(error));
                ok = false;
            }
        }
        return ok;
    };
    // The record made first, as a first scan would.
    {
        QVCleanFileRecord record;
        record.load(context);
        for (int writer = 0; writer <= programs + threads; ++writer)
            record.add({ 99, quint64(writer + 1), 5, 100, 100 });
        QVERIFY(record.save());
    }
    std::vector<pid_t> children;
    for (int p = 0; p < programs; ++p) {
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(write(p) ? 0 : 1);
        QVERIFY(child > 0);
        children.push_back(child);
    }
    std::vector<std::thread> running;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
            if (!write(programs + t))
                ++failures;
        });
    for (std::thread& one : running)
        one.join();
    for (const pid_t child : children) {
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    QCOMPARE(failures.load(), 0);

    QVCleanFileRecord record;
    QVERIFY(record.load(context));
    for (int writer = 0; writer < programs + threads; ++writer)
        for (int round = 0; round < rounds; ++round)
            for (quint64 i = 0; i < perRound; ++i)
                if (!record.isClean(stateOf(writer, round, i)))
                    QFAIL(qPrintable(QStringLiteral("writer %1, round %2, file %3").arg(writer).arg(round).arg(i)));
    for (int writer = 0; writer < programs + threads; ++writer)
        QVERIFY(!record.isClean({ 99, quint64(writer + 1), 5, 100, 100 }));
    QVERIFY(record.isClean({ 99, quint64(programs + threads + 1), 5, 100, 100 }));
    QCOMPARE(record.size(), qsizetype((programs + threads) * rounds * perRound + 1));
    QCOMPARE(Database(recordFile()).text("PRAGMA integrity_check"), QByteArray("ok"));
}

void CleanFileRecordTest::definitionsFingerprintFollowsSignatureFiles()
{
    const QString database = m_home->path() + QStringLiteral("/db");
    writeFile(database + QStringLiteral("/daily.cvd"), QByteArray("ClamAV-VDB:header") + QByteArray(600, 'h'));
    writeFile(database + QStringLiteral("/local.hdb"), "44d88612fea8a8f36de82e1278abb02f:68:Eicar\n");
    writeFile(database + QStringLiteral("/freshclam.log"), "checked\n");
    const QByteArray original = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(!original.isEmpty());
    // Two calls on an unchanged folder must agree, or each scan would seem to have new
    // definitions.
    QCOMPARE(QVCleanFileRecord::definitionsFingerprint(database), original);

    // The update log and freshclam's own state change at every check
    // without a new signature.
    QTest::qWait(20);
    writeFile(database + QStringLiteral("/freshclam.log"), "checked again\n");
    writeFile(database + QStringLiteral("/freshclam.dat"), "state");
    QCOMPARE(QVCleanFileRecord::definitionsFingerprint(database), original);

    // A signature file touched, one added, one changed with its time kept.
    const QVCleanFileRecord::State hdb = stateOf(database + QStringLiteral("/local.hdb"));
    // Five seconds on, with the fraction set to zero: 100.7 becomes 105.0. The step is large
    // enough to differ from the old time on a file system that keeps whole seconds.
    const timespec later[2] = { { 0, UTIME_OMIT }, { time_t(hdb.modifiedNs / 1000000000) + 5, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(database + QStringLiteral("/local.hdb")).constData(), later, 0),
        0);
    // Each step is compared with the fingerprint just before it, so that every change has to show
    // by itself.
    const QByteArray touched = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(touched != original);
    writeFile(database + QStringLiteral("/extra.ndb"), "Sig:0:*:414243\n");
    const QByteArray added = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(added != touched);
    const QVCleanFileRecord::State ndb = stateOf(database + QStringLiteral("/extra.ndb"));
    // One digit differs, so the length is the same, and the next line puts the modification time
    // back; neither can give the change away.
    writeFile(database + QStringLiteral("/extra.ndb"), "Sig:0:*:414244\n");
    restoreModificationTime(database + QStringLiteral("/extra.ndb"), ndb);
    QVERIFY(QVCleanFileRecord::definitionsFingerprint(database) != added);
    // A folder that does not exist gives an empty fingerprint, which cannot be confused with that
    // of a real database, checked above to be non-empty.
    QVERIFY(QVCleanFileRecord::definitionsFingerprint(database + QStringLiteral("/missing")).isEmpty());
}

void CleanFileRecordTest::onlyFilesUnchangedBeforeTheScanMayBeRecorded()
{
    const QString path = m_home->path() + QStringLiteral("/fresh.txt");
    writeFile(path, "just written");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QVCleanFileRecord::State state = stateOf(path);
    // The descriptor and the state are the same in all three checks, so the scan's start alone
    // decides: 1000 ns before the change, moments after it, and three seconds later than now.
    // Passing a start in the future saves the case from waiting.
    const qint64 now = QVCleanFileRecord::nowNs();
    // Changed during the scan, or just before its start: not recorded.
    QVERIFY(!QVCleanFileRecord::mayRecord(fd, state, state.changedNs - 1000));
    // The start lies after the change here, but too close to it: a further change within the same
    // clock tick could leave the change time as it is.
    QVERIFY(!QVCleanFileRecord::mayRecord(fd, state, now));
    // Well before the scan: recorded.
    QVERIFY(QVCleanFileRecord::mayRecord(fd, state, now + 3000000000LL));
    ::close(fd);
}

void CleanFileRecordTest::saveKilledHalfwayLeavesNothingForTheNextScan()
{
    const QString folder = QFileInfo(recordFile()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // What an earlier version's record and its interrupted saves left goes
    // once the database is made; someone else's file that merely looks
    // alike stays.
    const QString notOurs = writeFile(folder + QStringLiteral("/clean-files-notes.tmp"), "keep\n");
    writeFile(folder + QStringLiteral("/clean-files"), "QVCLEAN\n");
    writeFile(folder + QStringLiteral("/clean-files.1234.tmp"), "QVCLEAN\n");
    {
        QVCleanFileRecord record;
        record.load(context);
        record.add({ 2, 1, 5, 100, 100 });
        QVERIFY(record.save());
    }
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("clean-files*") }, QDir::Files),
        QStringList({ QStringLiteral("clean-files-notes.tmp"), QStringLiteral("clean-files.db"),
            QStringLiteral("clean-files.db.lock") }));

    // A program saving a large scan's news, killed with -9 in the middle of
    // its transactions.
    const pid_t saver = ::fork();
    if (saver == 0) {
        QVCleanFileRecord record;
        record.load(context);
        for (quint64 i = 0; i < 600000; ++i)
            record.add({ 1, i + 1, 5, 100, 100 });
        record.save();
        ::_exit(0);
    }
    QVERIFY(saver > 0);
    // Its first transactions are in: the database's log has grown.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(recordFile() + QStringLiteral("-wal")).size() > 2 * 1024 * 1024, 60000);
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);
    QVERIFY(WIFSIGNALED(status));

    // The next scan finds a sound record with what was committed, and no
    // leftover beside it (the news went through a file without a name).
    QVCleanFileRecord next;
    QVERIFY(next.load(context));
    QVERIFY(next.isClean({ 2, 1, 5, 100, 100 }));
    QVERIFY(next.isClean({ 1, 1, 5, 100, 100 }));
    QVERIFY(next.size() < 600000 + 1);
    QVERIFY(QFile::exists(notOurs));
    next.add({ 2, 2, 5, 100, 100 });
    QVERIFY(next.save());
    QVCleanFileRecord reader;
    QVERIFY(reader.load(context));
    QVERIFY(reader.isClean({ 2, 2, 5, 100, 100 }));
    QCOMPARE(Database(recordFile()).text("PRAGMA integrity_check"), QByteArray("ok"));
    for (const QString& name : QDir(folder).entryList(QDir::Files))
        QVERIFY2(name.startsWith(QStringLiteral("clean-files.db")) || name == QStringLiteral("clean-files-notes.tmp"),
            qPrintable(name));
}

// Another program may hold a write transaction and never let go: a save
// waits a while, then gives up without touching the record, and a stop
// ends the wait at once.
void CleanFileRecordTest::aWriterElsewhereEndsTheWait()
{
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    QVCleanFileRecord record;
    record.load(context);
    record.add(a);
    QVERIFY(record.save());

    auto held = std::make_unique<Database>(recordFile());
    QVERIFY(held->execute("BEGIN IMMEDIATE"));
    QVCleanFileRecord waiting;
    waiting.load(context);
    // Reading goes on meanwhile.
    QVERIFY(waiting.isClean(a));
    waiting.add(b);
    QString error;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!waiting.save(&error));
    QVERIFY(timer.elapsed() >= AnchoredFiles::Lock::defaultWaitMs - 100);
    QVERIFY2(error.startsWith(QStringLiteral("cannot lock the record")), qPrintable(error));
    const std::atomic<bool> stopped { true };
    waiting.add(b);
    timer.restart();
    QVERIFY(!waiting.save(&error, &stopped));
    QVERIFY(timer.elapsed() < 1000);

    held.reset();
    waiting.add(b);
    QVERIFY(waiting.save());
    QVCleanFileRecord reader;
    QVERIFY(reader.load(context));
    QVERIFY(reader.isClean(a) && reader.isClean(b));
}

// A walk's threads look files up, then end while the scan goes on: their
// read transactions end with them, so another program's writes can be
// checkpointed into the database in full meanwhile.
void CleanFileRecordTest::aWalkThreadThatEndedHoldsNoCheckpointBack()
{
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    {
        QVCleanFileRecord record;
        record.load(context);
        record.add(a);
        QVERIFY(record.save());
    }
    QVCleanFileRecord scanning;
    scanning.load(context);
    bool clean = false;
    std::thread([&] { clean = scanning.isClean(a); }).join();
    QVERIFY(clean);
    QVCleanFileRecord other;
    other.load(context);
    other.add(b);
    QVERIFY(other.save());
    Database db(recordFile());
    sqlite3_busy_timeout(db.db, 0);
    QCOMPARE(db.text("PRAGMA wal_checkpoint(TRUNCATE)", 0), QByteArray("0"));
    QVERIFY(scanning.isClean(b));
}

// A cache folder another user made first (a shared folder named by
// XDG_CACHE_HOME): his record is not believed, his held lock holds up
// nothing, nothing of ours goes in, and the user is told once.
void CleanFileRecordTest::aCacheFolderAnotherUserMadeIsNotUsed()
{
    if (::geteuid() != 0)
        QSKIP("another user's folder needs root to be made");
    OtherUser other("h29c");
    QVERIFY(other.made());
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    QByteArray genuine;
    {
        QVCleanFileRecord record;
        record.load(context);
        record.add(a);
        QVERIFY(record.save());
        genuine = readFile(recordFile());
    }
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString cache = shared.filePath(QStringLiteral("cache"));
    const QString planted = cache + QStringLiteral("/quorvex/clean-files.db");
    writeFile(shared.filePath(QStringLiteral("record")), genuine);
    QVERIFY(other.run("mkdir -p '" + QFile::encodeName(cache) + "/quorvex' && cp '"
        + QFile::encodeName(shared.filePath(QStringLiteral("record"))) + "' '" + QFile::encodeName(planted) + "'"));
    // One process of his holds the lock (its shell's file, locked, kept
    // open by the sleep it becomes), so that ending it ends his hold.
    QProcess holder;
    holder.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=") + QString::fromLatin1(other.name()), QStringLiteral("--regid=100"),
            QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("exec 9>>\"$0\" && flock 9 && exec sleep 120"), planted + QStringLiteral(".lock") });
    QVERIFY(holder.waitForStarted());
    const auto heldByHim = [&] {
        const int lock = ::open(QFile::encodeName(planted + QStringLiteral(".lock")).constData(), O_RDONLY | O_CLOEXEC);
        const bool held = lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (lock >= 0)
            ::close(lock);
        return held;
    };
    QTRY_VERIFY(heldByHim());
    QStringList told;
    OwnFolders::setTeller([&](const QString& folder, const QString& why) { told << folder + QStringLiteral(": ") + why; });
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

    QVCleanFileRecord record;
    QCOMPARE(record.file(), planted);
    QVERIFY(!record.load(context));
    QVERIFY(!record.isClean(a));
    record.add(b);
    QString error;
    QVERIFY(!record.save(&error));
    QVERIFY2(error.contains(QStringLiteral("belongs to ") + QString::fromLatin1(other.name())), qPrintable(error));
    QVERIFY(QVCleanFileRecord::clear(planted));

    qputenv("XDG_CACHE_HOME", oldCache);
    OwnFolders::setTeller({});
    QVERIFY(heldByHim());
    holder.kill();
    holder.waitForFinished();
    QCOMPARE(readFile(planted), genuine);
    QCOMPARE(QDir(cache + QStringLiteral("/quorvex")).entryList(QDir::Files),
        QStringList({ QStringLiteral("clean-files.db"), QStringLiteral("clean-files.db.lock") }));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first(), cache + QStringLiteral("/quorvex: ") + cache + QStringLiteral(": it belongs to ") + QString::fromLatin1(other.name()));
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), cache });
}

QTEST_GUILESS_MAIN(CleanFileRecordTest)
#include "CleanFileRecordTest.moc"
