/*
 * Checks how paths are joined, expanded and moved below another root, where the program's own
 * files belong, and how dates and strings files are read. The table tests take their rows from the
 * slot of the same name ending in _data, which QTest runs first. Environment variables and the
 * root path belong to the whole process, so what one test leaves changed is seen by the next.
 * Folders are made for real, inside a temporary folder that goes away with its object.
 */
#include "Paths.h"
#include "Clock.h"
#include "Localization.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>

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
    void ourFilesFollowTheBaseFolders();
    void ensureFolderMakesPrivateFolders();
};

// One slash has to stand between the parts whether both sides bring one or neither does:
// "/usr/local/" and "/bin/clamscan" give "/usr/local/bin/clamscan".
void PathsTest::join_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "/usr/local"
                           << "bin/clamscan"
                           << "/usr/local/bin/clamscan";
    QTest::newRow("both slashes") << "/usr/local/"
                                  << "/bin/clamscan"
                                  << "/usr/local/bin/clamscan";
    QTest::newRow("root") << "/"
                          << "bin"
                          << "/bin";
    // An empty right side must not leave a trailing slash behind.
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
    QTest::newRow("other user form stays") << "~bob/x"
                                           << "~bob/x";
    // Begins with the same characters as the home folder /home/u without lying below it.
    QTest::newRow("similar prefix stays") << "/home/user2"
                                          << "/home/user2";
}

void PathsTest::tilde()
{
    QFETCH(QString, stored);
    QFETCH(QString, expanded);
    const QByteArray old = qgetenv("HOME");
    // The rows are written for the home folder /home/u, so HOME is fixed here instead of taken
    // from whoever runs the test.
    qputenv("HOME", "/home/u");
    QCOMPARE(Paths::expandTilde(stored), expanded);
    // The way back is checked for the two rows that expanding changes: /home/u/Documents becomes
    // ~/Documents again.
    if (stored.startsWith(QLatin1Char('~')) && stored != QLatin1String("~bob/x"))
        QCOMPARE(Paths::abbreviateWithTilde(expanded), stored);
    qputenv("HOME", old);
}

void PathsTest::dateForm()
{
    const QDateTime utc(QDate(2001, 3, 24), QTime(15, 45), QTimeZone::utc());
    QCOMPARE(Clock::formatted(utc), QStringLiteral("2001-03-24 15:45:00 +0000"));
    // An offset of 5400 seconds is written +0130. The clock time stays that of the value's own
    // zone, 16:45, and is not turned into UTC, where it would be 15:15.
    const QDateTime east(QDate(2001, 3, 24), QTime(16, 45), QTimeZone(5400));
    QCOMPARE(Clock::formatted(east), QStringLiteral("2001-03-24 16:45:00 +0130"));
    QCOMPARE(Clock::parse(QStringLiteral("2001-03-24 15:45:00 +0000")), utc);
    QVERIFY(!Clock::parse(QStringLiteral("yesterday")).isValid());
}

void PathsTest::rootPathMovesFixedPaths()
{
    // The slash at the end of the root must not show up as a double slash in the resolved path.
    RootPath::setRoot(QStringLiteral("/tmp/fakeroot/"));
    QCOMPARE(RootPath::resolve(QStringLiteral("/usr/local/quorVex")),
        QStringLiteral("/tmp/fakeroot/usr/local/quorVex"));
    // The root stays set between calls, so it is taken off again here; paths then resolve to
    // themselves.
    RootPath::setRoot(QString());
    QCOMPARE(RootPath::resolve(QStringLiteral("/usr")), QStringLiteral("/usr"));
}

void PathsTest::stringsFile()
{
    // Covers both comment forms and an equals sign with and without spaces. The parser itself sees
    // \" and \n as two characters each and has to turn them into a quote and a line break.
    const auto texts = Localization::parseStrings(
        QStringLiteral("/* comment */\n\"A\" = \"one \\\"quoted\\\"\";\n// line\n\"B\"=\"two\\nlines\";"));
    QCOMPARE(texts.value(QStringLiteral("A")), QStringLiteral("one \"quoted\""));
    QCOMPARE(texts.value(QStringLiteral("B")), QStringLiteral("two\nlines"));
    QCOMPARE(Localization::text(QStringLiteral("NO_SUCH_KEY")), QStringLiteral("NO_SUCH_KEY"));
}

