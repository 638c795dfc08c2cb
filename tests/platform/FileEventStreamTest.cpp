/*
 * Makes real changes in a temporary tree and checks the flags, paths, ids and watch counts that
 * FileEventStream reports for them. Each case starts from a fresh tree, a second folder outside it
 * and a stream not yet started, whose events are appended to one list. Most cases go through
 * watch(), which starts an idle stream, waits until its setup is over, runs the change, lets the
 * event loop turn for a fixed time and returns the flags merged by path. Cases that care about the
 * number, order or ids of events read the list itself, and clear it where earlier events would
 * count.
 */
#include "FileEventStream.h"
#include "PathBytes.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

using Flags = FileEventStream::Flag;
// What a change of metadata alone must not report: the chmod and xattr rows use this as their mask
// of absent flags.
constexpr quint32 ContentFlags
    = Flags::ItemCreated | Flags::ItemRemoved | Flags::ItemRenamed | Flags::ItemModified;

} // namespace

// Real inotify on folders of a temporary tree, with a short latency so that
// each case is delivered quickly.
class FileEventStreamTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs init() and cleanup() around every test function and every data row, so no row
    // sees the files of another.
    void init();
    void cleanup();
    void changesMapToFlags_data();
    void changesMapToFlags();
    void folderFilledAtOnceIsReportedWhole();
    void folderMovedOutIsNoLongerWatched();
    void namesThatAreNotUtf8KeepTheirBytes();
    void changesWithinTheLatencyAreMerged();
    void excludedPathsAndBelowAreDropped();
    void overflowAsksForTheRootsToBeScanned();
    void stoppedStreamDeliversNothingAndRestartSeesNoPast();
    void watchLimitIsToldOnceAndTheRestKeepsWorking();
    void canServeSmallTrees();
    void largeTreeIsWatchedOffTheCallersThread();

private:
    QString path(const QString& relative) const { return m_dir->path() + QLatin1Char('/') + relative; }
    // Starts watching the tree, runs the change, and waits for the events.
    QHash<QString, quint32> watch(const std::function<void()>& change, int waitMs = 600);

    std::unique_ptr<QTemporaryDir> m_dir;
    // Not below the watched root, so a rename between the two shows the stream only one side of
    // the move. Both folders are made in the default temporary location.
    std::unique_ptr<QTemporaryDir> m_outside;
    std::unique_ptr<FileEventStream> m_stream;
    QList<FileEventStream::Event> m_events;
};

void FileEventStreamTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_outside = std::make_unique<QTemporaryDir>();
    // With the root this makes three folders. The watch limit case and the count in the large tree
    // case depend on that number.
    QVERIFY(QDir().mkpath(path(QStringLiteral("sub/deeper"))));
    writeFile(path(QStringLiteral("existing.txt")), "old");
    writeFile(path(QStringLiteral("sub/deeper/inner.txt")), "old");
    m_stream = std::make_unique<FileEventStream>();
    // Must stay well below the 600 ms that watch() waits by default, or events would arrive after
    // the flags were gathered.
    m_stream->setLatency(0.2);
    // The same test object serves all cases, so events of the one before would still be here.
    m_events.clear();
    connect(m_stream.get(), &FileEventStream::eventArrived, this,
        [this](const FileEventStream::Event& event) { m_events << event; });
}

void FileEventStreamTest::cleanup()
{
    // The stream goes first, so that it is not still watching while the tree is deleted.
    m_stream.reset();
    m_dir.reset();
    m_outside.reset();
}

