/*
 * Drives QVScanner from the command line it builds to the reports, exit status and scan log it
 * leaves. A fake delegate supplies the settings and records the reports, and a rig puts the
 * scanner on a thread of its own, posts scans to its job queue and runs the main thread's event
 * loop until the wanted number of ends has come in. Each test gets a fresh engine prefix and a
 * fresh folder of files to scan. Where output, timing or the way a process ends must be
 * controlled, a shell script replaces the prefix's clamscan. Settings have to be on the delegate
 * before a scan is posted.
 */
#include "Clock.h"
#include "Localization.h"
#include "QVMainThread.h"
#include "QVScanner.h"
#include "TemporaryFiles.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimeZone>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>

using namespace TestEnvironment;

namespace {

// Serves both as the delegate's default and as the source of the expected arguments in the "root
// volume" row. The arguments are compared as a list, so the order counts.
const QStringList linuxRootExclusions { "/Volumes", "/dev", "/net", "/proc", "/sys", "/run", "/media",
    "/mnt" };

// The scanner's owner as the tests see it: settings the scanner asks for,
// and every report it makes, in the order the main thread handled them.
class FakeScannerDelegate : public QVScannerDelegate {
public:
    // With these defaults and no exclusions or extra words, clamscan gets four arguments: -rv,
    // --scan-mail=no, --no-summary and the --file-list. The scan log test relies on that.
    bool fileList = true;
    bool quarantine = false;
    bool mail = false;
    bool log = true;
    bool summaryOff = true;
    bool clamd = false;
    bool updates = true;
    QStringList exclusions;
    QStringList rootExclusions = linuxRootExclusions;
    QString engine;
    QString scanLog;
    QString quarantineFolder;
    QString extraArgs;
    QHash<QString, std::optional<QStringList>> savedSearches;

    // Holds the reports of different kinds in one sequence, which the separate lists below cannot
    // show.
    QStringList events;
    QStringList progressMessages;
    QStringList findings;
    QStringList consoleTexts;
    QStringList unscanned;
    int progressSteps = 0;
    // Counts finished and crashed scans together over the life of the delegate; it is not reset
    // between scans.
    int ends = 0;
    // Stays at -1 until a scan finishes; a crash does not set it.
    int status = -1;
    int reportsOffMainThread = 0;

    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString& path) override
    {
        // A path without an entry yields a default-made value, here nullopt, which differs from a
        // search that found an empty list. The row with "/s/none.savedSearch" depends on this.
        return savedSearches.value(path);
    }
    void scanStarted() override { report(QStringLiteral("started")); }
    void scanFinishedWithStatus(int exitStatus) override
    {
        status = exitStatus;
        report(QStringLiteral("finished:%1").arg(exitStatus));
        ++ends;
    }
    void scanCrashed(const QString& reason) override
    {
        report(QStringLiteral("crashed:") + reason);
        ++ends;
    }
    void infectionFound(const QString& line) override
    {
        findings << line;
        report(QStringLiteral("found:") + line);
    }
    bool engineSupportsFileListFlag() override { return fileList; }
    bool quarantineFiles() override { return quarantine; }
    bool scanEmailFiles() override { return mail; }
    bool logScans() override { return log; }
    bool suppressSummary() override { return summaryOff; }
    bool useClamd() override { return clamd; }
    QStringList exclusionStrings() override { return exclusions; }
    QStringList exclusionStringsForRootVolScan() override { return rootExclusions; }
    QString enginePath() override { return engine; }
    QString pathToScanLog() override { return scanLog; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return quarantineFolder; }
    QString additionalCmdArgs() override { return extraArgs; }
    bool wantScanStatusUpdates() override { return updates; }
    void updateProgressWithMessage(const QString& message) override
    {
        progressMessages << message;
        report(QStringLiteral("message"));
    }
    void updateProgressBar() override
    {
        ++progressSteps;
        report(QStringLiteral("bar"));
    }
    void appendToConsole(const QString& text) override
    {
        consoleTexts << text;
        report(QStringLiteral("console"));
    }
    void updateProgressWithPercentDone(double percent) override
    {
        // The default number format drops trailing zeros, so 100.0 is recorded as "percent:100",
        // the form the tests compare with.
        report(QStringLiteral("percent:%1").arg(percent));
    }
    // Goes into its own list and not into the events, so the expected event sequences do not
    // change when an item cannot be read.
    void itemCouldNotBeScanned(const QString& line) override { unscanned << line; }

    // The reports without the per-file progress ones.
    QStringList mainEvents() const
    {
        QStringList result;
        for (const QString& event : events)
            if (event != QLatin1String("message") && event != QLatin1String("bar"))
                result << event;
        return result;
    }

private:
    // Notes a report on the wrong thread instead of failing at once; a test compares the count
    // with 0 after its scan.
    void report(const QString& event)
    {
        if (!QVMainThread::isMainThread())
            ++reportsOffMainThread;
        events << event;
    }
};

// A scanner on a thread of its own, as the facade runs it.
class ScannerRig {
public:
    FakeScannerDelegate delegate;

