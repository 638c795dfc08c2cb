#include "QVFSEventStreamWatcher.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <sys/stat.h>

using namespace TestEnvironment;

namespace {

class Receiver : public QVFSEventStreamWatcherDelegate {
public:
    void addToWaitingList(const QString& path) override
    {
        paths << path;
        onMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    QStringList paths;
    bool onMainThread = true;
};

QString script(const QString& path, const QByteArray& body, mode_t mode)
{
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

mode_t modeOf(const QString& path)
{
    struct stat info;
    return stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// The gfslogger watcher with stand-ins for the tool (its output is what the
// test wants to show) and for pkexec (the prompt's answer).
class QVFSEventStreamWatcherTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void linesBelowWatchedFoldersAndOutsideTheTrashAreHandedOn();
    void toolWithoutItsRightsIsRepaired_data();
    void toolWithoutItsRightsIsRepaired();

private:
    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_root;
};

void QVFSEventStreamWatcherTest::init()
{
    m_home = std::make_unique<TempHome>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/.local/share")));
    QDir().mkpath(m_home->path() + QStringLiteral("/.local/share/Trash/files"));
}

void QVFSEventStreamWatcherTest::cleanup()
{
    RootPath::setRoot(QString());
    qunsetenv("XDG_DATA_HOME");
    m_home.reset();
}

void QVFSEventStreamWatcherTest::linesBelowWatchedFoldersAndOutsideTheTrashAreHandedOn()
{
    if (geteuid() != 0)
        QSKIP("the stand-in tool must be root's, as the real one is");
    const QString downloads = m_home->path() + QStringLiteral("/Downloads");
    const QString trash = m_home->path() + QStringLiteral("/.local/share/Trash/files/x.zip");
    // A line split between two writes is still one line.
    const QString tool = script(m_home->path() + QStringLiteral("/gfslogger"),
        ("printf '%s\\n' '" + downloads + "/x.zip' '" + trash + "' '/elsewhere/y' '" + downloads
            + "2/z'\nprintf '%s' '" + downloads + "/sp'\nsleep 0.3\nprintf '%s\\n' 'lit'\nexec sleep 30\n")
            .toUtf8(),
        06755);
    Receiver receiver;
    LogCapture log;
    QVFSEventStreamWatcher watcher(&receiver, tool);
    QVERIFY(log.contains(QStringLiteral("permissions look good...")));
    watcher.start();
    watcher.startWatching({ downloads });
    QTRY_COMPARE(receiver.paths.size(), 3);
    QCOMPARE(receiver.paths,
        (QStringList { downloads + QStringLiteral("/x.zip"), downloads + QStringLiteral("2/z"),
            downloads + QStringLiteral("/split") }));
    QVERIFY(receiver.onMainThread);
    QVERIFY(log.contains(QStringLiteral("gfslogger found: ") + downloads + QStringLiteral("/x.zip")));
    QCOMPARE(watcher.watchedFolderList(), QStringList { downloads });
    watcher.stopWatching();
    QTRY_VERIFY(log.contains(QStringLiteral("attempting to terminate gfslogger")));
}

void QVFSEventStreamWatcherTest::toolWithoutItsRightsIsRepaired_data()
{
    QTest::addColumn<int>("pkexecStatus");
    QTest::addColumn<QString>("logged");
    QTest::newRow("granted") << 0
                             << QStringLiteral("Authentication succeeded and permissions set accordingly");
    QTest::newRow("refused") << 126 << QStringLiteral("Authentication failed (126). Sorry!");
}

void QVFSEventStreamWatcherTest::toolWithoutItsRightsIsRepaired()
{
    QFETCH(int, pkexecStatus);
    QFETCH(QString, logged);
    if (geteuid() != 0)
        QSKIP("the stand-in pkexec runs the repair as the test's user, which must be root");
    // pkexec stand-in: runs the command when granted, as the real one would.
    QDir().mkpath(m_root.path() + QStringLiteral("/usr/bin"));
    RootPath::setRoot(m_root.path());
    script(m_root.path() + QStringLiteral("/usr/bin/pkexec"),
        pkexecStatus == 0 ? QByteArray("exec \"$@\"\n") : "exit " + QByteArray::number(pkexecStatus) + "\n",
        0755);
    const QString tool = script(m_home->path() + QStringLiteral("/gfs logger; rm -rf x"), "exit 0\n", 0755);
    LogCapture log;
    Receiver receiver;
    QVFSEventStreamWatcher watcher(&receiver, tool);
    QVERIFY(log.contains(QStringLiteral("must repair attributes")));
    QVERIFY(log.contains(logged));
    QCOMPARE(watcher.authorizationFailed(), pkexecStatus != 0);
    QCOMPARE(modeOf(tool), mode_t(pkexecStatus == 0 ? 06755 : 0755));
    QCOMPARE(watcher.permissionsLookGood(), pkexecStatus == 0);
}

QTEST_GUILESS_MAIN(QVFSEventStreamWatcherTest)
#include "QVFSEventStreamWatcherTest.moc"
