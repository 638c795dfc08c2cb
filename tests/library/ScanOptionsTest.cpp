/*
 * Checks how the scan preferences reach the engine by two routes: as arguments of clamscan and as
 * directives in the configuration of clamd. Two table-driven tests compare text alone. The other
 * three build a temporary engine prefix, put body signatures into its database folder and scan
 * files that hold the matching text. Of these, the test of the record of clean files drives a
 * QVScanner on a worker thread through a delegate whose settings change between scans, while the
 * large-file and daemon tests run the command-line tools directly.
 */
#include "QVScanOptions.h"
#include "QVScanner.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <QThread>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// A body signature the engine loads only with PUA detection on: in a
// database of unwanted applications (".ndu", the ".ndb" form of them), with a
// name that starts with "PUA.", as the engine's signature documentation has
// them. Beside it an ordinary database, so that the engine has one to load
// with detection off.
const QByteArray PuaText = "quorvex potentially unwanted test tool 7f3a";
const QByteArray LargeTailText = "quorvex test text at the end of a large file 91c2";

// Gives a line of the form name:0:*:hex, where 0 stands for files of whatever type and * for a
// match at whatever offset. The text "ab" becomes "6162", so colons or blanks in a text cannot
// disturb the fields.
QByteArray signatureLine(const char* name, const QByteArray& text)
{
    return QByteArray(name) + ":0:*:" + text.toHex() + '\n';
}

// Call this before the first engine run of a test: clamscan and clamd load the database folder
// when they start.
void writePuaDatabase(const QString& engine)
{
    writeFile(engine + "/share/clamav/quorvex-pua.ndu", signatureLine("PUA.Linux.Tool.QuorvexTest", PuaText));
    writeFile(engine + "/share/clamav/quorvex-other.ndb",
        signatureLine("Quorvex.Test.Other", "text no file of the test holds 55e1"));
}

// The scanner's owner: clamscan with the record of clean files, the scan
// options as the facade hands them over.
class OptionsDelegate : public QVScannerDelegate {
public:
    QString engine;
    QString scanLog;
    QString record;
    // Changed by the test between scans. The settings are taken when a scan is posted, so a new
    // value counts from the next post on.
    QStringList optionArguments;
    QStringList findings;
    // Goes up for a crash as well as for a normal end, so a tool that fails to start does not
    // leave the test waiting for its timeout.
    int ends = 0;

    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString&) override { return {}; }
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { ++ends; }
    void scanCrashed(const QString&) override { ++ends; }
    void infectionFound(const QString& line) override { findings << line; }
    bool engineSupportsFileListFlag() override { return true; }
    bool quarantineFiles() override { return false; }
    bool scanEmailFiles() override { return false; }
    bool logScans() override { return true; }
    bool suppressSummary() override { return false; }
    bool useClamd() override { return false; }
    QStringList exclusionStrings() override { return {}; }
    QStringList exclusionStringsForRootVolScan() override { return {}; }
    QString enginePath() override { return engine; }
    QString pathToScanLog() override { return scanLog; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return {}; }
    QString additionalCmdArgs() override { return {}; }
    bool wantScanStatusUpdates() override { return false; }
    bool rememberCleanFiles() override { return true; }
    QString cleanFileRecordPath() override { return record; }
    QStringList scanOptionArguments() override { return optionArguments; }
};

// An hour ago: a file that old may go into the record of clean files.
void makeOld(const QString& path)
{
    // The first entry is the access time, the second the modification time.
    const struct timeval times[2] = { { time(nullptr) - 3600, 0 }, { time(nullptr) - 3600, 0 } };
    QVERIFY(utimes(QFile::encodeName(path).constData(), times) == 0);
}

// Waits up to 120 seconds and gives back what the tool wrote on both streams. The exit status is
// dropped, so callers judge by the text; a tool that did not start yields an empty array.
QByteArray run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(120000);
    return process.readAll();
}

} // namespace