// If the stream does not start, or its setup takes over 10 seconds, the change is not run and the
// result is empty. Flags of one path are ORed together, so a created and a modified event for the
// same file give one entry with both bits. The event list is not cleared here: a second call in
// one case also returns what the first one saw, unless the caller clears the list.
QHash<QString, quint32> FileEventStreamTest::watch(const std::function<void()>& change, int waitMs)
{
    QHash<QString, quint32> flags;
    if (!m_stream->isWatching()) {
        if (!m_stream->startWatching({ m_dir->path() }))
            return flags;
        // A folder whose watch is not placed yet could miss the change, so the change waits for
        // the end of the setup.
        if (!QTest::qWaitFor([this] { return !m_stream->settingUp(); }, 10000))
            return flags;
    }
    change();
    // Turns the event loop as well as waiting; without it the events would not be delivered.
    QTest::qWait(waitMs);
    for (const FileEventStream::Event& event : std::as_const(m_events))
        flags[event.path] |= event.flags;
    return flags;
}

void FileEventStreamTest::changesMapToFlags_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reported");
    // Every bit of present must be reported and no bit of absent may be. A bit in neither mask is
    // left open, such as ItemCreated in the row "rename in".
    QTest::addColumn<quint32>("present");
    QTest::addColumn<quint32>("absent");

    const quint32 file = Flags::ItemIsFile;
    // Closing a file that was opened for writing raises an inotify event even if nothing was
    // written. This row demands that it does not count as a modification.
    QTest::newRow("create empty") << "create"
                                  << "new.txt" << (Flags::ItemCreated | file)
                                  << quint32(Flags::ItemRemoved | Flags::ItemModified | Flags::ItemIsDir);
    // The file lies two folders down, so this row also needs the watches on the subfolders.
    QTest::newRow("create and write")
        << "write-new"
        << "sub/deeper/new.bin" << (Flags::ItemCreated | Flags::ItemModified | file)
        << quint32(Flags::ItemRemoved);
    QTest::newRow("write existing") << "write"
                                    << "existing.txt" << (Flags::ItemModified | file)
                                    << quint32(Flags::ItemCreated | Flags::ItemRemoved | Flags::ItemRenamed);
    QTest::newRow("rename in") << "rename-in"
                               << "arrived.txt" << (Flags::ItemRenamed | file) << quint32(Flags::ItemRemoved);
    QTest::newRow("rename out") << "rename-out"
                                << "existing.txt" << (Flags::ItemRenamed | file)
                                << quint32(Flags::ItemRemoved);
    QTest::newRow("delete") << "delete"
                            << "sub/deeper/inner.txt" << (Flags::ItemRemoved | file)
                            << quint32(Flags::ItemCreated);
    // The kind of item is not asked for here, only that the change counts as metadata and not as
    // content.
    QTest::newRow("chmod only") << "chmod"
                                << "existing.txt" << quint32(Flags::ItemInodeMetaMod) << ContentFlags;
    QTest::newRow("xattr only") << "xattr"
                                << "existing.txt" << quint32(Flags::ItemInodeMetaMod) << ContentFlags;
    QTest::newRow("new folder") << "mkdir"
                                << "made" << (Flags::ItemCreated | Flags::ItemIsDir)
                                << quint32(Flags::ItemIsFile);
    // Both halves must survive, whether they come as one event or as two, since watch() merges
    // them. Nothing is ruled out.
    QTest::newRow("delete then create")
        << "recreate"
        << "existing.txt" << (Flags::ItemRemoved | Flags::ItemCreated) << quint32(0);
}

