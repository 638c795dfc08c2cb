/*
 * Checks the temporary folder of a process and the exclusive creation of files against the real
 * file system. initTestCase points TMPDIR at a directory of the test's own before the folder is
 * first asked for. The first test forks, so that one folder lives and dies with the child while
 * the parent watches from outside; the later tests work in the folder of the test process itself.
 */
#include "TemporaryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TemporaryFilesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs first: the folder of this process must not exist yet.
    void folderIsRemovedWhenTheProcessExits();
    void folderIsPrivateAndUnderTmpdir();
    void exclusiveCreationRefusesWhatExists();

private:
    QTemporaryDir m_tmpdir;
};

void TemporaryFilesTest::initTestCase()
{
    QVERIFY(m_tmpdir.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_tmpdir.path()));
}

void TemporaryFilesTest::folderIsRemovedWhenTheProcessExits()
{
    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray folder = QFile::encodeName(TemporaryFiles::folder());
        TemporaryFiles::createExclusively(TemporaryFiles::folder() + QStringLiteral("/list"), "x");
        if (::write(channel[1], folder.constData(), size_t(folder.size())) < 0)
            std::_Exit(2);
        // A normal exit runs the atexit handlers and static destructors, where clean-up at exit
        // can happen. The _Exit after a failed write skips them.
        std::exit(0);
    }
    ::close(channel[1]);
    QByteArray folder(4096, '\0');
    // The parent has closed its own write end by now, so a child that dies without writing gives 0
    // here instead of blocking the read for good.
    const ssize_t length = ::read(channel[0], folder.data(), size_t(folder.size()));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    QVERIFY(length > 0);
    folder.truncate(length);
    QVERIFY(folder.startsWith(QFile::encodeName(m_tmpdir.path())));
    QVERIFY(!QFileInfo::exists(QFile::decodeName(folder)));
}

void TemporaryFilesTest::folderIsPrivateAndUnderTmpdir()
{
    const QString folder = TemporaryFiles::folder();
    QCOMPARE(QFileInfo(folder).path(), m_tmpdir.path());
    QCOMPARE(TemporaryFiles::folder(), folder);
    struct stat info;
    // lstat looks at the name itself, so a symbolic link to a directory would fail the S_ISDIR
    // check.
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(info.st_uid, ::getuid());
}

void TemporaryFilesTest::exclusiveCreationRefusesWhatExists()
{
    const QString folder = TemporaryFiles::folder();
    const QString fresh = folder + QStringLiteral("/fresh");
    QVERIFY(TemporaryFiles::createExclusively(fresh, "contents"));
    QFile file(fresh);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("contents"));
    struct stat info;
    QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0600));

    // A file planted under the name is neither reused nor overwritten.
    QString error;
    QVERIFY(!TemporaryFiles::createExclusively(fresh, "other", &error));
    QVERIFY(!error.isEmpty());
    // The first readAll left this handle at the end of the file.
    file.seek(0);
    QCOMPARE(file.readAll(), QByteArray("contents"));

    // Nor is a symbolic link followed to create its target.
    const QString target = m_tmpdir.path() + QStringLiteral("/target");
    const QString link = folder + QStringLiteral("/link");
    QVERIFY(QFile::link(target, link));
    // The link dangles: a check that followed it would take the name for free.
    QVERIFY(!TemporaryFiles::createExclusively(link, "x"));
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TemporaryFilesTest)
#include "TemporaryFilesTest.moc"
