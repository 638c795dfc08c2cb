/*
 * Checks QVEngineChecker from the outside: how it reads the engine's version line, which report it
 * picks, where it finds the clamd socket, and how it starts, pings and quits clamd. A typical test
 * prepares an engine folder, often with a shell script in place of a tool, then lets
 * CheckerOnThread post one job to the checker's thread and compares what FakeOwner recorded on the
 * main thread. The socket lookup tests need no second thread and call the checker directly. Bundle
 * path, root path and standard streams belong to the whole process, so destructors and scope
 * guards put them back even when a check ends a test early.
 */
#include "Bundle.h"
#include "PropertyList.h"
#include "QVEngineChecker.h"
#include "RootPath.h"
#include "TestEnvironment.h"
#include "UnixSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

using namespace TestEnvironment;

// Files a definitions folder holds: name and contents.
using SignatureFiles = QList<QPair<QString, QByteArray>>;

namespace {

// The facade's side of the checker, recording what reaches the main thread.
class FakeOwner : public QVEngineCheckerDelegate {
public:
    // Answers enginePath(). CheckerOnThread sets it before its thread starts, so no job can see it
    // empty.
    QString path;
    // Names of the delegate calls in order of arrival. CheckerOnThread::run() recognises a
    // finished job by the growth of this list, so a new delegate method that ends a job has to go
    // through report() too.
    QStringList reports;
    QString foundVersion;
    QString shortVersion;
    // Empty means that the setter was never called, which differs from a stored false:
    // reportsAMissingEngine() relies on it to show that a missing engine leaves both flags alone.
    std::optional<bool> exit1Flag;
    std::optional<bool> fileListFlag;

    void engineNotFound() override { report(QStringLiteral("engineNotFound")); }
    void engineCheckFailedTryAgain() override { report(QStringLiteral("engineCheckFailedTryAgain")); }
    void engineFoundWithVersionString(const QString& version) override
    {
        foundVersion = version;
        report(QStringLiteral("engineFoundWithVersionString"));
    }
    void needToUpdateDB() override { report(QStringLiteral("needToUpdateDB")); }
    void needToUpdateEngine() override { report(QStringLiteral("needToUpdateEngine")); }
    bool updaterNeedsExit1FreshclamFlag() override { return exit1Flag.value_or(false); }
    void setUpdaterNeedsExit1FreshclamFlag(bool needs) override { exit1Flag = needs; }
    bool engineSupportsFileListFlag() override { return fileListFlag.value_or(false); }
    void setEngineSupportsFileListFlag(bool supports) override { fileListFlag = supports; }
    bool useClamd() override { return true; }
    QString enginePath() override { return path; }
    QString engineShortVersionString() override { return shortVersion; }
    void setEngineShortVersionString(const QString& version) override { shortVersion = version; }
    void clamdStarted() override { report(QStringLiteral("clamdStarted")); }
    void clamdFailedToStart() override { report(QStringLiteral("clamdFailedToStart")); }
    // Only stores the value and adds nothing to reports; otherwise run() could take it for the
    // job's outcome and the count of one report per check would no longer hold.
    void setDefinitions(const QVDefinitions& found) override { definitions = found; }
    QVDefinitions definitions;

private:
    // A failing QVERIFY returns from this function, so a report on the wrong thread is not
    // recorded, and a job with no other report ends as "no report" in run().
    void report(const QString& name)
    {
        QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
        reports.append(name);
    }
};

// The checker on a thread of its own, as the facade runs it.
class CheckerOnThread {
public:
    explicit CheckerOnThread(const QString& enginePath)
    {
        owner.path = enginePath;
        // An object can only be pushed to another thread from the one it lives in, so this comes
        // before any job is posted.
        checker.moveToThread(&thread);
        thread.start();
    }
    ~CheckerOnThread()
    {
        // The event loop has to end and the thread has to be joined before the members go:
        // destroying a QThread that still runs aborts the program, and a running job would still
        // use checker and owner.
        thread.quit();
        thread.wait();
    }
    // Runs one job on the checker's thread and waits for its one report.
    QString run(void (QVEngineChecker::*job)())
    {
        // Counting from the present size, not from zero, lets one worker run several jobs in a
        // row, as whatTheEngineLoadsDecides() and reportsAClamdThatDoesNotStart() do.
        const qsizetype before = owner.reports.size();
        QVEngineChecker* target = &checker;
        target->jobs()->post([target, job] { (target->*job)(); });
        // qWaitFor keeps processing events on the main thread while it waits, so calls queued for
        // that thread can be delivered. After 30 seconds without a report the caller gets a text
        // that matches no expected name.
        if (!QTest::qWaitFor([&] { return owner.reports.size() > before; }, 30000))
            return QStringLiteral("no report");
        return owner.reports.constLast();
    }

