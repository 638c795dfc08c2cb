/*
 * Runs the built newsyslog as a child process on logs in temporary folders and judges it by its
 * exit code, the files it leaves, their modes and their unpacked contents. A Fixture gives each
 * test its own folder, log path and configuration path. A test fills the log, writes an entry,
 * runs the tool and compares; where it compares the whole folder listing, a stray extra file fails
 * it as surely as a missing one. The later tests overlap runs or hold a flock on the folder,
 * because that lock is what keeps rotations and background compression from disturbing one
 * another.
 */
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <bzlib.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

QString tool()
{
    return buildDir() + QStringLiteral("/Quorvex.app/Contents/Resources/newsyslog");
}

// The unpacked size is not known beforehand, so the buffer starts at 1 MiB and grows fourfold up
// to 256 MiB. The 24 MiB text of the background test fails at 1, 4 and 16 MiB and fits at 64.
// Anything that cannot be unpacked yields a marker text instead of an empty array, so it cannot
// pass for an archive of an empty log.
QByteArray decompressed(const QString& path)
{
    const QByteArray packed = readFile(path);
    for (qsizetype room = 1 << 20; room <= (qsizetype(1) << 28); room *= 4) {
        QByteArray out(room, Qt::Uninitialized);
        // Holds the room available before the call and the bytes written after it, so it has to be
        // set afresh for each attempt.
        unsigned int length = unsigned(out.size());
        const int result = BZ2_bzBuffToBuffDecompress(
            out.data(), &length, const_cast<char*>(packed.constData()), unsigned(packed.size()), 0, 0);
        if (result == BZ_OK) {
            out.resize(length);
            return out;
        }
        // Only a full buffer is cured by a larger one; damaged or foreign data would fail the same
        // way at any size.
        if (result != BZ_OUTBUFF_FULL)
            break;
    }
    return QByteArrayLiteral("<not bzip2>");
}

// Permission bits including set-user-ID, set-group-ID and sticky. The mask keeps real results
// within 0 to 07777, so -1 for a failed stat matches no expected mode.
int modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A folder with a log and the one-entry configuration our programs write.
struct Fixture {
    // Has to stay the first member: the initialisers of log and config call it, and members are
    // initialised in order of declaration. Its destructor removes the folder with everything the
    // tool left there.
    QTemporaryDir dir;
    QString log = dir.filePath(QStringLiteral("scan.log"));
    QString config = dir.filePath(QStringLiteral("rotate.conf"));

    // Owner and group are this process's own ids, so the tool can set them without root. Mode 640
    // and count 3 are fixed, and the tests on modes and on the number of archives depend on them.
    // The size counts in KiB and is passed as text. The path goes in unchecked, which lets tests
    // write entries that have to be refused.
    void writeEntry(const QString& logPath, const QString& size, const QString& flags = QStringLiteral("CJN"))
    {
        writeFile(config,
            QStringLiteral("# logfilename [owner:group] mode count size when flags [/pid_file] [sig_num]\n"
                           "%1\t%2:%3\t640\t3\t%4\t*\t%5")
                .arg(logPath)
                .arg(::getuid())
                .arg(::getgid())
                .arg(size, flags)
                .toUtf8());
    }
    // Gives -1 when the tool cannot be started or is still running after a minute. The tests
    // expect 0 or 1, so neither case can be taken for an answer from the tool. Standard error is
    // not available to the caller; tests that need it start their own process.
    int run(const QStringList& options = { QStringLiteral("-Cr") }) const
    {
        QProcess process;
        process.start(tool(), options + QStringList { QStringLiteral("-f"), config });
        if (!process.waitForFinished(60000))
            return -1;
        return process.exitCode();
    }
    // Sorted by name, so that a listing can be compared with a literal list. Hidden files are not
    // included.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
};

} // namespace

class NewsyslogTest : public QObject {
    Q_OBJECT

private slots:
    void belowTheSizeNothingHappens();
    void logAtTheSizeBecomesTheNewestArchive();
    void olderArchivesShiftAndAtMostCountRemain();
    void missingLogIsCreatedOnlyWhenAsked_data();
    void missingLogIsCreatedOnlyWhenAsked();
    void tabSeparatedPathMayHoldSpaces();
    void damagedConfigurationFails();
    void entryNamingAnotherFileIsRefused_data();
    void entryNamingAnotherFileIsRefused();
    void lineOfOtherBlanksIsSkipped();
    void twoRunsAtOnceRotateOnce();
    void aFolderLockHeldElsewhereEndsTheWait();
    void compressionInTheBackgroundLosesNothing();
};