    // Has to come before scan(), which uses the scanner made here.
    void start()
    {
        scanner = std::make_unique<QVScanner>(&delegate);
        // An object can be pushed to another thread just from the one it lives on, so this happens
        // here, on the thread that made it.
        scanner->moveToThread(&thread);
        thread.start();
    }
    // The thread has to end before the members go: it may still use the scanner, and the scanner
    // holds a pointer to the delegate. For a thread that was not started, both calls return at
    // once.
    ~ScannerRig()
    {
        thread.quit();
        thread.wait();
    }
    // Returns once the job is queued. The capture of the settings is evaluated when the lambda is
    // made, so a test may change the delegate for its next scan after this one has ended.
    void scan(const QStringList& paths)
    {
        QVScanner* worker = scanner.get();
        // The owner's settings are taken here, on the owner's thread.
        worker->jobs()->post([worker, paths, settings = QVScanSettings::of(&delegate)] {
            worker->runScanOnFiles(paths, settings);
        });
    }
    // The count is the total since the rig was made, not the number of further ends: a second scan
    // is awaited with 2. The wait processes events, without which the reports from the scanner's
    // thread would not be handled. False means that 120 seconds went by.
    bool waitForEnds(int count = 1)
    {
        if (!QTest::qWaitFor([&] { return delegate.ends >= count; }, 120000))
            return false;
        // The scan log is closed after the last report; let the scan finish.
        scanner->jobs()->postAndWait([] {});
        return true;
    }

    // Open to the tests, which call pause() and stop() from the main thread while the scanner's
    // own thread is busy with the scan.
    std::unique_ptr<QVScanner> scanner;
    QThread thread;
};

// A stand-in clamscan that writes the chunks as separate writes, pausing
// between them so that each tends to arrive as a read of its own.
QByteArray chunkWriter(const QList<QByteArray>& chunks, int exitStatus, const char* pause = "0.2")
{
    QByteArray script = "#!/bin/sh\n# Stand-in for clamscan: writes chosen bytes with pauses.\n";
    for (const QByteArray& chunk : chunks) {
        script += "printf '";
        // Bytes are written as octal escapes, so quotes, line feeds and invalid UTF-8 pass through
        // the shell unharmed: a line feed becomes \012 and the byte c3 becomes \303. Three digits
        // keep a digit that follows from being read as part of the escape, and the cast to uchar
        // keeps bytes above 127 from turning negative.
        for (const char c : chunk)
            script += '\\' + QByteArray::number(uchar(c), 8).rightJustified(3, '0');
        script += QByteArray("'\nsleep ") + pause + '\n';
    }
    return script + "exit " + QByteArray::number(exitStatus) + '\n';
}

// A stand-in clamscan that prints a "Scanning" line every 50 ms.
QByteArray slowPrinter(int lines)
{
    // The arguments are ignored, so the scanned path need not exist. Numbering starts at 1: 20
    // lines end with /corpus/file20 and take at least a second, 200 lines at least ten.
    return "#!/bin/sh\n# Stand-in for clamscan: prints its progress slowly.\n"
           "i=0\nwhile [ $i -lt "
        + QByteArray::number(lines)
        + " ]; do\n    i=$((i + 1))\n    echo \"Scanning /corpus/file$i\"\n    sleep 0.05\ndone\nexit 0\n";
}

// A file that cannot be opened gives an empty string, just as an empty file does. The daemon test
// counts on this when there is no pid file.
QString readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class ScannerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void commandLineFollowsTheSettings_data();
    void commandLineFollowsTheSettings();
    void realScanReportsFindingsProgressAndEnd();
    void exitStatusesPassUnchanged_data();
    void exitStatusesPassUnchanged();
    void scanLogGetsHeaderListAndResults();
    void scanLogIsLeftAloneWhenMissingOrOff();
    void outputSplitAcrossReadsIsHandledWhole_data();
    void outputSplitAcrossReadsIsHandledWhole();
    void fileNameWithLineFeedIsReallyScanned();
    void lineFeedInANameBelowAFolderIsJoinedUp_data();
    void lineFeedInANameBelowAFolderIsJoinedUp();
    void itemsTheEngineCannotScanAreReported();
    void unscannedItemLines_data();
    void unscannedItemLines();
    void oldDefinitionsWarningOnEitherStream_data();
    void oldDefinitionsWarningOnEitherStream();
    void stopEndsTheChildWithTheTerminationSignal();
    void signalThatKillsTheChildIsTheStatus();
    void pauseHoldsTheChildAndResumeLetsItFinish();
    void stopOfAPausedScanEndsIt();
    void scansRunOneAfterAnotherInPostingOrder();
    void toolThatCannotStartIsACrash();
    void daemonScanFindsTheTestFile();

private:
    // The name may contain folders, as in "locked/inner.txt", and also line feeds. Returns the
    // full path, which is what the findings are compared with.
    QString corpusFile(const QString& name, const QByteArray& contents)
    {
        return writeFile(m_corpus->path() + QLatin1Char('/') + name, contents);
    }

    std::unique_ptr<EnginePrefix> m_engine;
    std::unique_ptr<QTemporaryDir> m_corpus;
};

// A fixed time in UTC makes the log text predictable: header and closing line both read
// "2001-03-24 15:45:00 +0000".
void ScannerTest::initTestCase()
{
    Clock::setNowFunction([] { return QDateTime(QDate(2001, 3, 24), QTime(15, 45), QTimeZone::utc()); });
}

// When a check fails here, Qt Test skips the test function, so the tests can use the engine
// without checking it again.
void ScannerTest::init()
{
    m_engine = std::make_unique<EnginePrefix>();
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    m_corpus = std::make_unique<QTemporaryDir>();
}

// Runs after the test function has returned and its scope guards are done. A test that starts a
// daemon from the prefix must therefore stop it with a guard of its own, before the prefix goes
// away here.
void ScannerTest::cleanup()
{
    m_engine.reset();
    m_corpus.reset();
}

