/*
 * Tests QVFSEventStreamWatcher against shell scripts that play the tool reporting file events and
 * the prompt for rights. A test writes a script into a temporary folder, hands its path to a
 * watcher and checks what reaches a recording delegate, what is logged and, for the repair, which
 * mode bits the script ends up with. init() makes a temporary home and points XDG_DATA_HOME into
 * it; cleanup() takes both away again and resets the root path that the repair test sets. The
 * tests skip themselves when not run as root.
 */
#include "QVFSEventStreamWatcher.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>

#include <sys/stat.h>

using namespace TestEnvironment;

namespace {

// Records the delegate calls. onMainThread is and-ed with each delivery, so a single path handed
// over on another thread leaves it false for the rest of the test.
class Receiver : public QVFSEventStreamWatcherDelegate {
public:
    void addToWaitingList(const QString& path) override
    {
        paths << path;
        onMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    void gfsloggerUnavailable() override { ++unavailable; }
    QStringList paths;
    int unavailable = 0;
    bool onMainThread = true;
};

// Puts the shebang before the body and then sets the mode with chmod(), which takes it as given,
// without the umask and with the set-user-ID bit of 04755. The path is returned so that it can go
// straight to a watcher.
QString script(const QString& path, const QByteArray& body, mode_t mode)
{
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(QFile::encodeName(path).constData(), mode);
    return path;
}

// Masking with 07777 drops the file type and keeps the set-user-ID bit: 0104755 of a regular file
// gives 04755. A failed stat gives 0, which matches none of the modes expected here.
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
    void watchingUnavailableForNowIsToldOnceAndTriedAgain();

private:
    std::unique_ptr<TempHome> m_home;
    QTemporaryDir m_root;
};

void QVFSEventStreamWatcherTest::init()
{
    m_home = std::make_unique<TempHome>();
    // The home Trash lies below XDG_DATA_HOME, so a value inherited from the session would put it
    // outside the temporary home.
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
    // printf reuses its format for every argument, so the script below sends one record ending in
    // NUL per path. The final sleep keeps the tool running, so that stopWatching() has a process
    // to terminate.
    const QString downloads = m_home->path() + QStringLiteral("/Downloads");
    const QString trash = m_home->path() + QStringLiteral("/.local/share/Trash/files/x.zip");
    // A line split between two writes is still one line.
    const QString tool = script(m_home->path() + QStringLiteral("/gfslogger"),
        ("printf '%s\\0' '" + downloads + "/x.zip' '" + trash + "' '/elsewhere/y' '" + downloads
            + "2/z'\nprintf '%s' '" + downloads + "/sp'\nsleep 0.3\nprintf '%s\\0' 'lit'\nexec sleep 30\n")
            .toUtf8(),
        04755);
    Receiver receiver;
    // The capture has to exist before the watcher, whose constructor already looks at the tool's
    // rights and logs the result.
    LogCapture log;
    QVFSEventStreamWatcher watcher(&receiver, tool);
    QVERIFY(log.contains(QStringLiteral("permissions look good...")));
    watcher.start();
    watcher.startWatching({ downloads });
    // Five records are sent: x.zip, the Trash item, /elsewhere/y, Downloads2/z and the rejoined
    // Downloads/split. The Trash item and /elsewhere/y are dropped, leaving three. Downloads2/z is
    // expected too, although it only shares its leading text with the watched folder.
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
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("logged");
    QTest::newRow("granted") << 0 << true
                             << QStringLiteral("Authentication succeeded and permissions set accordingly");
    // pkexec itself exits with 126 when the user dismisses the authentication dialog.
    QTest::newRow("refused") << 126 << true << QStringLiteral("Authentication failed (126). Sorry!");
    // The status is 0, so the prompt would grant the request if it were asked. The refusal has to
    // come from the folder alone.
    QTest::newRow("in a folder the user can change")
        << 0 << false << QStringLiteral("cannot be given the rights to watch every file system");
}

void QVFSEventStreamWatcherTest::toolWithoutItsRightsIsRepaired()
{
    QFETCH(int, pkexecStatus);
    QFETCH(bool, installed);
    QFETCH(QString, logged);
    if (geteuid() != 0)
        QSKIP("the stand-in pkexec runs the repair as the test's user, which must be root");
    // pkexec stand-in: runs the command when granted, as the real one would,
    // and leaves a mark that it was asked.
    QDir().mkpath(m_root.path() + QStringLiteral("/usr/bin"));
    QDir().mkpath(m_root.path() + QStringLiteral("/usr/libexec/quorvex"));
    QFile::link(buildDir() + QStringLiteral("/libexec/quorvex/gfslogger-repair"),
        m_root.path() + QStringLiteral("/usr/libexec/quorvex/gfslogger-repair"));
    RootPath::setRoot(m_root.path());
    const QString asked = m_root.path() + QStringLiteral("/asked");
    // m_root lasts for all rows, so the mark left by an earlier row would make a later one look as
    // if it had asked.
    QFile::remove(asked);
    script(m_root.path() + QStringLiteral("/usr/bin/pkexec"),
        "touch '" + QFile::encodeName(asked) + "'\n"
            + (pkexecStatus == 0 ? QByteArray("exec \"$@\"\n") : "exit " + QByteArray::number(pkexecStatus) + "\n"),
        0755);
    // An installed copy lies in root's folders; a build tree's in the user's.
    QTemporaryDir roots(QStringLiteral("/run/h17-watcher-XXXXXX"));
    // QTemporaryDir makes its folder accessible to the owner alone; an installed folder can be
    // entered by everyone.
    chmod(QFile::encodeName(roots.path()).constData(), 0755);
    const QString folder = installed ? roots.path() : m_home->path();
    const QString tool = script(folder + QStringLiteral("/gfslogger"), "exit 0\n", 0755);
    LogCapture log;
    Receiver receiver;
    QVFSEventStreamWatcher watcher(&receiver, tool);
    // Nothing has called start() yet: the check, the prompt and the repair all happen while the
    // watcher is constructed.
    QVERIFY(log.contains(QStringLiteral("must repair attributes")));
    QVERIFY2(std::any_of(log.lines().cbegin(), log.lines().cend(),
                 [&](const QString& line) { return line.contains(logged); }),
        qPrintable(log.lines().join(u'\n')));
    QCOMPARE(watcher.usable(), installed && pkexecStatus == 0);
    QCOMPARE(QFile::exists(asked), installed);
    // The tool begins with 0755. Only a granted repair in root's folder turns that into 04755; the
    // other two rows must leave it alone.
    QCOMPARE(modeOf(tool), mode_t(installed && pkexecStatus == 0 ? 04755 : 0755));
    QCOMPARE(watcher.permissionsLookGood(), installed && pkexecStatus == 0);
    if (!installed)
        QCOMPARE(watcher.whyNotUsable(), QStringLiteral("GFSLOGGER_NEEDS_PACKAGE"));
}

void QVFSEventStreamWatcherTest::watchingUnavailableForNowIsToldOnceAndTriedAgain()
{
    if (geteuid() != 0)
        QSKIP("the stand-in tool must be root's, as the real one is");
    // The tool appends one line here per run, so the number of newlines is the number of times it
    // was started.
    const QString runs = m_home->path() + QStringLiteral("/runs");
    // No fanotify group to be had: status 2, every time.
    const QString tool = script(m_home->path() + QStringLiteral("/gfslogger"),
        "echo run >> '" + QFile::encodeName(runs) + "'\nexit 2\n", 04755);
    Receiver receiver;
    LogCapture log;
    QVFSEventStreamWatcher watcher(&receiver, tool);
    QVERIFY(watcher.usable());
    watcher.setRetryInterval(100);
    watcher.start();
    watcher.startWatching({ m_home->path() });
    QTRY_VERIFY(readFile(runs).count('\n') >= 3);
    // Three or more runs have failed by now, yet the delegate was told once.
    QCOMPARE(receiver.unavailable, 1);
    QVERIFY(!log.contains(QStringLiteral("must repair attributes")));
    // Stopped, it is not tried again.
    watcher.stopWatching();
    // The first wait lets a run that had already begun write its line. The second leaves time for
    // several retries, none of which may add another.
    QTest::qWait(300);
    const qsizetype after = readFile(runs).count('\n');
    QTest::qWait(300);
    QCOMPARE(readFile(runs).count('\n'), after);
}

QTEST_GUILESS_MAIN(QVFSEventStreamWatcherTest)
#include "QVFSEventStreamWatcherTest.moc"
