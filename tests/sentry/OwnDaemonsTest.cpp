// SPDX-License-Identifier: GPL-3.0-or-later
// Both agents on a desktop where other daemons run: the distribution's
// clamav-daemon on its socket and a clamd of another local user. Each agent,
// the built program started as a user's session starts it, must scan
// through the daemon of its own engine path and leave the others alone.
//
// The daemons are told apart by what they know: the same marker file is
// "H19-Own-Engine" to the engine path's signatures, "H19-Other-User" to the
// other user's, and nothing at all to the distribution's.
#include "NotificationServer.h"
#include "PropertyList.h"
#include "TestEnvironment.h"
#include "UnixSocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

const QString DistributionSocket = QStringLiteral("/var/run/clamav/clamd.ctl");
const QByteArray Marker = "QUORVEX-H19-OWN-DAEMON-MARKER";

// The daemon of `user` (one this process would not hand files to by itself)
// answers there.
bool answers(const QString& socket, const QString& user)
{
    return UnixSocket::sendIgnoringReply(socket, "PING", 20, 1000, user).failure == UnixSocket::Failure::None;
}

QByteArray signatureLine(const char* name)
{
    return QByteArray(name) + ":0:*:" + Marker.toHex() + '\n';
}

// Ends every process whose command line holds `text`.
void endProcessesHolding(const QByteArray& text)
{
    QList<pid_t> ended;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t pid = pid_t(entry.toInt());
        if (pid <= 1 || pid == getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text) && ::kill(pid, SIGTERM) == 0)
            ended << pid;
    }
    for (const pid_t pid : ended)
        (void)QTest::qWaitFor([pid] { return ::kill(pid, 0) != 0; }, 10000);
}

void endProgram(QProcess& program)
{
    if (program.state() == QProcess::NotRunning)
        return;
    program.terminate();
    if (!program.waitForFinished(15000)) {
        program.kill();
        program.waitForFinished(5000);
    }
}

} // namespace

class OwnDaemonsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bothAgentsScanThroughTheirOwnDaemon();

private:
    QString m_user;
    std::unique_ptr<QTemporaryDir> m_other;
    QProcess m_otherDaemon;
    QString m_otherSocket;
};

