#include "ChildProcess.h"
#include "PropertyList.h"
#include "QVUpdater.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace TestEnvironment;

// The same tests run against the main build and the agent build of the
// library; the two differ in the program they run and the DNS-fix rule.
#ifdef QV_AGENT_BUILD
constexpr bool AgentBuild = true;
#else
// A constant rather than a macro, so tests can branch with a plain if and both branches are
// compiled in both builds.
constexpr bool AgentBuild = false;
#endif

namespace {

// The facade's side of the updater, recording what reaches the main thread.
class FakeOwner : public QVUpdaterDelegate {
public:
    QString path;
    // Reaches the command line only when log is true; the tests that read or write a log file
    // replace it with a path inside their own prefix.
    QString logPath = QStringLiteral("/var/tmp/quorvex-test-freshclam.log");
    bool log = false;
    bool exit1 = false;
    bool percentages = true;
    QStringList events;
    // Why the update failed, as the updater told it.
    QString failure;
    // Called right after an event is appended, so inside it events.constLast() is the event that
    // caused the call. It lets a test act at an exact point of the update.
    std::function<void()> onEvent;

    void updateStarted() override { record(QStringLiteral("started")); }
    void updateFinishedWithStatus(int status) override { record(QStringLiteral("finished %1").arg(status)); }
    bool updaterNeedsExit1FreshclamFlag() override { return exit1; }
    void setUpdaterNeedsExit1FreshclamFlag(bool needs) override { exit1 = needs; }
    bool logUpdates() override { return log; }
    QString enginePath() override { return path; }
    QString updateLogPath() override { return logPath; }
    bool wantUpdatePercentages() override { return percentages; }
    // Kept apart from events, so a failing run still yields the same short event list, such as
    // "started", "percent 100", "finished 52".
    void updateFailedBecause(const QString& reason) override { failure = reason; }
    void updateProgressWithMessage(const QString& message) override
    {
        record(QStringLiteral("message ") + message);
    }
    void updateProgressWithPercentDone(double percent) override
    {
        record(QStringLiteral("percent ") + QString::number(percent));
    }

    // Looks only at the last event, so nothing may be recorded after the finish. The check for an
    // empty list comes first because constLast() needs an element.
    bool finished() const
    {
        return !events.isEmpty() && events.constLast().startsWith(QLatin1String("finished"));
    }

private:
    // A failed QVERIFY returns from this function, so an event that arrives on the wrong thread is
    // not recorded. If that event is the finish, the waiting run() goes on to its timeout.
    void record(const QString& event)
    {
        QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
        events.append(event);
        if (onEvent)
            onEvent();
    }
};

// The updater on a thread of its own, as the facade runs it.
class UpdaterOnThread {
public:
    // The path is set and the updater moved before the thread starts, so the jobs posted later run
    // on the worker and not on the main thread.
    explicit UpdaterOnThread(const QString& enginePath)
    {
        owner.path = enginePath;
        updater.moveToThread(&thread);
        thread.start();
    }
    // The thread must have stopped before the members go, because a job still running uses both
    // updater and owner. quit() takes effect once the worker is back in its event loop, so wait()
    // also sits out a running job.
    ~UpdaterOnThread()
    {
        thread.quit();
        thread.wait();
    }
    // The settings are taken in the lambda's capture, which is evaluated here on the calling
    // thread. The job therefore works with the owner's values as they were at this moment, and a
    // change made afterwards counts for the next update.
    void post()
    {
        QVUpdater* target = &updater;
        target->jobs()->post(
            [target, settings = QVUpdateSettings::of(&owner)] { target->runUpdate(settings); });
    }
    // One update, start to finish; answers the events it caused.
    QStringList run(int timeoutMs = 30000)
    {
        // Without this the "finished" of an earlier run would end the wait at once;
        // updaterThatCannotStartStillFinishes runs the same worker three times.
        owner.events.clear();
        post();
        // qWaitFor keeps processing the main thread's events, which is what lets the worker's
        // reports arrive. On a timeout the extra "no finish" entry makes the caller's comparison
        // fail with a readable text.
        if (!QTest::qWaitFor([&] { return owner.finished(); }, timeoutMs))
            owner.events << QStringLiteral("no finish");
        return owner.events;
    }

