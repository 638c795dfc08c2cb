#include "AnchoredFiles.h"
#include "OwnFolders.h"
#include "QVCleanFileRecord.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

QVCleanFileRecord::State stateOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return QVCleanFileRecord::stateOf(info);
}

// Sets the modification time back to what `state` holds.
void restoreModificationTime(const QString& path, const QVCleanFileRecord::State& state)
{
    const timespec times[2] = { { 0, UTIME_OMIT },
        { time_t(state.modifiedNs / 1000000000), long(state.modifiedNs % 1000000000) } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

const QByteArray context = QVCleanFileRecord::contextOf({ "clamd", "ClamAV 1.4.6/27000" });

} // namespace

class CleanFileRecordTest : public QObject {
    Q_OBJECT

private slots:
    void init() { m_home = std::make_unique<TempHome>(); }
    void cleanup() { m_home.reset(); }

    void aChangeOfContentsOrIdentityIsSeen_data();
    void aChangeOfContentsOrIdentityIsSeen();
    void privateAtomicAndSharedBetweenPrograms();
    void damagedOrForeignRecordIsIgnoredAndRebuilt_data();
    void damagedOrForeignRecordIsIgnoredAndRebuilt();
    void oldestFilesAndContextsAreDropped();
    void definitionsFingerprintFollowsSignatureFiles();
    void onlyFilesUnchangedBeforeTheScanMayBeRecorded();
    void saveKilledHalfwayLeavesNothingForTheNextScan();
    void aLockHeldElsewhereEndsTheWait();
    void aCacheFolderAnotherUserMadeIsNotUsed();

private:
    QString recordFile() const { return QVCleanFileRecord::defaultLocation(); }
    std::unique_ptr<TempHome> m_home;
};

void CleanFileRecordTest::aChangeOfContentsOrIdentityIsSeen_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stillClean");
    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("read") << "read" << true;
    QTest::newRow("rewritten, size and time restored") << "in place" << false;
    QTest::newRow("replaced by rename, time restored") << "rename" << false;
    QTest::newRow("permissions changed") << "chmod" << false;
}

void CleanFileRecordTest::aChangeOfContentsOrIdentityIsSeen()
{
    QFETCH(QString, change);
    QFETCH(bool, stillClean);
    const QString file = m_home->path() + QStringLiteral("/doc.txt");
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
        QVERIFY(f.open(QIODevice::ReadWrite));
        f.write(eicar());
        f.close();
        restoreModificationTime(file, before);
    } else if (change == QLatin1String("rename")) {
        const QString other = file + QStringLiteral(".new");
        writeFile(other, eicar());
        restoreModificationTime(other, before);
        QVERIFY(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()) == 0);
    } else if (change == QLatin1String("chmod")) {
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0600) == 0);
    }
    const QVCleanFileRecord::State after = stateOf(file);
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
    // Only the record and its lock are left in the folder: every write went
    // through a file of its own, renamed over the record.
    QCOMPARE(QDir(QFileInfo(recordFile()).absolutePath()).entryList(QDir::Files),
        QStringList({ QStringLiteral("clean-files"), QStringLiteral("clean-files.lock") }));

    // "Scan Everything Again".
    QVERIFY(QVCleanFileRecord::clear());
    QVCleanFileRecord emptied;
    QVERIFY(!emptied.load(context));
    QVERIFY(!emptied.isClean(b));
}

void CleanFileRecordTest::damagedOrForeignRecordIsIgnoredAndRebuilt_data()
{
    QTest::addColumn<int>("damage");
    QTest::newRow("a byte changed") << 0;
    QTest::newRow("cut short") << 1;
    QTest::newRow("another version") << 2;
    QTest::newRow("not ours at all") << 3;
    QTest::newRow("a link to another file") << 4;
}

