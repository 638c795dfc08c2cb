#include "TestEnvironment.h"
#include "ThrowAwayUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

QByteArray bytesOf(const QString& path)
{
    return QFile::encodeName(path);
}

// The records gfslogger printed: each path ends with a NUL byte.
QList<QByteArray> recordsIn(const QByteArray& output)
{
    QList<QByteArray> records = output.split('\0');
    records.removeLast(); // after the last NUL: an unfinished record, or nothing
    return records;
}

} // namespace

// The real change logger on the real file systems of this machine.
class GfsloggerTest : public QObject {
    Q_OBJECT

private slots:
    // Its words are compared in English here, whatever language the suite
    // runs in; ToolMessagesTest reads them in German.
    void initTestCase() { qputenv("LANGUAGE", "en"); }
    void reportsChangesInAnyFolder();
    void ordinaryUserSeesOnlyWhatTheyMayReadAndList();
    void pathTooLongIsReportedAsItsDeepestFittingFolder_data();
    void pathTooLongIsReportedAsItsDeepestFittingFolder();
    void instancesPerUserAreLimited();
    void noGroupToBeHadHasAStatusOfItsOwn();
    void ordinaryUserWithoutRightsGetsStatusOne();

private:
    static QString tool()
    {
        return buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/gfslogger");
    }
    // A set-user-ID root copy in a folder of root's, as an installed one is.
    static QString setUserIdCopy(const QTemporaryDir& dir);
    // Writes `probe` until the logger reports it: the marks are set then.
    static bool waitUntilListening(QProcess& logger, const QString& probe, QByteArray* seen);
    static bool waitForRecord(QProcess& logger, const QByteArray& record, QByteArray* seen);
};

QString GfsloggerTest::setUserIdCopy(const QTemporaryDir& dir)
{
    ::chmod(bytesOf(dir.path()).constData(), 0755);
    const QString copy = dir.filePath(QStringLiteral("gfslogger"));
    QFile::copy(tool(), copy);
    ::chown(bytesOf(copy).constData(), 0, 0);
    ::chmod(bytesOf(copy).constData(), 04755);
    return copy;
}

bool GfsloggerTest::waitForRecord(QProcess& logger, const QByteArray& record, QByteArray* seen)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        logger.waitForReadyRead(100);
        *seen += logger.readAllStandardOutput();
        if (recordsIn(*seen).contains(record))
            return true;
        if (logger.state() != QProcess::Running)
            return false;
    }
    return false;
}

bool GfsloggerTest::waitUntilListening(QProcess& logger, const QString& probe, QByteArray* seen)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        writeFile(probe, "probe");
        logger.waitForReadyRead(200);
        *seen += logger.readAllStandardOutput();
        if (recordsIn(*seen).contains(bytesOf(probe)))
            return true;
        if (logger.state() != QProcess::Running)
            return false;
    }
    return false;
}

void GfsloggerTest::reportsChangesInAnyFolder()
{
    if (geteuid() != 0)
        QSKIP("the change logger needs the superuser's rights");
    QTemporaryDir dir;
    QProcess logger;
    logger.start(tool(), {});
    QVERIFY(logger.waitForStarted());
    QByteArray seen;
    QVERIFY2(waitUntilListening(logger, dir.filePath(QStringLiteral("probe")), &seen), seen.constData());

    // A folder nobody asked the logger about: a new file, a new folder, a
    // file moved into place, a name with a blank and non-ASCII letters.
    const QString written = writeFile(dir.filePath(QStringLiteral("sub/written.txt")), "x");
    QVERIFY(waitForRecord(logger, bytesOf(dir.filePath(QStringLiteral("sub"))), &seen));
    QVERIFY(waitForRecord(logger, bytesOf(written), &seen));
    const QString partial = writeFile(dir.filePath(QStringLiteral("download.part")), "y");
    QVERIFY(QFile::rename(partial, dir.filePath(QStringLiteral("Grüße aus.zip"))));
    QVERIFY(waitForRecord(logger, bytesOf(dir.filePath(QStringLiteral("Grüße aus.zip"))), &seen));

    // A name with a line feed that looks like another path, and one that is
    // not UTF-8: each comes out as one record with its own bytes, and no
    // record names the path the first one pretends to.
    const QByteArray folder = bytesOf(dir.path());
    const QByteArray injected = folder + "/z\n/home/victim/Downloads/evil.exe";
    const QByteArray odd = folder + "/caf\xe9\xff.bin";
    QVERIFY(QDir().mkpath(QFile::decodeName(folder + "/z\n/home/victim/Downloads")));
    for (const QByteArray& name : { injected, odd }) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "x", 1), ssize_t(1));
        ::close(fd);
    }
    QVERIFY(waitForRecord(logger, injected, &seen));
    QVERIFY(waitForRecord(logger, odd, &seen));
    QVERIFY(!recordsIn(seen).contains("/home/victim/Downloads/evil.exe"));
    logger.terminate();
    QVERIFY(logger.waitForFinished());
}

