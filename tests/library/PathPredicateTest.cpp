/*
 * Checks the two kinds of path predicate: matches, a regular expression that must cover the whole
 * path, and contains, a text search that ignores case and accents. Tables of rows pin down single
 * rules, and a randomized test compares matches with ICU itself. Further tests cover invalid
 * patterns, copies, and evaluation of shared predicates from several threads.
 */
#include "QVPathPredicate.h"
#include "TestEnvironment.h"

#include <QRandomGenerator>
#include <QTest>

#include <unicode/regex.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace TestEnvironment;

class PathPredicateTest : public QObject {
    Q_OBJECT

private slots:
    void matchesWholePath_data();
    void matchesWholePath();
    void invalidPatternMatchesNothingAndIsLoggedOnce();
    void containsIgnoresCaseAndDiacritics_data();
    void containsIgnoresCaseAndDiacritics();
    void agreesWithPlainRegularExpressions();
    void evaluatesFromSeveralThreadsAtOnce();
};

void PathPredicateTest::matchesWholePath_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    QTest::newRow("suffix") << ".*\\.iso"
                            << "/data/disk.iso" << true;
    // The .txt after the match is left uncovered, so the answer is false.
    QTest::newRow("whole path, not a part of it") << ".*\\.iso"
                                                  << "/data/disk.iso.txt" << false;
    // Here /data/ in front is left uncovered; a pattern meant to match anywhere needs its own
    // leading .*
    QTest::newRow("unanchored text must still cover all") << "disk\\.iso"
                                                          << "/data/disk.iso" << false;
    QTest::newRow("explicit anchors") << "^/data/.*$"
                                      << "/data/x" << true;
    QTest::newRow("digits") << "/tmp/\\d+/.*"
                            << "/tmp/123/x" << true;
    QTest::newRow("digits, none") << "/tmp/\\d+/.*"
                                  << "/tmp/abc/x" << false;
    QTest::newRow("inline case flag") << "(?i).*/README"
                                      << "/src/readme" << true;
    QTest::newRow("case kept without flag") << ".*/README"
                                            << "/src/readme" << false;
    QTest::newRow("alternation") << ".*(Backups|Caches)/.*"
                                 << "/home/u/Caches/f" << true;
    // Neither branch may be taken as required text: /nothing is absent from the path, which
    // matches through /x.
    QTest::newRow("top-level alternation") << "/nothing|/x"
                                           << "/x" << true;
    // The rows from here on hold letters that look literal but need not occur. Taking "/colou" as
    // a fixed beginning would wrongly reject "/color".
    QTest::newRow("optional letter") << "/colou?r"
                                     << "/color" << true;
    QTest::newRow("starred letter") << "/ab*c"
                                    << "/ac" << true;
    QTest::newRow("repeated letter") << "/ab+c"
                                     << "/abbbc" << true;
    // Zero repeats turn x into a letter that must be absent, although the pattern spells it out.
    QTest::newRow("zero repeats") << "/ax{0}y"
                                  << "/ay" << true;
    QTest::newRow("set") << ".*[.]iso"
                         << "/a.iso" << true;
    // Between \Q and \E the dot stands for itself; the next row shows that it does not accept
    // another letter.
    QTest::newRow("quoted text") << ".*\\Qa.b\\E"
                                 << "/a.b" << true;
    QTest::newRow("quoted dot is no wildcard") << ".*\\Qa.b\\E"
                                               << "/axb" << false;
    QTest::newRow("alternatives") << ".*\\.(iso|dmg)"
                                  << "/a.dmg" << true;
    QTest::newRow("alternatives, none") << ".*\\.(iso|dmg)"
                                        << "/a.img" << false;
    // The empty branch lets the group vanish, so ab is not required.
    QTest::newRow("empty alternative") << "/x(ab|)y"
                                       << "/xy" << true;
    QTest::newRow("optional group") << "/x(ab)?y"
                                    << "/xy" << true;
    QTest::newRow("repeated group") << "/x(ab)+y"
                                    << "/xababy" << true;
    QTest::newRow("two groups") << "/(a|b)(c|d)"
                                << "/bd" << true;
    // The outer group takes its first branch, a followed by b, which gives x, ab, y.
    QTest::newRow("nested group") << "/x(a(b)|c)y"
                                  << "/xaby" << true;
    QTest::newRow("escaped plus") << "/a\\+b"
                                  << "/a+b" << true;
    QTest::newRow("exact repeats") << "/ab{2}c"
                                   << "/abbc" << true;
    QTest::newRow("exact non-ASCII") << ".*/Résumé/.*"
                                     << "/d/Résumé/f" << true;
    // Regular expressions compare accents exactly, unlike contains.
    QTest::newRow("no diacritic folding") << ".*/Résumé/.*"
                                          << "/d/Resume/f" << false;
}

