#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// The real change logger on the real file systems of this machine.
class GfsloggerTest : public QObject {
    Q_OBJECT

private slots:
    void reportsChangesInAnyFolder();
    void ordinaryUserSeesOnlyWhatTheyMayRead();
    void ordinaryUserWithoutRightsGetsStatusOne();

private:
    static QString tool()
    {
        return buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/gfslogger");
    }
    // Writes `probe` until the logger reports it: the marks are set then.
    static bool waitUntilListening(QProcess& logger, const QString& probe, QByteArray* seen);
    static bool waitForLine(QProcess& logger, const QString& path, QByteArray* seen);
};

bool GfsloggerTest::waitForLine(QProcess& logger, const QString& path, QByteArray* seen)
{
    const QByteArray line = QFile::encodeName(path) + '\n';
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000) {
        logger.waitForReadyRead(100);
        *seen += logger.readAllStandardOutput();
        if (seen->startsWith(line) || seen->contains('\n' + line))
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
        if (seen->contains(QFile::encodeName(probe) + '\n'))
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
    QVERIFY(waitForLine(logger, dir.filePath(QStringLiteral("sub")), &seen));
    QVERIFY(waitForLine(logger, written, &seen));
    const QString partial = writeFile(dir.filePath(QStringLiteral("download.part")), "y");
    QVERIFY(QFile::rename(partial, dir.filePath(QStringLiteral("Grüße aus.zip"))));
    QVERIFY(waitForLine(logger, dir.filePath(QStringLiteral("Grüße aus.zip")), &seen));
    logger.terminate();
    QVERIFY(logger.waitForFinished());
}

void GfsloggerTest::ordinaryUserSeesOnlyWhatTheyMayRead()
{
    if (geteuid() != 0)
        QSKIP("making a set-user-ID copy needs the superuser");
    // A set-user-ID root copy, run by "nobody" as an installed one would be.
    QTemporaryDir dir(QStringLiteral("/tmp/gfsl-XXXXXX"));
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString copy = dir.filePath(QStringLiteral("gfslogger"));
    QVERIFY(QFile::copy(tool(), copy));
    QVERIFY(::chown(QFile::encodeName(copy).constData(), 0, 0) == 0);
    QVERIFY(::chmod(QFile::encodeName(copy).constData(), 04755) == 0);

    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("private"))));
    QVERIFY(::chmod(QFile::encodeName(dir.filePath(QStringLiteral("private"))).constData(), 0700) == 0);

    QProcess logger;
    logger.start(QStringLiteral("setpriv"),
        { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
            copy });
    QVERIFY(logger.waitForStarted());
    QByteArray seen;
    QVERIFY2(waitUntilListening(logger, dir.filePath(QStringLiteral("probe")), &seen), seen.constData());

    // Readable to others only when the mode and every folder above allow it.
    const QString hidden = writeFile(dir.filePath(QStringLiteral("private/inside.txt")), "secret");
    // Made private from its first moment: a file created readable and closed
    // before a chmod is rightly reported for that moment.
    const QString unreadable = dir.filePath(QStringLiteral("mine-only.txt"));
    const int fd = ::open(QFile::encodeName(unreadable).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    QVERIFY(fd >= 0);
    QVERIFY(::write(fd, "secret", 6) == 6);
    ::close(fd);
    writeFile(unreadable, "secret again");
    const QString marker = writeFile(dir.filePath(QStringLiteral("marker.txt")), "public");
    QVERIFY(waitForLine(logger, marker, &seen));
    QVERIFY2(!seen.contains("inside.txt"), seen.constData());
    QVERIFY2(!seen.contains("mine-only.txt"), seen.constData());
    logger.terminate();
    QVERIFY(logger.waitForFinished());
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