void GfsloggerTest::ordinaryUserSeesOnlyWhatTheyMayReadAndList()
{
    if (geteuid() != 0)
        QSKIP("making a set-user-ID copy and a user needs the superuser");
    ThrowAwayUser user(QStringLiteral("h17r"));
    QVERIFY(user.isValid());
    // A set-user-ID root copy, run by another user as an installed one would be.
    QTemporaryDir dir(QStringLiteral("/tmp/gfsl-XXXXXX"));
    const QString copy = setUserIdCopy(dir);

    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("private"))));
    QVERIFY(::chmod(bytesOf(dir.filePath(QStringLiteral("private"))).constData(), 0700) == 0);
    // Others may pass through this folder but not list it.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("passage"))));
    QVERIFY(::chmod(bytesOf(dir.filePath(QStringLiteral("passage"))).constData(), 0711) == 0);

    QProcess logger;
    logger.start(QStringLiteral("setpriv"), user.asThisUser() << copy);
    QVERIFY(logger.waitForStarted());
    QByteArray seen;
    QVERIFY2(waitUntilListening(logger, dir.filePath(QStringLiteral("probe")), &seen), seen.constData());

    // Readable to others only when the mode and every folder above allow it.
    const QString hidden = writeFile(dir.filePath(QStringLiteral("private/inside.txt")), "secret");
    // Made private from its first moment: a file created readable and closed
    // before a chmod is rightly reported for that moment.
    const QString unreadable = dir.filePath(QStringLiteral("mine-only.txt"));
    const int fd = ::open(bytesOf(unreadable).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "secret", 6) == 6);
    ::close(fd);
    writeFile(unreadable, "secret again");
    // Readable by all, in a folder the user may not list: its name is not
    // the user's to learn.
    const QString unlisted = writeFile(dir.filePath(QStringLiteral("passage/readable-name.txt")), "x");
    QVERIFY(::chmod(bytesOf(unlisted).constData(), 0644) == 0);
    writeFile(unlisted, "y");
    const QString marker = writeFile(dir.filePath(QStringLiteral("marker.txt")), "public");
    QVERIFY(waitForRecord(logger, bytesOf(marker), &seen));
    QVERIFY2(!seen.contains("inside.txt"), seen.constData());
    QVERIFY2(!seen.contains("mine-only.txt"), seen.constData());
    QVERIFY2(!seen.contains("readable-name.txt"), seen.constData());
    logger.terminate();
    QVERIFY(logger.waitForFinished());
}

void GfsloggerTest::pathTooLongIsReportedAsItsDeepestFittingFolder_data()
{
    // The length of one folder on the way, when it is to be exactly that:
    // with its "/" a folder of 4,095 bytes no longer fits.
    QTest::addColumn<int>("exactFolder");
    QTest::newRow("200-byte names") << 0;
    QTest::newRow("a folder of 4,095 bytes on the way") << PATH_MAX - 1;
    QTest::newRow("a folder of 4,094 bytes on the way") << PATH_MAX - 2;
}

void GfsloggerTest::pathTooLongIsReportedAsItsDeepestFittingFolder()
{
    QFETCH(int, exactFolder);
    if (geteuid() != 0)
        QSKIP("the change logger needs the superuser's rights");
    QTemporaryDir dir;
    QProcess logger;
    logger.start(tool(), {});
    QVERIFY(logger.waitForStarted());
    QByteArray seen;
    QVERIFY(waitUntilListening(logger, dir.filePath(QStringLiteral("probe")), &seen));

    // Folders of 200-byte names, one inside the other, to a file about
    // 4,500 bytes from "/": made relative to each folder, as no path names it.
    const QByteArray part(200, 'd');
    QByteArray path = bytesOf(dir.path());
    QList<QByteArray> folders;
    int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    QVERIFY(folder >= 0);
    while (path.size() < 4490) {
        QByteArray next = part;
        // The folder that makes the path exactly `exactFolder` bytes long.
        if (exactFolder > path.size() + 1 && exactFolder <= path.size() + 1 + part.size())
            next = QByteArray(exactFolder - path.size() - 1, 'e');
        QCOMPARE(::mkdirat(folder, next.constData(), 0755), 0);
        const int opened = ::openat(folder, next.constData(), O_RDONLY | O_DIRECTORY);
        ::close(folder);
        folder = opened;
        QVERIFY(folder >= 0);
        path += '/' + next;
        folders << path;
    }
    if (exactFolder)
        QVERIFY(folders.contains(path.left(exactFolder)));
    const QByteArray name = "deep-file.bin";
    path += '/' + name;
    QVERIFY(path.size() >= 4500);
    // Its record, with the "/", is shorter than PATH_MAX.
    QByteArray deepestFitting;
    for (const QByteArray& candidate : folders)
        if (candidate.size() + 1 < PATH_MAX)
            deepestFitting = candidate;
    seen.clear();
    const int file = ::openat(folder, name.constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(file >= 0);
    QCOMPARE(::write(file, "x", 1), ssize_t(1));
    ::close(file);
    ::close(folder);
    QVERIFY2(waitForRecord(logger, deepestFitting + '/', &seen), seen.right(300).constData());
    for (const QByteArray& record : recordsIn(seen))
        QVERIFY(record.size() < PATH_MAX);
    logger.terminate();
    QVERIFY(logger.waitForFinished());
    QVERIFY(QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), dir.path() }) == 0);
}

