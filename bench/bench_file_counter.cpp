// Counts a generated tree of 200,000 files in 20,000 folders with the
// exclusions a typical user has, and times `find TREE -type f | wc -l` on the
// same tree for comparison.

#include "QVFileCounter.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int topFolders = 100;
constexpr int subfoldersEach = 199; // 100 + 100 * 199 = 20,000 folders
// Top folders are filled as well as subfolders, so no folder in the tree is empty, and the file
// total is simply the number of filled folders times this.
constexpr int filesPerFolder = 10; // 200,000 files

// Stands in for the application: it answers the counter's questions with fixed data and keeps the
// count it is handed. With excludes left empty it gives a run without exclusions, which is how the
// plain instance in main() is used.
class BenchOwner : public QVFileCounterDelegate {
public:
    void fileCounterReturned(qint64 count) override { reported = count; }
    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString&) override
    {
        return std::nullopt;
    }
    bool quarantineFiles() override { return true; }
    QList<QVPathPredicate> counterExcludes() override { return excludes; }
    QStringList exclusionStringsForRootVolScan() override { return {}; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return quarantine; }

    // Starts at -1 so that a counter that never reported can be told from one that found nothing.
    // Each report overwrites it, so after several rounds it holds the last one.
    qint64 reported = -1;
    QList<QVPathPredicate> excludes;
    QString quarantine;
};

// Creates an empty file, since counting needs names and not content. An existing file would be
// truncated; the QFile destructor closes the handle.
bool makeFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// Mostly plain names, with a share of accented ones and of names the
// exclusions catch.
bool fillFolder(const QString& folder, int serial)
{
    for (int i = 0; i < filesPerFolder; ++i) {
        QString name;
        // A number unique in the whole tree: folder 3, file 4 gives 34, and the last folder,
        // 19,999, ends with 199,999. Names therefore never repeat between folders.
        const int n = serial * filesPerFolder + i;
        // The order decides for multiples of both 97 and 89, such as 0 and 8633: they become .iso.
        // That makes 2,062 .iso files and 2,224 accented names among the 200,000.
        if (n % 97 == 0)
            name = QStringLiteral("image-%1.iso").arg(n);
        else if (n % 89 == 0)
            name = QStringLiteral("Résumé %1.odt").arg(n);
        else
            name = QStringLiteral("document_%1.txt").arg(n);
        if (!makeFile(folder + QLatin1Char('/') + name))
            return false;
    }
    return true;
}

// Builds the tree top folder by top folder, numbering folders through serial. It stops at the
// first failure, and *files is written only on success.
bool generate(const QString& root, int* files)
{
    int serial = 0;
    for (int t = 0; t < topFolders; ++t) {
        const QString top = root + QStringLiteral("/project%1").arg(t);
        // The short-circuit matters: fillFolder() needs the folder to exist, and serial advances
        // only once it does.
        if (!QDir().mkpath(top) || !fillFolder(top, serial++))
            return false;
        for (int s = 0; s < subfoldersEach; ++s) {
            QString name = QStringLiteral("module%1").arg(s);
            // The special names replace module7 and module11 and add no folder, so the total of
            // 20,000 holds. Node_Modules appears for t = 3, 13, ... 93 (10 folders, 100 files) and
            // Backups for t = 5, 30, 55, 80 (4 folders, 40 files).
            if (t % 10 == 3 && s == 7)
                name = QStringLiteral("Node_Modules");
            else if (t % 25 == 5 && s == 11)
                name = QStringLiteral("Backups");
            const QString sub = top + QLatin1Char('/') + name;
            if (!QDir().mkpath(sub) || !fillFolder(sub, serial++))
                return false;
        }
    }
    *files = serial * filesPerFolder;
    return true;
}

qint64 timeFind(const QString& root, qint64* found)
{
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    // The argument "sh" fills $0, so root arrives as $1 and is quoted there; a path with spaces
    // needs no escaping.
    shell.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"), QStringLiteral("find \"$1\" -type f | wc -l"), QStringLiteral("sh"), root });
    // -1 lifts the default limit of 30 seconds, which could cut off a slow first pass over a cold
    // cache.
    shell.waitForFinished(-1);
    // Taken before the output is parsed, so the time covers starting the shell, the walk and wc,
    // but not the conversion.
    const qint64 elapsed = timer.nsecsElapsed();
    *found = shell.readAllStandardOutput().trimmed().toLongLong();
    return elapsed;
}

