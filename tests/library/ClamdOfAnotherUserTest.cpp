/*
 * Runs a clamd as the user nobody on a socket in its own temporary folder and checks how QVUtils
 * deals with it under three engine configurations. The foreign daemon and the engine prefix are
 * set up once and shared by the tests, while the home folder is new for each. A test writes the
 * engine's clamd.conf if it needs another, then builds an Owner and a QVUtils and lets useEngine
 * wait for the daemon's outcome. What QVUtils reports back arrives in Owner, and the prefix's
 * recorded tool runs show which scanner was called.
 */
#include "Bundle.h"
#include "ChildProcess.h"
#include "Preferences.h"
#include "ProcessList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"
#include "UnixSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Turns the callbacks into plain values a test can poll. An empty clamd string means no outcome
// has been reported yet, which is what useEngine waits on.
class Owner : public QVUtilsDelegate {
public:
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { finished = true; }
    void scanCrashed(const QString& reason) override
    {
        // A crash goes into the findings and also sets finished, so a waiting test ends at once
        // and its check of the findings fails with the reason, instead of running into the
        // timeout.
        findings << QStringLiteral("crash ") + reason;
        finished = true;
    }
    void infectionFound(const QString& signature, const QString& path) override
    {
        findings << signature + QLatin1Char(' ') + path;
    }
    void clamdStarted() override { clamd = QStringLiteral("started"); }
    void clamdAlreadyRunning() override { clamd = QStringLiteral("alreadyRunning"); }
    void clamdFailedToStart() override { clamd = QStringLiteral("failed"); }
    bool useClamd() override { return true; }

    QString clamd;
    QStringList findings;
    bool finished = false;
};

} // namespace

// The agent's daemon beside a clamd of another user, as a desktop with the
// distribution's clamav-daemon service has it: that daemon runs, but only
// one answering on this engine's own socket counts, and a daemon of another
// user is handed the files open.
class ClamdOfAnotherUserTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    // Qt Test runs these in the order declared. This one needs the engine's clamd.conf as the
    // prefix came with it; the two after it replace that file for good.
    void ownDaemonStartsBesideAnotherUsers();
    void anotherUsersDaemonIsHandedTheFilesOpen();
    void anotherUsersDaemonTheConfigurationDoesNotNameGetsNothing();

private:
    void useEngine(QVUtils& utils, Owner& owner);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<EnginePrefix> m_engine;
    QTemporaryDir m_other;
    QProcess m_otherDaemon;
    QString m_otherSocket;
};