    // The order matters: updater is built with the address of owner, and members are destroyed in
    // reverse, so owner outlives both updater and thread.
    FakeOwner owner;
    QVUpdater updater { &owner };
    QThread thread;
};

// Stand-in for freshclam: the real one cannot download anything here, so
// it cannot print progress lines or succeed.
QByteArray standIn(const QByteArray& body)
{
    // The first line is what lets the system execute the file as a program. The script's exit
    // status is that of the body, so a body normally ends with its own exit.
    return "#!/bin/sh\n" + body + "\n";
}

// Answers the arguments of the first recorded run of the tool. If there is none, the list holds
// one explanatory entry, so a comparison fails with the tool's name instead of with an empty list.
QStringList argumentsOf(const EnginePrefix& prefix, const QString& tool)
{
    const QList<EnginePrefix::Run> runs = prefix.recordedRuns();
    for (const EnginePrefix::Run& run : runs)
        if (run.tool == tool)
            return run.arguments;
    return { QStringLiteral("(no run of %1)").arg(tool) };
}

// A definitions mirror on 127.0.0.1 that serves daily.cvd (a header dated
// an hour ago and 2 MiB of filler) in small, spaced writes, so that a
// download takes a while; every other file is missing.
class SlowMirror : public QObject {
public:
    SlowMirror()
    {
        QByteArray header = "ClamAV-VDB:20 Dec 2026 10-00 +0000:99999:100:90:"
                            "00000000000000000000000000000000:sig:builder:"
            + QByteArray::number(QDateTime::currentSecsSinceEpoch() - 3600);
        // Pads the header with spaces to 512 bytes, the fixed size of a CVD header, so the filler
        // starts right behind it. The whole file is 512 + 2097152 = 2097664 bytes.
        header.append(512 - header.size(), ' ');
        m_database = header + QByteArray(2 * 1024 * 1024, 'x');
        // With no port given the system picks a free one, so parallel runs do not collide. If
        // listening fails, port() answers 0, which the test checks for.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop takes them until
            // none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket* socket)
    {
        // readyRead can come several times for one request. Nothing happens until the whole first
        // line is there, and the property keeps the header lines that follow from starting a
        // second answer on the same socket.
        if (!socket->canReadLine() || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QByteArray request = socket->readLine();
        if (!request.startsWith("GET /daily.cvd ")) {
            socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(m_database.size())
            + "\r\nConnection: close\r\n\r\n");
        // The timer is a child of the socket and goes with it. The count of bytes sent is shared
        // because the lambda outlives this call and has to keep its position from one tick to the
        // next.
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, sent] {
            // mid() shortens the last piece by itself: 2097664 bytes make 32 pieces of 65536 and
            // one of 512, so 33 ticks of 30 ms, about one second of download.
            const QByteArray chunk = m_database.mid(*sent, 64 * 1024);
            *sent += chunk.size();
            socket->write(chunk);
            if (*sent >= m_database.size()) {
                timer->stop();
                // The disconnect waits for data still in the socket's buffer, so the last chunk is
                // not cut off.
                socket->disconnectFromHost();
            }
        });
        timer->start(30);
    }

