/*
 * Checks notifications between programs in both directions, using a second process as poster or
 * observer and, for the loopback and removal cases, this program alone. Each case ends with a
 * notification that must arrive and waits for it, which shows that what was sent earlier has been
 * handled and makes it sound to check that other handlers stayed silent. The last case instead
 * gives the second process an address without a bus and reads the log it leaves behind.
 */
#include "DistributedNotifications.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// Notifications between programs travel over the real session bus; the other
// program is BusPeer.
class DistributedNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void anotherProgramsPostReachesMatchingObservers();
    void ourPostReachesAnotherProgram();
    void removedObserversHearNothing();
    void withoutBusPostingLogsOnceAndDeliversNothing();
};

namespace {

struct Heard {
    QString name, object;
};

// Starts BusPeer and, in the modes that print "ready", returns only after that line, so the peer
// is already listening when the test posts. The line is taken out of the output, and a later
// readAll gives just what followed.
bool startPeer(QProcess* peer, const QStringList& arguments)
{
    peer->start(QStringLiteral(BUS_PEER), arguments);
    if (!peer->waitForStarted())
        return false;
    if (arguments.value(0) != QLatin1String("observe") && arguments.value(0) != QLatin1String("instance"))
        return true;
    return peer->waitForReadyRead(20000) && peer->readLine().trimmed() == "ready";
}

} // namespace

// Without a session bus the whole class is skipped, even the last test, which needs none.
void DistributedNotificationsTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
}

void DistributedNotificationsTest::anotherProgramsPostReachesMatchingObservers()
{
    DistributedNotifications center;
    QList<Heard> anySender, fromMainApp, fromElsewhere;
    center.addObserver(
        QStringLiteral("QuorvexSentryShouldQuit"), QString(), [&](const QString& n, const QString& o) {
            anySender.append({ n, o });
        });
    center.addObserver(QStringLiteral("QuorvexSentryHasQuit"), QStringLiteral("QuorvexSentry"),
        [&](const QString& n, const QString& o) {
            fromMainApp.append({ n, o });
        });
    // The name matches the first post below but the object doesn't: it is posted with
    // QuorvexMainApp. This observer must stay silent.
    center.addObserver(QStringLiteral("QuorvexSentryShouldRestart"), QStringLiteral("SomebodyElse"),
        [&](const QString& n, const QString& o) {
            fromElsewhere.append({ n, o });
        });
    QSignalSpy received(&center, &DistributedNotifications::notificationReceived);

    // The notification nobody should hear goes first and the one waited for goes last. Each poster
    // has ended before the next starts, so the arrival of the last one covers the other two.
    for (const auto& [name, object] : { std::pair { "QuorvexSentryShouldRestart", "QuorvexMainApp" },
             std::pair { "QuorvexSentryShouldQuit", "QuorvexMainApp" },
             std::pair { "QuorvexSentryHasQuit", "QuorvexSentry" } }) {
        QProcess peer;
        QVERIFY(startPeer(&peer, { QStringLiteral("post"), QLatin1String(name), QLatin1String(object) }));
        QVERIFY(peer.waitForFinished());
        QCOMPARE(peer.exitCode(), 0);
    }
    // Each poster ends right after posting, so every notification must have
    // left before its program ended.
    QTRY_COMPARE(fromMainApp.size(), 1);
    QCOMPARE(anySender.size(), 1);
    QCOMPARE(anySender[0].name, QStringLiteral("QuorvexSentryShouldQuit"));
    QCOMPARE(anySender[0].object, QStringLiteral("QuorvexMainApp"));
    QCOMPARE(fromMainApp[0].object, QStringLiteral("QuorvexSentry"));
    QVERIFY(fromElsewhere.isEmpty());
    // Three were posted, but the signal is emitted only for the two that an observer matched.
    QCOMPARE(received.size(), 2);
}