void NewsyslogTest::belowTheSizeNothingHappens()
{
    Fixture f;
    // One byte short of the 2 KiB in the entry, the largest log that must be left alone.
    const QByteArray content(2047, 'a');
    writeFile(f.log, content);
    f.writeEntry(f.log, QStringLiteral("2"));
    QCOMPARE(f.run(), 0);
    QCOMPARE(readFile(f.log), content);
    QCOMPARE(f.files(), (QStringList { QStringLiteral("rotate.conf"), QStringLiteral("scan.log") }));
}

void NewsyslogTest::logAtTheSizeBecomesTheNewestArchive()
{
    Fixture f;
    // 2048 bytes plus a 10-byte line, 2058 in all, is past the limit of 2 KiB. The differing end
    // shows that the archive was not cut off at the limit.
    const QByteArray content = QByteArray(2048, 'b') + "last line\n";
    writeFile(f.log, content);
    // Mode 0604 differs from the entry's 0640 on purpose: the checks below then prove that both
    // the archive and the fresh log take their mode from the entry and not from the old log.
    QFile::setPermissions(f.log, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    f.writeEntry(f.log, QStringLiteral("2"));
    QCOMPARE(f.run(), 0);

    QCOMPARE(f.files(),
        (QStringList {
            QStringLiteral("rotate.conf"), QStringLiteral("scan.log"), QStringLiteral("scan.log.0.bz2") }));
    QCOMPARE(decompressed(f.log + QStringLiteral(".0.bz2")), content);
    // Empty to the byte: the tool must not write a line about the rotation into the fresh log.
    QCOMPARE(QFileInfo(f.log).size(), 0);
    QCOMPARE(modeOf(f.log), 0640);
    QCOMPARE(modeOf(f.log + QStringLiteral(".0.bz2")), 0640);
    QCOMPARE(QFileInfo(f.log).ownerId(), ::getuid());
}

void NewsyslogTest::olderArchivesShiftAndAtMostCountRemain()
{
    Fixture f;
    f.writeEntry(f.log, QStringLiteral("1"));
    // Three rotations fill the archives; the fourth drops the oldest.
    for (const char* generation : { "first\n", "second\n", "third\n", "fourth\n" }) {
        // 1024 dots already reach the limit of 1 KiB, so each round rotates, and the word at the
        // end tells the generations apart.
        writeFile(f.log, QByteArray(1024, '.') + generation);
        QCOMPARE(f.run(), 0);
    }
    QCOMPARE(f.files(),
        (QStringList { QStringLiteral("rotate.conf"), QStringLiteral("scan.log"),
            QStringLiteral("scan.log.0.bz2"), QStringLiteral("scan.log.1.bz2"),
            QStringLiteral("scan.log.2.bz2") }));
    // With a count of 3 the archives are numbered 0 to 2, the newest being 0. After four rounds
    // that leaves fourth, third and second, and first is gone.
    QVERIFY(decompressed(f.log + QStringLiteral(".0.bz2")).endsWith("fourth\n"));
    QVERIFY(decompressed(f.log + QStringLiteral(".1.bz2")).endsWith("third\n"));
    QVERIFY(decompressed(f.log + QStringLiteral(".2.bz2")).endsWith("second\n"));
}

// The C flag in the entry and -C on the command line are both needed; each of the last two rows
// leaves out one of them.
void NewsyslogTest::missingLogIsCreatedOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("created");
    QTest::newRow("C flag, -C") << QStringLiteral("CJN") << QStringList { QStringLiteral("-Cr") } << true;
    QTest::newRow("C flag, no -C") << QStringLiteral("CJN") << QStringList { QStringLiteral("-r") } << false;
    QTest::newRow("no C flag, -C") << QStringLiteral("JN") << QStringList { QStringLiteral("-Cr") } << false;
}

void NewsyslogTest::missingLogIsCreatedOnlyWhenAsked()
{
    QFETCH(QString, flags);
    QFETCH(QStringList, options);
    QFETCH(bool, created);
    Fixture f;
    f.writeEntry(f.log, QStringLiteral("5120"), flags);
    // A missing log is no error in any of the rows, even when it is not created.
    QCOMPARE(f.run(options), 0);
    QCOMPARE(QFileInfo::exists(f.log), created);
    if (created) {
        QCOMPARE(QFileInfo(f.log).size(), 0);
        QCOMPARE(modeOf(f.log), 0640);
    }
}