    // The order of these members matters: checker is built with the address of owner, and since
    // destruction runs backwards, owner outlives checker.
    FakeOwner owner;
    QVEngineChecker checker { &owner };
    QThread thread;
};

// A program bundle of the test's own, so the checker sees a known name,
// version and installer package.
class TestBundle {
public:
    explicit TestBundle(const std::optional<QString>& installerVersion)
    {
        // This one path creates both Contents folders that the two property lists below are
        // written to.
        QDir(m_dir.path()).mkpath(QStringLiteral("Contents/Resources/clamavEngineInstaller.pkg/Contents"));
        // Name and version come back as the "Quorvex v2.5 - " in front of the engine's line, which
        // the tests expect in versionString() and foundVersion.
        PropertyList::write(m_dir.filePath(QStringLiteral("Contents/Info.plist")),
            QVariantMap { { QStringLiteral("CFBundleExecutable"), QStringLiteral("Quorvex") },
                { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.5") } });
        // Without a version the package folder stays but has no Info.plist;
        // readsTheRealEnginesVersionLine() expects this to be logged as major 0, minor 0.000000.
        if (installerVersion) {
            PropertyList::write(m_dir.filePath(QStringLiteral(
                                    "Contents/Resources/clamavEngineInstaller.pkg/Contents/Info.plist")),
                QVariantMap { { QStringLiteral("CFBundleShortVersionString"), *installerVersion } });
        }
        Bundle::setMainBundlePath(m_dir.path());
    }
    // Runs before m_dir deletes its folder, so the process-wide setting does not go on naming a
    // removed folder. Tests declare the bundle ahead of the worker, which therefore stops its
    // thread before the path changes.
    ~TestBundle() { Bundle::setMainBundlePath(QString()); }

private:
    QTemporaryDir m_dir;
};

// What the process writes to its standard output and error while it lives.
class StdStreamsCapture {
public:
    StdStreamsCapture()
    {
        m_out.open();
        m_err.open();
        // Text still buffered from before the capture goes to the real streams here; without the
        // flush it would turn up in the captured files.
        std::fflush(stdout);
        std::fflush(stderr);
        // Duplicates keep the real streams reachable after dup2() has replaced descriptors 1 and
        // 2; restore() needs them to switch back.
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        ::dup2(m_out.handle(), STDOUT_FILENO);
        ::dup2(m_err.handle(), STDERR_FILENO);
    }
    // Covers the tests that return early from a failed check, so later test output does not vanish
    // into the temporary files.
    ~StdStreamsCapture() { restore(); }
    void restore()
    {
        // A negative descriptor marks streams already put back, so the destructor can follow an
        // explicit restore() without closing anything twice.
        if (m_savedOut < 0)
            return;
        // Flushed while the descriptors still point to the files: buffered text then belongs to
        // the capture and does not leak to the real output.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    // Meaningful after restore(), whose flush brings the last buffered text into the file.
    QByteArray out() { return contents(m_out); }
    QByteArray err() { return contents(m_err); }

private:
    static QByteArray contents(QTemporaryFile& file)
    {
        // A second handle, opened by name, starts reading at offset 0. The handle of the temporary
        // file shares its offset with the redirected descriptor and so stands at the end of what
        // was written.
        QFile reader(file.fileName());
        reader.open(QIODevice::ReadOnly);
        return reader.readAll();
    }
    QTemporaryFile m_out, m_err;
    int m_savedOut = -1, m_savedErr = -1;
};

// The argument is shell code, not the text to print: "echo 'ClamAV 1.4.6'" makes a script that
// prints ClamAV 1.4.6, and other callers pass sleep, redirections or exit codes.
QByteArray standInPrinting(const QByteArray& output)
{
    // Stand-in for clamscan -V: the real one cannot print a definitions
    // version here, nor a broken line.
    return "#!/bin/sh\n" + output + "\n";
}

} // namespace

// QTest runs a slot once for each row that the slot of the same name with _data has filled in; the
// others run once.
class EngineCheckerTest : public QObject {
    Q_OBJECT

private slots:
    void readsVersionLines_data();
    void readsVersionLines();
    void readsTheRealEnginesVersionLine();
    void whatTheEngineLoadsDecides_data();
    void whatTheEngineLoadsDecides();
    void reportsOneOutcomePerCheck_data();
    void reportsOneOutcomePerCheck();
    void reportsAMissingEngine();
    void findsTheSocketInClamdConf_data();
    void findsTheSocketInClamdConf();
    void findsTheDistributionsClamdConf();
    void unknownSocketAnswersNo();
    void socketPathsBeyondTheLimitAreRefused();
    void startsPingsAndQuitsClamd();
    void reportsAClamdThatDoesNotStart();
};

void EngineCheckerTest::readsVersionLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("isVersionLine");
    QTest::addColumn<QString>("version");
    // The version is split at its first dot and the rest is read as a decimal number: 0.98.1 gives
    // major 0 and minor 98.1, 1.4.6 gives 1 and 4.6.
    QTest::addColumn<int>("major");
    QTest::addColumn<double>("minor");
    QTest::addColumn<bool>("exit1");
    QTest::addColumn<bool>("fileList");
    QTest::addColumn<bool>("dbNeedsUpdate");
    QTest::addColumn<bool>("devel");

    const QString d = QStringLiteral("/18000/Mon Jan 20 10:11:12 2014");
    // Together with the next row this brackets the file list flag: off at 0.95.1, on at 0.95.3.
    // The exit1 flag is still off in both and on at 0.97.8. With no "/" part, the definitions
    // count as due for an update.
    QTest::newRow("0.95.1 without definitions") << QStringLiteral("ClamAV 0.95.1") << true << "0.95.1" << 0
                                                << 95.1 << false << false << true << false;
    QTest::newRow("0.95.3") << "ClamAV 0.95.3" + d << true << "0.95.3" << 0 << 95.3 << false << true << false
                            << false;
    QTest::newRow("0.97.8") << "ClamAV 0.97.8" + d << true << "0.97.8" << 0 << 97.8 << true << true << false
                            << false;
    QTest::newRow("0.98.1 with definitions")
        << "ClamAV 0.98.1" + d << true << "0.98.1" << 0 << 98.1 << true << true << false << false;
    QTest::newRow("0.103.12") << "ClamAV 0.103.12" + d << true << "0.103.12" << 0 << 103.12 << true << true
                              << false << false;
    // The version is a name, so both numbers are 0, yet the file list flag is expected on and
    // exit1 off. The numbers alone cannot give this result; the devel mark has to be looked at.
    QTest::newRow("devel") << "ClamAV devel-20140110" + d << true << "devel-20140110" << 0 << 0.0 << false
                           << true << false << true;
    // 1.x has a small minor number but every feature.
    QTest::newRow("1.4.6 as printed here")
        << QStringLiteral("ClamAV 1.4.6") << true << "1.4.6" << 1 << 4.6 << true << true << true << false;
    // A minor of 0.9 lies far below 95.1, which has no features at all, so the major number has to
    // be considered first.
    QTest::newRow("1.0.9 with definitions")
        << "ClamAV 1.0.9" + d << true << "1.0.9" << 1 << 0.9 << true << true << false << false;
    QTest::newRow("no dot: all major")
        << "ClamAV 12" + d << true << "12" << 12 << 0.0 << true << true << false << false;
    // Still a version line, although nothing in it can be read as a number: it is accepted with
    // zeros and no features, not rejected.
    QTest::newRow("no number") << QStringLiteral("ClamAV unknown") << true << "unknown" << 0 << 0.0 << false
                               << false << true << false;
    // Eight characters with a single one for the version are refused. The values after the false
    // are never compared, as readsVersionLines() stops at a line that was not parsed.
    QTest::newRow("too short") << QStringLiteral("ClamAV 1") << false << "" << 0 << 0.0 << false << false
                               << false << false;
    QTest::newRow("other line") << QStringLiteral("LibClamAV Error: cl_init() failed") << false << "" << 0
                                << 0.0 << false << false << false << false;
}

void EngineCheckerTest::readsVersionLines()
{
    QFETCH(QString, line);
    QFETCH(bool, isVersionLine);
    const std::optional<QVEngineChecker::VersionLine> parsed = QVEngineChecker::readVersionLine(line);
    QCOMPARE(parsed.has_value(), isVersionLine);
    if (!parsed)
        return;
    QTEST(parsed->version, "version");
    QTEST(parsed->major, "major");
    QFETCH(double, minor);
    // An absolute tolerance absorbs rounding in the parsed decimal and also suits the rows with
    // 0.0, where a relative comparison would accept nothing but an exact zero.
    QVERIFY2(qAbs(parsed->minor - minor) < 1e-9, qPrintable(QString::number(parsed->minor)));
    QTEST(parsed->exit1Flag, "exit1");
    QTEST(parsed->fileListFlag, "fileList");
    QTEST(parsed->dbNeedsUpdate, "dbNeedsUpdate");
    QTEST(parsed->devel, "devel");
}

void EngineCheckerTest::readsTheRealEnginesVersionLine()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    QProcess clamscan;
    clamscan.start(prefix.path() + QStringLiteral("/bin/clamscan"), { QStringLiteral("-V") });
    QVERIFY(clamscan.waitForFinished());
    // Trimming drops the line end, so the whole line can be matched and later compared with what
    // the checker kept.
    const QString line = QString::fromUtf8(clamscan.readAllStandardOutput()).trimmed();
    // No official definitions here, so no "/" part.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^ClamAV [1-9][0-9]*\\.[0-9]+\\.[0-9]+$")).match(line).hasMatch(),
        qPrintable(line));

