#include "SleepNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

// logind's PrepareForSleep over a real bus: this test's session bus stands
// in for the system bus, so the test can own logind's name.
class SleepNotificationsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void logindsSignalTellsSleepAndWake();
    void theSameSignalFromAnotherSenderIsIgnored();
};

namespace {

QDBusMessage prepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return signal;
}

QDBusConnection logind()
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("logind"));
    bus.registerService(QStringLiteral("org.freedesktop.login1"));
    return bus;
}

} // namespace

void SleepNotificationsTest::initTestCase()
{
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (session.isEmpty())
        QSKIP("needs a session bus: run under dbus-run-session");
    // Before anything in this process connects to the system bus.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", session);
}

void SleepNotificationsTest::logindsSignalTellsSleepAndWake()
{
    // logind is up before any program that listens to it.
    QDBusConnection login1 = logind();
    SleepNotifications notifications;
    QVERIFY(notifications.isConnected());
    QSignalSpy sleeps(&notifications, &SleepNotifications::willSleep);
    QSignalSpy wakes(&notifications, &SleepNotifications::didWake);

    QVERIFY(login1.send(prepareForSleep(true)));
    QTRY_COMPARE(sleeps.size(), 1);
    QCOMPARE(wakes.size(), 0);
    QVERIFY(login1.send(prepareForSleep(false)));
    QTRY_COMPARE(wakes.size(), 1);
    QCOMPARE(sleeps.size(), 1);
}

void SleepNotificationsTest::theSameSignalFromAnotherSenderIsIgnored()
{
    QDBusConnection login1 = logind();
    SleepNotifications notifications;
    QSignalSpy sleeps(&notifications, &SleepNotifications::willSleep);
    QSignalSpy wakes(&notifications, &SleepNotifications::didWake);
    QDBusConnection impostor
        = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("impostor"));
    QVERIFY(impostor.isConnected());

    QVERIFY(impostor.send(prepareForSleep(false)));
    // A call answered by the bus daemon after it has routed the signal above,
    // so logind's signal below reaches us after the impostor's would have.
    QVERIFY(impostor.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1")).isValid());
    QVERIFY(login1.send(prepareForSleep(true)));
    QTRY_COMPARE(sleeps.size(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(wakes.size(), 0);
}

QTEST_GUILESS_MAIN(SleepNotificationsTest)
#include "SleepNotificationsTest.moc"