    QTcpServer m_server;
    QByteArray m_database;
};

// A system root of the test's own with a SystemVersion.plist, for as long
// as it lives.
class SystemRoot {
public:
    explicit SystemRoot(const QString& productVersion)
    {
        // The file is written before the root is switched, so whoever reads the version under the
        // new root finds it complete.
        QDir(m_dir.path()).mkpath(QStringLiteral("System/Library/CoreServices"));
        PropertyList::write(m_dir.filePath(QStringLiteral("System/Library/CoreServices/SystemVersion.plist")),
            QVariantMap { { QStringLiteral("ProductVersion"), productVersion } });
        RootPath::setRoot(m_dir.path());
    }
    // The root is a static setting and would otherwise reach into later tests. This body runs
    // before m_dir is destroyed, so the root is withdrawn while its directory still exists.
    ~SystemRoot() { RootPath::setRoot(QString()); }

private:
    QTemporaryDir m_dir;
};

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table for the
// slot of the same name, which then runs once for each row, so the two names must stay in step.
class UpdaterTest : public QObject {
    Q_OBJECT

private slots:
    void buildsTheArguments_data();
    void buildsTheArguments();
    void reportsProgressLines();
    void passesExitStatusesOn_data();
    void passesExitStatusesOn();
    void reportsOnlyStartAndFinishWhenNoPercentagesAreWanted();
    void stoppedUpdateReportsTheSignal_data();
    void stoppedUpdateReportsTheSignal();
    void pauseSuspendsAndResumesTheChild();
    void updaterThatCannotStartStillFinishes();
    void theRealFreshclamsFailureArrivesUnchanged();
    void parsesBothProgressForms_data();
    void parsesBothProgressForms();
    void realDownloadMovesTheProgress();
    void findsWhyAnUpdateFailed_data();
    void findsWhyAnUpdateFailed();
    void failureIsToldWhyFromTheOutputOrTheLog_data();
    void failureIsToldWhyFromTheOutputOrTheLog();
    void decidesTheDnsFixFromTheProductVersion_data();
    void decidesTheDnsFixFromTheProductVersion();
};

// The lists are compared in order: --stdout first, then the log, then EXIT_1. The script in
// failureIsToldWhyFromTheOutputOrTheLog relies on the log being the second argument.
void UpdaterTest::buildsTheArguments_data()
{
    QTest::addColumn<bool>("log");
    QTest::addColumn<bool>("exit1");
    QTest::addColumn<QStringList>("arguments");

    const QString logArgument = QStringLiteral("--log=/var/tmp/quorvex-test-freshclam.log");
    const QString exit1Argument = QStringLiteral("--on-update-execute=EXIT_1");
    QTest::newRow("nothing") << false << false << QStringList { "--stdout" };
    QTest::newRow("EXIT_1 without log") << false << true << QStringList { "--stdout", exit1Argument };
    QTest::newRow("log") << true << false << QStringList { "--stdout", logArgument };
    QTest::newRow("log and EXIT_1") << true << true << QStringList { "--stdout", logArgument, exit1Argument };
}

void UpdaterTest::buildsTheArguments()
{
    QFETCH(bool, log);
    QFETCH(bool, exit1);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    prefix.replaceTool(QStringLiteral("bin/freshclam"), standIn("exit 0"));
    UpdaterOnThread worker(prefix.path());
    // Both flags must be in place before run(), which takes the settings as it posts the update.
    worker.owner.log = log;
    worker.owner.exit1 = exit1;
    QCOMPARE(worker.run().constLast(), QStringLiteral("finished 0"));
    // The wrapper is preferred when the engine has one.
    QTEST(argumentsOf(prefix, QStringLiteral("RunFreshclam")), "arguments");
}

void UpdaterTest::reportsProgressLines()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // Each printf line probes one case. "x" and the blank line produce no event, "[7" without its
    // end gives a message but no percentage, and "[abc]" counts as 0. The pause makes "Database
    // updated" arrive separately, and it has no newline, so it can only be told because the output
    // ended.
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        standIn("printf 'ClamAV update process started\\nDownloading daily.cvd [ 45%%]\\nx\\n\\n"
                "Downloading main.cvd [100%%]\\nDownloading bytecode.cvd\\nDownloading safebrowsing [7\\n"
                "Downloading odd [abc]\\n'\n"
                "echo 'WARNING: mirror slow' >&2\n"
                "sleep 0.3\n"
                "printf 'Database updated'\n"
                "exit 1"));
    LogCapture logLines;
    UpdaterOnThread worker(prefix.path());
    // A line is split at its bracket: "Downloading daily.cvd [ 45%]" becomes a message that keeps
    // its trailing space, then "percent 45". The last "percent 100" is not in the output; it comes
    // before the finish whatever the status. The stderr line is absent here because it goes to the
    // log.
    const QStringList expected {
        "started",
        "message ClamAV update process started",
        "message Downloading daily.cvd ",
        "percent 45",
        "message Downloading main.cvd ",
        "percent 100",
        // Pieces cut short before a percentage still tell their message.
        "message Downloading bytecode.cvd",
        "message Downloading safebrowsing ",
        "message Downloading odd ",
        "percent 0",
        "message Database updated",
        "percent 100",
        "finished 1",
    };
    QCOMPARE(worker.run(), expected);
    QVERIFY(logLines.contains(QStringLiteral("error:WARNING: mirror slow")));
}

