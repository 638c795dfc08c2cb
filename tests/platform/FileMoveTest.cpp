/*
 * Moves files and folders with FileMove::move, both inside one file system and onto another, where
 * a plain rename is impossible and the contents must be copied. It checks that contents,
 * permissions, hidden files and links arrive and that the source is gone. The other cases check
 * the refusals: a taken target or a failed copy must leave the source whole and give an error
 * text. What needs a second file system is skipped where /dev/shm is not one.
 */
#include "FileMove.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TestEnvironment;

// Moves within a volume and onto another one (/dev/shm is a memory file
// system of its own here).
class FileMoveTest : public QObject {
    Q_OBJECT

private slots:
    void movesFilesAndFoldersAcrossVolumes_data();
    void movesFilesAndFoldersAcrossVolumes();
    void neverReplacesWhatIsThere();
    void failedCopyLeavesTheOriginalAndNoRemains();
};

// The device number tells file systems apart. If either path cannot be examined the answer is
// false, and the callers skip.
static bool differentVolumes(const QString& a, const QString& b)
{
    struct stat x, y;
    return ::stat(QFile::encodeName(a).constData(), &x) == 0
        && ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev != y.st_dev;
}

void FileMoveTest::movesFilesAndFoldersAcrossVolumes_data()
{
    QTest::addColumn<bool>("acrossVolumes");
    QTest::newRow("same volume") << false;
    QTest::newRow("another volume") << true;
}

void FileMoveTest::movesFilesAndFoldersAcrossVolumes()
{
    QFETCH(bool, acrossVolumes);
    QTemporaryDir source;
    QTemporaryDir target(acrossVolumes ? QStringLiteral("/dev/shm/qvmove-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/qvmove-XXXXXX"));
    // Validity comes first, as the folder cannot be made where /dev/shm is absent or not writable.
    if (acrossVolumes && (!target.isValid() || !differentVolumes(source.path(), target.path())))
        QSKIP("no second volume here");

    const QString file = writeFile(source.path() + QStringLiteral("/eicar.com"), eicar());
    // Set tighter than a new file usually gets, so a copy that forgets the permissions is caught
    // by the mode check below.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QVERIFY(FileMove::move(file, target.path() + QStringLiteral("/eicar.com")));
    QVERIFY(!QFileInfo::exists(file));
    QFile moved(target.path() + QStringLiteral("/eicar.com"));
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), eicar());
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(moved.fileName()).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));

    const QString bundle = source.path() + QStringLiteral("/Evil.app");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/evil"), "x");
    // Directory listings in Qt leave out dot files unless asked for them, so a copy could lose
    // this one unnoticed.
    writeFile(bundle + QStringLiteral("/.hidden"), "y");
    // The link holds a relative path. Moved as it is, it leads to the file inside the moved
    // bundle; turned into an absolute path, it would still name the old place.
    QVERIFY(QFile::link(QStringLiteral("MacOS/evil"), bundle + QStringLiteral("/Contents/link")));
    QVERIFY(FileMove::move(bundle, target.path() + QStringLiteral("/Evil.app")));
    QVERIFY(!QFileInfo::exists(bundle));
    QVERIFY(QFileInfo::exists(target.path() + QStringLiteral("/Evil.app/Contents/MacOS/evil")));
    QVERIFY(QFileInfo::exists(target.path() + QStringLiteral("/Evil.app/.hidden")));
    QCOMPARE(QFileInfo(target.path() + QStringLiteral("/Evil.app/Contents/link")).symLinkTarget(),
        target.path() + QStringLiteral("/Evil.app/Contents/MacOS/evil"));
}

void FileMoveTest::neverReplacesWhatIsThere()
{
    QTemporaryDir dir;
    const QString from = writeFile(dir.path() + QStringLiteral("/a"), "new");
    // A plain rename system call would replace this file without a word, so the move has to refuse
    // by itself.
    const QString to = writeFile(dir.path() + QStringLiteral("/b"), "old");
    QString error;
    QVERIFY(!FileMove::move(from, to, &error));
    QVERIFY(!error.isEmpty());
    QFile kept(to);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old"));
    QVERIFY(QFileInfo::exists(from));
}

void FileMoveTest::failedCopyLeavesTheOriginalAndNoRemains()
{
    QTemporaryDir source;
    QTemporaryDir target(QStringLiteral("/dev/shm/qvmove-XXXXXX"));
    if (!target.isValid() || !differentVolumes(source.path(), target.path()))
        QSKIP("no second volume here");
    // A named pipe cannot be copied: the folder holding it stays whole where
    // it was and nothing of it is left at the target.
    const QString folder = source.path() + QStringLiteral("/folder");
    // The name sorts before z-pipe, so a copy that goes by name has already written something when
    // it meets the pipe and has remains to clear away.
    writeFile(folder + QStringLiteral("/a.txt"), "a");
    QVERIFY(::mkfifo(QFile::encodeName(folder + QStringLiteral("/z-pipe")).constData(), 0600) == 0);
    QString error;
    QVERIFY(!FileMove::move(folder, target.path() + QStringLiteral("/folder"), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/a.txt")));
    QVERIFY(!QFileInfo::exists(target.path() + QStringLiteral("/folder")));
}

QTEST_GUILESS_MAIN(FileMoveTest)
#include "FileMoveTest.moc"