    TestBundle bundle(std::nullopt);
    LogCapture log;
    CheckerOnThread worker(prefix.path());
    // The prefix's one signature file (EICAR's, a .hdb) is definitions
    // enough: the engine loads it.
    QCOMPARE(worker.run(&QVEngineChecker::runCheck), QStringLiteral("engineFoundWithVersionString"));
    // The engine's line has no "/" part, so the definitions are usable but not official.
    QVERIFY(!worker.owner.definitions.official);
    QCOMPARE(worker.owner.definitions.folder, prefix.path() + QStringLiteral("/share/clamav"));
    QCOMPARE(worker.owner.definitions.signatureFiles, 1);
    // "ClamAV " is seven characters long, so mid(7) leaves the bare version: "ClamAV 1.4.6"
    // becomes "1.4.6".
    QCOMPARE(worker.owner.shortVersion, line.mid(7));
    QCOMPARE(worker.owner.exit1Flag, std::optional<bool>(true));
    QCOMPARE(worker.owner.fileListFlag, std::optional<bool>(true));
    QCOMPARE(worker.checker.versionString(), QStringLiteral("Quorvex v2.5 - ") + line);
    QVERIFY(log.contains(QStringLiteral("installed major ")));
    QVERIFY(log.contains(QStringLiteral("bundled major 0 minor 0.000000")));
}

void EngineCheckerTest::whatTheEngineLoadsDecides_data()
{
    QTest::addColumn<SignatureFiles>("files");
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("signatureFiles");
    using Files = SignatureFiles;
    const QByteArray eicarMd5 = "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature\n";
    QTest::newRow("no database at all") << Files {} << "needToUpdateDB" << 0;
    // The file name decides, not the contents: notes.txt holds a valid signature line and still
    // counts as 0 signature files.
    QTest::newRow("only what is no signature file")
        << Files { { "freshclam.log", "" }, { "notes.txt", eicarMd5 } } << "needToUpdateDB" << 0;
    // A file the engine refuses to load is no definitions.
    QTest::newRow("a damaged signature file") << Files { { "company.hdb", "not:a:signature:line:at:all\n" } }
                                              << "needToUpdateDB" << 1;
    // Four files but a count of 3: the .hdb, .ndb and .yar files are signatures, while the .ign2
    // file is not counted. The damaged file above is counted too, so the count alone does not
    // settle the report.
    QTest::newRow("a company's own signatures")
        << Files { { "company.hdb", eicarMd5 }, { "company.ndb", "Company.Hex:0:*:4b4f4d5041474e49450a\n" },
               { "company.yar", "rule company { strings: $a = \"KOMPAGNIE\" condition: $a }\n" },
               { "local.ign2", "Some.Signature\n" } }
        << "engineFoundWithVersionString" << 3;
}

void EngineCheckerTest::whatTheEngineLoadsDecides()
{
    QFETCH(SignatureFiles, files);
    QFETCH(QString, report);
    QFETCH(int, signatureFiles);
    EngineOptions options;
    // The default prefix brings the EICAR signature file along, which would turn the rows
    // expecting needToUpdateDB into found engines and add one to the counts.
    options.eicar = false;
    options.record = false;
    EnginePrefix prefix(options);
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    const QString folder = prefix.path() + QStringLiteral("/share/clamav");
    for (const auto& [name, contents] : files)
        writeFile(folder + QLatin1Char('/') + name, contents);
    TestBundle bundle(std::nullopt);
    CheckerOnThread worker(prefix.path());
    QCOMPARE(worker.run(&QVEngineChecker::runCheck), report);
    QVERIFY(!worker.owner.definitions.official);
    QCOMPARE(worker.owner.definitions.folder, folder);
    QCOMPARE(worker.owner.definitions.signatureFiles, signatureFiles);

    // An engine that names its definitions: official, with their version
    // and date (a stand-in, as no official definitions can be had here).
    prefix.replaceTool(QStringLiteral("bin/clamscan"), "#!/bin/sh\necho 'ClamAV 1.4.6/27500/Tue Jan  7 09:30:02 2025'\n");
    // This second check runs for each row, so even an empty folder has to come out as official
    // once the line names its definitions. The line is cut at its slashes: 27500 is the version
    // and the rest is the date.
    QCOMPARE(worker.run(&QVEngineChecker::runCheck), QStringLiteral("engineFoundWithVersionString"));
    QVERIFY(worker.owner.definitions.official);
    QCOMPARE(worker.owner.definitions.version, QStringLiteral("27500"));
    QCOMPARE(worker.owner.definitions.date, QStringLiteral("Tue Jan  7 09:30:02 2025"));
}

void EngineCheckerTest::reportsOneOutcomePerCheck_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("installer"); // "-": no package
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("shortVersion");

