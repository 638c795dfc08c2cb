#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// The real relaunch tool from the bundle's resources, waiting for a child of
// the test that the test ends when it chooses.
class RelaunchTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void bundleStartsOnceTheProcessHasEnded();
    void endedProcessStartsTheBundleAtOnce();
    void badArgumentsAreRefused_data();
    void badArgumentsAreRefused();

private:
    QString tool() const { return buildDir() + QStringLiteral("/Quorvex.app/Contents/Resources/relaunch"); }
    QByteArray started() const;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bundle;
};

void RelaunchTest::init()
{
    // Replacing the pointer deletes the previous test's folder, so no record of an earlier launch
    // can be mistaken for a new one.
    m_dir = std::make_unique<QTemporaryDir>();
    m_bundle = m_dir->filePath(QStringLiteral("Quorvex Sentry.app"));
    QVERIFY(QDir().mkpath(m_bundle + QStringLiteral("/Contents")));
    QVERIFY(PropertyList::write(m_bundle + QStringLiteral("/Contents/Info.plist"),
        QVariantMap { { QStringLiteral("CFBundleExecutable"), QStringLiteral("QuorvexSentry") } }));
    // The script appends instead of overwriting, so a second launch would show as a second line.
    // The quotes keep a folder name with blanks in one piece.
    const QString program = writeFile(m_bundle + QStringLiteral("/Contents/MacOS/QuorvexSentry"),
        "#!/bin/sh\necho started >> '" + QFile::encodeName(m_dir->filePath(QStringLiteral("started")))
            + "'\n");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Empty as long as the script has not run, because the file does not exist until then.
QByteArray RelaunchTest::started() const
{
    QFile file(m_dir->filePath(QStringLiteral("started")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void RelaunchTest::bundleStartsOnceTheProcessHasEnded()
{
    // The process to wait for ends when its input closes.
    QProcess waited;
    waited.start(QStringLiteral("/bin/cat"), {});
    QVERIFY(waited.waitForStarted());
    QProcess relaunch;
    relaunch.start(tool(), { m_bundle, QString::number(waited.processId()) });
    QVERIFY(relaunch.waitForStarted());
    // Still waiting: it has not started the bundle.
    QVERIFY(!relaunch.waitForFinished(300));
    QCOMPARE(started(), QByteArray());

    // Closing the pipe gives cat its end of input, and it exits.
    waited.closeWriteChannel();
    // This also collects the child's exit status; until that is done, an ended process keeps its
    // id in the process table.
    QVERIFY(waited.waitForFinished());
    QVERIFY(relaunch.waitForFinished(20000));
    QCOMPARE(relaunch.exitCode(), 0);
    // Polls for a few seconds, since the script may write its line after the tool itself has
    // exited.
    QTRY_COMPARE(started(), QByteArray("started\n"));
}

void RelaunchTest::endedProcessStartsTheBundleAtOnce()
{
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    QVERIFY(ended.waitForFinished());
    // QProcess reports id 0 once its program has ended, so the large number, beyond the ids the
    // system hands out, takes the place of a process that is gone.
    const qint64 pid = ended.processId() > 0 ? ended.processId() : 999999999;
    QProcess relaunch;
    relaunch.start(tool(), { m_bundle, QString::number(pid) });
    QVERIFY(relaunch.waitForFinished(20000));
    QCOMPARE(relaunch.exitCode(), 0);
    QTRY_COMPARE(started(), QByteArray("started\n"));
}

void RelaunchTest::badArgumentsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("no pid") << QStringList { QStringLiteral("x.app") } << 2;
    QTest::newRow("pid not a number") << QStringList { QStringLiteral("x.app"), QStringLiteral("12a") } << 2;
    QTest::newRow("negative pid") << QStringList { QStringLiteral("x.app"), QStringLiteral("-1") } << 2;
    // These arguments are well formed, so the status is 1 and not the 2 of the rows above. No
    // process has that id, so the tool goes on to the bundle without a wait.
    QTest::newRow("no such bundle") << QStringList { QStringLiteral("/nonexistent/x.app"),
        QStringLiteral("999999999") }
                                    << 1;
}

void RelaunchTest::badArgumentsAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QProcess relaunch;
    relaunch.start(tool(), arguments);
    QVERIFY(relaunch.waitForFinished(20000));
    // Makes sure the status below was returned by the tool and is not left over from a crash.
    QCOMPARE(relaunch.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relaunch.exitCode(), status);
}

QTEST_GUILESS_MAIN(RelaunchTest)
#include "RelaunchTest.moc"