void PathsTest::ourFilesFollowTheBaseFolders()
{
    // Sets a variable, or unsets it for a null value, and puts the earlier state back when the
    // object goes out of scope, also when a failed check returns early.
    struct Scoped {
        QByteArray name, old;
        // qgetenv() gives an empty array both for an unset and for an empty variable, so this flag
        // is what tells them apart on the way back.
        bool had;
        Scoped(const char* n, const char* value)
            : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n))
        {
            if (value)
                qputenv(n, value);
            else
                qunsetenv(n);
        }
        ~Scoped() { had ? qputenv(name.constData(), old) : qunsetenv(name.constData()); }
    };
    Scoped home("HOME", "/home/u");
    {
        // Unset, and relative values (invalid, ignored): the defaults.
        Scoped config("XDG_CONFIG_HOME", nullptr), data("XDG_DATA_HOME", "rel/data"),
            state("XDG_STATE_HOME", ""), cache("XDG_CACHE_HOME", "./cache");
        QCOMPARE(Paths::preferencesFolder(), QStringLiteral("/home/u/.config/quorvex"));
        QCOMPARE(Paths::jobsFolder(), QStringLiteral("/home/u/.config/quorvex/jobs"));
        QCOMPARE(Paths::userEngine(), QStringLiteral("/home/u/.local/share/quorvex/engine"));
        QCOMPARE(Paths::quarantineRecordsFolder(), QStringLiteral("/home/u/.local/share/quorvex/quarantine"));
        QCOMPARE(Paths::cleanFileRecord(), QStringLiteral("/home/u/.cache/quorvex/clean-files.db"));
        QCOMPARE(Paths::scanLog(), QStringLiteral("/home/u/.local/state/quorvex/scan.log"));
        QCOMPARE(Paths::sentryLog(), QStringLiteral("/home/u/.local/state/quorvex/sentry.log"));
        QCOMPARE(Paths::sentryConsoleLog(), QStringLiteral("/home/u/.local/state/quorvex/sentry-console.log"));
        QCOMPARE(Paths::userEngineUpdateLog(), QStringLiteral("/home/u/.local/state/quorvex/update.log"));
    }
    Scoped config("XDG_CONFIG_HOME", "/c"), data("XDG_DATA_HOME", "/d"), state("XDG_STATE_HOME", "/s/"),
        cache("XDG_CACHE_HOME", "/k");
    QCOMPARE(Paths::jobsFolder(), QStringLiteral("/c/quorvex/jobs"));
    QCOMPARE(Paths::userEngine(), QStringLiteral("/d/quorvex/engine"));
    // The slash at the end of XDG_STATE_HOME is not doubled.
    QCOMPARE(Paths::scanLog(), QStringLiteral("/s/quorvex/scan.log"));
    QCOMPARE(Paths::cleanFileRecord(), QStringLiteral("/k/quorvex/clean-files.db"));
    // The earlier places stay below the home folder whatever the variables.
    QCOMPARE(Paths::earlierLogsFolder(), QStringLiteral("/home/u/Library/Logs"));
    QCOMPARE(Paths::earlierJobsFolder(), QStringLiteral("/home/u/Library/LaunchAgents"));
}

void PathsTest::ensureFolderMakesPrivateFolders()
{
    QTemporaryDir dir;
    const QString deep = dir.path() + QStringLiteral("/a/b/quorvex");
    QVERIFY(Paths::ensureFolder(deep));
    // A folder that is already there counts as success.
    QVERIFY(Paths::ensureFolder(deep));
    // The parents made on the way have to be as private as the last folder, so the topmost one is
    // looked at too.
    for (const QString& made : { dir.path() + QStringLiteral("/a"), deep }) {
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(made).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
    }
    // A plain file in the way is no folder.
    QFile plain(dir.path() + QStringLiteral("/file"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!Paths::ensureFolder(plain.fileName() + QStringLiteral("/below")));
    // That something exists under the name is not enough; it has to be a folder.
    QVERIFY(!Paths::ensureFolder(plain.fileName()));
}

QTEST_GUILESS_MAIN(PathsTest)
#include "PathsTest.moc"