class ScanOptionsTest : public QObject {
    Q_OBJECT

private slots:
    void argumentsAndDirectives_data();
    void argumentsAndDirectives();
    void blockReplacesEarlierOptions_data();
    void blockReplacesEarlierOptions();
    void puaFoundOnlyWithDetectionAndCleanFilesAreReadAgain();
    void fileAboveTheDefaultLimitIsScannedOnlyWhenAsked();
    void ownDaemonFollowsTheOptionsAndTheSystemsDoesNot();
};

// An unset ScanArchives counts as on, the other preferences as off. clamscan gets an argument just
// for what differs from its defaults, while the daemon gets an explicit "no" as well. The two
// lists also differ in length: ScanLargeFiles gives two arguments but three directives, since the
// daemon has StreamMaxLength besides.
void ScanOptionsTest::argumentsAndDirectives_data()
{
    QTest::addColumn<QVariantMap>("preferences");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("directives");
    const QStringList alertsOff { "AlertBrokenExecutables no", "AlertBrokenMedia no", "AlertEncrypted no" };
    QTest::newRow("nothing set: the engine's defaults")
        << QVariantMap() << QStringList() << QStringList { "DetectPUA no", "ScanArchive yes" } + alertsOff;
    QTest::newRow("everything on") << QVariantMap { { "DetectPUA", true }, { "ScanLargeFiles", true },
        { "AlertBrokenFiles", true }, { "AlertEncrypted", true } }
                                   << QStringList { "--detect-pua=yes", "--max-filesize=2000M",
                                          "--max-scansize=4000M", "--alert-broken=yes",
                                          "--alert-broken-media=yes", "--alert-encrypted=yes" }
                                   << QStringList { "DetectPUA yes", "ScanArchive yes", "MaxFileSize 2000M",
                                          "MaxScanSize 4000M", "StreamMaxLength 2000M",
                                          "AlertBrokenExecutables yes", "AlertBrokenMedia yes",
                                          "AlertEncrypted yes" };
    QTest::newRow("archives off") << QVariantMap { { "ScanArchives", false } }
                                  << QStringList { "--scan-archive=no" }
                                  << QStringList { "DetectPUA no", "ScanArchive no" } + alertsOff;
}

void ScanOptionsTest::argumentsAndDirectives()
{
    QFETCH(QVariantMap, preferences);
    // A key the row does not hold yields an invalid QVariant, which stands for a preference that
    // was not set.
    const QVScanOptions options
        = QVScanOptions::fromPreferences([&](const QString& key) { return preferences.value(key); });
    QTEST(options.clamscanArguments(), "arguments");
    QTEST(options.clamdDirectives(), "directives");
}

// "kept" is what must be left of "before" once the directives the options control are out. In the
// second row the old block and the indented "DetectPUA no" behind it go, while the MaxFileSize
// line and the comment that mentions DetectPUA stay.
void ScanOptionsTest::blockReplacesEarlierOptions_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("kept");
    const QByteArray block
        = "# Scan options of Quorvex's preferences (rewritten by Quorvex)\nDetectPUA yes\n"
          "ScanArchive no\nAlertBrokenExecutables no\nAlertBrokenMedia no\nAlertEncrypted no\n"
          "# End of Quorvex's scan options\n";
    QTest::newRow("fresh") << QByteArray("LocalSocket /s\nForeground no\n")
                           << QByteArray("LocalSocket /s\nForeground no\n");
    // A limit of the user's stays while the options set none.
    QTest::newRow("earlier block and stray directives")
        << QByteArray("LocalSocket /s\n") + block + "  DetectPUA no\nMaxFileSize 5M\n# DetectPUA kept\n"
        << QByteArray("LocalSocket /s\nMaxFileSize 5M\n# DetectPUA kept\n");
    // The missing line feed is added, or the block's first line would run on from the user's last
    // one.
    QTest::newRow("no final line feed") << QByteArray("LocalSocket /s") << QByteArray("LocalSocket /s\n");
}