    const QByteArray withDefinitions = "echo 'ClamAV 1.4.6/27500/Tue Jan  7 09:30:02 2025'";
    QTest::newRow("found, no installer") << withDefinitions << "-"
                                         << "engineFoundWithVersionString"
                                         << "1.4.6";
    QTest::newRow("found, same installer") << withDefinitions << "1.4.6"
                                           << "engineFoundWithVersionString"
                                           << "1.4.6";
    QTest::newRow("newer installer minor") << withDefinitions << "1.5.0"
                                           << "needToUpdateEngine"
                                           << "1.4.6";
    QTest::newRow("newer installer major, no dot") << withDefinitions << "2"
                                                   << "needToUpdateEngine"
                                                   << "1.4.6";
    // Read as decimals, 4.10 is 4.1 and would lose against 4.6, offering an update to an older
    // engine. The row demands that patch numbers are compared as whole numbers, 10 against 6; the
    // next row checks the opposite direction.
    QTest::newRow("older installer patch, two digits installed")
        << QByteArray("echo 'ClamAV 1.4.10/27500/Tue Jan  7 09:30:02 2025'") << "1.4.6"
        << "engineFoundWithVersionString"
        << "1.4.10";
    QTest::newRow("newer installer patch, two digits") << withDefinitions << "1.4.10"
                                                       << "needToUpdateEngine"
                                                       << "1.4.6";
    // The minor part 105.1 is larger than 4.6, but major 0 against 1 has to decide before it.
    QTest::newRow("older installer major") << withDefinitions << "0.105.1"
                                           << "engineFoundWithVersionString"
                                           << "1.4.6";
    // Both updates are due here, missing definitions and a newer installer, and just the one for
    // the definitions may be reported.
    QTest::newRow("definitions come first") << QByteArray("echo 'ClamAV 1.4.6'") << "1.5.0"
                                            << "needToUpdateDB"
                                            << "1.4.6";
    QTest::newRow("old engine, newer installer")
        << QByteArray("echo 'ClamAV 0.98.1/18000/Mon Jan 20 10:11:12 2014'") << "1.4.6"
        << "needToUpdateEngine"
        << "0.98.1";
    // The pause makes the line arrive in two reads. A checker that parsed the first piece would
    // see version 0.9; joined, the pieces read 0.98.1.
    QTest::newRow("line in two pieces")
        << QByteArray("printf 'ClamAV 0.9'; sleep 0.3; printf '8.1/18000/d\\n'") << "-"
        << "engineFoundWithVersionString"
        << "0.98.1";
    // Also the one row that writes to standard error, which the test looks for in the log as
    // "error:oops".
    QTest::newRow("no version line") << QByteArray(
        "echo 'LibClamAV Error: cl_init() failed'; echo oops >&2; exit 2")
                                     << "-"
                                     << "engineCheckFailedTryAgain"
                                     << "";
    QTest::newRow("no output") << QByteArray("exit 0") << "-"
                               << "engineCheckFailedTryAgain"
                               << "";
}