void OwnDaemonsTest::initTestCase()
{
    if (geteuid() != 0)
        QSKIP("making another local user and starting a clamd as that user needs root");
    if (!answers(DistributionSocket, QStringLiteral("clamav")))
        QSKIP("the distribution's clamd does not answer on /var/run/clamav/clamd.ctl (scripts/test.sh "
              "starts it)");
    m_user = QStringLiteral("h19d%1").arg(getpid());
    QCOMPARE(QProcess::execute(QStringLiteral("useradd"),
                 { QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--shell"),
                     QStringLiteral("/usr/sbin/nologin"), m_user }),
        0);
    const passwd* other = getpwnam(qPrintable(m_user));
    QVERIFY(other);

    // The other user's daemon, with signatures and a socket of its own.
    m_other = std::make_unique<QTemporaryDir>();
    const QString folder = m_other->path();
    writeFile(folder + QStringLiteral("/db/other.ndb"), signatureLine("H19-Other-User"));
    m_otherSocket = folder + QStringLiteral("/clamd.sock");
    writeFile(folder + QStringLiteral("/clamd.conf"),
        ("LocalSocket " + m_otherSocket + "\nDatabaseDirectory " + folder + "/db\nForeground yes\nLogFile "
            + folder + "/clamd.log\nLogClean yes\n")
            .toUtf8());
    for (const QString& path : { folder, folder + QStringLiteral("/db"), folder + QStringLiteral("/db/other.ndb"),
             folder + QStringLiteral("/clamd.conf") })
        QCOMPARE(::chown(QFile::encodeName(path).constData(), other->pw_uid, other->pw_gid), 0);
    m_otherDaemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_otherDaemon.start(QStringLiteral("runuser"),
        { QStringLiteral("-u"), m_user, QStringLiteral("--"), QStringLiteral("/usr/sbin/clamd"),
            QStringLiteral("--config-file=%1/clamd.conf").arg(folder) });
    QVERIFY(m_otherDaemon.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(answers(m_otherSocket, m_user), 60000);
    QCOMPARE(UnixSocket::sendIgnoringReply(m_otherSocket, "PING", 20, 1000, m_user).peerUserId, qint64(other->pw_uid));
}

void OwnDaemonsTest::cleanupTestCase()
{
    if (m_otherDaemon.state() != QProcess::NotRunning) {
        UnixSocket::sendIgnoringReply(m_otherSocket, "QUIT", 20, 1000, m_user);
        if (!m_otherDaemon.waitForFinished(10000)) {
            m_otherDaemon.kill();
            m_otherDaemon.waitForFinished(5000);
        }
    }
    m_other.reset();
    if (!m_user.isEmpty())
        QProcess::execute(QStringLiteral("userdel"), { m_user });
}

void OwnDaemonsTest::bothAgentsScanThroughTheirOwnDaemon()
{
    TempHome home;
    NotificationServer server;
    QVERIFY(server.registered);
    EngineOptions options;
    options.record = false;
    EnginePrefix engine(options);
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    writeFile(engine.path() + QStringLiteral("/share/clamav/own.ndb"), signatureLine("H19-Own-Engine"));
    // A version line as an engine with definitions prints it (none can be
    // downloaded here); scans run the real tools.
    engine.replaceTool(QStringLiteral("bin/clamscan"),
        "#!/bin/sh\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "if [ \"$1\" = \"-V\" ]; then echo 'ClamAV 1.4.6/27000/Mon Dec 14 09:00:00 2026'; exit 0; fi\n"
        "exec /usr/bin/clamscan --database=\"$PREFIX/share/clamav\" \"$@\"\n");
    // The user once pointed this engine at the distribution's daemon, and
    // left the line commented out.
    const QString conf = engine.path() + QStringLiteral("/etc/clamd.conf");
    {
        QFile file(conf);
        QVERIFY(file.open(QIODevice::Append));
        file.write("#LocalSocket " + QFile::encodeName(DistributionSocket) + '\n');
    }
    const QString ownSocket = engine.path() + QStringLiteral("/run/clamd.sock");
    const auto cleanup = qScopeGuard([&] { endProcessesHolding(QFile::encodeName(conf)); });

    const QString watched = home.path() + QStringLiteral("/Downloads");
    QVERIFY(QDir().mkpath(watched));
    QVERIFY(QDir().mkpath(home.configFolder() + QStringLiteral("/quorvex")));
    QVERIFY(PropertyList::write(home.configFolder() + QStringLiteral("/quorvex/org.quorvex.Quorvex.plist"),
        QVariantMap {
            { QStringLiteral("PathToClamav"), engine.path() },
            { QStringLiteral("PathToUpdateLog"), engine.path() + QStringLiteral("/share/clamav/freshclam.log") },
            { QStringLiteral("SentryFolderArray"),
                QVariantList { QVariantMap {
                    { QStringLiteral("pathName"), QStringLiteral("~/Downloads") },
                    { QStringLiteral("WatchSubdirs"), true } } } },
            { QStringLiteral("SuppressInfoDialogs"), true },
        }));

    // Both agents, the built programs. QuorvexSentry walks the engine path
    // candidates: a root of the test's keeps the machine's own engine out of
    // its way, so that the saved path is the one it finds.
    QTemporaryDir root;
    QVERIFY(QFile::link(QStringLiteral("/proc"), root.filePath(QStringLiteral("proc"))));
    QProcess sentry;
    QProcessEnvironment sentryEnvironment = QProcessEnvironment::systemEnvironment();
    sentryEnvironment.insert(QStringLiteral("QUORVEX_ROOT"), root.path());
    sentry.setProcessEnvironment(sentryEnvironment);
    sentry.setProcessChannelMode(QProcess::ForwardedChannels);
    sentry.start(buildDir()
        + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app/Contents/MacOS/QuorvexSentry"));
    QVERIFY(sentry.waitForStarted());
    const auto endSentry = qScopeGuard([&] { endProgram(sentry); });
    QProcess sentry2;
    sentry2.setProcessChannelMode(QProcess::ForwardedChannels);
    sentry2.start(buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/MacOS/QuorvexSentryII"));
    QVERIFY(sentry2.waitForStarted());
    const auto endSentry2 = qScopeGuard([&] { endProgram(sentry2); });

    // Marker files until each agent has told of one: QuorvexSentry by a
    // notification, QuorvexSentryII in the agents' scan log.
    const QString log = home.path() + QStringLiteral("/.local/state/quorvex/sentry.log");
    const auto logText = [&log] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QStringList written;
    bool notified = false, logged = false;
    QElapsedTimer clock;
    clock.start();
    while (!(notified && logged) && clock.elapsed() < 120000) {
        const QString name = QStringLiteral("marker%1.bin").arg(written.size());
        writeFile(watched + QLatin1Char('/') + name, Marker + '\n');
        written << name;
        QTest::qWait(3000);
        notified = server.count(QStringLiteral("Infection Found!")) > 0;
        logged = logText().contains(QStringLiteral(": H19-Own-Engine"));
        QVERIFY2(sentry.state() == QProcess::Running, "QuorvexSentry ended");
        QVERIFY2(sentry2.state() == QProcess::Running, "QuorvexSentryII ended");
    }
    QVERIFY2(notified, "QuorvexSentry told of no finding");
    QVERIFY2(logged, qPrintable(logText()));

    // What each found, it found through the engine path's daemon. (A
    // notification of several findings names the latest file only.)
    QStringList told;
    for (const NotificationServer::Shown& shown : std::as_const(server.shown))
        if (shown.summary == QLatin1String("Infection Found!") && shown.body.contains(QStringLiteral(" infected with ")))
            told << shown.body;
    QVERIFY(!told.isEmpty());
    for (const QString& body : std::as_const(told))
        QVERIFY2(body.endsWith(QStringLiteral(" infected with H19-Own-Engine")), qPrintable(body));
    QVERIFY(!logText().contains(QStringLiteral("H19-Other-User")));
    QVERIFY(answers(ownSocket, QString()));
    // The other daemons are left alone, and the other user's saw none of
    // our files.
    QVERIFY(answers(DistributionSocket, QStringLiteral("clamav")));
    QVERIFY(answers(m_otherSocket, m_user));
    QFile otherLog(m_other->path() + QStringLiteral("/clamd.log"));
    if (otherLog.open(QIODevice::ReadOnly))
        QVERIFY(!otherLog.readAll().contains("marker"));
}

QTEST_GUILESS_MAIN(OwnDaemonsTest)
#include "OwnDaemonsTest.moc"