void UpdaterTest::passesExitStatusesOn_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::newRow("already current") << QByteArray("exit 0") << 0;
    QTest::newRow("updated") << QByteArray("exit 1") << 1;
    QTest::newRow("failure") << QByteArray("exit 52") << 52;
    // A child ended by a signal is reported with the bare signal number, 9, and not with the 128 +
    // 9 = 137 a shell would show.
    QTest::newRow("killed") << QByteArray("kill -9 $$") << 9;
}

void UpdaterTest::passesExitStatusesOn()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    prefix.replaceTool(QStringLiteral("bin/freshclam"), standIn(body));
    UpdaterOnThread worker(prefix.path());
    // The whole list is compared, so a child that prints nothing must cause exactly these three
    // events, on failure as well as on success.
    QCOMPARE(
        worker.run(), (QStringList { "started", "percent 100", QStringLiteral("finished %1").arg(status) }));
}

void UpdaterTest::reportsOnlyStartAndFinishWhenNoPercentagesAreWanted()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // Far more than a pipe holds, on both streams: nobody reads the output,
    // and the child must still run to its end.
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        standIn("yes 'Downloading daily.cvd [ 50%]' | head -c 8000000\n"
                "yes 'WARNING: x' | head -c 300000 >&2\n"
                "exit 1"));
    LogCapture logLines;
    UpdaterOnThread worker(prefix.path());
    // Switches off the closing "percent 100" too, not just the lines read from the child.
    worker.owner.percentages = false;
    QCOMPARE(worker.run(60000), (QStringList { "started", "finished 1" }));
}

void UpdaterTest::stoppedUpdateReportsTheSignal_data()
{
    QTest::addColumn<QString>("stopAt");
    QTest::newRow("while the child runs") << "percent 1";
    QTest::newRow("before the child has started") << "started";
}

void UpdaterTest::stoppedUpdateReportsTheSignal()
{
    QFETCH(QString, stopAt);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // exec puts sleep in the place of the shell, so the signal ends the sleep itself and no
    // process is left holding the output open. Its 60 seconds exceed the 30 of run(), so a stop
    // without effect shows as "no finish".
    prefix.replaceTool(
        QStringLiteral("bin/freshclam"), standIn("echo 'Downloading daily.cvd [  1%]'\nexec sleep 60"));
    UpdaterOnThread worker(prefix.path());
    // Called from within the delegate's callback. In the "started" row the stop comes before there
    // is a child to signal, and the update must still end with the termination signal's number.
    worker.owner.onEvent = [&] {
        if (worker.owner.events.constLast() == stopAt)
            worker.updater.stop(); // from the main thread
    };
    const QStringList events = worker.run();
    QCOMPARE(events.constLast(), QStringLiteral("finished %1").arg(ChildProcess::terminationSignal()));
    QCOMPARE(events.at(events.size() - 2), QStringLiteral("percent 100"));
}

