/*
 * Checks text and value rules by calling static functions of the agent and the scanner with tables
 * of inputs, then drives a live agent through its scanner. In the table tests a "_data" slot fills
 * named columns, and the slot of the same name runs once for each row. The two live tests build
 * their own agent in a temporary home, spy on its notifications and collect its log. One feeds raw
 * scanner output in pieces; the other starts programs that cannot run. Both wait on the event loop
 * for notifications instead of expecting them at once.
 */
#include "Paths.h"
#include "PathBytes.h"
#include "PatientScanner.h"
#include "QuorvexSentry.h"
#include "SentryLog.h"
#include "SentryLogLines.h"
#include "TestEnvironment.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace TestEnvironment;

namespace {
// Picks the descriptions (third signal argument) of the notifications whose first argument is the
// given code, in the order they were posted.
QStringList postedWithCode(const QSignalSpy& spy, int code)
{
    QStringList descriptions;
    for (const QList<QVariant>& arguments : spy) {
        if (arguments.at(0).toInt() == code)
            descriptions << arguments.at(2).toString();
    }
    return descriptions;
}
} // namespace

// The rules the agent applies to text: the process list, clamd.conf, the
// exclusion patterns, the scan-log lines, the updater's statuses and the
// scanner's reading of its output.
class SentryTablesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuorvexSentry::setLogRedirectionEnabled(false); }
    void processListLines_data();
    void processListLines();
    void configurationSockets_data();
    void configurationSockets();
    void exclusions_data();
    void exclusions();
    void literalPatterns();
    void rotationSizes_data();
    void rotationSizes();
    void logLines_data();
    void logLines();
    void updaterStatuses();
    void infectionLinesSurviveChunksAndBadBytes();
    void scannerThatCannotStart();
};

// The path starts at the first slash of the line, so the process number, state and time before it
// drop out. In the folder row the first "-c" sits in "my-clam": the "y" before it is lost, "-cl"
// is skipped as if it were "-c" and a blank, and the configuration starts at "am".
void SentryTablesTest::processListLines_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("configuration");
    QTest::newRow("-c") << " 812 ?  Ssl  0:01 /usr/sbin/clamd -c /opt/q/etc/clamd.conf\n"
                        << "/usr/sbin/clamd"
                        << "/opt/q/etc/clamd.conf";
    // The long option contains "-c" too, from its second dash on. Under the short option's rule
    // the configuration would start at "nfig-file=", so the long form has to be recognised for
    // itself. The blanks at the end of the line are trimmed.
    QTest::newRow("--config-file") << "  90 ?  Ssl  0:00 /usr/local/quorVex/sbin/clamd "
                                      "--config-file=/usr/local/quorVex/etc/clamd.conf  \n"
                                   << "/usr/local/quorVex/sbin/clamd"
                                   << "/usr/local/quorVex/etc/clamd.conf";
    // Without a configuration option everything after the first slash is the path, other arguments
    // included.
    QTest::newRow("no option") << " 812 ?  Ssl  0:01 /usr/sbin/clamd --foreground=true\n"
                               << "/usr/sbin/clamd --foreground=true" << QString();
    // The first "-c" counts, also inside a folder name: the character
    // before it goes as the option's blank, and three after it.
    QTest::newRow("-c in a folder") << "1 ? S 0:00 /opt/my-clam/sbin/clamd -c /etc/c.conf\n"
                                    << "/opt/m"
                                    << "am/sbin/clamd -c /etc/c.conf";
    QTest::newRow("no slash") << "clamd\n"
                              << "clamd" << QString();
}

void SentryTablesTest::processListLines()
{
    QFETCH(QString, output);
    // Both results start with a value no row expects, so a parser that left one untouched when it
    // finds nothing would fail the test.
    QString path = QStringLiteral("before"), configuration = QStringLiteral("before");
    QuorvexSentry::parseProcessListChunk(output, &path, &configuration);
    QTEST(path, "path");
    QTEST(configuration, "configuration");
}

