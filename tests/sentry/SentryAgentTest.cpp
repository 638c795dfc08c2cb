#include "DistributedNotifications.h"
#include "InfectedItemsWindow.h"
#include "Localization.h"
#include "NotificationNames.h"
#include "QVXInfectedViewArrayController.h"
#include "SentryFixture.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>

#include <csignal>

using namespace TestEnvironment;

// The agent end to end: the real engine check, the agent's own clamd of a
// throw-away engine path, real folder watches, a notification server on the
// session bus.
class SentryAgentTest : public QObject {
    Q_OBJECT

private slots:
    void fileWrittenInPartsIsReportedOnceAndTreatedFromTheWindow();
    void fileWrittenAllAlongIsReportedOnceAfterItsLastWrite();
    void findingIsToldInTheUsersLanguage();
    void lateEventsForAScannedFileScanNothingAgain();
};

void SentryAgentTest::fileWrittenInPartsIsReportedOnceAndTreatedFromTheWindow()
{
    NotificationServer server;
    QVERIFY(server.registered);
    SentryFixture fixture({ .engine = true, .watchFolder = true });
    QuorvexSentry_AppDelegate& agent = fixture.create();
    agent.applicationDidFinishLaunching();
    QTRY_VERIFY_WITH_TIMEOUT(agent.watching(), 30000);
    QVERIFY(!agent.startingUp());
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    QTRY_VERIFY(agent.readyToScan());

    // EICAR in three parts, a second apart, into a folder made just now.
    const QString folder = fixture.watched + QStringLiteral("/new");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/eicar.com");
    const QByteArray eicar = TestEnvironment::eicar();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int part = 0; part < 3; ++part) {
        file.write(eicar.mid(part * 23, part == 2 ? -1 : 23));
        file.flush();
        if (part < 2)
            QTest::qWait(1000);
    }
    file.close();

    QTRY_COMPARE_WITH_TIMEOUT(agent.infectedList()->count(), 1, 20000);
    QCOMPARE(agent.infectedList()->objectAt(0).filePath, path);
    QCOMPARE(agent.infectedList()->objectAt(0).infectionName, QStringLiteral("Eicar-Test-Signature"));
    QCOMPARE(agent.shownImageName(), QStringLiteral("watchingWithAlert"));
    QTRY_COMPARE(server.count(QStringLiteral("Infection Found!")), 1);
    QCOMPARE(server.shown.last().body, QStringLiteral("eicar.com infected with Eicar-Test-Signature"));
    // Clicking the notification shows the window.
    server.click(server.shown.last().id);
    QTRY_VERIFY(agent.infectionListWindow()->isVisible());
    // Nothing more comes of the same file.
    QTest::qWait(5000);
    QCOMPARE(agent.infectedList()->count(), 1);
    QCOMPARE(server.count(QStringLiteral("Infection Found!")), 1);

    // Quarantine, put back and Trash from the window's toolbar.
    InfectedItemsWindow* window = agent.infectionListWindow();
    agent.infectedList()->setSelectionIndexes({ 0 });
    QAction* quarantine = window->toolbarItem(QStringLiteral("Quarantine Item Identifier"));
    QVERIFY(quarantine->isEnabled());
    quarantine->trigger();
    const QString quarantined = fixture.quarantine + QStringLiteral("/eicar.com");
    QVERIFY(QFileInfo::exists(quarantined));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(agent.infectedList()->objectAt(0).filePath, quarantined);
    // Every finding dealt with: the icon is no longer red.
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    agent.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(agent.validateMenuItem(agent.menuItem(QStringLiteral("putBack:"))));
    agent.menuItem(QStringLiteral("putBack:"))->trigger();
    QVERIFY(QFileInfo::exists(path));
    QCOMPARE(agent.infectedList()->objectAt(0).status, QString());
    QCOMPARE(agent.shownImageName(), QStringLiteral("watchingWithAlert"));
    agent.infectedList()->setSelectionIndexes({ 0 });
    window->toolbarItem(QStringLiteral("Delete Item Identifier"))->trigger();
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));
    const QString inTrash = agent.infectedList()->objectAt(0).filePath;
    QVERIFY2(inTrash.contains(QStringLiteral("/Trash/files/")), qPrintable(inTrash));
    QVERIFY(QFileInfo::exists(inTrash));

    // Clearing the list puts the watching image back.
    window->toolbarItem(QStringLiteral("Clear List Item Identifier"))->trigger();
    QCOMPARE(agent.infectedList()->count(), 0);
    QCOMPARE(agent.shownImageName(), QStringLiteral("watching"));

    // Quit when told, saying so.
    DistributedNotifications observer;
    QStringList heard;
    observer.addObserver(NotificationNames::SentryHasQuit, NotificationNames::SentryObject,
        [&heard](const QString& name, const QString&) { heard << name; });
    QVERIFY(DistributedNotifications::post(
        NotificationNames::SentryShouldQuit, NotificationNames::MainAppObject));
    QTRY_COMPARE(fixture.terminations, 1);
    QTRY_COMPARE(heard, QStringList { NotificationNames::SentryHasQuit });
    QVERIFY(!agent.watching());

    // The clamd the agent started goes with it: no other program of ours
    // uses it.
    const pid_t daemon = pid_t(readFile(fixture.engine->path() + QStringLiteral("/run/clamd.pid")).trimmed().toLong());
    QVERIFY(daemon > 0 && ::kill(daemon, 0) == 0);
    fixture.agent.reset();
    QTRY_VERIFY_WITH_TIMEOUT(::kill(daemon, 0) != 0, 20000);
}

