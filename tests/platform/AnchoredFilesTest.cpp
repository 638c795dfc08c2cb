// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnchoredFiles.h"
#include "PathBytes.h"
#include "TestEnvironment.h"
#include "Trash.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;
using AnchoredFiles::MoveResult;

namespace {

// Gives at most the first 4096 bytes, which is enough for the short contents compared here. An
// open that fails for whatever reason yields "<missing>", and O_NOFOLLOW makes a symbolic link as
// the last component one of those reasons.
QByteArray bytesOf(const QByteArray& path)
{
    // The decoded name may not round-trip; read through the descriptor.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray data(4096, '\0');
    const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
    ::close(fd);
    // Cut to the count that was read, as the buffer's zero padding would otherwise make each
    // comparison with a short text fail.
    return data.left(got);
}

// The mode counts only when the file is created, and the umask is taken off it; an existing file
// is emptied and keeps its inode and mode. A failed check in here returns from this helper alone:
// the test is marked as failed, but its caller runs on.
void writeBytes(const QByteArray& path, const QByteArray& contents, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, contents.constData(), size_t(contents.size())), ssize_t(contents.size()));
    ::close(fd);
}

} // namespace

// Each test builds its own tree in temporary folders, so the tests can run singly and in any
// order. Paths are put together as bytes, because some of the names are not valid UTF-8 and would
// not survive a trip through QString.
class AnchoredFilesTest : public QObject {
    Q_OBJECT

private slots:
    void reachRefusesLinksBelowTheAnchor_data();
    void reachRefusesLinksBelowTheAnchor();
    void moveActsOnlyOnTheRecordedFileAndNeverReplaces();
    void moveAcrossVolumesCopiesAndKeepsTheMode();
    void moveAcrossVolumesKilledHalfwayLeavesNothingBeside_data();
    void moveAcrossVolumesKilledHalfwayLeavesNothingBeside();
    void trashTakesTheBytesOfTheNameAndRecordsThem();
    void aFolderMadeAnewIsNotTheFolderItCameFrom();
    void storedIdentitiesWithoutBirthTimeCompareAsBefore();
};

void AnchoredFilesTest::reachRefusesLinksBelowTheAnchor_data()
{
    // Both paths are relative to the temporary folder; the test puts its root in front of them.
    QTest::addColumn<QByteArray>("anchor");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("reached");
    // Layout: real/d/f, linked -> real, real/l -> d.
    QTest::newRow("plain folders") << QByteArray("real") << QByteArray("real/d/f") << true;
    QTest::newRow("the anchor as a link is followed") << QByteArray("linked") << QByteArray("linked/d/f") << true;
    // real/l/f does lead to the existing real/d/f, so the refusal comes from the link on the way
    // and not from a missing file.
    QTest::newRow("a link below the anchor") << QByteArray("real") << QByteArray("real/l/f") << false;
    QTest::newRow("the anchor itself") << QByteArray("real/d/f") << QByteArray("real/d/f") << true;
    // "real/df" starts with the bytes of "real/d" without lying under it, so a comparison of
    // prefixes that ignores the slash would take it for a path below the anchor.
    QTest::newRow("outside the anchor") << QByteArray("real/d") << QByteArray("real/df") << false;
    // The path would end at the same real/d/f as the first row, yet a ".." on the way is refused
    // even when it stays below the anchor.
    QTest::newRow("a parent component") << QByteArray("real") << QByteArray("real/d/../d/f") << false;
}

void AnchoredFilesTest::reachRefusesLinksBelowTheAnchor()
{
    QFETCH(QByteArray, anchor);
    QFETCH(QByteArray, path);
    QFETCH(bool, reached);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path()) + '/';
    QVERIFY(::mkdir((root + "real").constData(), 0755) == 0);
    QVERIFY(::mkdir((root + "real/d").constData(), 0755) == 0);
    writeBytes(root + "real/d/f", "found");
    QVERIFY(::symlink((root + "real").constData(), (root + "linked").constData()) == 0);
    // The target is relative and resolves from the folder holding the link, so real/l means
    // real/d.
    QVERIFY(::symlink("d", (root + "real/l").constData()) == 0);

    AnchoredFiles::Place place;
    QString error;
    QCOMPARE(AnchoredFiles::reach(root + anchor, root + path, &place, &error), reached);
    // The error text is held to the result in both directions: empty on success, filled on
    // refusal.
    QCOMPARE(error.isEmpty(), reached);
    if (reached)
        QVERIFY(AnchoredFiles::identityOf(place).known);
}