void UpdaterTest::pauseSuspendsAndResumesTheChild()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // The script prints 1%, then polls for a file beside itself named after it with ".go" added.
    // The test thus decides when it may go on, and only a suspended child stays silent once that
    // file exists.
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        standIn("echo 'Downloading daily.cvd [  1%]'\n"
                "while [ ! -e \"$0.go\" ]; do sleep 0.05; done\n"
                "echo 'Downloading daily.cvd [ 99%]'\nexit 0"));
    UpdaterOnThread worker(prefix.path());
    QVERIFY(!worker.updater.resumeUpdate()); // nothing to resume
    worker.owner.events.clear();
    // Posted without waiting, because the test has to act while the child runs. Waiting for
    // "percent 1" makes sure there is a child to suspend.
    worker.post();
    QTRY_VERIFY(worker.owner.events.contains(QStringLiteral("percent 1")));

    // pause() is a toggle that answers whether the update is now paused: true here, false at the
    // second call below, which resumes it. suspendUpdate() only goes one way and answers false
    // when there is nothing left to do.
    QVERIFY(worker.updater.pause());
    QVERIFY(!worker.updater.suspendUpdate()); // already paused
    writeFile(prefix.path() + QStringLiteral("/bin/freshclam.go"), "");
    // 300 ms is about six polls of 0.05 s, enough for a running script to see the file and print
    // 99%.
    QTest::qWait(300);
    QVERIFY(!worker.owner.events.contains(QStringLiteral("percent 99"))); // suspended, it cannot go on
    QVERIFY(!worker.updater.pause());
    QTRY_VERIFY(worker.owner.finished());
    QCOMPARE(worker.owner.events.constLast(), QStringLiteral("finished 0"));
    QVERIFY(worker.owner.events.contains(QStringLiteral("percent 99")));
}

void UpdaterTest::updaterThatCannotStartStillFinishes()
{
    EngineOptions options;
    options.runFreshclam = false;
    EnginePrefix prefix(options);
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    prefix.replaceTool(QStringLiteral("bin/freshclam"), standIn("exit 0"));
    UpdaterOnThread worker(prefix.path());
    LogCapture logLines;
    // Without the wrapper (the distribution's engine has none), freshclam
    // itself, in the agent's build as in the main application's.
    QCOMPARE(worker.run().constLast(), QStringLiteral("finished 0"));

    QTemporaryDir nothing;
    worker.owner.path = nothing.path();
    QCOMPARE(worker.run(), (QStringList { "started", "finished -1" }));

    // And the next update runs as usual.
    worker.owner.path = prefix.path();
    prefix.replaceTool(QStringLiteral("bin/RunFreshclam"), standIn("exit 1"));
    QCOMPARE(worker.run().constLast(), QStringLiteral("finished 1"));
}

void UpdaterTest::theRealFreshclamsFailureArrivesUnchanged()
{
#ifdef QV_AGENT_BUILD
    QSKIP("the real tool runs once, in the main application's build");
#endif
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // Around the real freshclam, as the prefix's own wrapper calls it: notes
    // the status the tool itself ends with.
    const QString status = prefix.path() + QStringLiteral("/freshclam-status");
    // Writes its arguments to the record directory, each ended by a NUL so that spaces survive,
    // under a name ending in the tool's name, which is how argumentsOf finds them. The
    // --config-file option is added only after that and so is missing from the expected list. The
    // status is saved on the very next line, before another command replaces it.
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        "#!/bin/sh\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "mkdir -p \"$PREFIX/record\"\n"
        "printf '%s\\0' \"$@\" > \"$PREFIX/record/$(date +%s%N)-$$-$(basename \"$0\")\"\n"
        "/usr/bin/freshclam --config-file=\"$PREFIX/etc/freshclam.conf\" \"$@\"\n"
        "status=$?\n"
        "echo $status > \"$PREFIX/freshclam-status\"\n"
        "exit $status\n");
    UpdaterOnThread worker(prefix.path());
    worker.owner.exit1 = true;
    worker.owner.log = true;
    worker.owner.logPath = prefix.path() + QStringLiteral("/share/clamav/freshclam.log");
    LogCapture logLines;
    const QStringList events = worker.run(120000);
    // Whatever the tool ends with (without a network it fails, with its own
    // status), the owner gets that status unchanged.
    QFile noted(status);
    // Fails if the script never got as far as noting a status, so a run that did not reach the
    // tool is not mistaken for status 0.
    QVERIFY(noted.open(QIODevice::ReadOnly));
    const int toolStatus = noted.readAll().trimmed().toInt();
    QCOMPARE(events.constLast(), QStringLiteral("finished %1").arg(toolStatus));
    QCOMPARE(events.first(), QStringLiteral("started"));
    QCOMPARE(events.at(events.size() - 2), QStringLiteral("percent 100"));
    // A silent child already causes three events (start, 100 percent, finish), so a fourth means
    // that at least one more report came through.
    QVERIFY(events.size() > 3); // it told what it tried
    QCOMPARE(argumentsOf(prefix, QStringLiteral("freshclam")),
        (QStringList { "--stdout", "--log=" + worker.owner.logPath, "--on-update-execute=EXIT_1" }));
}

