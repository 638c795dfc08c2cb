/*
 * Asks the Trash code which Trash serves a volume and moves files and folders into it, then checks
 * the answers against what lies on disk. Each test gets a new home from init, which points
 * XDG_DATA_HOME into it; cleanup undoes both, so m_home, m_data and the variable belong together.
 * Two tests point the variable at a folder of their own, and cleanup clears that too. The volume
 * test takes its layouts from a table and builds them on /dev/shm, which must be another file
 * system than the home.
 */
#include "Trash.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// The Trash with XDG_DATA_HOME in a throw-away home; another volume is a
// folder on /dev/shm, a different file system.
class TrashTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void homeVolumeAnswersTheHomeTrashOnceItExists();
    void movedFileAnswersItsPlaceInTheTrash();
    void missingDataFolderIsMadeNotReplaced();
    void aDataFolderAnotherUserMadeGetsNoTrash();
    void otherVolumeFollowsTheTrashRules_data();
    void otherVolumeFollowsTheTrashRules();

private:
    std::unique_ptr<TempHome> m_home;
    // The data folder init sets; it stays the same when a test points XDG_DATA_HOME elsewhere, so
    // such a test must build its expected paths from its own folder.
    QString m_data;
};

// The home comes first because m_data is a path inside it. The data folder is really made here,
// since an account without one is a case of its own, tested in missingDataFolderIsMadeNotReplaced.
void TrashTest::init()
{
    m_home = std::make_unique<TempHome>();
    m_data = m_home->path() + QStringLiteral("/data");
    QVERIFY(QDir().mkpath(m_data));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data));
}

void TrashTest::cleanup()
{
    qunsetenv("XDG_DATA_HOME");
    m_home.reset();
}

void TrashTest::homeVolumeAnswersTheHomeTrashOnceItExists()
{
    // Any folder on the home's file system stands for its volume.
    QCOMPARE(Trash::trashFolderForVolume(m_home->path()), QString());
    // The question above must not have made the Trash it asked about.
    QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/Trash")));
    // The files folder alone is enough for the answer to change; no info folder is made here.
    QVERIFY(QDir().mkpath(m_data + QStringLiteral("/Trash/files")));
    QCOMPARE(Trash::trashFolderForVolume(m_home->path()), m_data + QStringLiteral("/Trash"));
    // The home Trash exists by now, so these two empty answers come from the path asked about: one
    // is not absolute, the other leads nowhere.
    QCOMPARE(Trash::trashFolderForVolume(QStringLiteral("relative")), QString());
    QCOMPARE(Trash::trashFolderForVolume(m_home->path() + QStringLiteral("/missing")), QString());
}

void TrashTest::movedFileAnswersItsPlaceInTheTrash()
{
    // Both files are called report.txt, so the second move meets a name already taken in the
    // Trash.
    const QString first = writeFile(m_home->path() + QStringLiteral("/a/report.txt"), "one");
    const QString second = writeFile(m_home->path() + QStringLiteral("/b/report.txt"), "two");
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/folder/inner")));

    const QString firstPlace = Trash::moveToTrash(first);
    const QString secondPlace = Trash::moveToTrash(second);
    const QString folderPlace = Trash::moveToTrash(m_home->path() + QStringLiteral("/folder"));
    // Taken only after the moves, as canonicalFilePath is empty for a path that does not exist
    // yet. Canonical paths on both sides also keep a link in the temporary path from spoiling the
    // comparison.
    const QString trash = QFileInfo(m_data + QStringLiteral("/Trash")).canonicalFilePath();
    for (const QString& place : { firstPlace, secondPlace, folderPlace })
        QVERIFY2(QFileInfo(place).canonicalFilePath().startsWith(trash + QStringLiteral("/files/")),
            qPrintable(place));
    // The same name twice gets two places, and each holds its own file.
    QVERIFY(firstPlace != secondPlace);
    QFile moved(secondPlace);
    QVERIFY(moved.open(QIODevice::ReadOnly));
    QCOMPARE(moved.readAll(), QByteArray("two"));
    QVERIFY(!QFileInfo::exists(first));
    QVERIFY(QFileInfo(folderPlace + QStringLiteral("/inner")).isDir());
    // One record for each of the three moves: the folder went in as a whole, and its inner folder
    // has no record of its own.
    QCOMPARE(QDir(trash + QStringLiteral("/info")).entryList(QDir::Files).size(), 3);

    // Taken back out, the Trash keeps no record of it.
    QVERIFY(QFile::rename(secondPlace, second));
    // Called with the place moveToTrash gave, where no file lies any more; the records go from
    // three to two.
    Trash::forgetTrashedItem(secondPlace);
    QCOMPARE(QDir(trash + QStringLiteral("/info")).entryList(QDir::Files).size(), 2);

    QString error;
    QCOMPARE(Trash::moveToTrash(m_home->path() + QStringLiteral("/not-there"), &error), QString());
    QVERIFY(!error.isEmpty());
}

