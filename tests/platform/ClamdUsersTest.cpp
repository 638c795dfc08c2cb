#include "ClamdUsers.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <atomic>
#include <optional>
#include <thread>

// Each ClamdUsers stands for one program of ours: a lock is per open file,
// so two in one process hold their shares as two processes would.
class ClamdUsersTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_home = std::make_unique<TestEnvironment::TempHome>();
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home->path() + QStringLiteral("/run")));
        QDir().mkpath(m_home->path() + QStringLiteral("/run"));
        QFile::setPermissions(m_home->path() + QStringLiteral("/run"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void cleanup()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        m_home.reset();
    }

    void onlyTheLastProgramGetsTheDaemonItsOwnStarted();
    void aDaemonNobodyOfOursStartedIsNeverHanded();

private:
    std::unique_ptr<TestEnvironment::TempHome> m_home;
};

void ClamdUsersTest::onlyTheLastProgramGetsTheDaemonItsOwnStarted()
{
    const QString socket = QStringLiteral("/tmp/some engine/run/clamd.sock");
    ClamdUsers application(socket), agent(socket);
    QVERIFY(application.join());
    QVERIFY(agent.join());
    application.noteStarted(4242);
    const QString record = ClamdUsers::recordFileFor(socket);
    QCOMPARE(QFileInfo(record).path(), m_home->path() + QStringLiteral("/run/quorvex"));
    QCOMPARE(QFileInfo(QFileInfo(record).path()).permissions() & 0x0077, QFileDevice::Permissions());

    // The application ends first: the agent still uses the daemon.
    qint64 handed = 0;
    application.leave([&](qint64 pid) { handed = pid; });
    QCOMPARE(handed, 0);
    QVERIFY(QFileInfo::exists(record));
    // The agent is the last: it gets the daemon, and the record goes.
    agent.leave([&](qint64 pid) { handed = pid; });
    QCOMPARE(handed, 4242);
    QVERIFY(!QFileInfo::exists(record));
    // Left once: a second leave hands nothing.
    handed = 0;
    agent.leave([&](qint64 pid) { handed = pid; });
    QCOMPARE(handed, 0);

    // A program that starts while the last one decides waits for it, and
    // then does not meet the daemon told to quit as one still its own.
    ClamdUsers last(socket), newcomer(socket);
    QVERIFY(last.join());
    last.noteStarted(77);
    std::atomic<bool> joined { false };
    std::optional<std::thread> starting;
    last.leave([&](qint64) {
        starting.emplace([&] { joined = newcomer.join(); });
        QTest::qWait(300);
        QVERIFY(!joined); // still waiting for the lock
    });
    QVERIFY(starting);
    starting->join();
    QVERIFY(joined);
    handed = 0;
    newcomer.leave([&](qint64 pid) { handed = pid; });
    QCOMPARE(handed, 0); // that record was the last one's, and is gone
}

void ClamdUsersTest::aDaemonNobodyOfOursStartedIsNeverHanded()
{
    ClamdUsers alone(QStringLiteral("/var/run/clamav/clamd.ctl"));
    QVERIFY(alone.join());
    qint64 handed = 0;
    alone.leave([&](qint64 pid) { handed = pid; });
    QCOMPARE(handed, 0);
    // No socket named: nothing to join.
    ClamdUsers none;
    QVERIFY(!none.join());
}

QTEST_GUILESS_MAIN(ClamdUsersTest)
#include "ClamdUsersTest.moc"