void EngineCheckerTest::reportsOneOutcomePerCheck()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, installer);
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    prefix.replaceTool(QStringLiteral("bin/clamscan"), standInPrinting(output));
    TestBundle bundle(installer == QLatin1String("-") ? std::nullopt : std::optional<QString>(installer));
    LogCapture log;

    CheckerOnThread worker(prefix.path());
    QTEST(worker.run(&QVEngineChecker::runCheck), "report");
    // qWait processes events, so a second report still on its way would be recorded in this time
    // and break the count of one.
    QTest::qWait(100); // nothing else follows
    QCOMPARE(worker.owner.reports.size(), 1);
    // Set whenever a version line was read, even if the report asks for an update; empty in the
    // rows without such a line.
    QTEST(worker.owner.shortVersion, "shortVersion");
    if (worker.owner.reports.first() == QLatin1String("engineFoundWithVersionString"))
        QVERIFY2(worker.owner.foundVersion.startsWith(QStringLiteral("Quorvex v2.5 - ClamAV ")),
            qPrintable(worker.owner.foundVersion));
    if (output.contains(">&2"))
        QVERIFY(log.contains(QStringLiteral("error:oops")));
}

void EngineCheckerTest::reportsAMissingEngine()
{
    // A folder with nothing in it, hence no bin/clamscan to run.
    QTemporaryDir empty;
    CheckerOnThread worker(empty.path());
    QCOMPARE(worker.run(&QVEngineChecker::runCheck), QStringLiteral("engineNotFound"));
    QVERIFY(!worker.owner.exit1Flag && !worker.owner.fileListFlag);
}