// Runs one file through the three outcomes in turn: a changed identity, a taken name, a free name.
// Each step relies on the one before having left the files where they were.
void AnchoredFilesTest::moveActsOnlyOnTheRecordedFileAndNeverReplaces()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    QVERIFY(::mkdir((root + "/to").constData(), 0755) == 0);
    writeBytes(root + "/f", "first");
    const FileIdentity seen = AnchoredFiles::identify(root, root + "/f");
    QVERIFY(seen.known);
    const AnchoredFiles::Descriptor to = AnchoredFiles::openFolder(root + "/to");

    // Another file under the same name: not moved.
    QVERIFY(::rename((root + "/f").constData(), (root + "/aside").constData()) == 0);
    // The first file lives on as "aside", so its inode number is still in use and the new file is
    // sure to get a different one.
    writeBytes(root + "/f", "other");
    AnchoredFiles::Place place;
    QVERIFY(AnchoredFiles::reach(root, root + "/f", &place));
    QString error;
    // No "f" exists in the target folder yet, so only the identity can be what stops this move.
    QCOMPARE(AnchoredFiles::move(place, seen, to, "f", nullptr, &error), MoveResult::NotTheSameFile);
    QVERIFY(!error.isEmpty());
    QCOMPARE(bytesOf(root + "/f"), QByteArray("other"));

    // The very file, onto a taken name: nothing replaced.
    QVERIFY(::rename((root + "/aside").constData(), (root + "/f").constData()) == 0);
    // A rename changes the change time; the file is identified anew.
    const FileIdentity back = AnchoredFiles::identify(root, root + "/f");
    QVERIFY(!back.sameFile(seen));
    QVERIFY(AnchoredFiles::reach(root, root + "/f", &place));
    // Made through the path after the folder was opened; the descriptor refers to the same folder
    // and so sees the new entry.
    writeBytes(root + "/to/f", "taken");
    QCOMPARE(AnchoredFiles::move(place, back, to, "f"), MoveResult::Occupied);
    QCOMPARE(bytesOf(root + "/to/f"), QByteArray("taken"));

    // A free name: moved, and the new identity is the same inode.
    FileIdentity moved;
    // The refused attempt must have left the source as it was, since the same place and the same
    // identity are used again here.
    QCOMPARE(AnchoredFiles::move(place, back, to, "g", &moved), MoveResult::Moved);
    QCOMPARE(bytesOf(root + "/to/g"), QByteArray("first"));
    // Only the inode is compared, because the rename gives the file a new change time and the
    // whole identity would differ.
    QCOMPARE(moved.inode, seen.inode);
    QVERIFY(!QFile::exists(QFile::decodeName(root + "/f")));
}