void NewsyslogTest::tabSeparatedPathMayHoldSpaces()
{
    Fixture f;
    const QString log = f.dir.filePath(QStringLiteral("my scan.log"));
    // 1500 bytes exceed the entry's 1 KiB. If blanks separated the fields as tabs do, the path
    // would end after "my" and this log would never be rotated.
    writeFile(log, QByteArray(1500, 'c'));
    f.writeEntry(log, QStringLiteral("1"));
    QCOMPARE(f.run(), 0);
    QCOMPARE(decompressed(log + QStringLiteral(".0.bz2")), QByteArray(1500, 'c'));
}

void NewsyslogTest::damagedConfigurationFails()
{
    Fixture f;
    writeFile(f.log, QByteArray(4096, 'd'));
    // The count is a word instead of a number. The log is four times the size limit, so a tool
    // that ignored the bad field would rotate it and the size check would notice.
    writeFile(f.config, (f.log + QStringLiteral("\t640\tthree\t1\t*\tCJN\n")).toUtf8());
    QCOMPARE(f.run(), 1);
    QCOMPARE(QFileInfo(f.log).size(), 4096);
    // A configuration that does not exist has to give the same exit code as one that cannot be
    // parsed.
    f.config = f.dir.filePath(QStringLiteral("missing.conf"));
    QCOMPARE(f.run(), 1);
}

void NewsyslogTest::entryNamingAnotherFileIsRefused_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("trailing blank") << QStringLiteral(" ") << QString();
    QTest::newRow("trailing vertical tab") << QStringLiteral("\v") << QString();
    // Splits the entry in two: a line holding only /nonexistent, then a complete and valid entry
    // for the real scan.log. The bad first line must keep the good one from being acted on.
    QTest::newRow("line feed before the name") << QString() << QStringLiteral("/nonexistent\n");
    // Here the real path stands alone on the first line, and the remaining fields follow on a
    // second line that starts with a tab.
    QTest::newRow("line feed after the name") << QStringLiteral("\n") << QString();
    QTest::newRow("carriage return") << QStringLiteral("\r") << QString();
}

void NewsyslogTest::entryNamingAnotherFileIsRefused()
{
    // The log that is named is `prefix + scan.log + suffix`; the real
    // scan.log beside it must stay as it is.
    QFETCH(QString, suffix);
    QFETCH(QString, prefix);
    Fixture f;
    writeFile(f.log, QByteArray(4096, 'n'));
    f.writeEntry(prefix + f.log + suffix, QStringLiteral("1"));
    // Started by hand because run() does not hand back standard error or the exit status.
    QProcess process;
    process.start(tool(), { QStringLiteral("-Cr"), QStringLiteral("-f"), f.config });
    QVERIFY(process.waitForFinished(60000));
    // Tells a deliberate refusal from a crash, which the exit code alone does not do reliably.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("newsyslog: "));
    QCOMPARE(readFile(f.log), QByteArray(4096, 'n'));
    QCOMPARE(f.files(), QStringList({ QStringLiteral("rotate.conf"), QStringLiteral("scan.log") }));
}

void NewsyslogTest::lineOfOtherBlanksIsSkipped()
{
    // A line of only \v or \f used to end the tool with an uncaught
    // exception.
    Fixture f;
    writeFile(f.log, QByteArray(1500, 'b'));
    f.writeEntry(f.log, QStringLiteral("1"));
    // The blank lines come before the valid entry, so the rotation checked below proves that
    // reading went on past them.
    writeFile(f.config, "\v\n\f\n \v \n" + readFile(f.config));
    QCOMPARE(f.run(), 0);
    QCOMPARE(decompressed(f.log + QStringLiteral(".0.bz2")), QByteArray(1500, 'b'));
}