void CleanFileRecordTest::damagedOrForeignRecordIsIgnoredAndRebuilt()
{
    QFETCH(int, damage);
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    {
        QVCleanFileRecord record;
        record.load(context);
        record.add(a);
        QVERIFY(record.save());
    }
    QFile file(recordFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray data = file.readAll();
    file.close();
    const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
    switch (damage) {
    case 0:
        data[data.size() / 2] = char(data[data.size() / 2] ^ 0x55);
        break;
    case 1:
        data.chop(9);
        break;
    case 2:
        data[8] = 2; // the format's version
        break;
    case 3:
        data = "LocalSocket /run/clamav/clamd.ctl\n";
        break;
    }
    if (damage == 4) {
        writeFile(elsewhere, data);
        QVERIFY(QFile::remove(recordFile()));
        QVERIFY(QFile::link(elsewhere, recordFile()));
    } else {
        writeFile(recordFile(), data);
    }

    QVCleanFileRecord record;
    QVERIFY(!record.load(context));
    QVERIFY(!record.isClean(a));
    record.add(b);
    QVERIFY(record.save());
    QVCleanFileRecord rebuilt;
    QVERIFY(rebuilt.load(context));
    QVERIFY(rebuilt.isClean(b));
    QVERIFY(!rebuilt.isClean(a));
    QVERIFY(!QFileInfo(recordFile()).isSymLink());
    if (damage == 4)
        QCOMPARE(readFile(elsewhere), data);
}

void CleanFileRecordTest::oldestFilesAndContextsAreDropped()
{
    auto state = [](quint64 inode) { return QVCleanFileRecord::State { 1, inode, 5, 100, 100 }; };
    // Three files a scan, at most six kept: the third scan drops the first
    // scan's, except the one it took from the record, and one of the second's.
    for (quint64 scan = 0; scan < 3; ++scan) {
        QVCleanFileRecord record(recordFile(), 6);
        record.load(context);
        if (scan == 2)
            record.taken(state(0));
        for (quint64 i = 0; i < 3; ++i)
            record.add(state(scan * 10 + i));
        QVERIFY(record.save());
    }
    QVCleanFileRecord record;
    record.load(context);
    QCOMPARE(record.size(), 6);
    QVERIFY(record.isClean(state(0)));
    QVERIFY(!record.isClean(state(1)) && !record.isClean(state(2)));
    for (quint64 i : { 20, 21, 22 })
        QVERIFY(record.isClean(state(i)));

    // A context unused for longest goes with its files.
    for (int i = 0; i < QVCleanFileRecord::contextLimit; ++i) {
        QVCleanFileRecord other;
        other.load(QVCleanFileRecord::contextOf({ QByteArray::number(i) }));
        other.add(state(100));
        QVERIFY(other.save());
    }
    QVCleanFileRecord after;
    after.load(context);
    QCOMPARE(after.size(), 0);
    QVCleanFileRecord last;
    last.load(QVCleanFileRecord::contextOf({ QByteArray::number(QVCleanFileRecord::contextLimit - 1) }));
    QVERIFY(last.isClean(state(100)));
}

void CleanFileRecordTest::definitionsFingerprintFollowsSignatureFiles()
{
    const QString database = m_home->path() + QStringLiteral("/db");
    writeFile(database + QStringLiteral("/daily.cvd"), QByteArray("ClamAV-VDB:header") + QByteArray(600, 'h'));
    writeFile(database + QStringLiteral("/local.hdb"), "44d88612fea8a8f36de82e1278abb02f:68:Eicar\n");
    writeFile(database + QStringLiteral("/freshclam.log"), "checked\n");
    const QByteArray original = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(!original.isEmpty());
    QCOMPARE(QVCleanFileRecord::definitionsFingerprint(database), original);

    // The update log and freshclam's own state change at every check
    // without a new signature.
    QTest::qWait(20);
    writeFile(database + QStringLiteral("/freshclam.log"), "checked again\n");
    writeFile(database + QStringLiteral("/freshclam.dat"), "state");
    QCOMPARE(QVCleanFileRecord::definitionsFingerprint(database), original);

    // A signature file touched, one added, one changed with its time kept.
    const QVCleanFileRecord::State hdb = stateOf(database + QStringLiteral("/local.hdb"));
    const timespec later[2] = { { 0, UTIME_OMIT }, { time_t(hdb.modifiedNs / 1000000000) + 5, 0 } };
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(database + QStringLiteral("/local.hdb")).constData(), later, 0),
        0);
    const QByteArray touched = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(touched != original);
    writeFile(database + QStringLiteral("/extra.ndb"), "Sig:0:*:414243\n");
    const QByteArray added = QVCleanFileRecord::definitionsFingerprint(database);
    QVERIFY(added != touched);
    const QVCleanFileRecord::State ndb = stateOf(database + QStringLiteral("/extra.ndb"));
    writeFile(database + QStringLiteral("/extra.ndb"), "Sig:0:*:414244\n");
    restoreModificationTime(database + QStringLiteral("/extra.ndb"), ndb);
    QVERIFY(QVCleanFileRecord::definitionsFingerprint(database) != added);
    QVERIFY(QVCleanFileRecord::definitionsFingerprint(database + QStringLiteral("/missing")).isEmpty());
}