void ScannerTest::commandLineFollowsTheSettings_data()
{
    QTest::addColumn<bool>("clamd");
    QTest::addColumn<bool>("fileList");
    QTest::addColumn<QString>("settings"); // letters: q quarantine, m mail, s no summary
    QTest::addColumn<QString>("extraArgs");
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QStringList>("expected"); // "LIST" stands for "--file-list=" + the list file
    QTest::addColumn<QString>("listText");

    const QStringList base { "-rv", "--exclude=^/home/u/skip", "--exclude-dir=^/home/u/skip" };
    QTest::newRow("plain paths") << false << false << ""
                                 << "" << QStringList { "/a", "/b" }
                                 << base + QStringList { "--scan-mail=no", "/a", "/b" } << "";
    // The exclusions for the root volume follow the user's own and stand before --scan-mail, in
    // pairs for files and folders.
    QStringList root = base;
    for (const QString& entry : linuxRootExclusions)
        root << "--exclude=^" + entry << "--exclude-dir=^" + entry;
    QTest::newRow("root volume") << false << false << ""
                                 << "" << QStringList { "/" } << root + QStringList { "--scan-mail=no", "/" }
                                 << "";
    // With quarantine on, the quarantine folder is excluded from the scan by the same pair of
    // arguments.
    QTest::newRow("quarantine, mail, no summary") << false << false << "qms"
                                                  << "" << QStringList { "/a" }
                                                  << base
            + QStringList { "--exclude=^/home/u/Quarantine", "--exclude-dir=^/home/u/Quarantine",
                  "--scan-mail=yes", "--no-summary", "/a" }
                                                  << "";
    // There are two blanks between the words. They must not yield an empty argument, which would
    // stand among the options as an item to scan.
    QTest::newRow("extra words at each blank")
        << false << false << ""
        << "--max-filesize=10M  --bell" << QStringList { "/a" }
        << base + QStringList { "--scan-mail=no", "--max-filesize=10M", "--bell", "/a" } << "";
    // The list has an entry per line and no line feed after the last one. A blank inside a path
    // needs no quoting there.
    QTest::newRow("file list") << false << true << ""
                               << "" << QStringList { "/a", "/b c" }
                               << base + QStringList { "--scan-mail=no", "LIST" } << "/a\n/b c";
    // The path of the saved search stays in the list, and what the search found is added at the
    // end, behind the paths given.
    QTest::newRow("saved search expanded")
        << false << true << ""
        << "" << QStringList { "/a", "/s/found.savedSearch" }
        << base + QStringList { "--scan-mail=no", "LIST" } << "/a\n/s/found.savedSearch\n/x/1\n/x/2";
    // The search yields "/x", two characters long, so nothing is added; "/x/1" in the row above
    // has four.
    QTest::newRow("saved search of under three characters adds nothing")
        << false << true << ""
        << "" << QStringList { "/s/tiny.savedSearch" } << base + QStringList { "--scan-mail=no", "LIST" }
        << "/s/tiny.savedSearch";
    QTest::newRow("saved search without a query adds nothing")
        << false << true << ""
        << "" << QStringList { "/s/none.savedSearch" } << base + QStringList { "--scan-mail=no", "LIST" }
        << "/s/none.savedSearch";
    QTest::newRow("saved search passed as it is without a list")
        << false << false << ""
        << "" << QStringList { "/s/found.savedSearch" }
        << base + QStringList { "--scan-mail=no", "/s/found.savedSearch" } << "";
    // In a list "/d/x\ny" would read as two entries, so the items go over as arguments although
    // lists are supported. The saved search is still expanded, unlike in the row before, where the
    // engine has no list option.
    QTest::newRow("line feed in a path: every item named")
        << false << true << ""
        << "" << QStringList { "/a", "/d/x\ny", "/s/found.savedSearch" }
        << base + QStringList { "--scan-mail=no", "/a", "/d/x\ny", "/s/found.savedSearch", "/x/1", "/x/2" }
        << "";
    // For the daemon's client -rv, the exclusions, the mail option and the quarantine pair all
    // drop out, even though quarantine and mail are on and "/" is scanned. The summary is turned
    // off although the setting for it is not given.
    QTest::newRow("daemon with list") << true << true << "qm"
                                      << "--fdpass" << QStringList { "/a", "/" }
                                      << QStringList { "--no-summary", "--fdpass", "LIST" } << "/a\n/";
    QTest::newRow("daemon with paths")
        << true << false << ""
        << "" << QStringList { "/a", "/" } << QStringList { "--no-summary", "/a", "/" } << "";
}

void ScannerTest::commandLineFollowsTheSettings()
{
    QFETCH(bool, clamd);
    QFETCH(bool, fileList);
    QFETCH(QString, settings);
    QFETCH(QString, extraArgs);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, expected);
    QFETCH(QString, listText);

    FakeScannerDelegate delegate;
    delegate.clamd = clamd;
    delegate.fileList = fileList;
    delegate.quarantine = settings.contains('q');
    delegate.quarantineFolder = "/home/u/Quarantine";
    delegate.mail = settings.contains('m');
    delegate.summaryOff = settings.contains('s');
    delegate.extraArgs = extraArgs;
    delegate.exclusions = QStringList { "--exclude=^/home/u/skip", "--exclude-dir=^/home/u/skip" };
    delegate.savedSearches.insert("/s/found.savedSearch", QStringList { "/x/1", "/x/2" });
    delegate.savedSearches.insert("/s/tiny.savedSearch", QStringList { "/x" });
    // No thread is needed: building the command line starts no process, so it is called directly.
    QVScanner scanner(&delegate);

    const QVScanner::CommandLine command = scanner.commandLine(paths, "/private/list");
    // The anchors limit the replacement to an entry that is exactly LIST.
    expected.replaceInStrings(QRegularExpression("^LIST$"), "--file-list=/private/list");
    QCOMPARE(command.arguments, expected);
    // The flag must agree with the arguments, whichever of the two a caller goes by.
    QCOMPARE(command.usesListFile, expected.contains("--file-list=/private/list"));
    QCOMPARE(QString::fromUtf8(command.listText), listText);
}