void EngineCheckerTest::findsTheSocketInClamdConf_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QString>("socket");

    QTest::newRow("one line") << QByteArray("# clamd\nLocalSocket /run/a.sock\nPidFile /run/a.pid\n")
                              << "/run/a.sock";
    // The commented lines follow the real one, one of them indented by a tab, so a search that
    // ignores the # would end with the wrong path.
    QTest::newRow("commented line names no socket")
        << QByteArray("LocalSocket /run/real.sock\n#LocalSocket /run/commented.sock\n\t# LocalSocket /run/c.sock\n")
        << "/run/real.sock";
    // Only the second line is live; the commented one before it must neither supply the path nor
    // end the search.
    QTest::newRow("later line wins") << QByteArray(
        "#LocalSocket /run/commented.sock\nLocalSocket /run/b.sock\n")
                                     << "/run/b.sock";
    // The path ends at the first blank, so the second keyword does not become part of it.
    QTest::newRow("two sockets on a line: the first")
        << QByteArray("LocalSocket /run/a LocalSocket /run/b\n") << "/run/a";
    // The carriage return must not stay at the end of the path, or connecting would look for
    // another name.
    QTest::newRow("CR LF line ends") << QByteArray("LocalSocket /run/crlf.sock\r\nFoo bar\r\n")
                                     << "/run/crlf.sock";
    QTest::newRow("no LocalSocket line") << QByteArray("TCPSocket 3310\nTCPAddr 127.0.0.1\n") << "";
    QTest::newRow("line too short") << QByteArray("LocalSocket \n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
    // The length is given so that exactly the two mark bytes are taken. They announce
    // little-endian UTF-16, so each character follows as its low byte and a zero, which is enough
    // for plain ASCII text.
    QByteArray utf16("\xff\xfe", 2);
    for (const QChar c : QStringLiteral("LocalSocket /run/wide.sock\n"))
        utf16.append(char(c.unicode())).append('\0');
    QTest::newRow("UTF-16 with byte-order mark") << utf16 << "/run/wide.sock";
    // The byte E9 followed by a dot is not valid UTF-8, so the file has to be read as Latin-1 for
    // the path to keep its é.
    QTest::newRow("Latin-1") << QByteArray("LocalSocket /run/caf\xe9.sock\n") << "/run/caf\u00e9.sock";
}

