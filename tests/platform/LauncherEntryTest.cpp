/*
 * Sends count, progress and urgency changes through LauncherEntry and checks what a listener on a
 * second session bus connection receives. The set-up, run once, writes a bundle whose identifier
 * the signals must carry, then subscribes the listener. Signals arrive through the event loop, so
 * the test waits for them and then goes through the record in order of arrival. The record is
 * emptied before each test function.
 */
#include "LauncherEntry.h"
#include "Bundle.h"
#include "PropertyList.h"

#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

// What a dock hears: the Update signal, received by a listener on its own
// bus connection.
class DockListener : public QObject {
    Q_OBJECT

public:
    QList<std::pair<QString, QVariantMap>> updates;

public slots:
    void Update(const QString& uri, const QVariantMap& properties) { updates.append({ uri, properties }); }
};

class LauncherEntryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { m_dock.updates.clear(); }
    void countProgressAndUrgencyReachTheDock();

private:
    QTemporaryDir m_bundle;
    DockListener m_dock;
};

void LauncherEntryTest::initTestCase()
{
    // A skip here leaves out every test function, so a machine without a session bus reports a
    // skip and not a failure.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
    QVERIFY(QDir().mkpath(m_bundle.filePath(QStringLiteral("Contents"))));
    QVERIFY(PropertyList::write(m_bundle.filePath(QStringLiteral("Contents/Info.plist")),
        QVariantMap { { QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.quorvex.Quorvex") } }));
    Bundle::setMainBundlePath(m_bundle.path());
    QDBusConnection dock = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("dock"));
    // The empty service and path match any sender and any object, so interface and signal name
    // alone select what is heard.
    QVERIFY(dock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
        QStringLiteral("Update"), &m_dock, SLOT(Update(QString, QVariantMap))));
    QVERIFY(LauncherEntry::available());
}

void LauncherEntryTest::countProgressAndUrgencyReachTheDock()
{
    // Each of these six calls must send one signal; their order gives the indexes 0 to 5 used
    // below.
    LauncherEntry::setCount(3);
    LauncherEntry::setProgress(1.7);
    LauncherEntry::setProgress(0.25);
    LauncherEntry::setUrgent(true);
    LauncherEntry::clearProgress();
    LauncherEntry::clearCount();
    QTRY_COMPARE(m_dock.updates.size(), 6);
    for (const auto& update : std::as_const(m_dock.updates))
        QCOMPARE(update.first, QStringLiteral("application://org.quorvex.Quorvex.desktop"));

    const QVariantMap count = m_dock.updates[0].second;
    QCOMPARE(count.value(QStringLiteral("count")).toLongLong(), 3);
    // toLongLong() would convert other number types too, so the 64-bit type is checked on its own.
    QCOMPARE(count.value(QStringLiteral("count")).metaType(), QMetaType::fromType<qint64>());
    QCOMPARE(count.value(QStringLiteral("count-visible")).toBool(), true);
    // Out-of-range progress is held to the bar's ends.
    QCOMPARE(m_dock.updates[1].second.value(QStringLiteral("progress")).toDouble(), 1.0);
    QCOMPARE(m_dock.updates[2].second.value(QStringLiteral("progress")).toDouble(), 0.25);
    QCOMPARE(m_dock.updates[2].second.value(QStringLiteral("progress-visible")).toBool(), true);
    // The whole map is compared: an urgency update must carry no count or progress keys.
    QCOMPARE(m_dock.updates[3].second, QVariantMap({ { QStringLiteral("urgent"), true } }));
    QCOMPARE(m_dock.updates[4].second.value(QStringLiteral("progress-visible")).toBool(), false);
    QCOMPARE(m_dock.updates[5].second.value(QStringLiteral("count-visible")).toBool(), false);
}

QTEST_GUILESS_MAIN(LauncherEntryTest)
#include "LauncherEntryTest.moc"