void GfsloggerTest::instancesPerUserAreLimited()
{
    if (geteuid() != 0)
        QSKIP("making a set-user-ID copy and a user needs the superuser");
    ThrowAwayUser user(QStringLiteral("h17i"));
    QVERIFY(user.isValid());
    QTemporaryDir dir(QStringLiteral("/tmp/gfsl-XXXXXX"));
    const QString copy = setUserIdCopy(dir);
    std::vector<std::unique_ptr<QProcess>> running;
    for (int i = 0; i < 4; ++i) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->start(QStringLiteral("setpriv"), user.asThisUser() << copy);
        QByteArray seen;
        QVERIFY(waitUntilListening(*running.back(), dir.filePath(QStringLiteral("probe")), &seen));
    }
    // The fifth of one user is refused with a status and words of its own,
    // while root's own run is not counted.
    QProcess fifth;
    fifth.start(QStringLiteral("setpriv"), user.asThisUser() << copy);
    QVERIFY(fifth.waitForFinished(10000));
    QCOMPARE(fifth.exitCode(), 3);
    QCOMPARE(fifth.readAllStandardOutput(), QByteArray());
    QVERIFY(fifth.readAllStandardError().contains("as many change loggers as one user may"));
    QProcess asRoot;
    asRoot.start(copy, {});
    QByteArray seen;
    QVERIFY(waitUntilListening(asRoot, dir.filePath(QStringLiteral("probe")), &seen));
    asRoot.terminate();
    // One ended: its slot is free again.
    running.front()->terminate();
    QVERIFY(running.front()->waitForFinished());
    QProcess again;
    again.start(QStringLiteral("setpriv"), user.asThisUser() << copy);
    QVERIFY(waitUntilListening(again, dir.filePath(QStringLiteral("probe")), &seen));
    again.terminate();
    again.waitForFinished();
    for (auto& process : running) {
        process->terminate();
        process->waitForFinished();
    }
    asRoot.waitForFinished();
    for (int slot = 0; slot < 4; ++slot)
        QFile::remove(QStringLiteral("/run/quorvex/gfslogger/%1.%2").arg(user.uid()).arg(slot));
}

void GfsloggerTest::noGroupToBeHadHasAStatusOfItsOwn()
{
    if (geteuid() != 0)
        QSKIP("a user namespace with its own fanotify limit is made by root here");
    // Inside a user namespace of its own the limit of fanotify groups can be
    // set to none without touching anyone else's.
    QProcess logger;
    logger.start(QStringLiteral("unshare"),
        { QStringLiteral("-U"), QStringLiteral("-r"), QStringLiteral("sh"), QStringLiteral("-c"),
            QStringLiteral("echo 0 > /proc/sys/user/max_fanotify_groups || exit 99; exec \"$0\""), tool() });
    QVERIFY(logger.waitForFinished(10000));
    if (logger.exitCode() == 99)
        QSKIP("this kernel keeps no fanotify limits per user namespace");
    QCOMPARE(logger.exitCode(), 2);
    QCOMPARE(logger.readAllStandardOutput(), QByteArray());
    QVERIFY(logger.readAllStandardError().contains("no file-system watch to give now"));
}

void GfsloggerTest::ordinaryUserWithoutRightsGetsStatusOne()
{
    QProcess logger;
    if (geteuid() == 0)
        logger.start(QStringLiteral("setpriv"),
            { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), tool() });
    else
        logger.start(tool(), {});
    QVERIFY(logger.waitForFinished(10000));
    QCOMPARE(logger.exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.exitCode(), 1);
    QCOMPARE(logger.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(GfsloggerTest)
#include "GfsloggerTest.moc"