void CleanFileRecordTest::onlyFilesUnchangedBeforeTheScanMayBeRecorded()
{
    const QString path = m_home->path() + QStringLiteral("/fresh.txt");
    writeFile(path, "just written");
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    const QVCleanFileRecord::State state = stateOf(path);
    const qint64 now = QVCleanFileRecord::nowNs();
    // Changed during the scan, or just before its start: not recorded.
    QVERIFY(!QVCleanFileRecord::mayRecord(fd, state, state.changedNs - 1000));
    QVERIFY(!QVCleanFileRecord::mayRecord(fd, state, now));
    // Well before the scan: recorded.
    QVERIFY(QVCleanFileRecord::mayRecord(fd, state, now + 3000000000LL));
    ::close(fd);
}

void CleanFileRecordTest::saveKilledHalfwayLeavesNothingForTheNextScan()
{
    const QString folder = QFileInfo(recordFile()).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    // Someone else's file that merely looks alike stays.
    const QString notOurs = writeFile(folder + QStringLiteral("/clean-files-notes.tmp"), "keep\n");
    const int watch = ::inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE) >= 0);

    // A program saving a record at its size limit, killed with -9 as soon
    // as its new file appears.
    const pid_t saver = ::fork();
    if (saver == 0) {
        QVCleanFileRecord record;
        record.load(context);
        for (quint64 i = 0; i < quint64(QVCleanFileRecord::defaultLimit); ++i)
            record.add({ 1, i + 1, 5, 100, 100 });
        record.save();
        ::_exit(0);
    }
    QVERIFY(saver > 0);
    bool killed = false;
    char events[4096];
    for (int waited = 0; !killed && waited < 600; ++waited) {
        pollfd ready { watch, POLLIN, 0 };
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const ssize_t got = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            if (event->len && QByteArray(event->name).endsWith(".tmp") && !killed) {
                ::kill(saver, SIGKILL);
                killed = true;
            }
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
    ::close(watch);
    int status = 0;
    ::waitpid(saver, &status, 0);
    QVERIFY(killed && WIFSIGNALED(status));
    QVERIFY(!QDir(folder).entryList({ QStringLiteral("clean-files.*.tmp") }, QDir::Files).isEmpty());

    // The next scan's load removes the leftover; the record still works.
    QVCleanFileRecord next;
    next.load(context);
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("clean-files.*.tmp") }, QDir::Files), QStringList());
    QVERIFY(QFile::exists(notOurs));
    next.add({ 2, 1, 5, 100, 100 });
    QVERIFY(next.save());
    QVCleanFileRecord reader;
    QVERIFY(reader.load(context));
    QVERIFY(reader.isClean({ 2, 1, 5, 100, 100 }));
}

// Whoever holds the lock may never let go: a save waits a while, then gives
// up without touching the record, and a stop ends the wait at once.
void CleanFileRecordTest::aLockHeldElsewhereEndsTheWait()
{
    const QVCleanFileRecord::State a { 1, 10, 5, 100, 100 }, b { 1, 11, 5, 100, 100 };
    QVCleanFileRecord record;
    record.load(context);
    record.add(a);
    QVERIFY(record.save());
    const QByteArray saved = readFile(recordFile());

    // Another open file of the lock, as another program has it.
    const int held = ::open(QFile::encodeName(recordFile() + QStringLiteral(".lock")).constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
    QVCleanFileRecord waiting;
    waiting.load(context);
    waiting.add(b);
    QString error;
    QVERIFY(!waiting.save(&error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot lock the record")), qPrintable(error));
    QCOMPARE(readFile(recordFile()), saved);
    const std::atomic<bool> stopped { true };
    waiting.add(b);
    QVERIFY(!waiting.save(&error, &stopped));

    ::close(held);
    waiting.add(b);
    QVERIFY(waiting.save());
    QVCleanFileRecord reader;
    QVERIFY(reader.load(context));
    QVERIFY(reader.isClean(a) && reader.isClean(b));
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
    const QString planted = cache + QStringLiteral("/quorvex/clean-files");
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
        QStringList({ QStringLiteral("clean-files"), QStringLiteral("clean-files.lock") }));
    QCOMPARE(told.size(), 1);
    QCOMPARE(told.first(), cache + QStringLiteral("/quorvex: ") + cache + QStringLiteral(": it belongs to ") + QString::fromLatin1(other.name()));
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), cache });
}

QTEST_GUILESS_MAIN(CleanFileRecordTest)
#include "CleanFileRecordTest.moc"