void ScannerTest::realScanReportsFindingsProgressAndEnd()
{
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    const QString eicar = corpusFile("eicar.com", TestEnvironment::eicar());
    const QString clean = corpusFile("clean.txt", "nothing to see\n");
    rig.start();
    rig.scan({ eicar, clean });
    QVERIFY(rig.waitForEnds());

    // The engine names the signature with ".UNOFFICIAL" at the end. The report leaves that out,
    // while the scan log keeps it.
    QCOMPARE(rig.delegate.findings, QStringList { eicar + ": Eicar-Test-Signature FOUND" });
    QCOMPARE(rig.delegate.progressMessages, (QStringList { "Scanning " + eicar, "Scanning " + clean }));
    QCOMPARE(rig.delegate.progressSteps, 2);
    // The last event carries clamscan's own status, where 1 means that something was found.
    QCOMPARE(rig.delegate.mainEvents(),
        (QStringList {
            "started", "found:" + eicar + ": Eicar-Test-Signature FOUND", "percent:100", "finished:1" }));
    QCOMPARE(rig.delegate.reportsOffMainThread, 0);
    // Every progress report came before the end.
    QCOMPARE(rig.delegate.events.lastIndexOf("bar") < rig.delegate.events.indexOf("percent:100"), true);
}

// clamscan exits with 0 when nothing was found, 1 when something was and 2 on an error. An unknown
// option is a simple way to get the 2.
void ScannerTest::exitStatusesPassUnchanged_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("extraArgs");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("errorLogged");
    QTest::newRow("clean") << QByteArray("clean\n") << "" << 0 << false;
    QTest::newRow("infected") << TestEnvironment::eicar() << "" << 1 << false;
    QTest::newRow("bad option") << QByteArray("clean\n") << "--no-such-option" << 2 << true;
}

void ScannerTest::exitStatusesPassUnchanged()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, extraArgs);
    QFETCH(int, status);
    QFETCH(bool, errorLogged);

    // Made before the scan starts, so that it is in place when the tool's error output comes in.
    LogCapture log;
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.delegate.extraArgs = extraArgs;
    // With status updates off, neither the steps per file nor the final 100 percent may be
    // reported, which is checked below.
    rig.delegate.updates = false;
    rig.start();
    rig.scan({ corpusFile("file", contents) });
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, status);
    QVERIFY(!rig.delegate.mainEvents().contains("percent:100"));
    QCOMPARE(rig.delegate.progressSteps, 0);
    // The tool's complaint reaches the system log, a line per message.
    QCOMPARE(log.contains("error:"), errorLogged);
    // A message that still held a line feed would mean that several lines of the tool had been
    // logged as one.
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains('\n'), qPrintable(line));
}

void ScannerTest::scanLogGetsHeaderListAndResults()
{
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    // The text already in the file must survive, as the scanner appends to the log.
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/logs/scan.log", "earlier\n");
    const QString clean = corpusFile("clean.txt", "nothing to see\n");
    const QString eicar = corpusFile("eicar.com", TestEnvironment::eicar());
    rig.start();
    rig.scan({ clean, eicar });
    QVERIFY(rig.waitForEnds());

    // The layout is a rule of 79 dashes, the time, the items with a blank line after them, the
    // tool's result lines, and the closing line with the status and a blank line. The "Scanning"
    // lines serve the progress display and do not appear.
    const QString expected = "earlier\n" + QString(79, '-')
        + "\n2001-03-24 15:45:00 +0000\nItems to be scanned:\n" + clean + "\n" + eicar + "\n\n" + clean
        + ": OK\n" + eicar + ": Eicar-Test-Signature.UNOFFICIAL FOUND\n"
        + "End of scan: 2001-03-24 15:45:00 +0000, exit status 1\n\n";
    QCOMPARE(readAll(rig.delegate.scanLog), expected);

    // The tool got the arguments the command line builder gives, and the
    // list lay in the private folder and is gone.
    const QList<EnginePrefix::Run> runs = m_engine->recordedRuns();
    QCOMPARE(runs.size(), 1);
    const QStringList arguments = runs.first().arguments;
    QCOMPARE(arguments.mid(0, 3), (QStringList { "-rv", "--scan-mail=no", "--no-summary" }));
    QCOMPARE(arguments.size(), 4);
    // The name of the list file differs from run to run, so it is taken from the recorded
    // arguments and then checked for its folder, its prefix and its removal.
    const QString listFile = arguments.last().mid(QStringLiteral("--file-list=").size());
    QVERIFY(arguments.last().startsWith("--file-list="));
    QCOMPARE(QFileInfo(listFile).path(), TemporaryFiles::folder());
    QVERIFY(QFileInfo(listFile).fileName().startsWith("Quorvex-"));
    QVERIFY(!QFile::exists(listFile));
}

