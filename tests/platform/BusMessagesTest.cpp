/*
 * Sends badly typed D-Bus messages to the notification, sleep, scripting, single-instance and
 * desktop notification code, then a good one to each. Signals are checked by what the handlers did
 * and, in places, by the log; method calls by their replies. The order of messages carries the
 * proof: once the good message has been handled, the bad ones before it have been too, so counts
 * can be compared without further waiting. Senders mostly use named connections of their own, so
 * that they are separate clients on the bus. initTestCase must run first, because it points the
 * system bus address at the session bus.
 */
#include "Bundle.h"
#include "DistributedNotifications.h"
#include "NotificationServer.h"
#include "PropertyList.h"
#include "ScriptingService.h"
#include "SingleInstance.h"
#include "SleepNotifications.h"
#include "TestEnvironment.h"
#include "UserNotifications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QDBusVariant>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// Whatever another program on the bus sends to an interface we observe or
// serve, the program keeps running: a message with other arguments than the
// ones we read is dropped (a call gets an error reply) and logged, and the
// next well-formed one is handled as before. A crash here ends the test
// program, so each case also shows the program survived.
class BusMessagesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void notificationWithOtherArgumentsIsDropped();
    void anotherProgramKeepsRunning();
    void sleepSignalWithOtherArgumentsIsDropped();
    void scriptingCallsWithOtherArgumentsGetAnError();
    void handOverWithOtherArgumentsGetsAnError();
    void notificationServerMessagesWithOtherArgumentsAreDropped();
};

namespace {

// Argument lists no observer of ours takes.
QList<QVariantList> malformedArguments()
{
    // Goes over the bus as a{sv}, a map from strings to variants.
    QVariantMap dict { { QStringLiteral("QuorvexSentryShouldQuit"), 1 } };
    return {
        { dict, dict },
        { QVariant::fromValue(dict) },
        {},
        { QStringLiteral("QuorvexSentryShouldQuit") },
        { QStringLiteral("QuorvexSentryShouldQuit"), QStringLiteral("QuorvexMainApp"), QStringLiteral("x") },
        { 7, QStringLiteral("QuorvexMainApp") },
        { QVariant::fromValue(QDBusVariant(QStringLiteral("QuorvexSentryShouldQuit"))),
            QStringLiteral("QuorvexMainApp") },
        { QStringList { QStringLiteral("a") }, QByteArray("b") },
        { true, 2.5 },
    };
}

// Replaces the whole argument list, so one signal can be sent again and again with a different
// list each time.
QDBusMessage withArguments(QDBusMessage message, const QVariantList& arguments)
{
    message.setArguments(arguments);
    return message;
}

// A call whose answer comes from this program's own main thread: the test
// waits for it with the event loop running.
QDBusMessage callAndWait(QDBusConnection bus, const QDBusMessage& message)
{
    // The call gives up after 10 seconds and the loop below after 15, so a call without an answer
    // normally ends with its own timeout error. A blocking call would stall instead: the object
    // that has to answer lives in this thread.
    QDBusPendingCall pending = bus.asyncCall(message, 10000);
    QDeadlineTimer deadline(15000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QTest::qWait(5);
    return pending.reply();
}

// A round trip through the bus daemon, so that what was sent before it
// has been routed.
void flush(QDBusConnection bus)
{
    // The call blocks until the answer comes. The daemon takes the messages of one connection in
    // order, so only signals sent earlier on this same connection are covered, and their receivers
    // may still have to handle them.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
        QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus.Peer"),
        QStringLiteral("Ping")));
}

} // namespace

void BusMessagesTest::initTestCase()
{
    // A skip in initTestCase skips every test of the class.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    // This test's session bus stands in for the system bus too, so that the
    // test can own logind's name.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
}

