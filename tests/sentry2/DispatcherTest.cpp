/*
 * Follows a reported path through a Dispatcher: from the intake into the waiting table, through
 * repeated size measurements to the ready list, and from there in batches to a scanner. The order
 * of the passes matters: the intake has to be copied before anything is measured, and a file has
 * to be found with the same size twice before the move to the ready list takes it. Most tests call
 * these steps on one thread and look at the tables in between. The last one runs the real loop
 * against a waiting scanner thread.
 */
#include "Dispatcher.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace TestEnvironment;
using Waiting = Dispatcher::Waiting;

// The dispatcher's passes on real files; the one-second pause of its thread
// is taken out by calling the passes directly, except in the thread test.
class DispatcherTest : public QObject {
    Q_OBJECT

private slots:
    void stableFileIsReleasedAfterTwoEqualMeasurements();
    void zeroByteFileIsNeverReleased();
    void sizeMustHoldOverAWholeInterval();
    void repeatsAreQueuedOnceUntilHandedOut();
    void batchesHoldAtMost200();
    void foldersAreDroppedButVolumeTopsKept();
    void vanishedPathsAreForgotten();
    void abortEmptiesWaitingAndReadyButKeepsIntake();
    void threadReleasesAndWakesAScanner();

private:
    // One full round for a file at rest. The first measurement turns New into Size with the bytes
    // found, the second finds the same size and makes it Ready, and the move then takes it; with
    // one measurement fewer nothing would be released.
    static void pass(Dispatcher& dispatcher)
    {
        dispatcher.copyIntakeToMyItemList();
        dispatcher.getItemSizesInMyItemList();
        dispatcher.getItemSizesInMyItemList();
        dispatcher.moveReadyItemsToScannableList();
    }
};

void DispatcherTest::stableFileIsReleasedAfterTwoEqualMeasurements()
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(QStringLiteral("a.txt")), "hello");
    Dispatcher dispatcher;
    QStringList intake { file };
    dispatcher.copyItemsToMyItemListFrom(intake);
    // The hand-over empties the caller's list, so the same reports are not delivered again with
    // the next call.
    QVERIFY(intake.isEmpty());
    // A new entry carries -1, which no real file size can equal, so the first measurement can
    // never count as a repeat.
    QCOMPARE(dispatcher.waitingTable().value(file), (Waiting { Waiting::New, -1 }));
    dispatcher.getItemSizesInMyItemList();
    QCOMPARE(dispatcher.waitingTable().value(file), (Waiting { Waiting::Size, 5 }));
    // Still growing: measured again, not released.
    writeFile(file, "hello, world");
    dispatcher.getItemSizesInMyItemList();
    // 12 differs from the stored 5, so the entry stays in Size and takes the new value. Only the
    // next look, 12 again, makes it Ready.
    QCOMPARE(dispatcher.waitingTable().value(file), (Waiting { Waiting::Size, 12 }));
    dispatcher.getItemSizesInMyItemList();
    QCOMPARE(dispatcher.waitingTable().value(file).kind, Waiting::Ready);
    dispatcher.moveReadyItemsToScannableList();
    QCOMPARE(dispatcher.readyPaths(), QStringList { file });
    QCOMPARE(dispatcher.scannableCount(), 1);
    // The move takes the entry out of the waiting table, so a path stands either there or in the
    // ready list.
    QVERIFY(dispatcher.waitingTable().isEmpty());
}

void DispatcherTest::sizeMustHoldOverAWholeInterval()
{
    // The loop's rounds: a look, a second's sleep, a look; the next round's
    // first look follows at once. A file written between the two looks of a
    // round is not released by the next round's first look.
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(QStringLiteral("growing")), "a");
    // The dispatcher reads this variable as its clock through the lambda below, so the test moves
    // time by assigning to it. It is declared before the dispatcher and therefore outlives it.
    qint64 now = 0;
    Dispatcher dispatcher;
    dispatcher.setSettleInterval(
        Dispatcher::lookIntervalMs - Dispatcher::lookSlackMs, [&now] { return now; });
    QStringList intake { file };
    dispatcher.copyItemsToMyItemListFrom(intake);
    dispatcher.getItemSizesInMyItemList();
    writeFile(file, "ab");
    now = 1000;
    dispatcher.getItemSizesInMyItemList();
    now = 1001;
    // Size 2 was first seen at 1000, and this look comes 1 ms later: equal sizes alone are not
    // enough while the interval has not passed. The look at 1980 is 980 ms after the first and
    // does release the file.
    dispatcher.getItemSizesInMyItemList();
    QCOMPARE(dispatcher.waitingTable().value(file), (Waiting { Waiting::Size, 2 }));
    // A sleep the clock finds a little short still counts as the interval.
    now = 1980;
    dispatcher.getItemSizesInMyItemList();
    QCOMPARE(dispatcher.waitingTable().value(file).kind, Waiting::Ready);
}

