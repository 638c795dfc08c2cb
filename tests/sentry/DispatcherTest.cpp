#include "Dispatcher.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

namespace {

// The agent's side: answers readyToScan as told and counts startScan calls.
class Owner : public DispatcherDelegate {
public:
    void startScan() override { ++starts; }
    bool readyToScan() override { return ready; }
    QVUtils* utils() override { return nullptr; }

    bool ready = false;
    int starts = 0;
};

} // namespace

// The tick is called by the test, so that each case says exactly which look
// sees which size.
class DispatcherTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void sizeHistoriesBecomeReadyAtTheFirstUnchangedLook_data();
    void sizeHistoriesBecomeReadyAtTheFirstUnchangedLook();
    void readdingRestartsTheWait();
    void aSizeMustStayTheSameOverAWholeInterval();
    void removalTakesEveryReadyCopy();
    void readyPathsWaitForTheDelegate();
    void grabbingEmptiesTheReadyList();
    void removeAllLeavesNothingForTheTick();
    void sizeDoesNotFollowAFinalLink();

private:
    QString file(const QString& name, qsizetype size)
    {
        return writeFile(m_dir->path() + QLatin1Char('/') + name, QByteArray(size, 'x'));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    Owner m_owner;
};

void DispatcherTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_owner = Owner();
}

void DispatcherTest::sizeHistoriesBecomeReadyAtTheFirstUnchangedLook_data()
{
    // The size at the add, then at each tick (-1: the file is gone), and the
    // tick at which the path is ready (0 = still waiting after all ticks).
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<int>("readyAtTick");
    QTest::newRow("stable at once") << QList<int> { 100, 100 } << 1;
    QTest::newRow("growing then stable") << QList<int> { 100, 200, 300, 300 } << 3;
    QTest::newRow("written all along") << QList<int> { 1, 2, 3, 4, 5 } << 0;
    QTest::newRow("empty file vanishes") << QList<int> { 0, -1 } << 1;
    QTest::newRow("vanishes while waiting") << QList<int> { 100, -1, -1 } << 2;
    QTest::newRow("shrinks then stable") << QList<int> { 300, 10, 10 } << 2;
}

void DispatcherTest::sizeHistoriesBecomeReadyAtTheFirstUnchangedLook()
{
    QFETCH(QList<int>, sizes);
    QFETCH(int, readyAtTick);
    Dispatcher dispatcher(&m_owner, 0);
    const QString path = file(QStringLiteral("f"), sizes.first());
    dispatcher.addToWaitingList(path);
    for (int tick = 1; tick < sizes.size(); ++tick) {
        if (sizes.at(tick) < 0)
            QFile::remove(path);
        else
            file(QStringLiteral("f"), sizes.at(tick));
        dispatcher.updateSizesInWaitingList();
        const bool ready = tick >= readyAtTick && readyAtTick > 0;
        QCOMPARE(dispatcher.readyList(), ready ? QStringList { path } : QStringList());
        QCOMPARE(dispatcher.waitingList().contains(path), !ready);
    }
}

void DispatcherTest::readdingRestartsTheWait()
{
    Dispatcher dispatcher(&m_owner, 0);
    const QString path = file(QStringLiteral("f"), 100);
    dispatcher.addToWaitingList(path);
    file(QStringLiteral("f"), 250);
    dispatcher.addToWaitingList(path);
    QCOMPARE(dispatcher.waitingList().value(path), quint64(250));
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(dispatcher.readyList(), QStringList { path });

    // Reported again after it became ready, and stable again before the list
    // is taken: it is in the list twice.
    dispatcher.addToWaitingList(path);
    QVERIFY(dispatcher.waitingList().contains(path));
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(dispatcher.grabItemsToScan(), (QStringList { path, path }));
}