void PathPredicateTest::matchesWholePath()
{
    QFETCH(QString, pattern);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    const QVPathPredicate predicate = QVPathPredicate::matches(pattern);
    // An invalid predicate answers false, so without this check the rows expecting false could
    // pass for the wrong reason.
    QVERIFY(predicate.isValid());
    QCOMPARE(predicate.evaluate(path), expected);
    // A copy shares the compiled form and answers alike.
    const QVPathPredicate copy = predicate;
    QCOMPARE(copy.evaluate(path), expected);
}

void PathPredicateTest::invalidPatternMatchesNothingAndIsLoggedOnce()
{
    LogCapture log;
    const QVPathPredicate predicate = QVPathPredicate::matches(QStringLiteral("(unclosed.*"));
    QVERIFY(!predicate.isValid());
    const QVPathPredicate copy = predicate;
    QVERIFY(!copy.evaluate(QStringLiteral("(unclosed")));
    // A null path gets false as well.
    QVERIFY(!predicate.evaluate(QString()));
    // Creation, a copy and two evaluations together leave a single line, so a bad pattern does not
    // fill the log during a long walk.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(QStringLiteral("(unclosed.*")));
}

void PathPredicateTest::containsIgnoresCaseAndDiacritics_data()
{
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expected");

    QTest::newRow("ASCII case") << "node_modules"
                                << "/p/Node_Modules/x" << true;
    QTest::newRow("ASCII, absent") << "node_modules"
                                   << "/p/node-modules/x" << false;
    QTest::newRow("plain needle, accented path") << "resume"
                                                 << "/d/Résumé.doc" << true;
    QTest::newRow("accented needle, plain path") << "Résumé"
                                                 << "/d/RESUME.doc" << true;
    // The path writes each é as a plain e followed by a combining accent, yet must match the
    // needle.
    QTest::newRow("decomposed path") << "Résumé"
                                     << "/d/Re\u0301sume\u0301.doc" << true;
    // Folding can change the length: the six letters of straße have to match the seven of STRASSE,
    // so positions in folded and original text need not agree.
    QTest::newRow("sharp s folds to ss") << "STRASSE"
                                         << "/Hauptstraße/1" << true;
    QTest::newRow("ss matches sharp s") << "straße"
                                        << "/HAUPTSTRASSE/1" << true;
    QTest::newRow("other letters differ") << "Résumé"
                                          << "/d/resumo" << false;
    // An empty needle matches nothing, unlike QString::contains, which finds empty text
    // everywhere. An empty setting thus excludes no path.
    QTest::newRow("empty needle") << ""
                                  << "/anything" << false;
    // The tilde is not expanded to a home folder.
    QTest::newRow("tilde is literal") << "~/Library/Mail"
                                      << "/home/u/Library/Mail" << false;
}

void PathPredicateTest::containsIgnoresCaseAndDiacritics()
{
    QFETCH(QString, needle);
    QFETCH(QString, path);
    QFETCH(bool, expected);
    QCOMPARE(QVPathPredicate::contains(needle).evaluate(path), expected);
}