void ScanOptionsTest::blockReplacesEarlierOptions()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, kept);
    QVScanOptions options;
    options.detectPUA = true;
    const QByteArray after = QVScanOptions::withOptions(before, options);
    // The user's lines come first and in their old order; the block follows them.
    QVERIFY2(after.startsWith(kept), after.constData());
    QCOMPARE(after.count("DetectPUA yes"), 1);
    // The bare word also counts the mention in a comment: the second row has one in "kept" and so
    // two here, the others none and so one.
    QCOMPARE(after.count("DetectPUA"), kept.count("DetectPUA") + 1);
    // Applying again changes nothing.
    QCOMPARE(QVScanOptions::withOptions(after, options), after);
    // Back to the engine's defaults the block goes, and the rest stays.
    QCOMPARE(QVScanOptions::withOptions(after, QVScanOptions()), kept);
    // With no block in the file, default options leave a DetectPUA line written by hand as it is.
    const QByteArray plain = "LocalSocket /s\nDetectPUA no\n";
    QCOMPARE(QVScanOptions::withOptions(plain, QVScanOptions()), plain);
}

void ScanOptionsTest::puaFoundOnlyWithDetectionAndCleanFilesAreReadAgain()
{
    TempHome home;
    EnginePrefix engine({ .eicar = false, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    writePuaDatabase(engine.path());
    QDir(home.path()).mkpath("scan");
    const QString tool = writeFile(home.path() + "/scan/tool.bin", "#!/bin/sh\n# " + PuaText + "\n");
    makeOld(tool);
    // Its change time cannot be set back: it must lie a second (the file
    // system's granularity) before the scan for the file to be remembered.
    QTest::qSleep(1200);

    OptionsDelegate delegate;
    delegate.engine = engine.path();
    // The log has to exist beforehand, since the scanner does not create a missing one.
    delegate.scanLog = writeFile(home.path() + "/scan.log", "");
    delegate.record = home.path() + "/clean-files";
    QThread thread;
    QVScanner scanner(&delegate);
    scanner.moveToThread(&thread);
    thread.start();
    // Declared after the thread and the scanner, so it runs before either is destroyed, also when
    // a failed check returns early. Destroying a QThread that still runs would abort the program.
    const auto stop = qScopeGuard([&] {
        thread.quit();
        thread.wait();
    });
    const auto scan = [&] {
        const int ends = delegate.ends;
        delegate.findings.clear();
        QVScanner* worker = &scanner;
        worker->jobs()->post(
            [worker, paths = QStringList { home.path() + "/scan" },
                settings = QVScanSettings::of(&delegate)] { worker->runScanOnFiles(paths, settings); });
        // The wait runs the event loop of this thread, which the scanner's reports need in order
        // to arrive.
        QVERIFY(QTest::qWaitFor([&] { return delegate.ends > ends; }, 120000));
        // The end is reported before the scan's job has returned. This empty job queues up behind
        // it, so once it has run the log is complete.
        worker->jobs()->postAndWait([] {});
    };

    // Without detection the file is clean, and remembered as such.
    scan();
    QCOMPARE(delegate.findings, QStringList());
    scan();
    // The log holds both scans by now; the part from the last header on belongs to the second.
    const QByteArray log = readFile(delegate.scanLog);
    QVERIFY2(log.mid(log.lastIndexOf("Items to be scanned:"))
                 .contains("Files found clean before and unchanged: 1"),
        log.constData());
    // With it, the file is read again, not taken from the record.
    delegate.optionArguments = QVScanOptions { .detectPUA = true }.clamscanArguments();
    scan();
    // The scanner reports the name without the ".UNOFFICIAL" that the engine adds to names from
    // such databases.
    QCOMPARE(delegate.findings, QStringList { tool + ": PUA.Linux.Tool.QuorvexTest FOUND" });
}

void ScanOptionsTest::fileAboveTheDefaultLimitIsScannedOnlyWhenAsked()
{
    TempHome home;
    EnginePrefix engine({ .eicar = false, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    writeFile(engine.path() + "/share/clamav/quorvex-large.ndb",
        signatureLine("Quorvex.Test.LargeTail", LargeTailText));
    // 101 MB, above the engine's default of 100 MB; sparse but for its end.
    const QString large = home.path() + "/large.bin";
    QFile file(large);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Growing the file leaves a hole that reads as zeros: 101 * 1024 * 1024 is 105906176 bytes.
    // The text is then written behind it, so a scan that skips the file or stops at the limit
    // cannot meet it.
    QVERIFY(file.resize(101 * 1024 * 1024));
    QVERIFY(file.seek(file.size()));
    file.write(LargeTailText);
    // Closing flushes the buffered text to the disk before clamscan opens the file.
    file.close();

    const QString clamscan = engine.path() + "/bin/clamscan";
    const QStringList common { "--no-summary", large };
    QVERIFY(!run(clamscan, QVScanOptions().clamscanArguments() + common).contains("FOUND"));
    const QByteArray found
        = run(clamscan, QVScanOptions { .scanLargeFiles = true }.clamscanArguments() + common);
    QVERIFY2(found.contains("Quorvex.Test.LargeTail.UNOFFICIAL FOUND"), found.constData());
}

void ScanOptionsTest::ownDaemonFollowsTheOptionsAndTheSystemsDoesNot()
{
    TempHome home;
    EnginePrefix engine({ .eicar = false, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    writePuaDatabase(engine.path());
    const QString tool = writeFile(home.path() + "/tool.bin", "# " + PuaText + "\n");
    const QString configuration = engine.path() + "/etc/clamd.conf";

    using Follows = QVScanOptions::DaemonFollows;
    const QVScanOptions pua { .detectPUA = true };
    // The first call writes the directives, and the second finds them in place. Both come before
    // the daemon's start, as clamd reads its configuration then.
    QCOMPARE(QVScanOptions::applyToDaemonConfiguration(pua, engine.path(), configuration), Follows::Changed);
    QCOMPARE(QVScanOptions::applyToDaemonConfiguration(pua, engine.path(), configuration), Follows::Yes);
    QVERIFY(QVScanOptions::daemonIsOurs(engine.path(), configuration));
    // The distribution's daemon, and a configuration that is not the
    // engine's own, are not ours to change.
    QCOMPARE(
        QVScanOptions::applyToDaemonConfiguration(pua, "/usr", "/etc/clamav/clamd.conf"), Follows::NotOurs);
    QCOMPARE(QVScanOptions::applyToDaemonConfiguration(pua, engine.path(), "/etc/clamav/clamd.conf"),
        Follows::NotOurs);
    QVERIFY(!QVScanOptions::daemonIsOurs("/usr", "/etc/clamav/clamd.conf"));

    // The engine's own daemon, started with that configuration, finds the
    // PUA for clamdscan, which has no option of its own for it.
    QProcess::execute(engine.path() + "/sbin/clamd", {});
    // The shell takes the first word after the script as $0, so the path of the pid file needs no
    // quoting inside the script.
    const auto quit = qScopeGuard([&] {
        QProcess::execute("/bin/sh", { "-c", "kill $(cat \"$0\")", engine.path() + "/run/clamd.pid" });
    });
    const QByteArray found = run(engine.path() + "/bin/clamdscan", { "--no-summary", tool });
    // This is the tool's own output, with no scanner in between to strip the suffix.
    QVERIFY2(found.contains("PUA.Linux.Tool.QuorvexTest.UNOFFICIAL FOUND"), found.constData());
}

QTEST_GUILESS_MAIN(ScanOptionsTest)
#include "ScanOptionsTest.moc"