void FileEventStreamTest::changesMapToFlags()
{
    QFETCH(QString, change);
    QFETCH(QString, reported);
    QFETCH(quint32, present);
    QFETCH(quint32, absent);

    const QString target = path(reported);
    // A failed check inside the lambda records the failure and leaves the lambda only; watch()
    // still waits and returns.
    const auto flags = watch([&] {
        if (change == QLatin1String("create")) {
            // The temporary object closes the file at the end of the statement, so the file is
            // created and stays empty.
            QFile(target).open(QIODevice::WriteOnly);
        } else if (change == QLatin1String("write-new") || change == QLatin1String("write")) {
            writeFile(target, "new contents");
        } else if (change == QLatin1String("rename-in")) {
            const QString outside = writeFile(m_outside->path() + QStringLiteral("/x"), "x");
            QVERIFY(QFile::rename(outside, target));
        } else if (change == QLatin1String("rename-out")) {
            QVERIFY(QFile::rename(target, m_outside->path() + QStringLiteral("/gone")));
        } else if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(target));
        } else if (change == QLatin1String("chmod")) {
            QCOMPARE(chmod(QFile::encodeName(target).constData(), 0600), 0);
        } else if (change == QLatin1String("xattr")) {
            // Names in the user namespace are the ones an ordinary process may set on its own
            // files, where the file system supports them.
            if (setxattr(QFile::encodeName(target).constData(), "user.quorvex", "1", 1, 0) != 0)
                QSKIP("this file system keeps no extended attributes");
        } else if (change == QLatin1String("mkdir")) {
            QVERIFY(QDir().mkdir(target));
        } else if (change == QLatin1String("recreate")) {
            QVERIFY(QFile::remove(target));
            writeFile(target, "again");
        }
    });
    // On failure this lists the paths that were reported, which tells a wrong path from no event
    // at all.
    QVERIFY2(flags.contains(target), qPrintable(QStringList(flags.keys()).join(QLatin1Char(' '))));
    QCOMPARE(flags.value(target) & present, present);
    QCOMPARE(flags.value(target) & absent, quint32(0));
}

void FileEventStreamTest::folderFilledAtOnceIsReportedWhole()
{
    // The files are written before the stream can have watched the new
    // folders: they must be found when the folders are watched.
    const auto flags = watch([this] {
        // An inotify watch covers one folder and not those below it. The creation of a and b can
        // therefore go unseen until burst itself is watched, and they have to be found by looking
        // into it.
        QVERIFY(QDir().mkpath(path(QStringLiteral("burst/a/b"))));
        writeFile(path(QStringLiteral("burst/top.txt")), "1");
        writeFile(path(QStringLiteral("burst/a/b/bottom.txt")), "2");
    });
    QVERIFY(flags.value(path(QStringLiteral("burst"))) & Flags::ItemIsDir);
    for (const char* file : { "burst/top.txt", "burst/a/b/bottom.txt" })
        QVERIFY2(flags.value(path(QLatin1String(file))) & Flags::ItemCreated, file);

    // And the new folders are watched from now on.
    m_events.clear();
    // The stream is already running, so watch() does not set it up again. This event can only come
    // from a watch added while the burst was handled.
    const auto later = watch([this] { writeFile(path(QStringLiteral("burst/a/b/later.txt")), "3"); });
    QVERIFY(later.value(path(QStringLiteral("burst/a/b/later.txt"))) & Flags::ItemCreated);
}

void FileEventStreamTest::folderMovedOutIsNoLongerWatched()
{
    const QString away = m_outside->path() + QStringLiteral("/sub");
    const QString within = path(QStringLiteral("renamed"));
    // The inner folder first moves within the tree, out of sub, so that it stays behind when sub
    // leaves. Its watch has to go on under the new name.
    watch([&] { QVERIFY(QFile::rename(path(QStringLiteral("sub/deeper")), within)); });
    // An inotify watch follows the folder and not its path. Unless it is dropped, files written at
    // the new place would be reported under the old name.
    watch([&] { QVERIFY(QFile::rename(path(QStringLiteral("sub")), away)); });
    m_events.clear();
    const auto flags = watch([&] {
        writeFile(away + QStringLiteral("/outside.txt"), "x");
        writeFile(within + QStringLiteral("/moved.txt"), "y");
    });
    // The whole list is compared, so an event for outside.txt fails the case under any path.
    QCOMPARE(flags.keys(), QList<QString> { within + QStringLiteral("/moved.txt") });
}