void PathPredicateTest::agreesWithPlainRegularExpressions()
{
    // Random patterns from the common constructs, each checked against ICU
    // matching the whole path with nothing in front: whatever shortcut the
    // predicate takes must not change an answer.
    static const QStringList tokens { "a", "b", "c", "/", ".", ".*", ".*", "\\.", "\\+", "*", "?", "+", "{2}",
        "{0,1}", "(", "(?:", ")", "|", "[ab]", "[^a]", "\\d", "1", "(?i)", "\\Q.\\E" };
    // A small alphabet, close to the tokens above, so that random paths match often enough to be
    // useful.
    static const QString alphabet = QStringLiteral("abcAB/.+1");
    // The fixed seed gives the same patterns on each run, so a failure can be repeated.
    QRandomGenerator random(20260101);
    int compared = 0, matched = 0;
    for (int p = 0; p < 4000; ++p) {
        QString pattern;
        // One to eight tokens, joined blindly, so some patterns are invalid, such as one starting
        // with a lone ")".
        const int length = 1 + random.bounded(8);
        for (int t = 0; t < length; ++t)
            pattern += tokens.at(random.bounded(tokens.size()));
        UErrorCode status = U_ZERO_ERROR;
        UParseError where {};
        // This constructor refers to the QString's characters without copying them, so the pattern
        // must stay unchanged while it is in use. False says that the text need not end in a null
        // character.
        const icu::UnicodeString icuPattern(
            false, reinterpret_cast<const char16_t*>(pattern.constData()), int32_t(pattern.size()));
        std::unique_ptr<icu::RegexPattern> reference(
            icu::RegexPattern::compile(icuPattern, 0, where, status));
        const QVPathPredicate predicate = QVPathPredicate::matches(pattern);
        // Both sides must also agree on which patterns are invalid; those are then left out of the
        // matching.
        QCOMPARE(predicate.isValid(), U_SUCCESS(status) && reference != nullptr);
        if (!predicate.isValid())
            continue;
        for (int k = 0; k < 30; ++k) {
            QString path;
            // Zero to nine characters, so the empty path is tried too.
            const int size = random.bounded(10);
            for (int c = 0; c < size; ++c)
                path += alphabet.at(random.bounded(alphabet.size()));
            UErrorCode matchStatus = U_ZERO_ERROR;
            // The matcher keeps a reference to this input, which therefore has to be a named
            // object that outlives it.
            const icu::UnicodeString input(
                false, reinterpret_cast<const char16_t*>(path.constData()), int32_t(path.size()));
            std::unique_ptr<icu::RegexMatcher> matcher(reference->matcher(input, matchStatus));
            // matches demands the whole input, as evaluate does; find would accept a part.
            const bool expected = matcher->matches(matchStatus);
            if (predicate.evaluate(path) != expected)
                QFAIL(
                    qPrintable(QStringLiteral("%1 on \"%2\": expected %3").arg(pattern, path).arg(expected)));
            ++compared;
            matched += expected;
        }
    }
    // Guards against a run that tests next to nothing because too many patterns were invalid. The
    // upper limit is 4000 times 30, or 120000.
    QVERIFY(compared > 10000);
    // Enough comparisons must expect true, or a predicate that nearly always says false would go
    // unnoticed.
    QVERIFY(matched > 1000);
}

void PathPredicateTest::evaluatesFromSeveralThreadsAtOnce()
{
    // One set of predicates is shared by all threads, so any state they change while evaluating
    // would collide here.
    const QList<QVPathPredicate> predicates { QVPathPredicate::matches(QStringLiteral(".*\\.iso")),
        QVPathPredicate::matches(QStringLiteral("(?i).*/cache/.*")),
        QVPathPredicate::contains(QStringLiteral("Résumé")) };
    const QStringList paths { QStringLiteral("/a/b.iso"), QStringLiteral("/a/Cache/x"),
        QStringLiteral("/a/RESUME"), QStringLiteral("/a/plain") };
    // One inner list per path, one value per predicate: "/a/Cache/x" matches only the second,
    // thanks to its (?i).
    const QList<QList<bool>> expected { { true, false, false }, { false, true, false },
        { false, false, true }, { false, false, false } };

    // Literal paths on purpose: their text is shared, read-only storage
    // that no evaluation may write to.
    std::atomic<int> wrong { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Capturing by reference holds because the threads are joined before these locals go out
        // of scope.
        threads.emplace_back([&]() {
            for (int round = 0; round < 2000; ++round) {
                for (qsizetype p = 0; p < paths.size(); ++p) {
                    for (qsizetype k = 0; k < predicates.size(); ++k) {
                        // Both lists are const, so indexing does not detach them. Threads only
                        // count mismatches; the verdict is given on the test's own thread.
                        if (predicates[k].evaluate(paths[p]) != expected[p][k])
                            ++wrong;
                    }
                }
            }
        });
    }
    // The total is final only after every thread has been joined.
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

QTEST_GUILESS_MAIN(PathPredicateTest)
#include "PathPredicateTest.moc"