void DispatcherTest::aSizeMustStayTheSameOverAWholeInterval()
{
    qint64 now = 0;
    Dispatcher dispatcher(&m_owner, 0);
    dispatcher.setSettleInterval(1000, [&now] { return now; });
    const QString path = file(QStringLiteral("f"), 100);
    // Reported in the same wake-up as the look: not yet known to be settled.
    dispatcher.addToWaitingList(path);
    dispatcher.updateSizesInWaitingList();
    QVERIFY(dispatcher.readyList().isEmpty());

    // Written every 100 ms for 6 s, reported every 3 s (the stream's
    // latency), looked at once a second: it waits all along.
    for (int step = 1; step <= 60; ++step) {
        now = step * 100;
        file(QStringLiteral("f"), 100 + 200 * step);
        if (now % 3000 == 0)
            dispatcher.addToWaitingList(path);
        if (now % 1000 == 0)
            dispatcher.updateSizesInWaitingList();
        QVERIFY2(dispatcher.readyList().isEmpty(), qPrintable(QString::number(now)));
    }
    // Reported once more just before the next look, unchanged: still waits.
    now += 990;
    dispatcher.addToWaitingList(path);
    now += 10;
    dispatcher.updateSizesInWaitingList();
    QVERIFY(dispatcher.readyList().isEmpty());
    // A whole interval later, the look a little early as coarse timers fire.
    now += 950;
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(dispatcher.readyList(), QStringList { path });
}

void DispatcherTest::removalTakesEveryReadyCopy()
{
    Dispatcher dispatcher(&m_owner, 0);
    const QString path = file(QStringLiteral("f"), 1);
    const QString other = file(QStringLiteral("g"), 1);
    for (int round = 0; round < 2; ++round) {
        dispatcher.addToWaitingList(path);
        dispatcher.updateSizesInWaitingList();
    }
    dispatcher.addToWaitingList(other);
    dispatcher.updateSizesInWaitingList();
    dispatcher.addToWaitingList(path);
    // A string of its own with the same characters.
    const QString copy = QString::fromUtf8(path.toUtf8());
    dispatcher.removeFromWaitingList(copy);
    QCOMPARE(dispatcher.readyList(), QStringList { other });
    QVERIFY(dispatcher.waitingList().isEmpty());
}

void DispatcherTest::readyPathsWaitForTheDelegate()
{
    Dispatcher dispatcher(&m_owner, 0);
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(m_owner.starts, 0); // nothing ready: the delegate is not even asked
    for (const char* name : { "a", "b" }) {
        dispatcher.addToWaitingList(file(QLatin1String(name), 5));
        dispatcher.updateSizesInWaitingList();
    }
    QCOMPARE(m_owner.starts, 0);
    QCOMPARE(dispatcher.readyList().size(), 2);
    m_owner.ready = true;
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(m_owner.starts, 1);
    // The dispatcher leaves the list to the delegate.
    QCOMPARE(dispatcher.readyList().size(), 2);
}

void DispatcherTest::grabbingEmptiesTheReadyList()
{
    Dispatcher dispatcher(&m_owner, 0);
    QCOMPARE(dispatcher.grabItemsToScan(), QStringList());
    const QString first = file(QStringLiteral("1"), 3);
    const QString second = file(QStringLiteral("2"), 3);
    dispatcher.addToWaitingList(first);
    dispatcher.updateSizesInWaitingList();
    dispatcher.addToWaitingList(second);
    dispatcher.updateSizesInWaitingList();
    QCOMPARE(dispatcher.grabItemsToScan(), (QStringList { first, second }));
    QCOMPARE(dispatcher.grabItemsToScan(), QStringList());
}

void DispatcherTest::removeAllLeavesNothingForTheTick()
{
    Dispatcher dispatcher(&m_owner, 0);
    m_owner.ready = true;
    dispatcher.addToWaitingList(file(QStringLiteral("a"), 1));
    dispatcher.updateSizesInWaitingList();
    dispatcher.addToWaitingList(file(QStringLiteral("b"), 1));
    const int starts = m_owner.starts;
    dispatcher.removeAllItems();
    dispatcher.updateSizesInWaitingList();
    QVERIFY(dispatcher.waitingList().isEmpty());
    QVERIFY(dispatcher.readyList().isEmpty());
    QCOMPARE(m_owner.starts, starts);
}

void DispatcherTest::sizeDoesNotFollowAFinalLink()
{
    const QString target = file(QStringLiteral("big"), 5000);
    const QString link = m_dir->path() + QStringLiteral("/link");
    QVERIFY(QFile::link(target, link));
    QCOMPARE(Dispatcher::sizeOf(link), quint64(target.toLocal8Bit().size()));
    QCOMPARE(Dispatcher::sizeOf(m_dir->path() + QStringLiteral("/missing")), quint64(0));

    // The timer ticks once a second on its own.
    Owner owner;
    owner.ready = true;
    Dispatcher ticking(&owner);
    ticking.addToWaitingList(target);
    QTRY_COMPARE_WITH_TIMEOUT(owner.starts, 1, 2500);
}

QTEST_GUILESS_MAIN(DispatcherTest)
#include "DispatcherTest.moc"
