/*
 * Runs the file counter against real temporary trees and checks its totals, its log lines and the
 * thread its report arrives on. FakeOwner supplies the settings and collects the reports, while
 * runOnPool runs the counter on a worker and keeps the main thread processing events until the
 * report is in. count wraps both for the usual case; tests that need to cancel or inspect the
 * counter build it themselves. What was left out of a count shows only in the "skipping " log
 * lines, so those tests capture the log before the run starts.
 */
#include "PropertyList.h"
#include "QVFileCounter.h"
#include "QVMainThread.h"
#include "QVSavedSearch.h"
#include "SystemLog.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <stdexcept>

using namespace TestEnvironment;

namespace {

// The facade's side of the counter, with settings a test chooses.
class FakeOwner : public QVFileCounterDelegate {
public:
    void fileCounterReturned(qint64 count) override
    {
        // Reports are appended, not overwritten, so a test can tell one report from two, or from
        // none.
        reports << count;
        reportedOnMainThread = QVMainThread::isMainThread();
    }
    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString& path) override
    {
        if (onSavedSearch)
            onSavedSearch();
        // A path that was never inserted and one inserted with std::nullopt get the same answer.
        return savedSearches.value(path, std::nullopt);
    }
    bool quarantineFiles() override { return quarantineOn; }
    QList<QVPathPredicate> counterExcludes() override
    {
        // Throwing from a settings query makes the counter fail through its delegate, with a
        // message the test knows.
        if (failWith)
            throw std::runtime_error(failWith);
        return excludes;
    }
    QStringList exclusionStringsForRootVolScan() override { return rootExclusions; }
    // Empty because runOnPool hands the paths over through setPathsToScan.
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return quarantineDir; }

    QList<qint64> reports;
    bool reportedOnMainThread = false;
    QHash<QString, std::optional<QStringList>> savedSearches;
    std::function<void()> onSavedSearch;
    bool quarantineOn = false;
    QString quarantineDir;
    QList<QVPathPredicate> excludes;
    QStringList rootExclusions;
    // Null means no failure. Only the pointer is kept, so the text must outlive the owner; a
    // string literal does.
    const char* failWith = nullptr;
};

// Runs one counter on a pool, as the facade's queue does, and waits for it.
void runOnPool(QVFileCounter* counter, FakeOwner* owner, const QStringList& paths)
{
    // A pool of its own, so that activeThreadCount speaks of this counter alone.
    QThreadPool pool;
    // The paths must be in place before start, since the worker may begin at once.
    counter->setPathsToScan(paths);
    pool.start(counter);
    // The report holds the worker until the main thread has taken it.
    QVERIFY(
        QTest::qWaitFor([&]() { return !owner->reports.isEmpty() || pool.activeThreadCount() == 0; }, 60000));
    // The first wait can end while the worker is still finishing after its report. This one makes
    // sure the counter is no longer in use before the caller destroys it. It cannot come first:
    // waitForDone processes no events, so a worker waiting for the main thread to take its report
    // would never end.
    QVERIFY(pool.waitForDone(60000));
}

// Returns the first report the owner ever received, or -1 if none came, which no real total can
// equal. Use a fresh owner for each call: an earlier report would satisfy the wait at once and be
// returned in place of the new one.
qint64 count(FakeOwner* owner, const QStringList& paths)
{
    QVFileCounter counter(owner);
    runOnPool(&counter, owner, paths);
    return owner->reports.value(0, -1);
}

// Creates an empty file along with any missing parent folders, so tests can name nested paths in
// any order.
void makeFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Keeps the whole line with its prefix, in the order logged.
QStringList skippingLines(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("skipping ")))
            result << line;
    }
    return result;
}

} // namespace

class FileCounterTest : public QObject {
    Q_OBJECT

private slots:
    // A slot ending in _data is not a test itself. Qt Test calls it first to fill the rows, then
    // runs the slot of the same name once per row.
    void countsFilesNotFolders_data();
    void countsFilesNotFolders();
    void reportsTotalOnMainThreadAndLogsIt();
    void savedSearchAddsItsFilesAndItself();
    void excludedEntriesAreSkippedAndLogged();
    void quarantineFolderIsSkippedWhenQuarantining_data();
    void quarantineFolderIsSkippedWhenQuarantining();
    void cancellationMidWalkStillReports();
    void cancelledBeforeStartReportsNothing();
    void rootScanSkipsRootVolumeExclusions();
    void errorLogsCrashAndReportsNothing();
    void readsSavedSearchFiles_data();
    void readsSavedSearchFiles();
};