// A missing log is not created, and the scan still runs to its normal end with status 1. The
// second scan changes the settings on the same rig, after the first has fully ended.
void ScannerTest::scanLogIsLeftAloneWhenMissingOrOff()
{
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.delegate.scanLog = m_corpus->path() + "/missing.log";
    rig.start();
    const QString eicar = corpusFile("eicar.com", TestEnvironment::eicar());
    rig.scan({ eicar });
    QVERIFY(rig.waitForEnds());
    QVERIFY(!QFile::exists(rig.delegate.scanLog));
    QCOMPARE(rig.delegate.status, 1);

    // With logging off only the closing line feed is appended.
    rig.delegate.log = false;
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/off.log", "earlier\n");
    rig.scan({ eicar });
    QVERIFY(rig.waitForEnds(2));
    QCOMPARE(readAll(rig.delegate.scanLog), QString("earlier\n\n"));
}

void ScannerTest::outputSplitAcrossReadsIsHandledWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("logTail");

    // The signature name is cut in two and the line feed comes alone, 0.2 seconds later. The
    // finding must be reported once and whole, not as two fragments.
    QTest::newRow("finding split, line feed late")
        << QList<QByteArray> { "Scanning /c/a.com\n/c/a.com: Eicar-Test-Sig", "nature.UNOFFICIAL FOUND",
               "\n" }
        << QStringList { "/c/a.com: Eicar-Test-Signature FOUND" } << QStringList { "Scanning /c/a.com" }
        << "/c/a.com: Eicar-Test-Signature.UNOFFICIAL FOUND\n\n";
    // The letter é is the byte pair c3 a9, cut here between two reads. Decoding each read by
    // itself would turn both halves into replacement characters.
    QTest::newRow("character split between reads")
        << QList<QByteArray> { "Scanning /c/caf\xc3", "\xa9.txt\n/c/caf\xc3", "\xa9.txt: Sig FOUND\n" }
        << QStringList { QString::fromUtf8("/c/caf\xc3\xa9.txt: Sig FOUND") }
        << QStringList { QString::fromUtf8("Scanning /c/caf\xc3\xa9.txt") }
        << QString::fromUtf8("/c/caf\xc3\xa9.txt: Sig FOUND\n\n");
    // Each invalid byte becomes one replacement character, ef bf bd in UTF-8, so ff fe gives two.
    // The lines after it must come out unchanged.
    QTest::newRow("invalid bytes leave neighbours intact")
        << QList<QByteArray> { "Scanning /c/\xff\xfe\n/c/\xff: Sig FOUND\n",
               "/c/ok: Other FOUND\nScanning /c/ok\n" }
        << QStringList { QString::fromUtf8("/c/\xef\xbf\xbd: Sig FOUND"), "/c/ok: Other FOUND" }
        << QStringList { QString::fromUtf8("Scanning /c/\xef\xbf\xbd\xef\xbf\xbd"), "Scanning /c/ok" }
        << QString::fromUtf8("/c/\xef\xbf\xbd: Sig FOUND\n/c/ok: Other FOUND\n\n");
    // The empty line and the "x" reach neither the reports nor the log. The last line is handled
    // when the output ends, although no line feed closes it.
    QTest::newRow("short lines ignored, last line without line feed")
        << QList<QByteArray> { "\nx\n/c/a: OK\n", "/c/b: Sig FOUND" } << QStringList { "/c/b: Sig FOUND" }
        << QStringList {} << "/c/a: OK\n/c/b: Sig FOUND\n\n";
}

void ScannerTest::outputSplitAcrossReadsIsHandledWhole()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, findings);
    QFETCH(QStringList, messages);
    QFETCH(QString, logTail);

    // The script exits with 0 even in rows with findings, so the findings must come from the text
    // and not from the status.
    m_engine->replaceTool("bin/clamscan", chunkWriter(chunks, 0));
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.delegate.fileList = false;
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/scan.log", "");
    rig.start();
    rig.scan({ "/c" });
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, 0);
    QCOMPARE(rig.delegate.findings, findings);
    QCOMPARE(rig.delegate.progressMessages, messages);
    // The tool's lines, then the end of the scan with its status.
    logTail.insert(logTail.size() - 1, "End of scan: 2001-03-24 15:45:00 +0000, exit status 0\n");
    // Without a file list the header names no items, so the tool's lines follow it directly. The
    // closing line was inserted one character before the end of the tail, ahead of its last line
    // feed.
    QVERIFY2(readAll(rig.delegate.scanLog).endsWith("Items to be scanned:\n" + logTail),
        qPrintable(readAll(rig.delegate.scanLog)));
}

void ScannerTest::fileNameWithLineFeedIsReallyScanned()
{
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    const QString odd = corpusFile("a\nb.com", TestEnvironment::eicar());
    const QString plain = corpusFile("plain.com", TestEnvironment::eicar());
    rig.start();
    rig.scan({ plain, odd });
    QVERIFY(rig.waitForEnds());

    QCOMPARE(rig.delegate.status, 1);
    QCOMPARE(rig.delegate.findings,
        (QStringList { plain + ": Eicar-Test-Signature FOUND", odd + ": Eicar-Test-Signature FOUND" }));
    // One path holds a line feed, so the notice is expected once, in the form for a count of 1.
    QCOMPARE(rig.delegate.consoleTexts, QStringList { Localization::plural("LINE_FEED_IN_PATHS", 1).arg(1) });
    // Both sides of the comparison above come from the same lookup, so this makes sure that the
    // text is more than the bare key.
    QVERIFY(!rig.delegate.consoleTexts.first().startsWith("LINE_FEED"));
    const QStringList arguments = m_engine->recordedRuns().first().arguments;
    // The paths stand at the end of the command line as separate arguments, in the order given,
    // and not in a list file.
    QCOMPARE(arguments.mid(arguments.size() - 2), (QStringList { plain, odd }));
}