void BusMessagesTest::notificationWithOtherArgumentsIsDropped()
{
    LogCapture log;
    DistributedNotifications center;
    QStringList heard;
    // The empty object matches a notification from any sender, so a malformed one that slipped
    // through would show up in heard.
    center.addObserver(QStringLiteral("QuorvexSentryShouldQuit"), QString(),
        [&](const QString& name, const QString& object) { heard << name + QLatin1Char(' ') + object; });
    QDBusConnection sender
        = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("hostile"));
    const QList<QVariantList> cases = malformedArguments();
    for (const QVariantList& arguments : cases) {
        QVERIFY(sender.send(withArguments(QDBusMessage::createSignal(DistributedNotifications::objectPath,
                                              DistributedNotifications::interfaceName,
                                              QStringLiteral("Notification")),
            arguments)));
    }
    // The good notification below is posted without this connection, so its order after the
    // malformed ones has to be forced here.
    flush(sender);
    QVERIFY(DistributedNotifications::post(
        QStringLiteral("QuorvexSentryShouldQuit"), QStringLiteral("QuorvexMainApp")));
    // Runs the event loop until the list matches. Equality also shows that no malformed signal
    // reached the handler.
    QTRY_COMPARE(heard, QStringList { QStringLiteral("QuorvexSentryShouldQuit QuorvexMainApp") });
    int dropped = 0;
    for (const QString& line : log.lines())
        dropped += line.startsWith(QLatin1String("Dropped a bus message org.quorvex.Notifications.Notification"));
    // One log line for each malformed signal, neither more nor fewer. They were all routed before
    // the good one, so no more can follow.
    QCOMPARE(dropped, int(cases.size()));
    // The first case, two maps, has the signature a{sv}a{sv}; a notification takes two strings,
    // ss.
    QVERIFY(log.contains(QStringLiteral("carried \"a{sv}a{sv}\" where \"ss\" was expected")));
    QDBusConnection::disconnectFromBus(QStringLiteral("hostile"));
}

// The same against a real program that observes notifications (BusPeer):
// it used to end with SIGABRT at the first malformed signal.
void BusMessagesTest::anotherProgramKeepsRunning()
{
    QProcess peer;
    peer.start(QStringLiteral(BUS_PEER), { QStringLiteral("observe"), QStringLiteral("QuorvexShouldOpenPrefs") });
    QVERIFY(peer.waitForStarted());
    QVERIFY(peer.waitForReadyRead(20000));
    // The peer prints this line after adding its observer. Signals sent earlier could be missed,
    // and the test would prove nothing.
    QCOMPARE(peer.readLine().trimmed(), QByteArray("ready"));
    QDBusConnection sender = QDBusConnection::sessionBus();
    for (const QVariantList& arguments : malformedArguments()) {
        QVERIFY(sender.send(withArguments(QDBusMessage::createSignal(DistributedNotifications::objectPath,
                                              DistributedNotifications::interfaceName,
                                              QStringLiteral("Notification")),
            arguments)));
    }
    flush(sender);
    QVERIFY(DistributedNotifications::post(QStringLiteral("QuorvexShouldOpenPrefs"), QStringLiteral("QuorvexSentry")));
    QVERIFY(peer.waitForFinished(20000));
    // A crash is reported as CrashExit, so this is the check that the peer survived.
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
    // The ready line has been read already; what is left must be the good notification alone.
    QCOMPARE(peer.readAll().trimmed(), QByteArray("QuorvexShouldOpenPrefs QuorvexSentry"));
}

void BusMessagesTest::sleepSignalWithOtherArgumentsIsDropped()
{
    QDBusConnection login1 = QDBusConnection::connectToBus(QDBusConnection::SystemBus, QStringLiteral("logind"));
    // Owning this name makes the signals sent below come from logind as far as the bus is
    // concerned.
    QVERIFY(login1.registerService(QStringLiteral("org.freedesktop.login1")));
    SleepNotifications notifications;
    QVERIFY(notifications.isConnected());
    QSignalSpy sleeps(&notifications, &SleepNotifications::willSleep);
    QSignalSpy wakes(&notifications, &SleepNotifications::didWake);
    const QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    for (const QVariantList& arguments : malformedArguments())
        QVERIFY(login1.send(withArguments(signal, arguments)));
    // One argument, as expected, but of the wrong type. QVariant would turn both the text "true"
    // and the number 1 into true, so reading the value without checking its type would count extra
    // sleeps.
    QVERIFY(login1.send(withArguments(signal, { QStringLiteral("true") })));
    QVERIFY(login1.send(withArguments(signal, { 1 })));
    QVERIFY(login1.send(withArguments(signal, { true })));
    // All signals come from one connection and arrive in order, so when the good one is counted
    // the others have been dealt with.
    QTRY_COMPARE(sleeps.size(), 1);
    // PrepareForSleep with false announces waking. An absent or unusable argument read as false
    // would be counted here.
    QCOMPARE(wakes.size(), 0);
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
}