void FileCounterTest::countsFilesNotFolders_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("counted");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("single file") << QStringList { "one" } << QStringList {} << "one" << qint64(1);
    // A path with nothing behind it still counts as one, just as a single file does.
    QTest::newRow("nothing there") << QStringList {} << QStringList {} << "missing" << qint64(1);
    // The counted folder does not count itself.
    QTest::newRow("empty folder") << QStringList {} << QStringList { "empty" } << "empty" << qint64(0);
    // Two files directly in top and one in top/sub make 3; sub adds nothing of its own.
    QTest::newRow("two files and a subfolder with one")
        << QStringList { "top/a", "top/b", "top/sub/c" } << QStringList {} << "top" << qint64(3);
    // The four folders x, y, z and w leave the total at the one file, top/a.
    QTest::newRow("empty subfolders add nothing")
        << QStringList { "top/a" } << QStringList { "top/x/y/z", "top/w" } << "top" << qint64(1);
}

void FileCounterTest::countsFilesNotFolders()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, counted);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    for (const QString& file : files)
        makeFile(dir.filePath(file));
    for (const QString& folder : folders)
        QVERIFY(QDir().mkpath(dir.filePath(folder)));
    FakeOwner owner;
    QCOMPARE(count(&owner, { dir.filePath(counted) }), expected);
}

void FileCounterTest::reportsTotalOnMainThreadAndLogsIt()
{
    QTemporaryDir dir;
    makeFile(dir.filePath(QStringLiteral("tree/a")));
    makeFile(dir.filePath(QStringLiteral("tree/sub/b")));
    makeFile(dir.filePath(QStringLiteral("single")));
    // A link to a folder is an entry of its own, never a way into the folder.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("tree/sub")), dir.filePath(QStringLiteral("tree/link"))));
    LogCapture log;
    FakeOwner owner;
    // The four are tree/a, tree/sub/b, the link tree/link and single. Both paths are summed into
    // one total.
    QCOMPARE(
        count(&owner, { dir.filePath(QStringLiteral("tree")), dir.filePath(QStringLiteral("single")) }), 4);
    // count looks at the first report only, so a second one would go unnoticed without this check.
    QCOMPARE(owner.reports.size(), 1);
    QVERIFY(owner.reportedOnMainThread);
    QVERIFY(log.lines().contains(QStringLiteral("filecount = 4")));
}

void FileCounterTest::savedSearchAddsItsFilesAndItself()
{
    QTemporaryDir dir;
    QStringList found;
    for (int i = 0; i < 10; ++i) {
        found << dir.filePath(QStringLiteral("found%1").arg(i));
        makeFile(found.last());
    }
    makeFile(dir.filePath(QStringLiteral("folder/a")));
    makeFile(dir.filePath(QStringLiteral("folder/b")));
    const QString withQuery = dir.filePath(QStringLiteral("Recent.savedSearch"));
    const QString withoutQuery = dir.filePath(QStringLiteral("Broken.savedSearch"));
    FakeOwner owner;
    owner.savedSearches.insert(withQuery, found);
    owner.savedSearches.insert(withoutQuery, std::nullopt);

    // Ten found files plus the saved search itself make 11. The saved search is never created on
    // disk; the owner's answer alone supplies its files.
    QCOMPARE(count(&owner, { withQuery }), 11);
    // A second owner, because the first already holds the report of 11.
    FakeOwner other;
    other.savedSearches = owner.savedSearches;
    // Two files in the folder, plus 1 for the saved search that has no answer: it still counts
    // itself.
    QCOMPARE(count(&other, { dir.filePath(QStringLiteral("folder")), withoutQuery }), 3);
}

void FileCounterTest::excludedEntriesAreSkippedAndLogged()
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    makeFile(root + QStringLiteral("/keep/a.txt"));
    makeFile(root + QStringLiteral("/keep/disk.iso"));
    makeFile(root + QStringLiteral("/Backups/x"));
    makeFile(root + QStringLiteral("/Backups/deeper/y.iso"));
    makeFile(root + QStringLiteral("/Résumés/cv"));
    FakeOwner owner;
    // The text predicates are written in lower case and without accents, yet have to catch Backups
    // and Résumés.
    owner.excludes = { QVPathPredicate::matches(QStringLiteral(".*\\.iso")),
        QVPathPredicate::contains(QStringLiteral("backups")),
        QVPathPredicate::contains(QStringLiteral("resumes")) };
    LogCapture log;
    // Only keep/a.txt is left.
    QCOMPARE(count(&owner, { root }), 1);
    QStringList skipped = skippingLines(log.lines());
    // The order of a folder walk is not fixed, so the lines are sorted. Capitals sort before small
    // letters, which puts keep last.
    skipped.sort();
    // Paths below the counted folder; nothing inside a skipped folder is visited.
    QCOMPARE(skipped,
        (QStringList { QStringLiteral("skipping Backups"), QStringLiteral("skipping Résumés"),
            QStringLiteral("skipping keep/disk.iso") }));
}