void TrashTest::missingDataFolderIsMadeNotReplaced()
{
    // A fresh account has no data folder yet: the file must still land in
    // the home Trash, not in a folder beside the working directory.
    const QString fresh = m_home->path() + QStringLiteral("/fresh/share");
    // Neither fresh nor its share folder exists, so the move has to make the whole path.
    qputenv("XDG_DATA_HOME", QFile::encodeName(fresh));
    const QString work = m_home->path() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(work));
    const QString previous = QDir::currentPath();
    // The working directory is a new, empty folder, so that a Trash wrongly laid there would show
    // up as its files folder below.
    QDir::setCurrent(work);
    const QString file = writeFile(m_home->path() + QStringLiteral("/c/letter.txt"), "three");
    const QString place = Trash::moveToTrash(file);
    // Set back before the checks, because a failing QCOMPARE leaves the function at once and later
    // tests would run in a folder that is gone.
    QDir::setCurrent(previous);
    QCOMPARE(QFileInfo(place).canonicalFilePath(),
        QFileInfo(fresh + QStringLiteral("/Trash/files/letter.txt")).canonicalFilePath());
    QVERIFY(!QFileInfo::exists(work + QStringLiteral("/files")));
    QCOMPARE(Trash::trashFolderForVolume(m_home->path()), fresh + QStringLiteral("/Trash"));
}

// XDG_DATA_HOME names a folder another user made first: the user's file is
// not moved into a Trash there, where he could move it on, and stays.
void TrashTest::aDataFolderAnotherUserMadeGetsNoTrash()
{
    if (::geteuid() != 0)
        QSKIP("another user's folder needs root to be made");
    OtherUser other("h29t");
    QVERIFY(other.made());
    QTemporaryDir shared;
    // QTemporaryDir makes a folder only its owner can enter; this mode lets the other user make
    // his own folder inside.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString data = shared.filePath(QStringLiteral("data"));
    // Root can write here whatever the mode says, so the refusal expected below cannot come from a
    // failed write.
    QVERIFY(other.run("mkdir -m 755 '" + QFile::encodeName(data) + "'"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data));
    const QString file = writeFile(m_home->path() + QStringLiteral("/letter.txt"), "mine");
    QString error;
    QCOMPARE(Trash::moveToTrash(file, &error), QString());
    QCOMPARE(readFile(file), QByteArray("mine"));
    // The refusal must come before anything is made: not even an empty Trash folder is left
    // behind.
    QVERIFY(QDir(data).isEmpty());
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), data });
}

// A layout is a list of words the test turns into folders, and the answer is a path relative to
// the volume's top. For user 1000, "own shared-sticky" makes both .Trash-1000 and .Trash/1000 and
// expects the latter.
void TrashTest::otherVolumeFollowsTheTrashRules_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("answer");
    const QString uid = QString::number(::getuid());
    QTest::newRow("nothing there") << ""
                                   << "";
    QTest::newRow("own trash") << "own"
                               << ".Trash-" + uid;
    QTest::newRow("shared sticky trash wins") << "own shared-sticky"
                                              << ".Trash/" + uid;
    QTest::newRow("shared without sticky bit") << "own shared-plain"
                                               << ".Trash-" + uid;
    QTest::newRow("shared trash as a link") << "own shared-link"
                                            << ".Trash-" + uid;
    QTest::newRow("own trash as a link") << "own-link"
                                         << "";
}

void TrashTest::otherVolumeFollowsTheTrashRules()
{
    QFETCH(QString, layout);
    QFETCH(QString, answer);
    struct stat shm, home;
    // The device numbers are compared only once both stat calls have filled their structs. On a
    // shared device the folder would belong to the home's volume, and these rules would not be the
    // ones tested.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(m_data).constData(), &home) != 0
        || shm.st_dev == home.st_dev || ::access("/dev/shm", W_OK) != 0)
        QSKIP("needs a writable /dev/shm on a file system of its own");
    QTemporaryDir volume(QStringLiteral("/dev/shm/trash-test-XXXXXX"));
    QVERIFY(volume.isValid());
    // Also on /dev/shm, so a link to it does not lead to another file system.
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/trash-target-XXXXXX"));
    const QString top = volume.path();
    const QString uid = QString::number(::getuid());
    // Whole words are compared, so "own-link" does not also count as "own".
    const QStringList parts = layout.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.contains(QStringLiteral("own")))
        QVERIFY(QDir().mkpath(top + QStringLiteral("/.Trash-") + uid));
    if (parts.contains(QStringLiteral("own-link")))
        QVERIFY(QFile::link(elsewhere.path(), top + QStringLiteral("/.Trash-") + uid));
    if (parts.contains(QStringLiteral("shared-sticky")) || parts.contains(QStringLiteral("shared-plain"))) {
        QVERIFY(QDir().mkpath(top + QStringLiteral("/.Trash/") + uid));
        // The user's folder inside .Trash is there in both layouts, so only the sticky bit
        // differs. chmod sets the mode exactly, where mkpath is subject to the umask.
        const mode_t mode = parts.contains(QStringLiteral("shared-sticky")) ? 01777 : 0777;
        QCOMPARE(::chmod(QFile::encodeName(top + QStringLiteral("/.Trash")).constData(), mode), 0);
    }
    if (parts.contains(QStringLiteral("shared-link"))) {
        // The target has the sticky bit and the user's folder, so being a link is all that rules
        // it out.
        QVERIFY(QDir().mkpath(elsewhere.path() + QLatin1Char('/') + uid));
        QCOMPARE(::chmod(QFile::encodeName(elsewhere.path()).constData(), 01777), 0);
        QVERIFY(QFile::link(elsewhere.path(), top + QStringLiteral("/.Trash")));
    }
    QCOMPARE(
        Trash::trashFolderForVolume(top), answer.isEmpty() ? QString() : top + QLatin1Char('/') + answer);
    // Asking creates nothing.
    if (layout.isEmpty())
        QVERIFY(QDir(top).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

QTEST_GUILESS_MAIN(TrashTest)
#include "TrashTest.moc"