void BusMessagesTest::scriptingCallsWithOtherArgumentsGetAnError()
{
    const QString identifier = QStringLiteral("org.quorvex.BusMessagesTest.Scripting");
    ScriptingService service(identifier);
    service.addProperty(QStringLiteral("restartWatchingViaAS"), [] { return QStringLiteral("restarting"); });
    QVERIFY(service.isRegistered());
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    const QString path = SingleInstance::objectPathFor(identifier);
    // Sends a call to the standard Properties interface of the service and waits for its reply
    // with the event loop running.
    auto call = [&](const QString& member, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            identifier, path, QStringLiteral("org.freedesktop.DBus.Properties"), member);
        message.setArguments(arguments);
        return callAndWait(caller, message);
    };
    const QVariantMap dict { { QStringLiteral("k"), 1 } };
    const struct {
        const char* member;
        QVariantList arguments;
    } malformed[] = {
        { "Get", { dict, dict } },
        { "Get", { identifier } },
        { "Get", { 1, 2 } },
        { "Get", { identifier, QStringLiteral("restartWatchingViaAS"), QStringLiteral("more") } },
        { "Get", { identifier, QVariant::fromValue(QDBusVariant(QStringLiteral("restartWatchingViaAS"))) } },
        { "GetAll", {} },
        { "GetAll", { QStringList { identifier } } },
        { "Set", { identifier, QStringLiteral("restartWatchingViaAS") } },
    };
    for (const auto& each : malformed) {
        const QDBusMessage reply = call(QLatin1String(each.member), each.arguments);
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    }
    const QDBusMessage reply = call(QStringLiteral("Get"), { identifier, QStringLiteral("restartWatchingViaAS") });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Get answers with a variant, so the text has to be unwrapped before it is compared.
    QCOMPARE(reply.arguments().value(0).value<QDBusVariant>().variant().toString(), QStringLiteral("restarting"));
    const QDBusMessage all = call(QStringLiteral("GetAll"), { identifier });
    QCOMPARE(all.type(), QDBusMessage::ReplyMessage);
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

void BusMessagesTest::handOverWithOtherArgumentsGetsAnError()
{
    const QString identifier = QStringLiteral("org.quorvex.BusMessagesTest.Instance");
    SingleInstance instance(identifier);
    // Only the primary instance serves the calls below, so the claim has to succeed first.
    QCOMPARE(instance.claim({}), SingleInstance::Role::Primary);
    QSignalSpy opened(&instance, &SingleInstance::filesOpened);
    QSignalSpy activated(&instance, &SingleInstance::activated);
    QDBusConnection caller = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("caller"));
    auto call = [&](const QString& member, const QVariantList& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(identifier,
            SingleInstance::objectPathFor(identifier), QStringLiteral("org.freedesktop.Application"), member);
        message.setArguments(arguments);
        return callAndWait(caller, message);
    };
    const QVariantMap dict { { QStringLiteral("k"), 1 } };
    const struct {
        const char* member;
        QVariantList arguments;
    } malformed[] = {
        { "Open", { QStringLiteral("file:///tmp/x") } },
        { "Open", { dict, dict } },
        { "Open", { QStringList { QStringLiteral("file:///tmp/x") }, QStringList() } },
        { "Open", {} },
        { "Activate", { QStringLiteral("now") } },
        { "Activate", { dict, dict } },
        { "ActivateAction", { 1, 2, 3 } },
    };
    for (const auto& each : malformed)
        QCOMPARE(call(QLatin1String(each.member), each.arguments).type(), QDBusMessage::ErrorMessage);
    // Each call was waited for, so a signal set off by a refused call would have been counted by
    // now.
    QCOMPARE(opened.size(), 0);
    QCOMPARE(activated.size(), 0);
    const QDBusMessage reply
        = call(QStringLiteral("Open"), { QStringList { QStringLiteral("file:///tmp/x") }, QVariantMap() });
    QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
    // Compared without waiting: the files must have been announced by the time the reply is seen
    // here.
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(0).toStringList(), QStringList { QStringLiteral("/tmp/x") });
    QDBusConnection::disconnectFromBus(QStringLiteral("caller"));
}