// The rule in these rows: the last ERROR line wins, except for the bare "Update failed.", which
// explains nothing. A WARNING counts only if no such error is left, and the time stamp and the
// level word are cut off. Output without a problem gives an empty reason.
void UpdaterTest::findsWhyAnUpdateFailed_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("reason");
    QTest::newRow("the last telling error")
        << "Trying to retrieve CVD header from http://127.0.0.1:1/daily.cvd\n"
           "WARNING: remote_cvdhead: Unexpected response (503) from http://127.0.0.1:1\n"
           "ERROR: check_for_new_database_version: Failed to find daily database\n"
           "ERROR: Update failed for database: daily\n"
           "ERROR: Database update process failed: HTTP GET failed\n"
           "ERROR: Update failed.\n"
        << "Database update process failed: HTTP GET failed";
    QTest::newRow("a warning when no error tells more")
        << "WARNING: Can't query current.cvd.clamav.net\nERROR: Update failed.\n"
        << "Can't query current.cvd.clamav.net";
    QTest::newRow("the log's time stamps")
        << "Mon Dec 21 04:00:02 2026 -> ERROR: Can't create temporary directory /var/lib/clamav/tmp\n"
           "Mon Dec 21 04:00:02 2026 -> ERROR: Update failed.\n"
        << "Can't create temporary directory /var/lib/clamav/tmp";
    QTest::newRow("nothing wrong") << "daily.cld database is up-to-date\n" << "";
    QTest::newRow("empty") << "" << "";
}

void UpdaterTest::findsWhyAnUpdateFailed()
{
    QFETCH(QString, output);
    QFETCH(QString, reason);
    QCOMPARE(QVUpdater::lastProblemLine(output), reason);
}

void UpdaterTest::failureIsToldWhyFromTheOutputOrTheLog_data()
{
    QTest::addColumn<bool>("percentages");
    QTest::newRow("output read") << true;
    QTest::newRow("output unread: from this run's part of the log") << false;
}

void UpdaterTest::failureIsToldWhyFromTheOutputOrTheLog()
{
    QFETCH(bool, percentages);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    const QString log = prefix.path() + QStringLiteral("/share/clamav/freshclam.log");
    // The log already holds an error when the update starts and the script appends behind it, so
    // the reason expected below has to come from the new lines.
    writeFile(log, "ERROR: an old run's error\n");
    // A stand-in that fails as freshclam does without a mirror, on its
    // output and in its log (the "--log=" argument, its second).
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        standIn("log=${2#--log=}\n"
                "for line in \"ERROR: Can't download daily.cvd from 127.0.0.1\" \"ERROR: Update failed.\"; do\n"
                "  echo \"$line\"; echo \"$line\" >> \"$log\"\n"
                "done\n"
                "exit 11"));
    UpdaterOnThread worker(prefix.path());
    worker.owner.percentages = percentages;
    worker.owner.log = true;
    worker.owner.logPath = log;
    QCOMPARE(worker.run(60000).constLast(), QStringLiteral("finished 11"));
    // Compared right after run() returns, so the reason has to arrive before the finish is
    // reported.
    QCOMPARE(worker.owner.failure, QStringLiteral("Can't download daily.cvd from 127.0.0.1"));
}