void AnchoredFilesTest::moveAcrossVolumesCopiesAndKeepsTheMode()
{
    struct stat shm, tmp;
    QTemporaryDir here;
    // Differing device numbers mean that a plain rename between the two folders cannot work, so
    // the move has to copy. On one shared file system the test would prove nothing and is skipped.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(here.path()).constData(), &tmp) != 0
        || shm.st_dev == tmp.st_dev)
        QSKIP("needs /dev/shm on a file system of its own");
    QTemporaryDir there(QStringLiteral("/dev/shm/h16-XXXXXX"));
    const QByteArray from = QFile::encodeName(here.path());
    const QByteArray to = QFile::encodeName(there.path());
    QVERIFY(::mkdir((from + "/pkg").constData(), 0750) == 0);
    // The byte 0xff is never valid in UTF-8, so the copy has to carry names as bytes. The modes
    // 0600 and 0750 differ from the common 0644 and 0755, which shows whether they were kept or
    // merely defaulted.
    writeBytes(from + "/pkg/key\xff", "secret", 0600);
    QVERIFY(::symlink("key\xff", (from + "/pkg/link").constData()) == 0);
    const FileIdentity seen = AnchoredFiles::identify(from, from + "/pkg");
    AnchoredFiles::Place place;
    QVERIFY(AnchoredFiles::reach(from, from + "/pkg", &place));
    QCOMPARE(AnchoredFiles::move(place, seen, AnchoredFiles::openFolder(to), "pkg"), MoveResult::Moved);

    QCOMPARE(bytesOf(to + "/pkg/key\xff"), QByteArray("secret"));
    struct stat info;
    QVERIFY(::lstat((to + "/pkg/key\xff").constData(), &info) == 0);
    // The mask drops the file type bits and leaves the permissions with the setuid, setgid and
    // sticky bits.
    QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(::lstat((to + "/pkg").constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0750));
    // lstat looks at the entry itself, so a copy that had followed the link and written a regular
    // file would fail here.
    QVERIFY(::lstat((to + "/pkg/link").constData(), &info) == 0 && S_ISLNK(info.st_mode));
    // The source must be gone as well, or this would have been a copy and not a move.
    QVERIFY(::lstat((from + "/pkg").constData(), &info) != 0);
}

void AnchoredFilesTest::moveAcrossVolumesKilledHalfwayLeavesNothingBeside_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("a large file") << false;
    QTest::newRow("a folder of files") << true;
}

