/*
 * Sends notifications over a real session bus and compares what arrives at the other end.
 * initTestCase sets the application name and the bundle identifier that the messages carry, and
 * exports the recording server on a second connection. The object stays exported throughout; what
 * turns the server on and off is the bus name, which startServer claims and cleanup gives up.
 * Tests that expect a call therefore start with startServer, and the one about logging leaves it
 * out.
 */
#include "UserNotifications.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// A stand-in notification server: a real peer on the session bus, on a
// connection of its own so that the calls travel through the bus.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString application, icon, summary, body;
        QVariantMap hints;
        // Milliseconds, where -1 leaves the choice to the server and 0 means no expiry.
        int timeout;
    };
    QList<Call> calls;

public slots:
    // The parameter types in this order make up the D-Bus signature susssasa{sv}i. With another
    // type or order the bus call would no longer match this slot.
    uint Notify(const QString& application, uint replacesId, const QString& icon, const QString& summary,
        const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        calls.append({ application, icon, summary, body, hints, timeout });
        // The list has already grown, so the first id is 1; zero is not a valid notification id.
        return uint(calls.size());
    }
};

class UserNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void deliveredNotificationReachesTheServer();
    void priorityBecomesUrgency_data();
    void priorityBecomesUrgency();
    void stickyNotificationStaysUntilDismissed();
    void withoutServerTheNotificationIsLogged();

private:
    bool startServer();
    // Not connected to anything until initTestCase assigns the real connection.
    QDBusConnection m_peer { QString() };
    FakeNotificationServer m_server;
    QTemporaryDir m_bundle;
};

void UserNotificationsTest::initTestCase()
{
    // A skip in initTestCase skips the test functions as well.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    QCoreApplication::setApplicationName(QStringLiteral("Quorvex"));
    QVERIFY(QDir().mkpath(m_bundle.filePath(QStringLiteral("Contents"))));
    QVERIFY(PropertyList::write(m_bundle.filePath(QStringLiteral("Contents/Info.plist")),
        QVariantMap { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.quorvex.Quorvex") } }));
    Bundle::setMainBundlePath(m_bundle.path());
    m_peer
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notification-server"));
    QVERIFY(m_peer.isConnected());
    QVERIFY(m_peer.registerObject(
        QStringLiteral("/org/freedesktop/Notifications"), &m_server, QDBusConnection::ExportAllSlots));
}

bool UserNotificationsTest::startServer()
{
    // False when the name already has another owner, such as the server of a running desktop. The
    // test then stops here instead of sending its messages there.
    return m_peer.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

void UserNotificationsTest::cleanup()
{
    m_peer.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    // Runs after each row of a data-driven test too, so each row can expect exactly one call.
    m_server.calls.clear();
}

void UserNotificationsTest::deliveredNotificationReachesTheServer()
{
    QVERIFY(startServer());
    QVERIFY(UserNotifications::serviceAvailable());
    LogCapture log;
    UserNotifications::deliver(QStringLiteral("Scan complete"), QStringLiteral("No infections found"));
    // The server lives in this thread, and QTRY_COMPARE keeps the event loop turning so that its
    // slot can run. A plain comparison could look too early and find no call.
    QTRY_COMPARE(m_server.calls.size(), 1);
    const FakeNotificationServer::Call& call = m_server.calls[0];
    QCOMPARE(call.application, QStringLiteral("Quorvex"));
    QCOMPARE(call.summary, QStringLiteral("Scan complete"));
    QCOMPARE(call.body, QStringLiteral("No infections found"));
    QCOMPARE(
        call.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("org.quorvex.Quorvex"));
    QVERIFY(call.hints.contains(QStringLiteral("sound-name")));
    // Never sticky: the server's own expiry.
    QCOMPARE(call.timeout, -1);
    // The log is the substitute for a server, so a delivered message must not show up there as
    // well.
    QVERIFY(log.lines().isEmpty());
}

// Five priorities fold into the three urgencies low (0), normal (1) and critical (2). Thus -2 and
// -1 both give 0, 0 and 1 both give 1, and only 2 gives 2.
void UserNotificationsTest::priorityBecomesUrgency_data()
{
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("urgency");
    QTest::newRow("very low") << -2 << 0;
    QTest::newRow("moderate") << -1 << 0;
    QTest::newRow("normal") << 0 << 1;
    QTest::newRow("high") << 1 << 1;
    QTest::newRow("emergency") << 2 << 2;
}

void UserNotificationsTest::priorityBecomesUrgency()
{
    QFETCH(int, priority);
    QFETCH(int, urgency);
    QVERIFY(startServer());
    UserNotifications::notify(QStringLiteral("Infection Found!"), QStringLiteral("a infected with b"),
        QStringLiteral("Infection"), priority);
    QTRY_COMPARE(m_server.calls.size(), 1);
    const FakeNotificationServer::Call& call = m_server.calls[0];
    QCOMPARE(call.summary, QStringLiteral("Infection Found!"));
    QCOMPARE(call.icon, QString());
    QCOMPARE(call.hints.value(QStringLiteral("urgency")).toInt(), urgency);
    // Holds for the emergency row too: urgency alone does not make a message stay.
    QCOMPARE(call.timeout, -1);
}

void UserNotificationsTest::stickyNotificationStaysUntilDismissed()
{
    QVERIFY(startServer());
    // The last argument asks for a sticky message. Priority stays at 0, so the timeout of 0 can
    // only come from that flag.
    UserNotifications::notify(
        QStringLiteral("Error"), QStringLiteral("clamd is gone"), QStringLiteral("Error"), 0, true);
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls[0].timeout, 0);
    QCOMPARE(m_server.calls[0].hints.value(QStringLiteral("resident")).toBool(), true);
}

void UserNotificationsTest::withoutServerTheNotificationIsLogged()
{
    // Relies on cleanup having released the name, and on no other server on this bus.
    QVERIFY(!UserNotifications::serviceAvailable());
    LogCapture log;
    UserNotifications::deliver(QStringLiteral("Update complete"), QStringLiteral("Definitions are current"));
    // With an empty title the body is logged alone, without the colon that joins the two in the
    // first message.
    UserNotifications::notify(QString(), QStringLiteral("Untitled message"), QStringLiteral("Update"), 0);
    QTRY_COMPARE(log.lines().size(), 2);
    QCOMPARE(log.lines(),
        QStringList({ QStringLiteral("Update complete: Definitions are current"),
            QStringLiteral("Untitled message") }));
    QVERIFY(m_server.calls.isEmpty());
}

QTEST_GUILESS_MAIN(UserNotificationsTest)
#include "UserNotificationsTest.moc"