// Uses a new counter for each measurement, so no state carries over from an earlier round; its
// construction is part of the time. The count itself comes back through
// owner->fileCounterReturned().
qint64 timeCount(BenchOwner* owner, const QString& root)
{
    QElapsedTimer timer;
    timer.start();
    QVFileCounter counter(owner);
    counter.setPathsToScan({ root });
    counter.run();
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int skipped = 0;
    // Counts the log lines that begin with "skipping " from here on, for whichever counter is
    // running. It must be in place before the first count.
    SystemLog::setSink([&skipped](const QString& line) {
        if (line.startsWith(QLatin1String("skipping ")))
            ++skipped;
    });

    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("tree"));
    int files = 0;
    QElapsedTimer timer;
    timer.start();
    if (!dir.isValid() || !generate(root, &files)) {
        std::printf("bench_file_counter: could not generate the tree in %s\n", qPrintable(dir.path()));
        return 0;
    }
    std::printf("bench_file_counter: generated %d files in %d folders in %.1f s\n", files,
        topFolders * (1 + subfoldersEach), double(timer.elapsed()) / 1000.0);

    BenchOwner owner;
    owner.excludes = { QVPathPredicate::matches(QStringLiteral(".*\\.(iso|dmg)")),
        QVPathPredicate::matches(QStringLiteral(".*/Backups/.*")),
        QVPathPredicate::contains(QStringLiteral("node_modules")),
        QVPathPredicate::contains(QStringLiteral("résumé 1")) };
    // Beside the tree and not inside it, so the quarantine path is no part of what is counted.
    owner.quarantine = dir.filePath(QStringLiteral("Quarantine"));

    // Warm the cache once, then take the best of a few rounds of each.
    qint64 found = 0;
    timeFind(root, &found);
    BenchOwner plain;
    qint64 bestFind = -1, bestCount = -1, bestPlain = -1;
    // The three measurements take turns within a round, so a busy spell of the machine touches all
    // of them and not just one.
    for (int round = 0; round < 5; ++round) {
        const qint64 f = timeFind(root, &found);
        const qint64 c = timeCount(&owner, root);
        const qint64 p = timeCount(&plain, root);
        // -1 means nothing measured yet; without that test std::min would keep -1 for good.
        bestFind = bestFind < 0 ? f : std::min(bestFind, f);
        bestCount = bestCount < 0 ? c : std::min(bestCount, c);
        bestPlain = bestPlain < 0 ? p : std::min(bestPlain, p);
    }
    // Has to be worked out before the loop below, whose runs add to skipped as well. The 5 must
    // match the number of rounds above.
    const int skippedPerRound = skipped / 5;
    // Times each exclusion alone, to show which one the cost of the full set comes from.
    // std::as_const keeps the loop from detaching the Qt list.
    for (const QVPathPredicate& predicate : std::as_const(owner.excludes)) {
        BenchOwner single;
        single.excludes = { predicate };
        qint64 best = -1;
        for (int round = 0; round < 3; ++round) {
            const qint64 t = timeCount(&single, root);
            best = best < 0 ? t : std::min(best, t);
        }
        std::printf("bench_file_counter: with only %s: %.1f ms\n", qPrintable(predicate.format()),
            double(best) / 1e6);
    }

    std::printf("bench_file_counter: find | wc -l: %lld files in %.1f ms\n", static_cast<long long>(found),
        double(bestFind) / 1e6);
    std::printf(
        "bench_file_counter: QVFileCounter with 4 exclusions: %lld files (%d entries skipped) in %.1f ms\n",
        static_cast<long long>(owner.reported), skippedPerRound, double(bestCount) / 1e6);
    std::printf("bench_file_counter: QVFileCounter without exclusions: %lld files in %.1f ms\n",
        static_cast<long long>(plain.reported), double(bestPlain) / 1e6);
    // Uses the run with all exclusions: 60 ms against 100 ms for find gives 0.60. The figure is
    // printed for the reader and does not change the exit status.
    std::printf("bench_file_counter: ratio counter/find = %.2f (aim <= 0.60)\n",
        double(bestCount) / double(bestFind));
    return 0;
}