void ClamdOfAnotherUserTest::initTestCase()
{
    const passwd* nobody = getpwnam("nobody");
    // A skip here skips the whole class, as the tests depend on the daemon started below.
    if (geteuid() != 0 || !nobody)
        QSKIP("starting a clamd as another user needs root and the user nobody");
    m_engine = std::make_unique<EnginePrefix>();
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    // The other daemon reads the same signatures; its own folder is its own.
    QVERIFY(QFile::setPermissions(m_engine->path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(m_other.path(),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    // The daemon creates its socket and log in this folder, so nobody has to own it.
    QVERIFY(::chown(QFile::encodeName(m_other.path()).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
    m_otherSocket = m_other.path() + QStringLiteral("/clamd.sock");
    // With Foreground the daemon doesn't detach, so m_otherDaemon stays running as long as it does
    // and cleanupTestCase can wait for its end.
    writeFile(m_other.path() + QStringLiteral("/clamd.conf"),
        ("LocalSocket " + m_otherSocket + "\nDatabaseDirectory " + m_engine->path()
            + "/share/clamav\nForeground yes\nLogFile " + m_other.path() + "/clamd.log\n")
            .toUtf8());
    m_otherDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_otherDaemon.start(QStringLiteral("runuser"),
        { QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
            QStringLiteral("/usr/sbin/clamd"),
            QStringLiteral("--config-file=%1/clamd.conf").arg(m_other.path()) });
    QVERIFY(m_otherDaemon.waitForStarted());
    // A started process isn't listening yet: clamd loads its signatures first. The PING is
    // repeated until one succeeds, for up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        UnixSocket::sendIgnoringReply(m_otherSocket, "PING", 20, 1000, QStringLiteral("nobody")).failure == UnixSocket::Failure::None,
        60000);
    // Proves that the daemon really runs as nobody; under root's own id the tests would show
    // nothing about another user.
    QVERIFY(
        UnixSocket::sendIgnoringReply(m_otherSocket, "PING", 20, 1000, QStringLiteral("nobody")).peerUserId == qint64(nobody->pw_uid));

    // The version check answers as an engine with definitions would.
    const QString real = m_engine->path() + QStringLiteral("/bin/clamscan");
    // The rename must come before the replacement: the script hands calls other than -V to
    // "$0.real", which is this renamed program.
    QFile::rename(real, real + QStringLiteral(".real"));
    m_engine->replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\nif [ \"$1\" = -V ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
        "exec \"$0.real\" \"$@\"\n");
}

void ClamdOfAnotherUserTest::cleanupTestCase()
{
    // Also covers a skipped run, where no daemon was started and there is nothing to stop.
    if (m_otherDaemon.state() != QProcess::NotRunning) {
        UnixSocket::sendIgnoringReply(m_otherSocket, "QUIT", 20, 1000, QStringLiteral("nobody"));
        if (!m_otherDaemon.waitForFinished(10000))
            m_otherDaemon.kill();
    }
}

void ClamdOfAnotherUserTest::init()
{
    m_home = std::make_unique<TempHome>();
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
}

void ClamdOfAnotherUserTest::cleanup()
{
    // The root is process-wide and points into the temporary home, so it is reset before that
    // folder goes.
    RootPath::setRoot(QString());
    m_home.reset();
}

void ClamdOfAnotherUserTest::useEngine(QVUtils& utils, Owner& owner)
{
    utils.setEnginePath(m_engine->path());
    utils.setup();
    utils.checkEngine();
    // The outcome comes through the delegate while the event loop runs. On a timeout only this
    // helper returns; the caller's comparison then fails on the empty string.
    QTRY_VERIFY_WITH_TIMEOUT(!owner.clamd.isEmpty(), 60000);
}

void ClamdOfAnotherUserTest::ownDaemonStartsBesideAnotherUsers()
{
    // A clamd runs (the other user's), but not on this engine's socket.
    QVERIFY(ProcessList::executablePaths().contains(QStringLiteral("/usr/sbin/clamd")));
    Owner owner;
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    useEngine(utils, owner);
    QCOMPARE(owner.clamd, QStringLiteral("started"));
    QVERIFY(!utils.clamdNeedsFileDescriptors());
    utils.quitClamd();
    // Waits until the daemon is gone, since the next test uses the same engine folder.
    QTRY_VERIFY_WITH_TIMEOUT(!utils.clamdResponding(), 20000);
}

void ClamdOfAnotherUserTest::anotherUsersDaemonIsHandedTheFilesOpen()
{
    // This engine's configuration names the other user's socket and that
    // user, as the distribution's names clamav.
    const QString conf = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    QFile::remove(conf);
    writeFile(conf, ("LocalSocket " + m_otherSocket + "\nUser nobody\n").toUtf8());
    // A file only its owner may read, in a folder only its owner may enter.
    const QString folder = m_home->path() + QStringLiteral("/Private");
    const QString file = writeFile(folder + QStringLiteral("/eicar.com"), eicar());
    // Modes 0700 and 0600: nobody can't reach the file by its path, so a finding below means the
    // daemon got it already open.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QFile::setPermissions(
        m_home->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    Owner owner;
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    useEngine(utils, owner);
    QCOMPARE(owner.clamd, QStringLiteral("alreadyRunning"));
    QVERIFY(utils.clamdNeedsFileDescriptors());

    // Drops the runs made while the engine was checked, so that only the scan's own are looked at.
    m_engine->clearRecord();
    utils.setScanning(true);
    utils.scanFiles({ file });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    // Comparing the whole list also rules out a crash entry or a second finding.
    QCOMPARE(owner.findings, QStringList { QStringLiteral("Eicar-Test-Signature ") + file });
    bool fdpass = false;
    // One matching run is enough; other tools may be recorded beside it.
    for (const EnginePrefix::Run& run : m_engine->recordedRuns())
        fdpass |= run.tool.endsWith(QLatin1String("clamdscan"))
            && run.arguments.contains(QStringLiteral("--fdpass"));
    QVERIFY(fdpass);
}

void ClamdOfAnotherUserTest::anotherUsersDaemonTheConfigurationDoesNotNameGetsNothing()
{
    // The same socket without the User line: the agent neither uses that
    // daemon nor starts one of its own there, and clamdscan never runs.
    const QString conf = m_engine->path() + QStringLiteral("/etc/clamd.conf");
    QFile::remove(conf);
    writeFile(conf, ("LocalSocket " + m_otherSocket + "\n").toUtf8());
    const QString file = writeFile(m_home->path() + QStringLiteral("/eicar.com"), eicar());
    // Has to exist before useEngine, as the message naming the user is logged while the engine is
    // checked.
    LogCapture log;

    Owner owner;
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    useEngine(utils, owner);
    QCOMPARE(owner.clamd, QStringLiteral("failed"));
    QVERIFY(log.contains(QStringLiteral("nobody")));

    m_engine->clearRecord();
    utils.setScanning(true);
    utils.scanFiles({ file });
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 60000);
    // The file holds the EICAR sample, yet nothing may be found. An empty list rules out a
    // reported crash too, since Owner would have put it there.
    QVERIFY(owner.findings.isEmpty());
    for (const EnginePrefix::Run& run : m_engine->recordedRuns())
        QVERIFY(!run.tool.endsWith(QLatin1String("clamdscan")));
}

QTEST_GUILESS_MAIN(ClamdOfAnotherUserTest)
#include "ClamdOfAnotherUserTest.moc"