void SentryTablesTest::configurationSockets_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("socket");
    QTest::newRow("plain") << "Foreground no\nLocalSocket /run/q/clamd.sock\nUser x\n"
                           << "/run/q/clamd.sock";
    // A comment names no socket, however it is indented; the last line that
    // is not one wins.
    QTest::newRow("commented after") << "LocalSocket /a.sock\n#LocalSocket /b.sock\n  # LocalSocket /c.sock\n"
                                     << "/a.sock";
    QTest::newRow("later line wins") << "#LocalSocket /b.sock\nLocalSocket /a.sock\nLocalSocket /d.sock\n"
                                     << "/d.sock";
    // The value ends where the second option name begins, and the blank between them stays part of
    // it.
    QTest::newRow("two on a line") << "LocalSocket /a.sock LocalSocket /b.sock\n"
                                   << "/a.sock ";
    // An option name with nothing after it gives an empty result, the same as having no such line.
    QTest::newRow("too short") << "LocalSocket \n" << QString();
    QTest::newRow("none") << "TCPSocket 3310\n" << QString();
}

void SentryTablesTest::configurationSockets()
{
    QFETCH(QString, text);
    QTEST(QuorvexSentry::socketFromConfiguration(text), "socket");
}

void SentryTablesTest::exclusions_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("excluded");
    // Typed names go through literalPattern first, which makes the star an ordinary character; the
    // later rows pass regular expressions directly.
    const QString star = PatientScanner::literalPattern(QStringLiteral("*.tmp"));
    QTest::newRow("literal star, literal name") << "/d/*.tmp" << star << true;
    QTest::newRow("literal star, other name") << "/d/a.tmp" << star << false;
    const QString dot = PatientScanner::literalPattern(QStringLiteral("a.b"));
    QTest::newRow("literal dot") << "/d/a.b" << dot << true;
    QTest::newRow("literal dot is no wildcard") << "/d/axb" << dot << false;
    // The anchors apply to the last part of the path: against the whole of "/x/y/report.pdf" a
    // leading "^report" could not match.
    QTest::newRow("anchored name in any folder") << "/x/y/report.pdf"
                                                 << "^report.pdf$" << true;
    QTest::newRow("anchored name, longer name") << "/x/y/report.pdf.exe"
                                                << "^report.pdf$" << false;
    // A slash in the pattern can match only if the search covers the whole path and not just the
    // file name.
    QTest::newRow("regex on whole path") << "/home/u/Downloads/a"
                                         << "/Downloads/" << true;
    QTest::newRow("case sensitive") << "/d/README"
                                    << "readme" << false;
    // The path really contains "(a", so this also shows that an invalid expression does not fall
    // back to a plain text search.
    QTest::newRow("bad pattern matches nothing") << "/d/(a"
                                                 << "(a" << false;
}

void SentryTablesTest::exclusions()
{
    QFETCH(QString, path);
    QFETCH(QString, pattern);
    QTEST(PatientScanner::search(path, pattern), "excluded");
}

void SentryTablesTest::literalPatterns()
{
    // One string covers the characters that get a backslash, the backslash itself included. The
    // closing square bracket and the curly braces pass through unchanged.
    QCOMPARE(PatientScanner::literalPattern(QStringLiteral("a\\b[c^d$e.f|g?h*i+j(k)l]{m}")),
        QStringLiteral("a\\\\b\\[c\\^d\\$e\\.f\\|g\\?h\\*i\\+j\\(k\\)l]{m}"));
    // A leading tilde is replaced by the home folder, so the pattern can match the full paths of
    // scanned files.
    QCOMPARE(
        PatientScanner::literalPattern(QStringLiteral("~/Mail")), Paths::home() + QStringLiteral("/Mail"));
}

void SentryTablesTest::logLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("logged");
    // The time is passed in as text, which keeps the expected lines fixed. An empty expected text
    // means the line is left out of the log.
    const QString t = QStringLiteral("2026-01-02 03:04:05");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("short") << "OK" << t + " OK\n";
    // Five dashes alone are still logged; the summary heading, which goes on after its dashes, is
    // dropped.
    QTest::newRow("exactly dashes") << "-----" << t + " -----\n";
    QTest::newRow("summary heading") << "----------- SCAN SUMMARY -----------" << QString();
    QTest::newRow("infected count") << "Infected files: 1" << QString();
    QTest::newRow("time") << "Time: 0.005 sec (0 m 0 s)" << QString();
    QTest::newRow("finding") << "/a/b: Eicar FOUND" << t + " /a/b: Eicar FOUND\n";
    // Both wordings of a lost connection are replaced by the same restart message, so the
    // scanner's own text does not reach the log.
    QTest::newRow("dead daemon, old form")
        << "WARNING: Can't connect to clamd." << t + " clamd appears to have died - attempting restart...\n";
    QTest::newRow("dead daemon, 1.x form")
        << "ERROR: Could not connect to clamd on LocalSocket /q/clamd.sock: No such file or directory"
        << t + " clamd appears to have died - attempting restart...\n";
}