void NewsyslogTest::twoRunsAtOnceRotateOnce()
{
    Fixture f;
    // Exactly 1024 KiB, which just reaches the limit. Whichever run comes second must look at the
    // size again once it has the lock: it then finds an empty log and has nothing to do, which is
    // also a success.
    writeFile(f.log, QByteArray(1 << 20, 'e'));
    f.writeEntry(f.log, QStringLiteral("1024"));
    QList<QProcess*> runs;
    for (int i = 0; i < 2; ++i) {
        // Owned by the test object, so a run is still cleaned up when a failing check leaves the
        // function before the delete below.
        runs << new QProcess(this);
        runs.last()->start(tool(), { QStringLiteral("-Cr"), QStringLiteral("-f"), f.config });
    }
    for (QProcess* run : std::as_const(runs)) {
        QVERIFY(run->waitForFinished(60000));
        QCOMPARE(run->exitCode(), 0);
        delete run;
    }
    // A second rotation would have moved the archive on to scan.log.1.bz2.
    QCOMPARE(f.files(),
        (QStringList {
            QStringLiteral("rotate.conf"), QStringLiteral("scan.log"), QStringLiteral("scan.log.0.bz2") }));
    QCOMPARE(decompressed(f.log + QStringLiteral(".0.bz2")).size(), 1 << 20);
}

// Whoever may open the log's folder can lock it and never let go: the run
// still ends, leaving the log as it was, and the next one rotates it.
void NewsyslogTest::aFolderLockHeldElsewhereEndsTheWait()
{
    Fixture f;
    writeFile(f.log, QByteArray(1 << 20, 'e'));
    f.writeEntry(f.log, QStringLiteral("1024"));
    // A flock belongs to the open descriptor. O_CLOEXEC keeps the tool from inheriting this one,
    // and with it the lock it is meant to find taken.
    const int folder = ::open(QFile::encodeName(f.dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    QCOMPARE(::flock(folder, LOCK_EX | LOCK_NB), 0);
    QProcess process;
    process.start(tool(), { QStringLiteral("-Cr"), QStringLiteral("-f"), f.config });
    // The tool has to give up by itself within this minute, since the lock is released only
    // afterwards. That release is what lets the last run succeed.
    QVERIFY(process.waitForFinished(60000));
    ::close(folder);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains("stays locked"));
    QCOMPARE(f.files(), (QStringList { QStringLiteral("rotate.conf"), QStringLiteral("scan.log") }));
    QCOMPARE(f.run(), 0);
    QVERIFY(f.files().contains(QStringLiteral("scan.log.0.bz2")));
}

// With -b the archive is compressed after the tool has returned, by a process
// that keeps the folder's lock: a rotation straight after waits for it, and
// both generations come out whole.
void NewsyslogTest::compressionInTheBackgroundLosesNothing()
{
    Fixture f;
    f.writeEntry(f.log, QStringLiteral("1024"));
    // Text that bzip2 needs a while for, so that the second run meets the
    // first one's compression under way.
    QByteArray first;
    // A fixed seed gives the same text on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    while (first.size() < 24 * 1024 * 1024)
        first += QByteArray::number(random.generate64(), 36) + (random.bounded(8) == 0 ? "\n" : " ");
    writeFile(f.log, first);
    QCOMPARE(f.run({ QStringLiteral("-bCr") }), 0);
    // The fresh log is there at once.
    QCOMPARE(QFileInfo(f.log).size(), 0);
    // A little over 2 MiB, above the limit of 1 MiB, so the second run has to rotate while the
    // first archive may still be compressing.
    const QByteArray second = QByteArray(2 << 20, 's') + "second\n";
    writeFile(f.log, second);
    QCOMPARE(f.run({ QStringLiteral("-bCr") }), 0);
    // The last compression ends with the lock on the folder.
    const int folder = ::open(QFile::encodeName(f.dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(folder >= 0);
    // Tries the lock without blocking until it is free. Listing or unpacking the archives earlier
    // could catch a half-written file.
    QVERIFY(QTest::qWaitFor([folder] { return ::flock(folder, LOCK_EX | LOCK_NB) == 0; }, 60000));
    ::close(folder);
    QCOMPARE(f.files(),
        (QStringList { QStringLiteral("rotate.conf"), QStringLiteral("scan.log"), QStringLiteral("scan.log.0.bz2"),
            QStringLiteral("scan.log.1.bz2") }));
    QCOMPARE(decompressed(f.log + QStringLiteral(".0.bz2")), second);
    QVERIFY(decompressed(f.log + QStringLiteral(".1.bz2")) == first);
}

// The moc output is included below because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(NewsyslogTest)
#include "NewsyslogTest.moc"