void ScannerTest::lineFeedInANameBelowAFolderIsJoinedUp_data()
{
    // Relative to the scanned folder: the infected file, and a clean file
    // whose path the tool's output seems to name.
    QTest::addColumn<QString>("infected");
    QTest::addColumn<QString>("innocent");
    QTest::newRow("line feed in a name") << "deep/a\nb.com"
                                         << "b.com";
    // SCAN is replaced by the real folder. The output then reads "folder/x", a line feed, and
    // "folder/innocent.com: ... FOUND", so the second line by itself would blame the clean file.
    QTest::newRow("pieces that look like another path") << "x\n/SCAN/innocent.com"
                                                        << "innocent.com";
    // Here a folder name holds three line feeds, one of them making an empty line, and the path
    // goes on with "/c.com" at the start of a line.
    QTest::newRow("several line feeds") << "a\n\nb\n/c.com"
                                        << "c.com";
}

void ScannerTest::lineFeedInANameBelowAFolderIsJoinedUp()
{
    QFETCH(QString, infected);
    QFETCH(QString, innocent);
    const QString folder = m_corpus->path() + "/scan";
    // The leading slash is cut off because the row already has one in front of SCAN.
    infected.replace("SCAN", folder.mid(1));
    const QString infectedPath = corpusFile("scan/" + infected, TestEnvironment::eicar());
    // The clean file really exists, so the scanner cannot rule out the wrong path just because
    // nothing is there.
    corpusFile("scan/" + innocent, "clean\n");
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.start();
    rig.scan({ folder });
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, 1);
    QCOMPARE(rig.delegate.findings, QStringList { infectedPath + ": Eicar-Test-Signature FOUND" });
}

void ScannerTest::itemsTheEngineCannotScanAreReported()
{
    // The real clamscan without the right to read what it may not: as root
    // it runs without the capabilities that pass over file modes.
    m_engine->replaceTool("bin/clamscan",
        "#!/bin/sh\nPREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "set -- --database=\"$PREFIX/share/clamav\" \"$@\"\n"
        "if [ \"$(id -u)\" = 0 ]; then\n"
        "    exec setpriv --bounding-set=-dac_override,-dac_read_search /usr/bin/clamscan \"$@\"\nfi\n"
        "exec /usr/bin/clamscan \"$@\"\n");
    const QString locked = m_corpus->path() + "/locked";
    corpusFile("locked/inner.txt", "clean\n");
    const QString unreadable = corpusFile("unreadable.txt", "clean\n");
    const QString missing = m_corpus->path() + "/missing";
    QVERIFY(QFile::setPermissions(locked, {}));
    QVERIFY(QFile::setPermissions(unreadable, {}));
    // Without its rights back, the folder could not be emptied when cleanup() removes the corpus.
    // The unreadable file needs no such step, as deleting a file depends on the rights of its
    // folder.
    const auto unlock = qScopeGuard(
        [&] { QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner); });

    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/scan.log", "");
    rig.start();
    rig.scan({ missing, locked, unreadable, corpusFile("clean.txt", "clean\n") });
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, 2);
    // Three items fail and the clean file does not count. The loop then finds each path in exactly
    // one of the lines and that same line in the log.
    QVERIFY2(rig.delegate.unscanned.size() == 3, qPrintable(rig.delegate.unscanned.join('|')));
    const QString log = readAll(rig.delegate.scanLog);
    for (const QString& path : { missing, locked, unreadable }) {
        QVERIFY2(
            rig.delegate.unscanned.filter(path).size() == 1, qPrintable(rig.delegate.unscanned.join('|')));
        QVERIFY2(log.contains(rig.delegate.unscanned.filter(path).first()), qPrintable(log));
    }
}

// What clamscan prints for an item it could not read differs with who runs
// it: an ordinary user meets the engine's own access check, root without the
// capabilities the kernel's refusal.
void ScannerTest::unscannedItemLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("errorStream");
    QTest::addColumn<bool>("unscanned");
    QTest::newRow("ordinary user, unreadable file") << "/home/a/x.txt: Access denied" << false << true;
    QTest::newRow("root without capabilities") << "WARNING: Can't open file /x: Permission denied" << true << true;
    QTest::newRow("missing path") << "WARNING: /x: Can't access file" << true << true;
    QTest::newRow("unreadable folder") << "/x: Can't open directory." << false << true;
    QTest::newRow("daemon error") << "/x: lstat() failed: No such file or directory. ERROR" << false << true;
    // The words of an error occur in the path, but the line ends with OK; a search through the
    // whole line would get this wrong.
    QTest::newRow("clean file") << "/x/Access denied: OK" << false << false;
    // The same wording counts on the output stream and not on the error stream, so the stream is
    // part of the decision.
    QTest::newRow("the access line on the error stream") << "/x: Access denied" << true << false;
}

void ScannerTest::unscannedItemLines()
{
    QFETCH(QString, line);
    QFETCH(bool, errorStream);
    QFETCH(bool, unscanned);
    QCOMPARE(QVScanner::reportsUnscannedItem(line, errorStream), unscanned);
}