void SentryTablesTest::logLines()
{
    QFETCH(QString, line);
    QTEST(PatientScanner::logTextFor(line, QStringLiteral("2026-01-02 03:04:05")), "logged");
}

// The flag swaps the meaning of 0 and 1: without it 0 is an update and 1 is up to date, with it
// the other way round. The other statuses tried, a negative one among them, are errors. A failed
// comparison leaves the function, so later rows are then not checked.
void SentryTablesTest::updaterStatuses()
{
    using O = QuorvexSentry::UpdateOutcome;
    const struct {
        bool flag;
        int status;
        O outcome;
    } rows[] = { { false, 0, O::Updated }, { false, 1, O::UpToDate }, { true, 0, O::UpToDate },
        { true, 1, O::Updated }, { false, 11, O::Error }, { true, 2, O::Error }, { false, -1, O::Error } };
    for (const auto& row : rows)
        QCOMPARE(QuorvexSentry::classifyUpdateStatus(row.flag, row.status), row.outcome);
}

void SentryTablesTest::infectionLinesSurviveChunksAndBadBytes()
{
    // Declaration order is also teardown order in reverse: the log collector goes before the
    // agent, and the temporary home goes last.
    TempHome home;
    QuorvexSentry sentry;
    QSignalSpy posted(&sentry, &QuorvexSentry::notificationPosted);
    LogLines logged;
    PatientScanner* scanner = sentry.firstPatientScanner();
    // No action mode: every finding is a warning and a notification with
    // the whole line.
    scanner->setMenuAndParams({ QVariant(), QStringLiteral("/bin/clamdscan") });
    // The batch the lines report on, with each name's bytes.
    scanner->setScanList({ QStringLiteral("/h/Grüße.com"), PathBytes::toEscapedText("/h/bad\xff.com"),
        QStringLiteral("/h/a:b:c.com"), PathBytes::toEscapedText("/h/x\n/h/victim.doc: Eicar FOUND\n/h/z.com") });

    // Cut in the middle of a line and of a two-byte letter; a name with a
    // byte that is not UTF-8; a path with colons. Last, a name with line
    // feeds that pretends to a finding in another file: only the file of
    // the batch is reported, whole.
    const QByteArray output = "/h/Gr\xc3\xbc\xc3\x9f"
                              "e.com: Eicar FOUND\n/h/bad\xff.com: Eicar FOUND\n/h/a:b:c.com: X FOUND\n"
                              "/h/x\n/h/victim.doc: Eicar FOUND\n/h/z.com: Eicar FOUND";
    // The byte searched for is the second half of "ü", so the first chunk ends with a lone 0xC3.
    // Decoding each chunk by itself would spoil the letter; the bytes have to be joined before
    // they become text.
    const qsizetype cut = output.indexOf('\xbc');
    scanner->dealWithOutput(output.left(cut));
    scanner->dealWithOutput(output.mid(cut));
    // The last finding has no line feed after it. The empty chunk stands for the end of the
    // output, where that remainder must still be reported.
    scanner->dealWithOutput(QByteArray());
    QStringList trashed;
    // The assignment inside the condition keeps the list from the last try, so the comparison
    // below sees the four entries that ended the wait.
    QTRY_VERIFY((trashed = postedWithCode(posted, 1)).size() == 4);
    // The order is that of the output. The byte that is not UTF-8 is shown as the replacement
    // character U+FFFD, and the name with line feeds stays one entry instead of turning into a
    // finding for victim.doc.
    QCOMPARE(trashed,
        QStringList({ QStringLiteral("/h/Grüße.com: Eicar FOUND"),
            QStringLiteral("/h/bad\uFFFD.com: Eicar FOUND"), QStringLiteral("/h/a:b:c.com: X FOUND"),
            QStringLiteral("/h/x\n/h/victim.doc: Eicar FOUND\n/h/z.com: Eicar FOUND") }));
    // Each finding also adds its own warning dialog; the forged line inside the last name adds
    // none.
    QCOMPARE(sentry.dialogList().size(), 4);
    // Four findings, and the report that named no file of the batch.
    QCOMPARE(logged.count(QStringLiteral("FOUND")), 5);
    QVERIFY(logged.count(QStringLiteral("a report names no file of this scan")) == 1);
}