void DispatcherTest::zeroByteFileIsNeverReleased()
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(QStringLiteral("empty")), "");
    Dispatcher dispatcher;
    dispatcher.addStringToItemList(file);
    // Five rounds make ten measurements, all of them 0 and all equal, and still the file is not
    // released: an empty file may be one whose content is yet to come.
    for (int i = 0; i < 5; ++i)
        pass(dispatcher);
    QCOMPARE(dispatcher.scannableCount(), 0);
    QCOMPARE(dispatcher.lengthOfBothItemLists(), 1u); // so the thread keeps polling
    writeFile(file, "now it has content");
    // The 18 bytes replace the stored 0 at the first look and are confirmed by the second, so one
    // round is enough once there is content.
    pass(dispatcher);
    QCOMPARE(dispatcher.readyPaths(), QStringList { file });
}

void DispatcherTest::repeatsAreQueuedOnceUntilHandedOut()
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(QStringLiteral("a")), "x");
    Dispatcher dispatcher;
    QStringList intake { file, file, file };
    dispatcher.copyItemsToMyItemListFrom(intake);
    QCOMPARE(dispatcher.waitingTable().size(), 1);
    pass(dispatcher);
    // Reported again while ready: not queued a second time.
    dispatcher.addStringToItemList(file);
    pass(dispatcher);
    // The second report has left the waiting table without a second entry in the ready list, which
    // the batch below proves by holding the path once.
    QCOMPARE(dispatcher.waitingTable().size(), 0);
    QStringList batch;
    dispatcher.copyFromDispatchToScanner(batch);
    QCOMPARE(batch, QStringList { file });
    // After the hand-out a new report is queued anew.
    dispatcher.addStringToItemList(file);
    pass(dispatcher);
    QCOMPARE(dispatcher.readyPaths(), QStringList { file });
}

void DispatcherTest::batchesHoldAtMost200()
{
    QTemporaryDir dir;
    Dispatcher dispatcher;
    QStringList intake;
    for (int i = 0; i < 450; ++i)
        intake << writeFile(dir.filePath(QStringLiteral("f%1").arg(i)), "data");
    dispatcher.copyItemsToMyItemListFrom(intake);
    dispatcher.getItemSizesInMyItemList();
    dispatcher.getItemSizesInMyItemList();
    dispatcher.moveReadyItemsToScannableList();
    QCOMPARE(dispatcher.scannableCount(), 450);
    QSet<QString> seen;
    // 450 paths come out as 200, 200 and 50. The fourth call finds nothing left and returns an
    // empty batch instead of waiting.
    for (const int expected : { 200, 200, 50, 0 }) {
        QStringList batch;
        dispatcher.copyFromDispatchToScanner(batch);
        QCOMPARE(batch.size(), expected);
        // This loop finds a path that an earlier batch already held. One repeated within a single
        // batch would show in the final count, which would then be below 450.
        for (const QString& path : std::as_const(batch))
            QVERIFY(!seen.contains(path));
        seen.unite(QSet<QString>(batch.cbegin(), batch.cend()));
    }
    QCOMPARE(seen.size(), 450);
    QCOMPARE(dispatcher.scannableCount(), 0);
}