// A report carries either a message with percent -1 or an empty message with a percentage. Byte
// figures win over the drawn bar: 512.00KiB of 2.00MiB is 25, though 4 of the 25 cells are filled,
// which would be 16. That bar comes twice, the second time cut in two by a block's end, and is
// reported once.
void UpdaterTest::parsesBothProgressForms_data()
{
    using Progress = QVUpdater::Progress;
    QTest::addColumn<QList<QByteArray>>("blocks");
    QTest::addColumn<QList<Progress>>("reports");
    // freshclam 1.4 on a terminal, as it prints: wrapping off and on around
    // each redraw of the bar, carriage returns between them.
    QTest::newRow("1.x bar") << QList<QByteArray> { "Trying to retrieve CVD header from http://m/daily.cvd\n"
                                                    "\x1b[?7lTime:    0.0s [                         ]"
                                                    "       0B/3.00MiB  \x1b[?7h\r",
        "\x1b[?7lTime:    0.4s, ETA:    1.8s [===>                     ]  512.00KiB/2.00MiB  "
        "\x1b[?7h\r\x1b[?7lTime:    0.4s, ETA:    1.8s [===>    ",
        "                 ]  512.00KiB/2.00MiB  \x1b[?7h\rTime:    2.0s, ETA:    0.0s "
        "[========================>]    2.00MiB/2.00MiB  \n" }
                             << QList<Progress> { { "Trying to retrieve CVD header from http://m/daily.cvd",
                                                      -1 },
                                    { QString(), 0 }, { QString(), 25 }, { QString(), 100 } };
    // With no figures the filled cells are counted, the arrow included: "==>" is 3 of 10 cells, so
    // 30.
    QTest::newRow("bar without figures, counted")
        << QList<QByteArray> { "Retrieving http://m/daily.cvd\nTime: 1.0s [==>       ] \n" }
        << QList<Progress> { { "Retrieving http://m/daily.cvd", -1 }, { QString(), 30 } };
    QTest::newRow("older engines") << QList<
        QByteArray> { "Downloading daily.cvd [ 45%]\rDownloading daily.cvd [100%]\nDownloading x [-5.1]\n" }
                                   << QList<Progress> { { "Downloading daily.cvd ", -1 }, { QString(), 45 },
                                          { "Downloading daily.cvd ", -1 }, { QString(), 100 },
                                          { "Downloading x ", -1 }, { QString(), 0 } };
    // The first pair is infinite as written and the second overflows a double once multiplied by
    // its unit, so neither gives a usable quotient. The bars decide: 3 of 5 cells is 60, 2 of 5 is
    // 40.
    QTest::newRow("figures that are no byte counts, bar counted")
        << QList<QByteArray> { "Time: 1s [==>  ] infB/infB\rTime: 1s [=>   ] 1e308GiB/1e308GiB\n" }
        << QList<Progress> { { QString(), 60 }, { QString(), 40 } };
    // An empty bar and figures without a number report nothing. The last line has a total of zero,
    // so its bar is counted instead: 2 of 2 cells, 100. It has no newline, and its report must
    // still be there after the empty final block.
    QTest::newRow("odd bars tell nothing") << QList<QByteArray> { "Time: []\nTime: x/y\nTime: [==] 1B/0B",
        "" } << QList<Progress> { { QString(), 100 } };
}

void UpdaterTest::parsesBothProgressForms()
{
    QFETCH(QList<QByteArray>, blocks);
    QFETCH(QList<QVUpdater::Progress>, reports);
    // One parser takes all blocks of a row, since it has to carry an unfinished line from one
    // block to the next. The second argument is true for the last block and tells it that no more
    // will come.
    QVUpdater::ProgressParser parser;
    QList<QVUpdater::Progress> got;
    for (qsizetype i = 0; i < blocks.size(); ++i)
        got << parser.take(blocks.at(i), i == blocks.size() - 1);
    // Checked first, because the loop below indexes both lists by the same position.
    QCOMPARE(got.size(), reports.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i).message, reports.at(i).message);
        QCOMPARE(got.at(i).percent, reports.at(i).percent);
    }
}