void EngineCheckerTest::findsTheSocketInClamdConf()
{
    QFETCH(QByteArray, conf);
    QTemporaryDir engine;
    writeFile(engine.filePath(QStringLiteral("etc/clamd.conf")), conf);
    FakeOwner owner;
    owner.path = engine.path();
    QVEngineChecker checker(&owner);
    checker.discernClamdSocketLocation();
    QTEST(checker.clamdSocketPath(), "socket");
}

void EngineCheckerTest::findsTheDistributionsClamdConf()
{
    QTemporaryDir root;
    RootPath::setRoot(root.path());
    // Runs on an early return as well, and before root deletes its folder, so later tests do not
    // resolve paths in a folder that is gone.
    auto restore = qScopeGuard([] { RootPath::setRoot(QString()); });
    writeFile(
        root.filePath(QStringLiteral("etc/clamav/clamd.conf")), "LocalSocket /var/run/clamav/clamd.ctl\n");
    // The engine's own etc folder exists but holds no clamd.conf, which is the case where the
    // distribution's file has to step in.
    QDir(root.path()).mkpath(QStringLiteral("usr/etc"));
    FakeOwner owner;
    owner.path = RootPath::resolve(QStringLiteral("/usr"));
    {
        QVEngineChecker checker(&owner);
        checker.discernClamdSocketLocation();
        // The path is expected just as the file spells it, without the temporary root in front.
        QCOMPARE(checker.clamdSocketPath(), QStringLiteral("/var/run/clamav/clamd.ctl"));
    }
    // An engine path's own clamd.conf comes first.
    writeFile(root.filePath(QStringLiteral("usr/etc/clamd.conf")), "LocalSocket /usr/own.sock\n");
    // A new checker, so the path found in the first half cannot influence this lookup.
    QVEngineChecker checker(&owner);
    checker.discernClamdSocketLocation();
    QCOMPARE(checker.clamdSocketPath(), QStringLiteral("/usr/own.sock"));
}

void EngineCheckerTest::unknownSocketAnswersNo()
{
    QTemporaryDir engine;
    FakeOwner owner;
    owner.path = engine.path();
    QVEngineChecker checker(&owner);
    LogCapture log;
    // Nobody called discernClamdSocketLocation() before; the question itself has to cope with an
    // unknown socket, as do the command and quitClamd() below.
    QVERIFY(!checker.clamdResponding()); // no clamd.conf at all
    writeFile(engine.filePath(QStringLiteral("etc/clamd.conf")), "TCPSocket 3310\n");
    QVERIFY(!checker.talkToClamdWithCommand(QStringLiteral("PING")));
    checker.quitClamd();
    QVERIFY(log.contains(QStringLiteral("no clamd socket named in ")));
}