void FileEventStreamTest::namesThatAreNotUtf8KeepTheirBytes()
{
    // A file and a folder whose names are not UTF-8, beside a file named by
    // the replacement character those bytes would be shown as: each reported
    // path gives back exactly the bytes of its own name.
    const QByteArray root = QFile::encodeName(m_dir->path());
    // The byte ff occurs in no UTF-8 text. A plain conversion would turn it into the replacement
    // character, whose UTF-8 form is ef bf bd, and both files would share one key in the result.
    const QByteArray odd = root + "/a\xff.exe";
    const QByteArray twin = root + "/a\xef\xbf\xbd.exe";
    const QByteArray oddFolder = root + "/d\xfe";
    const auto flags = watch([&] {
        for (const QByteArray& file : { odd, twin }) {
            // The system call takes the bytes as they are, where QFile would need a QString.
            // O_EXCL makes the second open fail if both names led to the same file.
            const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            ::close(fd);
        }
        QCOMPARE(::mkdir(oddFolder.constData(), 0700), 0);
        // Here the odd bytes are in the folder as well as in the name, so the path must be kept
        // intact in both parts.
        const int fd = ::open((oddFolder + "/inner\x80.bin").constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
        QVERIFY(fd >= 0);
        ::close(fd);
    });
    // Compared as bytes, because the text of a reported path is an escaped form of the name.
    QSet<QByteArray> reported;
    for (auto it = flags.cbegin(); it != flags.cend(); ++it)
        reported << PathBytes::fromEscapedText(it.key());
    for (const QByteArray& expected : { odd, twin, oddFolder, oddFolder + "/inner\x80.bin" })
        QVERIFY2(reported.contains(expected), expected.toHex().constData());
}

void FileEventStreamTest::changesWithinTheLatencyAreMerged()
{
    // Longer than the 200 ms pause between the changes below, so all of them fall into one
    // delivery; the 1200 ms passed to watch() then outlasts it.
    m_stream->setLatency(0.8);
    const QString target = path(QStringLiteral("merged.txt"));
    watch(
        [&] {
            writeFile(target, "one");
            QTest::qWait(200);
            QVERIFY(chmod(QFile::encodeName(target).constData(), 0600) == 0);
            QFile file(target);
            QVERIFY(file.open(QIODevice::Append));
            file.write("two");
        },
        1200);
    // Taken from the event list, since the merged result of watch() would look the same for one
    // event as for three.
    QList<FileEventStream::Event> forTarget;
    for (const FileEventStream::Event& event : std::as_const(m_events))
        if (event.path == target)
            forTarget << event;
    QCOMPARE(forTarget.size(), 1);
    QCOMPARE(forTarget.first().flags & (Flags::ItemCreated | Flags::ItemModified | Flags::ItemInodeMetaMod),
        quint32(Flags::ItemCreated | Flags::ItemModified | Flags::ItemInodeMetaMod));

    // A change after the delivery is an event of its own, with a later id.
    watch([&] { writeFile(target, "three"); }, 1200);
    QCOMPARE(m_events.last().path, target);
    QVERIFY(m_events.last().id > forTarget.first().id);
    // The file was created in the earlier delivery; that flag must not be carried over into this
    // one.
    QCOMPARE(m_events.last().flags & Flags::ItemCreated, quint32(0));
    // Ids must rise strictly over all events of the case, whatever their path, so equal ids fail
    // too.
    for (qsizetype i = 1; i < m_events.size(); ++i)
        QVERIFY(m_events.at(i).id > m_events.at(i - 1).id);
}

void FileEventStreamTest::excludedPathsAndBelowAreDropped()
{
    // This folder exists before the stream starts, while Previews/new is made as it runs.
    // Exclusion has to hold for the first walk and for folders added later.
    QVERIFY(QDir().mkpath(path(QStringLiteral("Previews/inside"))));
    m_stream->setExcludedPaths({ path(QStringLiteral("Previews")) });
    const auto flags = watch([this] {
        writeFile(path(QStringLiteral("Previews/a.png")), "x");
        writeFile(path(QStringLiteral("Previews/inside/b.png")), "x");
        QVERIFY(QDir().mkpath(path(QStringLiteral("Previews/new/deep"))));
        writeFile(path(QStringLiteral("Previews/new/deep/c.png")), "x");
        // The name begins with the excluded one but is another folder. Comparing the bare start of
        // the text would wrongly drop it.
        writeFile(path(QStringLiteral("Previews2/kept.png")), "x");
    });
    QVERIFY(flags.contains(path(QStringLiteral("Previews2/kept.png"))));
    for (const QString& reported : flags.keys())
        QVERIFY2(!reported.startsWith(path(QStringLiteral("Previews/"))), qPrintable(reported));
    QVERIFY(!flags.contains(path(QStringLiteral("Previews"))));
    // An excluded path covers itself and what lies below it, with the match ending at a whole
    // name: /a/b is covered, /a/bc is not.
    QVERIFY(FileEventStream::isExcluded(QStringLiteral("/a/b"), { QStringLiteral("/a/b") }));
    QVERIFY(!FileEventStream::isExcluded(QStringLiteral("/a/bc"), { QStringLiteral("/a/b") }));
}

void FileEventStreamTest::overflowAsksForTheRootsToBeScanned()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    QVERIFY(limit.open(QIODevice::ReadOnly));
    const int queued = limit.readAll().trimmed().toInt();
    if (queued > 200000)
        QSKIP("the kernel's event queue is too long to fill here");
    // Nothing is read while this runs on the main thread, so the queue fills.
    const auto flags = watch([&] {
        // One file more than the queue holds: a limit of 16384 gives 16385 files. Each raises at
        // least one event with a name of its own, so the kernel cannot fold them together and has
        // to drop some.
        for (int i = 0; i <= queued; ++i)
            QFile(path(QStringLiteral("f%1").arg(i))).open(QIODevice::WriteOnly);
    });
    // Dropped events name no path, so the stream can only ask for a scan from the root down.
    const quint32 root = flags.value(m_dir->path());
    QCOMPARE(root & (Flags::MustScanSubDirs | Flags::ItemIsDir),
        quint32(Flags::MustScanSubDirs | Flags::ItemIsDir));
}

