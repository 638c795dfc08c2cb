/*
 * Walks one generated tree with the single and the parallel walker and compares the sorted lists
 * of what each reported. A further test stops a parallel walk from its callback and checks how
 * soon it ends, and a table of patterns and paths pins down how EngineRegex matches. The parallel
 * callbacks may run at the same time, so what they share is kept behind a mutex or in an atomic.
 */
#include "ParallelDirectoryWalker.h"
#include "DirectoryWalker.h"
#include "EngineRegex.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

// The walk on several threads against the single walk it stands in for, and
// the engine's rule for exclusion patterns.
class ParallelDirectoryWalkerTest : public QObject {
    Q_OBJECT

private slots:
    void sameEntriesAsTheSingleWalk_data();
    void sameEntriesAsTheSingleWalk();
    void stopEndsEveryThread();
    void engineRegexRules_data();
    void engineRegexRules();
};

namespace {

// Makes 30 folders a0/b0 to a5/b4, each with seven files and an empty folder, then a folder for
// the walks to skip and two links. A change here changes the count expected in
// sameEntriesAsTheSingleWalk().
void makeTree(const QString& root)
{
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const QString folder = root + QStringLiteral("/a%1/b%2").arg(a).arg(b);
            QDir().mkpath(folder + QStringLiteral("/empty"));
            for (int f = 0; f < 7; ++f) {
                QFile file(folder + QStringLiteral("/f%1").arg(f));
                file.open(QIODevice::WriteOnly);
            }
        }
    }
    QDir().mkpath(root + QStringLiteral("/skip/below"));
    QFile(root + QStringLiteral("/skip/below/hidden")).open(QIODevice::WriteOnly);
    // A link to a folder is reported and never followed.
    QFile::link(root + QStringLiteral("/a0"), root + QStringLiteral("/a0link"));
    QFile::link(root + QStringLiteral("/a1/b1/f1"), root + QStringLiteral("/filelink"));
}

} // namespace

void ParallelDirectoryWalkerTest::sameEntriesAsTheSingleWalk_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("six threads") << 6;
}

void ParallelDirectoryWalkerTest::sameEntriesAsTheSingleWalk()
{
    QFETCH(int, threads);
    QTemporaryDir dir;
    makeTree(dir.path());
    const QString skipped = dir.path() + QStringLiteral("/skip");

    QStringList single;
    DirectoryWalker::walk(dir.path(), [&](const DirectoryWalker::Entry& entry) {
        single << entry.relativePath() + (entry.isFolder ? QStringLiteral("/") : QString());
        // The entry is noted before the answer, so the skipped folder itself is in the list but
        // nothing below it. The parallel callback must do the same for the lists to agree.
        return entry.fullPath == skipped ? DirectoryWalker::Action::Skip : DirectoryWalker::Action::Descend;
    });

    QMutex mutex;
    QStringList parallel;
    QStringList links;
    std::atomic<int> badWorker { 0 };
    ParallelDirectoryWalker::walk(
        dir.path(), threads, [&](const ParallelDirectoryWalker::Entry& entry, int worker) {
            if (worker < 0 || worker >= threads)
                ++badWorker;
            // Held until the callback returns, as both lists are changed by several threads.
            QMutexLocker locker(&mutex);
            parallel << entry.relativePath() + (entry.isFolder() ? QStringLiteral("/") : QString());
            if (entry.kind == ParallelDirectoryWalker::Kind::Link)
                links << entry.relativePath();
            return entry.fullPath == skipped ? ParallelDirectoryWalker::Action::Skip
                                             : ParallelDirectoryWalker::Action::Descend;
        });

    // Threads report in no fixed order, so only the sorted lists can be compared.
    single.sort();
    parallel.sort();
    QCOMPARE(parallel, single);
    // 240 files and empty folders, 30 "b" folders, 6 "a" folders, the skipped folder and 2 links
    // make 279. The fixed number catches an entry that both walks miss; the root itself is not
    // reported.
    QCOMPARE(parallel.size(), 6 * 5 * (7 + 1) + 6 * 5 + 6 + 1 + 2);
    links.sort();
    QCOMPARE(links, (QStringList { QStringLiteral("a0link"), QStringLiteral("filelink") }));
    QCOMPARE(badWorker.load(), 0);
}

void ParallelDirectoryWalkerTest::stopEndsEveryThread()
{
    QTemporaryDir dir;
    makeTree(dir.path());
    std::atomic<int> visited { 0 };
    const bool finished
        = ParallelDirectoryWalker::walk(dir.path(), 4, [&](const ParallelDirectoryWalker::Entry&, int) {
              // The increment is atomic, so exactly one call sees 20, and every later one asks to
              // stop too. The tree has far more entries, so the walk can't finish before that.
              return ++visited >= 20 ? ParallelDirectoryWalker::Action::Stop
                                     : ParallelDirectoryWalker::Action::Descend;
          });
    QVERIFY(!finished);
    // Each thread may finish the entry in its hands, no more.
    QVERIFY2(visited < 30, qPrintable(QString::number(visited)));
}

void ParallelDirectoryWalkerTest::engineRegexRules_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("matches");
    QTest::newRow("anywhere in the path") << "Keep"
                                          << "/home/me/Keep Out/file" << true;
    QTest::newRow("case counts") << "keep"
                                 << "/home/me/Keep Out/file" << false;
    QTest::newRow("anchored at the start") << "^/home/me/q"
                                           << "/home/me/quarantine" << true;
    QTest::newRow("anchored elsewhere") << "^/me"
                                        << "/home/me" << false;
    QTest::newRow("extended syntax") << "\\.(iso|dmg)$"
                                     << "/x/disk.dmg" << true;
    QTest::newRow("escaped dot") << "a\\.b"
                                 << "/x/aXb" << false;
    // The path has no slash at its end, yet a pattern ending in one matches the folder itself. The
    // next two rows mark the limits: "sub$" still matches the bare path, and "sub/$" does not.
    QTest::newRow("trailing slash matches the folder") << "sub/"
                                                       << "/x/sub" << true;
    QTest::newRow("trailing slash and end") << "sub$"
                                            << "/x/sub" << true;
    QTest::newRow("no trailing slash added otherwise") << "sub/$"
                                                       << "/x/sub" << false;
    // The open bracket is not taken literally, although the path contains the very same
    // characters.
    QTest::newRow("invalid pattern matches nothing") << "a("
                                                     << "/x/a(" << false;
}

void ParallelDirectoryWalkerTest::engineRegexRules()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, matches);
    const EngineRegex regex(pattern);
    // Matching works on the encoded bytes of a file name, not on a QString.
    QCOMPARE(regex.matches(QFile::encodeName(path)), matches);
}

QTEST_GUILESS_MAIN(ParallelDirectoryWalkerTest)
#include "ParallelDirectoryWalkerTest.moc"