void FileCounterTest::quarantineFolderIsSkippedWhenQuarantining_data()
{
    QTest::addColumn<bool>("quarantineOn");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("quarantining") << true << qint64(1);
    // One document and two quarantined files make 3 when the folder is treated like any other;
    // with quarantining on, only the document remains.
    QTest::newRow("not quarantining") << false << qint64(3);
}

void FileCounterTest::quarantineFolderIsSkippedWhenQuarantining()
{
    QFETCH(bool, quarantineOn);
    QFETCH(qint64, expected);
    QTemporaryDir dir;
    const QString quarantine = dir.filePath(QStringLiteral("home/Quarantine"));
    makeFile(dir.filePath(QStringLiteral("home/doc")));
    makeFile(quarantine + QStringLiteral("/infected1"));
    makeFile(quarantine + QStringLiteral("/infected2"));
    FakeOwner owner;
    owner.quarantineOn = quarantineOn;
    owner.quarantineDir = quarantine;
    LogCapture log;
    QCOMPARE(count(&owner, { dir.filePath(QStringLiteral("home")) }), expected);
    // This line names the quarantine folder by its full path, unlike exclusions, which are logged
    // relative to the counted folder.
    QCOMPARE(skippingLines(log.lines()),
        quarantineOn ? QStringList { QStringLiteral("skipping ") + quarantine } : QStringList {});
}

void FileCounterTest::cancellationMidWalkStillReports()
{
    // Counted and excluded files alternate in creation order; the first
    // exclusion seen cancels the count, so most files are never reached.
    QTemporaryDir dir;
    for (int i = 0; i < 100; ++i) {
        makeFile(dir.filePath(QStringLiteral("counted%1").arg(i)));
        makeFile(dir.filePath(QStringLiteral("excluded%1.iso").arg(i)));
    }
    FakeOwner owner;
    owner.excludes = { QVPathPredicate::matches(QStringLiteral(".*\\.iso")) };
    // Built here and not through count, because the log sink has to reach the counter to cancel
    // it.
    QVFileCounter counter(&owner);
    QMutex mutex;
    QStringList lines;
    // The sink can be called on the worker's thread, so the mutex guards the list. It holds
    // references to this function's locals and must be removed before they go.
    SystemLog::setSink([&](const QString& line) {
        QMutexLocker locker(&mutex);
        lines << line;
        if (line.startsWith(QStringLiteral("skipping ")))
            counter.cancel();
    });
    // Without cancellation the folder would give 100 and the second path 1 more, 101 in all, so a
    // report below 100 shows that the walk stopped early.
    runOnPool(&counter, &owner, { dir.path(), dir.filePath(QStringLiteral("counted0")) });
    SystemLog::setSink({});

    QVERIFY(counter.isCancelled());
    QCOMPARE(owner.reports.size(), 1);
    QVERIFY(owner.reports.first() < 100);
    // A second skipped entry would mean the walk went on after the cancel.
    QCOMPARE(skippingLines(lines).size(), 1);
    // The partial total is logged as well as reported, and both must agree.
    QVERIFY(lines.contains(QStringLiteral("filecount = %1").arg(owner.reports.first())));
}

void FileCounterTest::cancelledBeforeStartReportsNothing()
{
    QTemporaryDir dir;
    FakeOwner owner;
    QVFileCounter counter(&owner);
    counter.cancel();
    // With no report to wait for, the first wait in runOnPool ends when the pool falls idle.
    runOnPool(&counter, &owner, { dir.path() });
    QVERIFY(owner.reports.isEmpty());
}

void FileCounterTest::rootScanSkipsRootVolumeExclusions()
{
    // Everything at the top of "/" but /etc is a root-volume exclusion, so
    // counting "/" walks /etc alone.
    const QString kept = QStringLiteral("/etc");
    FakeOwner owner;
    // Hidden and system entries are listed too; one left out here would be walked and spoil the
    // total.
    for (const QString& name :
        QDir(QStringLiteral("/"))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (QLatin1Char('/') + name != kept)
            owner.rootExclusions << QLatin1Char('/') + name;
    }
    QVERIFY(owner.rootExclusions.contains(QStringLiteral("/proc")));
    QVFileCounter direct(&owner);
    // What /etc holds differs between machines, so the expected total is measured first by a
    // direct call on this thread.
    const qint32 keptCount = direct.countFilesForPath(kept, {}, false, QString());
    QVERIFY(keptCount > 0);

    LogCapture log;
    QCOMPARE(count(&owner, { QStringLiteral("/") }), keptCount);
    const QStringList skipped = skippingLines(log.lines());
    // One line per exclusion: each was met once, and nothing below /etc was skipped.
    QCOMPARE(skipped.size(), owner.rootExclusions.size());
    QVERIFY(skipped.contains(QStringLiteral("skipping /proc")));

    // The rule holds for "/" only: the same prefixes leave /etc alone.
    owner.rootExclusions = { kept };
    QVFileCounter below(&owner);
    QCOMPARE(below.countFilesForPath(kept, {}, false, QString()), keptCount);
}