void FileEventStreamTest::stoppedStreamDeliversNothingAndRestartSeesNoPast()
{
    // With no waiting time the event is still held back by the latency when watch() returns.
    watch([this] { writeFile(path(QStringLiteral("before.txt")), "x"); }, 0);
    m_stream->stopWatching(); // before the latency ran out: the event is dropped
    writeFile(path(QStringLiteral("while-stopped.txt")), "x");
    // Twice the latency, so a delivery that was still pending would have shown up by now.
    QTest::qWait(400);
    QVERIFY(m_events.isEmpty());
    // The stream is stopped, so watch() starts it anew. Only the file written after that may be
    // reported, not the two from before.
    const auto flags = watch([this] { writeFile(path(QStringLiteral("after.txt")), "x"); });
    QCOMPARE(flags.keys(), QList<QString> { path(QStringLiteral("after.txt")) });
}

void FileEventStreamTest::watchLimitIsToldOnceAndTheRestKeepsWorking()
{
    LogCapture log;
    QSignalSpy limit(m_stream.get(), &FileEventStream::watchLimitReached);
    // The tree has three folders, so one is left without a watch and the limit is met during the
    // setup.
    m_stream->setWatchBudgetForTests(2); // the root and one more folder
    QVERIFY(m_stream->startWatching({ m_dir->path() }));
    QTRY_VERIFY(!m_stream->settingUp());
    QCOMPARE(m_stream->watchCount(), 2);
    QCOMPARE(limit.size(), 1);
    QVERIFY(log.contains(QStringLiteral("max_user_watches")));
    const auto flags = watch([this] {
        writeFile(path(QStringLiteral("top.txt")), "x");
        // A new folder asks for one more watch and meets the limit again, but the signal count
        // below must stay at one.
        QVERIFY(QDir().mkdir(path(QStringLiteral("another"))));
    });
    QVERIFY(flags.contains(path(QStringLiteral("top.txt"))));
    QCOMPARE(limit.size(), 1);
}