void EngineCheckerTest::socketPathsBeyondTheLimitAreRefused()
{
    QTemporaryDir engine;
    const int limit = UnixSocket::maximumPathLength();
    QVERIFY(limit >= 90);
    // Pads with x to the wanted length: a folder of 20 characters plus "/s" makes 22, so length
    // 100 adds 78. The folder must be shorter than that, and characters equal bytes only while its
    // path is ASCII.
    auto pathOfLength = [&](int length) {
        QString path = engine.path() + QStringLiteral("/s");
        return path + QString(length - path.size(), QLatin1Char('x'));
    };
    FakeOwner owner;
    owner.path = engine.path();

    {
        // One byte over: refused before any connect, and logged.
        writeFile(engine.filePath(QStringLiteral("etc/clamd.conf")),
            "LocalSocket " + pathOfLength(limit + 1).toUtf8());
        QVEngineChecker checker(&owner);
        LogCapture log;
        StdStreamsCapture streams;
        QVERIFY(!checker.clamdResponding());
        // Put back before the comparisons, so that a failure message from them reaches the real
        // output.
        streams.restore();
        QVERIFY(log.contains(QStringLiteral("clamd socket path is longer than %1 bytes").arg(limit)));
        // The message about a failed connection, expected in the next block, must be absent here:
        // nothing was tried.
        QCOMPARE(streams.out(), QByteArray());
    }
    {
        // At the limit the name is used whole; nobody listens there.
        const QString path = pathOfLength(limit);
        writeFile(engine.filePath(QStringLiteral("etc/clamd.conf")), "LocalSocket " + path.toUtf8());
        QVEngineChecker checker(&owner);
        LogCapture log;
        StdStreamsCapture streams;
        QVERIFY(!checker.clamdResponding());
        streams.restore();
        QVERIFY(!log.contains(QStringLiteral("longer than")));
        // The message repeats the complete path, so a name cut short by even one byte would show.
        // ENOENT below fits, as no such socket file exists.
        QCOMPARE(streams.out(), "Error, can't connect to clamd through " + path.toUtf8() + ".\n");
        // perror(3) says it in the user's language.
        QCOMPARE(streams.err(), QByteArray("connect(): ") + std::strerror(ENOENT) + "\n");
    }
}

void EngineCheckerTest::startsPingsAndQuitsClamd()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    CheckerOnThread worker(prefix.path());
    QVEngineChecker& checker = worker.checker;

    // The result is kept and compared only after the guard stands; a failing comparison right here
    // would return and leave a started daemon behind.
    const QString report = worker.run(&QVEngineChecker::startClamd);
    // Whatever happens below, the daemon does not outlive the test.
    auto quit = qScopeGuard([&] { checker.quitClamd(); });
    QCOMPARE(report, QStringLiteral("clamdStarted"));
    QCOMPARE(checker.clamdSocketPath(), prefix.path() + QStringLiteral("/run/clamd.sock"));
    QCOMPARE(prefix.recordedRuns().constLast().tool, QStringLiteral("clamd"));
    // A run without arguments leaves one empty word in the record.
    QCOMPARE(prefix.recordedRuns().constLast().arguments, QStringList { QString() });
    QVERIFY(checker.clamdRunning());
    QVERIFY(checker.clamdResponding());
    QVERIFY(checker.clamdResponding()); // the daemon answers again and again

    checker.quitClamd();
    // The daemon has been told to quit already, so the guard must not send the command again.
    quit.dismiss();
    // Quitting takes the daemon a moment, so the test asks repeatedly for up to ten seconds
    // instead of once.
    QTRY_VERIFY_WITH_TIMEOUT(!checker.clamdResponding(), 10000);
}

void EngineCheckerTest::reportsAClamdThatDoesNotStart()
{
    EnginePrefix prefix;
    QVERIFY2(prefix.isValid(), qPrintable(prefix.errorText()));
    // Stand-in for a daemon that fails at start.
    prefix.replaceTool(QStringLiteral("sbin/clamd"), "#!/bin/sh\necho 'ERROR: cannot start' >&2\nexit 1\n");
    LogCapture log;
    CheckerOnThread worker(prefix.path());
    QCOMPARE(worker.run(&QVEngineChecker::startClamd), QStringLiteral("clamdFailedToStart"));
    QVERIFY(log.contains(QStringLiteral("error:ERROR: cannot start")));

    // With the program gone the process cannot even start, unlike the script above that starts and
    // exits with 1; both must lead to the same report.
    QFile::remove(prefix.path() + QStringLiteral("/sbin/clamd"));
    QCOMPARE(worker.run(&QVEngineChecker::startClamd), QStringLiteral("clamdFailedToStart"));
}

// Creates a QCoreApplication without any display; FakeOwner::report() asks it for the main thread.
// The .moc include has to follow because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(EngineCheckerTest)
#include "EngineCheckerTest.moc"