namespace {

// A notification server that answers Notify with a text, not an id.
class WrongReplyServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public slots:
    // The parameters are those of the standard Notify call, so the call reaches this slot. Only
    // the result differs: a string where an unsigned number is expected.
    QString Notify(const QString&, uint, const QString&, const QString&, const QString&, const QStringList&,
        const QVariantMap&, int)
    {
        ++calls;
        return QStringLiteral("not an id");
    }

public:
    int calls = 0;
};

} // namespace

void BusMessagesTest::notificationServerMessagesWithOtherArgumentsAreDropped()
{
    QTemporaryDir bundle;
    QVERIFY(QDir().mkpath(bundle.filePath(QStringLiteral("Contents"))));
    QVERIFY(PropertyList::write(bundle.filePath(QStringLiteral("Contents/Info.plist")),
        QVariantMap { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.quorvex.Quorvex") } }));
    Bundle::setMainBundlePath(bundle.path());
    int activations = 0;
    // The handler refers to the local counter, so it is taken away again at the end of the test,
    // before the counter goes.
    UserNotifications::setActivationHandler([&] { ++activations; });
    const QString service = QStringLiteral("org.freedesktop.Notifications");
    const QString path = QStringLiteral("/org/freedesktop/Notifications");

    {
        // A reply of the wrong kind counts as no delivery: the text is logged.
        LogCapture log;
        WrongReplyServer wrong;
        QDBusConnection bus
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("wrong-server"));
        QVERIFY(bus.registerObject(path, &wrong, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(service));
        UserNotifications::deliver(QStringLiteral("Scan complete"), QStringLiteral("No threats"));
        QTRY_VERIFY(log.contains(QStringLiteral("Scan complete: No threats")));
        QCOMPARE(wrong.calls, 1);
        // The name must be free again before NotificationServer below can own it.
        bus.unregisterService(service);
        QDBusConnection::disconnectFromBus(QStringLiteral("wrong-server"));
    }

    NotificationServer server;
    QVERIFY(server.registered);
    UserNotifications::deliver(QStringLiteral("Scan complete"), QStringLiteral("No threats"));
    QTRY_COMPARE(server.shown.size(), 1);
    const uint id = server.shown.last().id;
    // The server's own connection, which the listener trusts, sends the rest.
    QDBusConnection serverBus(QStringLiteral("notification-server"));
    for (const char* member : { "ActionInvoked", "NotificationClosed" }) {
        const QDBusMessage signal = QDBusMessage::createSignal(path, service, QLatin1String(member));
        for (const QVariantList& arguments : malformedArguments())
            QVERIFY(serverBus.send(withArguments(signal, arguments)));
        // The id is a real one but sent as text: 1 would travel as "1". Code that converted
        // instead of checking the type would take it for the notification just shown.
        QVERIFY(serverBus.send(withArguments(signal, { QStringLiteral("%1").arg(id), QStringLiteral("default") })));
    }
    flush(serverBus);
    server.click(id);
    // The genuine click is the only activation; an accepted malformed ActionInvoked would have
    // raised the count.
    QTRY_COMPARE(activations, 1);
    UserNotifications::setActivationHandler({});
}

QTEST_GUILESS_MAIN(BusMessagesTest)
#include "BusMessagesTest.moc"