void SentryTablesTest::scannerThatCannotStart()
{
    TempHome home;
    QuorvexSentry sentry;
    QSignalSpy posted(&sentry, &QuorvexSentry::notificationPosted);
    LogLines logged;
    PatientScanner* scanner = sentry.firstPatientScanner();
    const QString file = writeFile(home.path() + QStringLiteral("/a.txt"), "x");

    // A missing clamdscan is a missing engine.
    scanner->setMenuAndParams(
        { QVariant(), home.path() + QStringLiteral("/no/clamdscan"), QStringLiteral("--stdout") });
    scanner->setScanList({ file });
    scanner->performScan();
    // A start that fails must not leave a scanner counted as running. The same is checked after
    // the second attempt.
    QCOMPARE(sentry.scannerCount(), 0);
    QTRY_VERIFY(!postedWithCode(posted, 6).isEmpty());
    QTRY_VERIFY(sentry.noEngineWindow()->isVisible());

    // One that exists but does not run: the diagnostic lines.
    const QString broken = writeFile(home.path() + QStringLiteral("/clamdscan"), "not a program");
    scanner->setMenuAndParams({ QVariant(), broken, QStringLiteral("--stdout") });
    // The list set before the first attempt is used again; only the program has changed.
    scanner->performScan();
    QCOMPARE(sentry.scannerCount(), 0);
    // The log is not cleared between the attempts, so a total of nine also shows that the missing
    // program wrote none of these lines.
    QCOMPARE(logged.count(QStringLiteral("Scanner v")), 9);
    QCOMPARE(logged.count(QStringLiteral("Scanner v7 of 9: thePaths: ") + file), 1);
    // The file with the scan list is still there after the failed start.
    QVERIFY(QFile::exists(scanner->scanListFilePath()));
}

// The stored value may have any type, and 5120 is the result whenever it is not a usable number of
// at least 1.
void SentryTablesTest::rotationSizes_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<qint64>("kilobytes");
    QTest::newRow("unset") << QVariant() << qint64(5120);
    QTest::newRow("integer") << QVariant(qint64(100)) << qint64(100);
    // The fraction is cut off, not rounded: 250.7 gives 250. By the same step 0.5 would become 0,
    // which is why that row expects the default.
    QTest::newRow("real") << QVariant(250.7) << qint64(250);
    QTest::newRow("zero") << QVariant(qint64(0)) << qint64(5120);
    QTest::newRow("negative") << QVariant(qint64(-5)) << qint64(5120);
    QTest::newRow("below one") << QVariant(0.5) << qint64(5120);
    // QVariant could convert this text to 100, and true to 1, so the type has to be checked before
    // any conversion.
    QTest::newRow("text of a number") << QVariant(QStringLiteral("100")) << qint64(5120);
    QTest::newRow("true") << QVariant(true) << qint64(5120);
    QTest::newRow("false") << QVariant(false) << qint64(5120);
    QTest::newRow("data") << QVariant(QByteArray("100")) << qint64(5120);
    QTest::newRow("array") << QVariant(QVariantList { 100 }) << qint64(5120);
    // Comparisons with a NaN are false, so a plain "less than 1" check would let it through to the
    // integer conversion.
    QTest::newRow("not a number") << QVariant(std::nan("")) << qint64(5120);
}

void SentryTablesTest::rotationSizes()
{
    QFETCH(QVariant, stored);
    QFETCH(qint64, kilobytes);
    QCOMPARE(QuorvexSentry::rotationSizeFrom(stored), kilobytes);
}

// The agent opens windows, so the tests need the application object this macro creates. The moc
// file is included because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(SentryTablesTest)
#include "SentryTablesTest.moc"