void ScannerTest::oldDefinitionsWarningOnEitherStream_data()
{
    QTest::addColumn<bool>("realEngine");
    QTest::newRow("real engine, error stream") << true;
    QTest::newRow("older engine, output stream") << false;
}

void ScannerTest::oldDefinitionsWarningOnEitherStream()
{
    QFETCH(bool, realEngine);
    if (realEngine) {
        // Definitions whose header dates them to 2020: the real clamscan
        // warns of their age on its error stream before it refuses them.
        QByteArray header = "ClamAV-VDB:01 Jan 2020 00-00 +0000:27000:1:90:"
                            "00000000000000000000000000000000:X:builder:1577836800";
        // The header of a ClamAV database file takes 512 bytes, so the text is filled up with
        // blanks to that length.
        header.append(512 - header.size(), ' ');
        writeFile(m_engine->path() + "/share/clamav/daily.cld", header + "not a tar archive");
    } else {
        m_engine->replaceTool("bin/clamscan",
            "#!/bin/sh\n# Stand-in for an older clamscan: warns on its output stream.\n"
            "echo 'LibClamAV Warning: ***  The virus database is older than 7 days!  ***'\nexit 0\n");
    }
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.start();
    rig.scan({ corpusFile("clean.txt", "clean\n") });
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, realEngine ? 2 : 0);
    QCOMPARE(rig.delegate.consoleTexts, (QStringList { "\n", Localization::text("DB_OUT_OF_DATE") }));
}

void ScannerTest::stopEndsTheChildWithTheTerminationSignal()
{
    // The real clamscan, reading its list from a pipe nobody writes to, runs
    // until it is stopped.
    const QString fifo = m_corpus->path() + "/list";
    QCOMPARE(QProcess::execute("mkfifo", { fifo }), 0);
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    // Keeps the scanner from adding a list option of its own next to the one in the extra words.
    rig.delegate.fileList = false;
    rig.delegate.extraArgs = "--file-list=" + fifo;
    rig.start();
    rig.scan({ m_corpus->path() });
    int writer = -1;
    // Opening a pipe for writing without blocking fails as long as nobody reads from it. Success
    // therefore shows that clamscan runs and has opened its list. The descriptor stays open until
    // the scan has ended, since closing it would give the tool the end of its list and let it
    // finish by itself.
    QTRY_VERIFY_WITH_TIMEOUT(
        (writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK)) >= 0, 30000);
    rig.scanner->stop();
    QVERIFY(rig.waitForEnds());
    ::close(writer);
    // 15 is the number of SIGTERM. A stopped scan goes through the same closing reports as a
    // finished one, including the 100 percent.
    QCOMPARE(rig.delegate.status, 15);
    QCOMPARE(rig.delegate.mainEvents(), (QStringList { "started", "percent:100", "finished:15" }));
}

void ScannerTest::signalThatKillsTheChildIsTheStatus()
{
    m_engine->replaceTool(
        "bin/clamscan", "#!/bin/sh\n# Stand-in for clamscan: killed mid-scan.\nkill -9 $$\n");
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.start();
    rig.scan({ m_corpus->path() });
    QVERIFY(rig.waitForEnds());
    // 9 is SIGKILL: for a child ended by a signal, the number of the signal takes the place of an
    // exit status.
    QCOMPARE(rig.delegate.status, 9);
}

void ScannerTest::pauseHoldsTheChildAndResumeLetsItFinish()
{
    m_engine->replaceTool("bin/clamscan", slowPrinter(20));
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.start();
    QVERIFY(!rig.scanner->pause()); // nothing runs yet
    rig.scan({ "/corpus" });
    // Two steps show that the child is printing, so the pause falls in the middle of the scan.
    QTRY_VERIFY_WITH_TIMEOUT(rig.delegate.progressSteps >= 2, 30000);

    // pause() switches between the two states and returns whether the scan is now held: true here,
    // false for the call that lets it go on, and false when nothing runs. suspendScan() and
    // resumeScan() go one way each and return false when there is nothing to change.
    QVERIFY(rig.scanner->pause());
    QVERIFY(!rig.scanner->suspendScan()); // already paused
    QTest::qWait(300); // what was printed before the pause comes in
    const int heldAt = rig.delegate.progressSteps;
    // At 50 ms a line, a child that still ran would print about a dozen more in this time.
    QTest::qWait(600);
    QCOMPARE(rig.delegate.progressSteps, heldAt);
    // Had the child already printed its 20 lines, the standstill would prove nothing.
    QVERIFY(heldAt < 20);

    QVERIFY(!rig.scanner->pause());
    QVERIFY(!rig.scanner->resumeScan()); // not paused
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, 0);
    // No line may get lost over the pause, so the full number has to arrive.
    QCOMPARE(rig.delegate.progressSteps, 20);
    QCOMPARE(rig.delegate.progressMessages.last(), QString("Scanning /corpus/file20"));
}

void ScannerTest::stopOfAPausedScanEndsIt()
{
    // 200 lines take at least ten seconds, which leaves time to pause and stop before the script
    // would end by itself.
    m_engine->replaceTool("bin/clamscan", slowPrinter(200));
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    rig.start();
    rig.scan({ "/corpus" });
    QTRY_VERIFY_WITH_TIMEOUT(rig.delegate.progressSteps >= 1, 30000);
    QVERIFY(rig.scanner->pause());
    // A process halted by a stop signal does not act on SIGTERM until it is continued, so stopping
    // a held scan is a case of its own. Status 15 below shows that the signal took effect.
    rig.scanner->stop();
    QVERIFY(rig.waitForEnds());
    QCOMPARE(rig.delegate.status, 15);
    QVERIFY(!rig.scanner->pause()); // nothing left to pause
}