void DispatcherTest::foldersAreDroppedButVolumeTopsKept()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("new folder"));
    const QString volume = dir.filePath(QStringLiteral("USBSTICK"));
    QVERIFY(QDir().mkpath(folder) && QDir().mkpath(volume));
    // A mount table naming `volume` as a mounted file system.
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("proc/self/mountinfo")),
        "28 1 254:0 / / rw - ext4 /dev/vda rw\n40 28 8:17 / " + QFile::encodeName(volume)
            + " rw,nosuid - vfat /dev/sdb1 rw\n");
    RootPath::setRoot(root.path());
    Dispatcher dispatcher;
    dispatcher.addStringToItemList(folder);
    dispatcher.addStringToItemList(volume);
    pass(dispatcher);
    // Reset before the checks, because a failed QCOMPARE returns at once and would leave the false
    // mount table in force for the tests that follow.
    RootPath::setRoot(QString());
    // Both paths are directories; only the mount table tells them apart.
    QCOMPARE(dispatcher.readyPaths(), QStringList { volume });
    QVERIFY(dispatcher.waitingTable().isEmpty());
}

void DispatcherTest::vanishedPathsAreForgotten()
{
    QTemporaryDir dir;
    const QString file = writeFile(dir.filePath(QStringLiteral("a")), "x");
    Dispatcher dispatcher;
    dispatcher.addStringToItemList(dir.filePath(QStringLiteral("never there")));
    dispatcher.addStringToItemList(file);
    dispatcher.copyIntakeToMyItemList();
    dispatcher.getItemSizesInMyItemList();
    // The path that does not exist is dropped at its first measurement and does not hold up the
    // other.
    QCOMPARE(dispatcher.waitingTable().keys(), QStringList { file });
    dispatcher.getItemSizesInMyItemList();
    QCOMPARE(dispatcher.waitingTable().value(file).kind, Waiting::Ready);
    // Deleted between "ready" and the promotion's next measurement.
    QFile::remove(file);
    // Ready is not final: the entry is measured once more, and as the file is gone it is forgotten
    // before the move could take it.
    dispatcher.getItemSizesInMyItemList();
    dispatcher.moveReadyItemsToScannableList();
    QCOMPARE(dispatcher.scannableCount(), 0);
    QCOMPARE(dispatcher.lengthOfBothItemLists(), 0u);
}

void DispatcherTest::abortEmptiesWaitingAndReadyButKeepsIntake()
{
    QTemporaryDir dir;
    Dispatcher dispatcher;
    dispatcher.addStringToItemList(writeFile(dir.filePath(QStringLiteral("a")), "x"));
    pass(dispatcher);
    dispatcher.addStringToItemList(writeFile(dir.filePath(QStringLiteral("b")), "x"));
    dispatcher.copyIntakeToMyItemList();
    const QString late = writeFile(dir.filePath(QStringLiteral("c")), "x");
    dispatcher.addStringToItemList(late);
    // At this point each stage holds one file: a is ready, b is waiting and c is still in the
    // intake. Only c may survive.
    dispatcher.abortScans();
    QCOMPARE(dispatcher.scannableCount(), 0);
    QVERIFY(dispatcher.readyPaths().isEmpty());
    QVERIFY(dispatcher.waitingTable().isEmpty());
    QCOMPARE(dispatcher.intakeList(), QStringList { late });
}

void DispatcherTest::threadReleasesAndWakesAScanner()
{
    QTemporaryDir dir;
    Dispatcher dispatcher;
    std::thread loop([&] { dispatcher.mainLoop(nullptr); });
    // A scanner's wait: the count tested under the condition's lock.
    QStringList batch;
    std::thread scanner([&] {
        // Testing the count under the lock, in a loop, covers both a file released before the wait
        // began and a wake-up without cause. The lock is given up before the batch is fetched.
        std::unique_lock wait(dispatcher.scannerLock().mutex);
        while (dispatcher.scannableCount() == 0 && !dispatcher.isShuttingDown())
            dispatcher.scannerLock().condition.wait(wait);
        wait.unlock();
        dispatcher.copyFromDispatchToScanner(batch);
    });
    const QString file = writeFile(dir.filePath(QStringLiteral("a")), "x");
    dispatcher.addStringToItemList(file);
    // The join comes before the batch is read, so the two threads never touch it at the same time.
    scanner.join();
    QCOMPARE(batch, QStringList { file });
    // The loop keeps polling until it is told to stop, so the shutdown has to come before the
    // join.
    dispatcher.shutdown();
    loop.join();
}

QTEST_GUILESS_MAIN(DispatcherTest)
#include "DispatcherTest.moc"