void AnchoredFilesTest::moveAcrossVolumesKilledHalfwayLeavesNothingBeside()
{
    QFETCH(bool, folder);
    struct stat shm, tmp;
    QTemporaryDir here;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(here.path()).constData(), &tmp) != 0
        || shm.st_dev == tmp.st_dev)
        QSKIP("needs /dev/shm on a file system of its own");
    QTemporaryDir there(QStringLiteral("/dev/shm/quarantine-XXXXXX"));
    const QByteArray from = QFile::encodeName(here.path());
    const QByteArray to = QFile::encodeName(there.path());
    // Large enough to be caught in the middle of its copy.
    const QByteArray block(1 << 20, 'v');
    const QByteArray entry = from + "/big.iso";
    // Both rows hold the same amount, 400 blocks of 1048576 bytes, which is 419430400 bytes. They
    // differ in whether the kill strikes inside one file or somewhere among many.
    if (folder) {
        QVERIFY(::mkdir(entry.constData(), 0700) == 0);
        for (int i = 0; i < 400; ++i)
            writeBytes(entry + "/part" + QByteArray::number(i), block);
    } else {
        const int fd = ::open(entry.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        for (int i = 0; i < 400; ++i)
            QCOMPARE(::write(fd, block.constData(), size_t(block.size())), ssize_t(block.size()));
        ::close(fd);
    }
    // Taken before the fork, so the child moves by the same identity that the parent later checks
    // the original against.
    const FileIdentity seen = AnchoredFiles::identify(from, entry);

    // Another process moves it into quarantine and is killed with -9 once
    // the copy is under way.
    int started[2];
    QVERIFY(::pipe(started) == 0);
    const pid_t mover = ::fork();
    // The child leaves through _exit, so it neither runs the rest of the test nor destroys its
    // copies of the temporary folder objects, which would delete the folders the parent still
    // needs.
    if (mover == 0) {
        ::close(started[0]);
        AnchoredFiles::Place place;
        AnchoredFiles::reach(from, entry, &place);
        // The first report writes a single byte to the pipe. The flag is set only when that write
        // succeeds, so a failed write is tried again at the next report.
        const AnchoredFiles::CopyProgress progress { [&](qint64, qint64) {
            static bool told = false;
            if (!told && ::write(started[1], "x", 1) == 1)
                told = true;
            return true;
        } };
        AnchoredFiles::move(place, seen, AnchoredFiles::openFolder(to), "big.iso", nullptr, nullptr, &progress);
        ::_exit(0);
    }
    QVERIFY(mover > 0);
    ::close(started[1]);
    char byte = 0;
    // Blocks until the copy has begun. The parent has closed its own writing end, so a child that
    // ends without a report gives 0 here and fails the check instead of hanging the test.
    QCOMPARE(::read(started[0], &byte, 1), ssize_t(1));
    ::close(started[0]);
    // Lets the copy get beyond its first report before the kill.
    QTest::qWait(30);
    QCOMPARE(::kill(mover, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(mover, &status, 0), mover);
    // Proves that the kill came in time: a child that had finished its move would have left with
    // status 0 and not by a signal.
    QVERIFY(WIFSIGNALED(status));

    // Nothing under the name: the original is whole where it was.
    struct stat info;
    QVERIFY(::lstat((to + "/big.iso").constData(), &info) != 0);
    QVERIFY(::lstat(entry.constData(), &info) == 0);
    QCOMPARE(AnchoredFiles::identify(from, entry), seen);
    // What a folder's copy left under a private name goes at the next start,
    // and the next move takes the plain name, not one beside a leftover.
    AnchoredFiles::removeInterruptedCopies(AnchoredFiles::openFolder(to));
    // Hidden entries are listed too, so a leftover whose name starts with a dot would also show
    // up.
    QCOMPARE(QDir(there.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    AnchoredFiles::Place place;
    QVERIFY(AnchoredFiles::reach(from, entry, &place));
    QCOMPARE(AnchoredFiles::move(place, seen, AnchoredFiles::openFolder(to), "big.iso"), MoveResult::Moved);
    QVERIFY(::lstat(entry.constData(), &info) != 0);
    // For the folder the last numbered part stands for the rest and must have 1048576 bytes; the
    // single file must have all 419430400.
    const QByteArray moved = folder ? to + "/big.iso/part399" : to + "/big.iso";
    QVERIFY(::lstat(moved.constData(), &info) == 0);
    QCOMPARE(qint64(info.st_size), qint64(folder ? block.size() : 400 * block.size()));
}

void AnchoredFilesTest::trashTakesTheBytesOfTheNameAndRecordsThem()
{
    TempHome home;
    const QByteArray data = QFile::encodeName(home.path()) + "/data";
    // Points the trash at this temporary home. The variable is unset again right after the move,
    // so forgetting the entry further down has to work from its path alone.
    qputenv("XDG_DATA_HOME", data);
    const QByteArray folder = QFile::encodeName(home.path()) + "/Downloads";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // The infected name and its twin that shows alike.
    writeBytes(folder + "/a\xff.exe", "infected");
    // These three bytes are U+FFFD, the character a decoder puts in place of the invalid 0xff. A
    // name that went through QString and back would therefore hit this twin instead of the
    // infected file.
    writeBytes(folder + "/a\xef\xbf\xbd.exe", "clean twin");
    const FileIdentity seen = AnchoredFiles::identify(folder, folder + "/a\xff.exe");
    AnchoredFiles::Place place;
    QVERIFY(AnchoredFiles::reach(folder, folder + "/a\xff.exe", &place));
    QByteArray inTrash;
    FileIdentity moved;
    QCOMPARE(Trash::moveEntryToTrash(place, seen, folder + "/a\xff.exe", &inTrash, &moved), MoveResult::Moved);
    qunsetenv("XDG_DATA_HOME");

    QCOMPARE(inTrash, data + "/Trash/files/a\xff.exe");
    QCOMPARE(bytesOf(inTrash), QByteArray("infected"));
    QCOMPARE(bytesOf(folder + "/a\xef\xbf\xbd.exe"), QByteArray("clean twin"));
    const QByteArray record = bytesOf(data + "/Trash/info/a\xff.exe.trashinfo");
    // The record holds the original path percent-encoded byte by byte, so 0xff is written as %FF
    // and not as the encoded U+FFFD. Slashes stay as they are.
    QVERIFY2(record.contains("Path=" + folder.toPercentEncoding("/") + "/a%FF.exe\n"), record.constData());
    QVERIFY(record.startsWith("[Trash Info]\n"));

    // Taken back out, the record goes.
    Trash::forgetTrashedEntry(inTrash);
    QCOMPARE(bytesOf(data + "/Trash/info/a\xff.exe.trashinfo"), QByteArray("<missing>"));
}

void AnchoredFilesTest::aFolderMadeAnewIsNotTheFolderItCameFrom()
{
    // ext4 hands a freed inode number to the next folder made, so only the
    // birth time tells the new "d" from the one the file left.
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray folder = root + "/d";
    int reused = 0;
    // Stops after three reused inode numbers, or after 40 rounds on a file system that seldom or
    // never reuses them.
    for (int round = 0; round < 40 && reused < 3; ++round) {
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        writeBytes(folder + "/f", "found");
        AnchoredFiles::Place place;
        QVERIFY(AnchoredFiles::reach(root, folder + "/f", &place));
        const FileIdentity left = AnchoredFiles::identityOfFolder(place.folder);
        QVERIFY(left.known);
        // As a record keeps it, and reads it back.
        const FileIdentity stored = FileIdentity::fromMap(left.toMap());
        QCOMPARE(stored, left);
        QVERIFY(AnchoredFiles::reachInFolder(root, folder + "/f", stored, &place));
        // Lets go of the open folder. A removed folder that is still held open keeps its inode,
        // and the number could not be handed out again.
        place = {};

        QVERIFY(::unlink((folder + "/f").constData()) == 0);
        QVERIFY(::rmdir(folder.constData()) == 0);
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        struct stat now;
        QVERIFY(::stat(folder.constData(), &now) == 0);
        // Only these rounds put the birth time to the test; in the others the inode number alone
        // already tells the folders apart.
        if (quint64(now.st_ino) == left.inode)
            ++reused;
        QString error;
        QVERIFY2(!AnchoredFiles::reachInFolder(root, folder + "/f", stored, &place, &error),
            "a folder made anew was taken for the one the file came from");
        // The new folder has no "f" in it either, so the text is needed to tell a refusal over the
        // folder from a file that is simply missing.
        QVERIFY(error.contains(QStringLiteral("not the folder it came from")));
        QVERIFY(::rmdir(folder.constData()) == 0);
    }
    if (reused == 0)
        QSKIP("this file system never handed the folder's inode number out again");
}

void AnchoredFilesTest::storedIdentitiesWithoutBirthTimeCompareAsBefore()
{
    QTemporaryDir dir;
    const QByteArray folder = QFile::encodeName(dir.path());
    const AnchoredFiles::Descriptor opened = AnchoredFiles::openFolder(folder);
    const FileIdentity now = AnchoredFiles::identityOfFolder(opened);
    QVERIFY(now.known);
    // A record written before birth times were kept.
    QVariantMap older = now.toMap();
    older.remove(QStringLiteral("birthTime"));
    older.remove(QStringLiteral("birthTimeNanoseconds"));
    const FileIdentity old = FileIdentity::fromMap(older);
    QVERIFY(old.known && !old.hasBirth);
    // With a birth time on one side only, it must not count against a match, whichever side does
    // the comparing.
    QVERIFY(old.sameFolder(now) && now.sameFolder(old));
    FileIdentity otherOwner = old;
    ++otherOwner.owner;
    // Leaving out the birth time does not loosen the rest: a different owner still makes it
    // another folder.
    QVERIFY(!otherOwner.sameFolder(now));
    // Not every file system reports a birth time; without one there is nothing to alter here.
    if (now.hasBirth) {
        FileIdentity otherBirth = now;
        // A single nanosecond is enough to tell two folders apart, and the next checks show that
        // this survives being stored in a map and read back.
        ++otherBirth.birthNanoseconds;
        QVERIFY(!otherBirth.sameFolder(now));
        QVERIFY(!FileIdentity::fromMap(otherBirth.toMap()).sameFolder(now));
    }
}

QTEST_GUILESS_MAIN(AnchoredFilesTest)
#include "AnchoredFilesTest.moc"