void ScannerTest::scansRunOneAfterAnotherInPostingOrder()
{
    m_engine->replaceTool("bin/clamscan",
        "#!/bin/sh\n# Stand-in for clamscan: names its last argument slowly.\n"
        "for last; do :; done\nsleep 0.3\necho \"$last: Sig FOUND\"\nsleep 0.3\nexit 1\n");
    ScannerRig rig;
    rig.delegate.engine = m_engine->path();
    // The script reports its last argument, which has to be the scanned path and not the option
    // with the list file.
    rig.delegate.fileList = false;
    rig.start();
    rig.scan({ "/first" });
    // Posted while the first scan is still pending. The expected events show the second "started"
    // after the first "finished", with nothing mixed in between.
    rig.scan({ "/second" });
    QVERIFY(rig.waitForEnds(2));
    QCOMPARE(rig.delegate.mainEvents(),
        (QStringList { "started", "found:/first: Sig FOUND", "percent:100", "finished:1", "started",
            "found:/second: Sig FOUND", "percent:100", "finished:1" }));
}

void ScannerTest::toolThatCannotStartIsACrash()
{
    ScannerRig rig;
    rig.delegate.engine = m_corpus->path() + "/no-engine";
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/scan.log", "");
    rig.start();
    // The folder may hold list files from elsewhere, so the test compares the counts before and
    // after instead of expecting a fixed number.
    const QStringList before = QDir(TemporaryFiles::folder()).entryList({ "Quorvex-*" }, QDir::Files);
    rig.scan({ corpusFile("file", "x") });
    QVERIFY(rig.waitForEnds());
    // A crash takes the place of both the 100 percent and the finish; no exit status is reported.
    QCOMPARE(rig.delegate.mainEvents().size(), 2);
    QCOMPARE(rig.delegate.mainEvents().first(), QString("started"));
    QVERIFY(rig.delegate.mainEvents().last().startsWith("crashed:"));
    // The list of a tool that never ran is left, and the log is closed
    // with its line feed.
    const QStringList after = QDir(TemporaryFiles::folder()).entryList({ "Quorvex-*" }, QDir::Files);
    QCOMPARE(after.size(), before.size() + 1);
    // The first line feed ends the item, the second closes the list and the third closes the log.
    // There is no "End of scan" line, as there is no status to give.
    QVERIFY(readAll(rig.delegate.scanLog).endsWith(m_corpus->path() + "/file\n\n\n"));
}

void ScannerTest::daemonScanFindsTheTestFile()
{
    const QString prefix = m_engine->path();
    QCOMPARE(QProcess::execute(prefix + "/sbin/clamd", {}), 0);
    // clamdscan reaches the daemon through this socket, so the scan has to wait until it exists.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(prefix + "/run/clamd.sock"), 60000);
    // The signal 0 of "kill -0" is not delivered but merely tests whether the process exists, so
    // the command fails once the daemon is gone. The guard waits up to 30 seconds for that and
    // then uses SIGKILL, so that cleanup() does not remove the prefix under a running daemon.
    const auto stopDaemon = qScopeGuard([&] {
        const QString pid = readAll(prefix + "/run/clamd.pid").trimmed();
        if (pid.isEmpty())
            return;
        QProcess::execute("kill", { pid });
        const bool ended = QTest::qWaitFor(
            [&] {
                return QProcess::execute("kill", { "-0", pid }) != 0;
            },
            30000);
        if (!ended)
            QProcess::execute("kill", { "-9", pid });
    });

    ScannerRig rig;
    rig.delegate.clamd = true;
    rig.delegate.engine = prefix;
    rig.delegate.scanLog = writeFile(m_corpus->path() + "/agent.log", "");
    const QString eicar = corpusFile("eicar.com", TestEnvironment::eicar());
    const QString clean = corpusFile("clean.txt", "clean\n");
    rig.start();
    rig.scan({ eicar, clean });
    QVERIFY(rig.waitForEnds());

    QCOMPARE(rig.delegate.status, 1);
    QCOMPARE(rig.delegate.findings, QStringList { eicar + ": Eicar-Test-Signature FOUND" });
    const QList<EnginePrefix::Run> runs = m_engine->recordedRuns();
    QCOMPARE(runs.last().tool, QString("clamdscan"));
    QCOMPARE(runs.last().arguments.first(), QString("--no-summary"));
    // The two arguments are --no-summary and the file list; the options meant for clamscan are not
    // passed on.
    QCOMPARE(runs.last().arguments.size(), 2);
    const QString log = readAll(rig.delegate.scanLog);
    // The log of a daemon scan begins with the time and goes straight on to the results, with
    // neither the row of dashes nor the list of items. As in the other log, the signature keeps
    // its suffix.
    QVERIFY2(
        log.startsWith("2001-03-24 15:45:00 +0000\n" + eicar + ": Eicar-Test-Signature.UNOFFICIAL FOUND\n"),
        qPrintable(log));
    QVERIFY(log.endsWith("\n\n"));
}

QTEST_GUILESS_MAIN(ScannerTest)
#include "ScannerTest.moc"