void FileEventStreamTest::canServeSmallTrees()
{
    // Three folders need three watches, far below what a usual system allows.
    QVERIFY(FileEventStream::canServe({ m_dir->path() }));
    QVERIFY(FileEventStream::maximumWatches() > 0);
}

void FileEventStreamTest::largeTreeIsWatchedOffTheCallersThread()
{
    // 20,000 folders: the walk takes a while, and the thread that started
    // it goes on meanwhile. Changes in the root are seen from the start, and
    // everything is watched once the stream says so.
    const QString big = path(QStringLiteral("big"));
    for (int i = 0; i < 200; ++i)
        for (int j = 0; j < 100; ++j)
            QVERIFY(QDir().mkpath(QStringLiteral("%1/d%2/s%3").arg(big).arg(i).arg(j)));
    QSignalSpy established(m_stream.get(), &FileEventStream::watchesEstablished);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(m_stream->startWatching({ m_dir->path() }));
    // Only logged at the end, like the longest gap; no time limit is checked, as that would depend
    // on the machine.
    const qint64 returnedAfter = clock.elapsed();
    // The walk's end is told on this thread, which has not turned yet.
    QVERIFY(m_stream->settingUp());
    QVERIFY(established.isEmpty());
    writeFile(path(QStringLiteral("early.txt")), "x");
    qint64 longestGap = 0;
    qint64 last = clock.elapsed();
    // Gives up after a minute, so a walk that never ends fails the count below instead of hanging.
    while (established.isEmpty() && clock.elapsed() < 60000) {
        QTest::qWait(5);
        // Each round should take about 5 ms. A much larger gap would mean that the walk held up
        // this thread.
        longestGap = std::max(longestGap, clock.elapsed() - last);
        last = clock.elapsed();
    }
    QCOMPARE(established.size(), 1);
    QVERIFY(!m_stream->settingUp());
    // 20,000 innermost folders, 200 above them and big itself, then the three made by init():
    // 20,204 in all.
    QCOMPARE(m_stream->watchCount(), qsizetype(200 * 100 + 200 + 1 + 3));
    qInfo("start returned after %lld ms; the walk took %lld ms; the longest gap between two turns of the "
          "loop %lld ms",
        qlonglong(returnedAfter), qlonglong(clock.elapsed()), qlonglong(longestGap));
    QTRY_VERIFY(std::any_of(m_events.cbegin(), m_events.cend(),
        [this](const FileEventStream::Event& event) { return event.path == path(QStringLiteral("early.txt")); }));

    m_events.clear();
    // The last folder that was made. An event from here shows that the watches reach the far end
    // of the tree.
    writeFile(QStringLiteral("%1/d199/s99/deep.txt").arg(big), "x");
    QTRY_VERIFY_WITH_TIMEOUT(!m_events.isEmpty(), 5000);
    QTest::qWait(300);
    QSet<QString> seen;
    for (const FileEventStream::Event& event : std::as_const(m_events))
        seen << event.path;
    QVERIFY(seen.contains(QStringLiteral("%1/d199/s99/deep.txt").arg(big)));

    // A restart in the middle of a walk ends it; the new walk is complete.
    QVERIFY(m_stream->startWatching({ m_dir->path() }));
    // Comes before the event loop has turned, so the first of these two walks cannot have
    // announced its end.
    m_stream->stopWatching();
    QVERIFY(m_stream->startWatching({ m_dir->path() }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_stream->settingUp(), 60000);
    // Watches of the broken-off walk must not be counted on top of the new ones.
    QCOMPARE(m_stream->watchCount(), qsizetype(200 * 100 + 200 + 1 + 3));
    // One for the first start of this case and one for the last; the walk that was stopped must
    // not announce itself.
    QCOMPARE(established.size(), 2);
}

// The loop and timers need only a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(FileEventStreamTest)
#include "FileEventStreamTest.moc"