void FileCounterTest::errorLogsCrashAndReportsNothing()
{
    QTemporaryDir dir;
    FakeOwner owner;
    owner.failWith = "settings unavailable";
    LogCapture log;
    QVFileCounter counter(&owner);
    runOnPool(&counter, &owner, { dir.path() });
    QVERIFY(owner.reports.isEmpty());
    // The whole log is compared, so a "filecount" line would fail the test too. The exception's
    // text ends the message.
    QCOMPARE(log.lines(),
        QStringList { QStringLiteral(
            "FileCounter crashed but we should be able to carry on.  If you see this in your log "
            "file, please post it at https://quorvex.org/forum - settings unavailable") });
}

void FileCounterTest::readsSavedSearchFiles_data()
{
    QTest::addColumn<QVariant>("contents");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("scopes");

    const QString query = QStringLiteral("(kMDItemFSName = \"*.pdf\"c)");
    // The current layout keeps query and scopes side by side in one dictionary, stored under
    // RawQueryDict.
    const QVariantMap current { { QStringLiteral("RawQuery"), query },
        { QStringLiteral("SearchScopes"),
            QVariantList { QStringLiteral("/home/u/Documents"), QStringLiteral("/srv") } } };
    // The older layout has the query at the top level and the scopes under SearchCriteria, as
    // CurrentFolderPath.
    const QVariantMap older { { QStringLiteral("RawQuery"), query },
        { QStringLiteral("SearchCriteria"),
            QVariantMap {
                { QStringLiteral("CurrentFolderPath"), QVariantList { QStringLiteral("/home/u") } } } } };

    QTest::newRow("current layout") << QVariant(QVariantMap { { QStringLiteral("RawQueryDict"), current } })
                                    << true << query << QStringList { "/home/u/Documents", "/srv" };
    QTest::newRow("older layout") << QVariant(older) << true << query << QStringList { "/home/u" };
    QVariantMap noScopes = current;
    noScopes.remove(QStringLiteral("SearchScopes"));
    // Holds both layouts, but only the older part has scopes. The query text is the same in both,
    // so this row shows only where the scopes come from.
    QVariantMap both = older;
    both.insert(QStringLiteral("RawQueryDict"), noScopes);
    QTest::newRow("current layout without scopes falls back")
        << QVariant(both) << true << query << QStringList { "/home/u" };
    // A query alone is not enough: without scopes in either place, nothing is returned.
    QTest::newRow("query without scopes")
        << QVariant(QVariantMap { { QStringLiteral("RawQueryDict"), noScopes } }) << false << QString()
        << QStringList {};
    QVariantMap noQuery = older;
    noQuery.remove(QStringLiteral("RawQuery"));
    QTest::newRow("scopes without query") << QVariant(noQuery) << false << QString() << QStringList {};
    QTest::newRow("not a dictionary")
        << QVariant(QVariantList { query }) << false << QString() << QStringList {};
    QTest::newRow("not a property list")
        << QVariant(QStringLiteral("plain text, not XML")) << false << QString() << QStringList {};
    // Used to abort the counter inside the property-list library.
    QTest::newRow("U+0000 in a key") << QVariant(
        binaryDictionary(QStringLiteral("RawQuery") + QChar(0), query.left(12)))
                                     << false << QString() << QStringList {};
}

void FileCounterTest::readsSavedSearchFiles()
{
    QFETCH(QVariant, contents);
    QFETCH(bool, found);
    QFETCH(QString, query);
    QFETCH(QStringList, scopes);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Search.savedSearch"));
    // The type of the value decides how the file is written: a string as raw text, a byte array
    // unchanged, everything else as a property list. A property list whose root is a string or
    // data therefore cannot be given as a row.
    if (contents.typeId() == QMetaType::QString)
        writeFile(path, contents.toString().toUtf8());
    else if (contents.typeId() == QMetaType::QByteArray)
        writeFile(path, contents.toByteArray());
    else
        QVERIFY(PropertyList::write(path, contents));

    const std::optional<QVSavedSearch> search = QVSavedSearch::read(path);
    QCOMPARE(search.has_value(), found);
    // Rows that expect no result carry empty query and scopes only to fill the columns; they are
    // not compared, as there is no value to read them from.
    if (found) {
        QCOMPARE(search->query, query);
        QCOMPARE(search->scopes, scopes);
    }
    QVERIFY(!QVSavedSearch::read(dir.filePath(QStringLiteral("missing.savedSearch"))));
}

// Provides an event loop without needing a display; the waits in runOnPool depend on one.
QTEST_GUILESS_MAIN(FileCounterTest)
#include "FileCounterTest.moc"