void UpdaterTest::realDownloadMovesTheProgress()
{
    // The real freshclam, pointed at a mirror of the test's own. It refuses
    // the unsigned database in the end, but shows its download first.
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // The server lives on the main thread and answers only while that thread's event loop turns,
    // which the wait inside run() takes care of.
    SlowMirror mirror;
    QVERIFY(mirror.port() != 0);
    const QString config = prefix.path() + QStringLiteral("/etc/freshclam.conf");
    QFile file(config);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The default mirror is taken out and the local one added, with DNS lookups, scripted updates
    // and bytecode turned off and a single attempt, so the run stays with this server and ends
    // soon.
    QByteArray text = file.readAll().replace("DatabaseMirror database.clamav.net\n", "");
    file.close();
    text += "PrivateMirror http://127.0.0.1:" + QByteArray::number(mirror.port())
        + "\nDNSDatabaseInfo no\nScriptedUpdates no\nBytecode no\nMaxAttempts 1\n";
    writeFile(config, text);

    UpdaterOnThread worker(prefix.path());
    const QStringList events = worker.run(120000);
    QCOMPARE(events.constLast().startsWith(QLatin1String("finished")), true);
    // 0 (already current) and 1 (updated) both mean success, which a database without a valid
    // signature must not reach.
    QVERIFY(events.constLast() != QLatin1String("finished 0")
        && events.constLast() != QLatin1String("finished 1"));
    // The bar moved: several steps between its ends, while it ran.
    QSet<QString> steps;
    // Leaves out the last two events, the closing "percent 100" and the finish, which come without
    // any download. Distinct values are collected, so repeats of one percentage do not count as
    // movement.
    for (const QString& event : events.mid(0, events.size() - 2)) {
        if (!event.startsWith(QLatin1String("percent ")))
            continue;
        // "percent " is 8 characters long, so "percent 45" leaves "45".
        const double percent = event.mid(8).toDouble();
        if (percent > 0 && percent < 100)
            steps.insert(event);
    }
    QVERIFY2(steps.size() >= 5, qPrintable(events.join(QLatin1Char('|'))));
}

// The main build applies the fix from 10.9 up to 10.9.2, the agent build to 10.9.3 as well, hence
// AgentBuild as the expected value in that row. 10.10 gets no fix in either, so its second part
// has to be read as ten and not as one.
void UpdaterTest::decidesTheDnsFixFromTheProductVersion_data()
{
    QTest::addColumn<QString>("productVersion"); // "": no SystemVersion.plist
    QTest::addColumn<bool>("fix");
    QTest::newRow("none, as on Linux") << "" << false;
    QTest::newRow("10.8.5") << "10.8.5" << false;
    QTest::newRow("10.9") << "10.9" << true;
    QTest::newRow("10.9.2") << "10.9.2" << true;
    QTest::newRow("10.9.3") << "10.9.3" << AgentBuild;
    QTest::newRow("10.10") << "10.10" << false;
}

void UpdaterTest::decidesTheDnsFixFromTheProductVersion()
{
    QFETCH(QString, productVersion);
    QFETCH(bool, fix);
    // Declared before the worker, so the test's root is in place when the updater is built and is
    // withdrawn only after the worker's thread has stopped.
    std::optional<SystemRoot> root;
    if (!productVersion.isEmpty())
        root.emplace(productVersion);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    prefix.replaceTool(QStringLiteral("bin/freshclam"), standIn("exit 0"));

    // Starts before the updater exists, so that a line logged during its construction is caught as
    // well as one logged when the question is asked.
    LogCapture logLines;
    UpdaterOnThread worker(prefix.path());
    QCOMPARE(worker.updater.needsDNSfixForTests(), fix);
    // This phrase is part of both builds' messages, so one check covers them, and it also demands
    // that nothing of the kind is logged when no fix is needed. The full wording is compared
    // below.
    QCOMPARE(logLines.contains(QStringLiteral("we need the freshclam DNS fix. Booooo!")), fix);
    if (fix)
        QVERIFY(logLines.contains(AgentBuild
                ? QStringLiteral(
                    "running on 10.9 - we need the freshclam DNS fix. Booooo! If you see this and you're "
                    "NOT running 10.9, please let me know - ")
                : QStringLiteral("running on 10.9-10.9.2 so we need the freshclam DNS fix. Booooo!")));
    QCOMPARE(worker.run().constLast(), QStringLiteral("finished 0"));
    QStringList expected { QStringLiteral("--stdout") };
    if (fix)
        expected << QStringLiteral("--no-dns");
    QCOMPARE(argumentsOf(prefix, QStringLiteral("RunFreshclam")), expected);
}

// Runs the tests under a QCoreApplication without a GUI. FakeOwner::record needs that object to
// know the main thread.
QTEST_GUILESS_MAIN(UpdaterTest)
#include "UpdaterTest.moc"
