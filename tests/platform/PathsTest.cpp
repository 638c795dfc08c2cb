/*
 * Checks path joining, the home folder's short form, the text form of dates, the movable root and
 * the parser of strings files. Joining and tilde run over tables of rows; the rest use fixed
 * values. HOME and the root path belong to the whole process, so the tests that change them set
 * them back after their checks.
 */
#include "Paths.h"
#include "Clock.h"
#include "Localization.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QTest>
#include <QTimeZone>

class PathsTest : public QObject {
    Q_OBJECT

private slots:
    void join_data();
    void join();
    void tilde_data();
    void tilde();
    void dateForm();
    void rootPathMovesFixedPaths();
    void stringsFile();
};

void PathsTest::join_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "/usr/local"
                           << "bin/clamscan"
                           << "/usr/local/bin/clamscan";
    // However many of the two sides bring a slash, the seam has exactly one.
    QTest::newRow("both slashes") << "/usr/local/"
                                  << "/bin/clamscan"
                                  << "/usr/local/bin/clamscan";
    QTest::newRow("root") << "/"
                          << "bin"
                          << "/bin";
    // An empty right side adds no slash at the end.
    QTest::newRow("empty right") << "/usr"
                                 << ""
                                 << "/usr";
}

void PathsTest::join()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(QString, joined);
    QCOMPARE(Paths::join(left, right), joined);
}

void PathsTest::tilde_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expanded");
    QTest::newRow("home") << "~"
                          << "/home/u";
    QTest::newRow("below") << "~/Documents"
                           << "/home/u/Documents";
    QTest::newRow("absolute") << "/tmp/x"
                              << "/tmp/x";
    // Only "~" alone or before a slash means the home folder; another user's is left as written.
    QTest::newRow("other user form stays") << "~bob/x"
                                           << "~bob/x";
    QTest::newRow("similar prefix stays") << "/home/user2"
                                          << "/home/user2";
}

void PathsTest::tilde()
{
    QFETCH(QString, stored);
    QFETCH(QString, expanded);
    const QByteArray old = qgetenv("HOME");
    // A fixed home makes the rows hold for whoever runs the test.
    qputenv("HOME", "/home/u");
    QCOMPARE(Paths::expandTilde(stored), expanded);
    // The way back is checked only for rows that were really expanded.
    if (stored.startsWith(QLatin1Char('~')) && stored != QLatin1String("~bob/x"))
        QCOMPARE(Paths::abbreviateWithTilde(expanded), stored);
    qputenv("HOME", old);
}

void PathsTest::dateForm()
{
    const QDateTime utc(QDate(2001, 3, 24), QTime(15, 45), QTimeZone::utc());
    QCOMPARE(Clock::formatted(utc), QStringLiteral("2001-03-24 15:45:00 +0000"));
    // 5400 seconds are 90 minutes, hence "+0130"; the clock time stays that of its zone and is not
    // turned into UTC.
    const QDateTime east(QDate(2001, 3, 24), QTime(16, 45), QTimeZone(5400));
    QCOMPARE(Clock::formatted(east), QStringLiteral("2001-03-24 16:45:00 +0130"));
    QCOMPARE(Clock::parse(QStringLiteral("2001-03-24 15:45:00 +0000")), utc);
    QVERIFY(!Clock::parse(QStringLiteral("yesterday")).isValid());
}

void PathsTest::rootPathMovesFixedPaths()
{
    // The slash at the end of the root must not be doubled in the result.
    RootPath::setRoot(QStringLiteral("/tmp/fakeroot/"));
    QCOMPARE(RootPath::resolve(QStringLiteral("/usr/local/quorVex")),
        QStringLiteral("/tmp/fakeroot/usr/local/quorVex"));
    // An empty root leaves paths as they are.
    RootPath::setRoot(QString());
    QCOMPARE(RootPath::resolve(QStringLiteral("/usr")), QStringLiteral("/usr"));
}

void PathsTest::stringsFile()
{
    // After C++ has read the literal, the file text still holds \" and \n as two characters each;
    // the parser turns them into a quote and a line break. It must also pass over both kinds of
    // comment and accept "=" without spaces.
    const auto texts = Localization::parseStrings(
        QStringLiteral("/* comment */\n\"A\" = \"one \\\"quoted\\\"\";\n// line\n\"B\"=\"two\\nlines\";"));
    QCOMPARE(texts.value(QStringLiteral("A")), QStringLiteral("one \"quoted\""));
    QCOMPARE(texts.value(QStringLiteral("B")), QStringLiteral("two\nlines"));
    QCOMPARE(Localization::text(QStringLiteral("NO_SUCH_KEY")), QStringLiteral("NO_SUCH_KEY"));
}

QTEST_GUILESS_MAIN(PathsTest)
#include "PathsTest.moc"