void DistributedNotificationsTest::ourPostReachesAnotherProgram()
{
    QProcess peer;
    QVERIFY(startPeer(&peer, { QStringLiteral("observe"), QStringLiteral("QuorvexShouldOpenPrefs") }));
    // Unobserved names pass the other program by.
    QVERIFY(DistributedNotifications::post(QStringLiteral("SomethingElse"), QStringLiteral("QuorvexSentry")));
    QVERIFY(DistributedNotifications::post(
        QStringLiteral("QuorvexShouldOpenPrefs"), QStringLiteral("QuorvexSentry")));
    // The peer ends by itself at the first notification it observes. Had SomethingElse reached its
    // handler, that name would be in the output.
    QVERIFY(peer.waitForFinished(20000));
    QCOMPARE(peer.readAll().trimmed(), QByteArray("QuorvexShouldOpenPrefs QuorvexSentry"));

    // The posting program hears its own notifications too.
    DistributedNotifications center;
    QStringList objects;
    center.addObserver(
        QStringLiteral("Loopback"), QString(), [&](const QString&, const QString& o) { objects << o; });
    QVERIFY(DistributedNotifications::post(QStringLiteral("Loopback"), QStringLiteral("self")));
    QTRY_COMPARE(objects, QStringList { QStringLiteral("self") });
}

void DistributedNotificationsTest::removedObserversHearNothing()
{
    DistributedNotifications center;
    int quits = 0, markers = 0;
    center.addObserver(QStringLiteral("Quit"), QString(), [&](const QString&, const QString&) { ++quits; });
    center.addObserver(QStringLiteral("Gone"), QString(), [&](const QString&, const QString&) { ++quits; });
    // A handler that stops observing everything, as quitting does.
    center.addObserver(QStringLiteral("StopAll"), QString(), [&](const QString&, const QString&) {
        // The handler keeps using its captures after removing every observer, itself included, so
        // the center has to keep a running handler alive. Marker is added after the removal, or it
        // would be removed too.
        center.removeAllObservers();
        center.addObserver(
            QStringLiteral("Marker"), QString(), [&](const QString&, const QString&) { ++markers; });
    });
    center.removeObserver(QStringLiteral("Gone"));
    QVERIFY(!center.isObserving(QStringLiteral("Gone")));
    // The order matters: Gone is already unobserved, StopAll removes the Quit observer, Quit must
    // then find nobody, and Marker closes the row.
    DistributedNotifications::post(QStringLiteral("Gone"), QString());
    DistributedNotifications::post(QStringLiteral("StopAll"), QString());
    DistributedNotifications::post(QStringLiteral("Quit"), QString());
    DistributedNotifications::post(QStringLiteral("Marker"), QString());
    // Marker was posted last, so once it is heard Quit has already passed.
    QTRY_COMPARE(markers, 1);
    QCOMPARE(quits, 0);
}

void DistributedNotificationsTest::withoutBusPostingLogsOnceAndDeliversNothing()
{
    QTemporaryDir dir;
    const QString capture = dir.filePath(QStringLiteral("log"));
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A socket path inside the fresh temporary folder, where nothing listens. Only the child gets
    // this environment; the test keeps its own bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("none")));
    environment.insert(QStringLiteral("QUORVEX_LOG_CAPTURE"), capture);
    peer.setProcessEnvironment(environment);
    QVERIFY(startPeer(&peer, { QStringLiteral("post-twice"), QStringLiteral("A"), QStringLiteral("B") }));
    QVERIFY(peer.waitForFinished());
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    // The peer ends with 1 when its first post returned false. Without a bus, posting has to
    // report failure rather than crash.
    QCOMPARE(peer.exitCode(), 1);
    QFile log(capture);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().trimmed().split('\n');
    // Two posts but one line: the missing bus is logged the first time only. Any other message in
    // the log would fail this too.
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].contains("No session bus"));
}

QTEST_GUILESS_MAIN(DistributedNotificationsTest)
#include "DistributedNotificationsTest.moc"