void SentryAgentTest::fileWrittenAllAlongIsReportedOnceAfterItsLastWrite()
{
    NotificationServer server;
    QVERIFY(server.registered);
    SentryFixture fixture({ .engine = true, .watchFolder = true });
    // A body signature, found in the file from its first write on, so that
    // every scan of it while it grows would report it.
    const QByteArray marker("QUORVEX-GROWING-FILE-MARKER");
    // The fields are the signature's name, target type 0 for any file, offset 0 for the start of
    // the file, and the marker in hex. The file has to be in place before the agent starts its
    // clamd, which loads its signatures at startup.
    writeFile(fixture.engine->path() + QStringLiteral("/share/clamav/growing.ndb"),
        "Growing-Test-Signature:0:0:" + marker.toHex() + '\n');
    QuorvexSentry_AppDelegate& agent = fixture.create();
    agent.applicationDidFinishLaunching();
    QTRY_VERIFY_WITH_TIMEOUT(agent.watching(), 30000);
    QTRY_VERIFY(agent.readyToScan());

    // 200 bytes every 0.1 s for 6 s.
    const QString path = fixture.watched + QStringLiteral("/growing.bin");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The marker waits in QFile's buffer and goes out with the first flush in the loop, at the
    // offset the signature asks for.
    file.write(marker);
    QElapsedTimer writing;
    writing.start();
    while (writing.elapsed() < 6000) {
        file.write(QByteArray(200, 'g'));
        file.flush();
        // qWait() runs the event loop, so the agent gets to handle the events of each write while
        // the file is still growing.
        QTest::qWait(100);
    }
    file.close();
    QElapsedTimer sinceLastWrite;
    sinceLastWrite.start();
    // Taken right after the last write, before the next wait runs the event loop again. It is
    // compared only once the one report has arrived, which shows that the signature does match.
    const int reportsWhileWriting = server.count(QStringLiteral("Infection Found!"));

    QTRY_COMPARE_WITH_TIMEOUT(server.count(QStringLiteral("Infection Found!")), 1, 20000);
    QCOMPARE(reportsWhileWriting, 0);
    // Time for a second report, which a scan queued by one of the earlier writes would bring.
    QTest::qWait(6000);
    QCOMPARE(server.count(QStringLiteral("Infection Found!")), 1);
    QCOMPARE(agent.infectedList()->count(), 1);
    QCOMPARE(agent.infectedList()->objectAt(0).filePath, path);
}

void SentryAgentTest::findingIsToldInTheUsersLanguage()
{
    // A German desktop session.
    const QByteArray language = qgetenv("LANGUAGE");
    qputenv("LANGUAGE", "de");
    Localization::setResourceFolder(QString());
    const auto back = qScopeGuard([&] {
        qputenv("LANGUAGE", language);
        Localization::setResourceFolder(QString());
    });
    NotificationServer server;
    QVERIFY(server.registered);
    SentryFixture fixture({ .engine = true, .watchFolder = true });
    QuorvexSentry_AppDelegate& agent = fixture.create();
    agent.applicationDidFinishLaunching();
    QTRY_VERIFY_WITH_TIMEOUT(agent.watching() && agent.readyToScan(), 30000);
    writeFile(fixture.watched + QStringLiteral("/eicar.com"), eicar());
    QTRY_COMPARE_WITH_TIMEOUT(server.shown.size(), 1, 20000);
    QCOMPARE(server.shown.first().summary, QStringLiteral("Infektion gefunden!"));
    QCOMPARE(server.shown.first().body, QStringLiteral("eicar.com ist mit Eicar-Test-Signature infiziert"));
}

void SentryAgentTest::lateEventsForAScannedFileScanNothingAgain()
{
    NotificationServer server;
    QVERIFY(server.registered);
    SentryFixture fixture({ .engine = true, .watchFolder = true });
    QuorvexSentry_AppDelegate& agent = fixture.create();
    agent.applicationDidFinishLaunching();
    QTRY_VERIFY_WITH_TIMEOUT(agent.watching() && agent.readyToScan(), 30000);
    const QString scanLog = agent.utils()->pathToScanLog();
    if (!QFileInfo::exists(scanLog))
        writeFile(scanLog, QByteArray());
    LogCapture log;

    // Written slowly, over more than the watch's latency: the events of the
    // last writes arrive in a later delivery, after the file has settled and
    // been scanned.
    const QString path = fixture.watched + QStringLiteral("/slow.com");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QByteArray contents = eicar();
    for (qsizetype at = 0; at < contents.size(); at += 9) {
        file.write(contents.mid(at, 9));
        file.flush();
        QTest::qWait(450);
    }
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(agent.infectedList()->count(), 1, 20000);
    QTRY_VERIFY(agent.readyToScan());
    // However the deliveries fell this time, one more comes late for the
    // unchanged file, as the watch hands it over.
    agent.dispatcher()->addToWaitingList(path);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(path + QStringLiteral(" is unchanged since it was scanned")), 15000);
    QTRY_VERIFY(agent.readyToScan());
    QCOMPARE(readFile(scanLog).count(QByteArray(path.toUtf8() + ": Eicar-Test-Signature")), 1);
    QCOMPARE(agent.infectedList()->count(), 1);
    QCOMPARE(server.count(QStringLiteral("Infection Found!")), 1);

    // Changed, it is scanned again (and no longer matches the signature of
    // the whole file).
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("\n");
    file.close();
    QTRY_COMPARE_WITH_TIMEOUT(readFile(scanLog).count(QByteArray(path.toUtf8() + ": ")), 2, 20000);
}

QTEST_MAIN(SentryAgentTest)
#include "SentryAgentTest.moc"
