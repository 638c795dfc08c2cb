// Our launchctl: the scheduler entries it makes of a job file (by table),
// and load / unload against the real crontab, which keeps every other line.
#include "JobRegistration.h"
#include "PropertyList.h"
#include "SavedCrontab.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace JobRegistration;

namespace {

// Gives the program inside the built app bundle, so the tests that go through runLaunchctl check
// its exit codes and error text as a user would meet them, while the others call the
// JobRegistration functions directly.
QString launchctl()
{
    return TestEnvironment::buildDir() + "/Quorvex.app/Contents/Resources/launchctl";
}

QByteArray crontab()
{
    return SavedCrontab::current();
}

// Runs the built program to its end and gives its exit code, or -1 when it crashed. A crash
// therefore never passes for the 1 of a refused job file or the 2 of an unknown command.
int runLaunchctl(const QStringList& arguments, QByteArray* errors = nullptr,
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    // The crontab form is the default, also on a machine that runs systemd. A value already in the
    // environment stays, which is how systemdUserUnits asks for the other form.
    if (!environment.contains("QUORVEX_JOB_SCHEDULER"))
        environment.insert("QUORVEX_JOB_SCHEDULER", "crontab");
    process.setProcessEnvironment(environment);
    process.start(launchctl(), arguments);
    process.waitForFinished(-1);
    // The buffer is overwritten by each run that is given one, so a test may hand the same one to
    // several runs and read only the last run's messages.
    if (errors)
        *errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A job with two calendar entries, each at 15:45, one on weekday 6 (Saturday) and one on 7
// (Sunday). The space in the program's path makes each text built from this job show how it
// quotes.
Job sampleJob()
{
    Job job;
    job.label = "org.quorvex.Quorvex.clamscan";
    job.programArguments = { "/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo", "scan" };
    // An entry starts with minute and hour and has the weekday in fourth place; -1 stands for a
    // field that is not set and so matches any value.
    job.calendar = { { 45, 15, -1, 6, -1 }, { 45, 15, -1, 7, -1 } };
    return job;
}

} // namespace

// Qt Test calls initTestCase first and then the slots in the order they are declared. A slot whose
// name ends in _data is no test: it fills the table for the test of the same name, which then runs
// once for each row.
class LaunchctlTest : public QObject {
    Q_OBJECT

private slots:
    // The reasons are compared as English words here, whatever language
    // the suite runs in; ToolMessagesTest reads them in German.
    void initTestCase() { qputenv("LANGUAGE", "en"); }
    void onCalendarTable_data();
    void onCalendarTable();
    void systemdUnits();
    void readsTheJobFile();
    void refusesBadJobFiles_data();
    void refusesBadJobFiles();
    void cronBlockKeepsOtherLines();
    void cronQuoting_data();
    void cronQuoting();
    void refusesFilesOthersCouldHaveWritten();
    void refusesWhatIsNoSmallRegularFile_data();
    void refusesWhatIsNoSmallRegularFile();
    void realCrontab();
    void systemdUserUnits();
    void systemdAcceptsTheUnits();
};

// Hour, minute and weekday of an entry and the OnCalendar value they must give. An hour of -1
// becomes "*", a weekday of -1 leaves the day name out, and numbers are padded to two digits: 7
// and 5 give "07:05:00".
void LaunchctlTest::onCalendarTable_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("weekday");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every day") << 7 << 5 << -1 << "*-*-* 07:05:00";
    QTest::newRow("Monday") << 15 << 45 << 1 << "Mon *-*-* 15:45:00";
    QTest::newRow("Saturday") << 15 << 45 << 6 << "Sat *-*-* 15:45:00";
    // Sunday has two numbers in job files, 0 and 7, and both must come out as "Sun".
    QTest::newRow("Sunday as 7") << 0 << 0 << 7 << "Sun *-*-* 00:00:00";
    QTest::newRow("Sunday as 0") << 23 << 59 << 0 << "Sun *-*-* 23:59:00";
    QTest::newRow("every hour") << -1 << 30 << -1 << "*-*-* *:30:00";
}

void LaunchctlTest::onCalendarTable()
{
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, weekday);
    QFETCH(QString, expected);
    // Day and month keep the defaults of CalendarEntry, which is why each expected value has
    // "*-*-*" for the date.
    CalendarEntry entry;
    entry.hour = hour;
    entry.minute = minute;
    entry.weekday = weekday;
    QCOMPARE(onCalendar(entry), expected);
}

// Compares both unit texts whole, so a change of a line, of the order or of a blank line in the
// generators has to be made here too.
void LaunchctlTest::systemdUnits()
{
    Job job = sampleJob();
    // One argument with the characters systemd reads specially: "%" starts a specifier and "$" a
    // variable, so both are doubled, while the quote and the backslash get a backslash before
    // them.
    job.programArguments << "100% \"quoted\" $HOME \\";
    // The two calendar entries become two OnCalendar lines in one timer, and either of them starts
    // the service.
    const QString timer = systemdTimerText(job, "/home/u/.config/quorvex/jobs/j.plist");
    QCOMPARE(timer,
        QString("# Written by Quorvex from /home/u/.config/quorvex/jobs/j.plist\n"
                "[Unit]\nDescription=org.quorvex.Quorvex.clamscan\n\n"
                "[Timer]\nOnCalendar=Sat *-*-* 15:45:00\nOnCalendar=Sun *-*-* 15:45:00\n"
                "Unit=org.quorvex.Quorvex.clamscan.service\n\n"
                "[Install]\nWantedBy=timers.target\n"));
    // The pair is the home and the configuration folder, written as HOME and XDG_CONFIG_HOME. The
    // "%" is doubled here as well, and the condition line carries the path with its space and
    // without quotes.
    const QString service = systemdServiceText(job, "/j.plist", { "/home/u", "/home/u/.cfg 50%" });
    QCOMPARE(service,
        QString("# Written by Quorvex from /j.plist\n"
                "[Unit]\nDescription=org.quorvex.Quorvex.clamscan\n"
                "ConditionFileIsExecutable=/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo\n\n"
                "[Service]\nType=oneshot\n"
                "Environment=\"HOME=/home/u\"\n"
                "Environment=\"XDG_CONFIG_HOME=/home/u/.cfg 50%%\"\n"
                "ExecStart=\"/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo\" \"scan\" "
                "\"100%% \\\"quoted\\\" $$HOME \\\\\"\n"));
}

// A file with the usual keys is read into a Job. OnDemand and RunAtLoad may be present and do not
// make the file a bad one.
void LaunchctlTest::readsTheJobFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("job.plist");
    QVERIFY(PropertyList::write(path,
        QVariantMap { { "Label", "org.quorvex.Quorvex.freshclam" }, { "OnDemand", true },
            { "RunAtLoad", false },
            { "StartCalendarInterval",
                QVariantList { QVariantMap { { "Hour", 7 }, { "Minute", 5 }, { "Weekday", 3 } } } },
            { "ProgramArguments", QVariantList { "/b/Kalendo", "update" } } }));
    Job job;
    QString error;
    QVERIFY2(readJob(path, &job, &error), qPrintable(error));
    QCOMPARE(job.label, QString("org.quorvex.Quorvex.freshclam"));
    QCOMPARE(job.programArguments, QStringList({ "/b/Kalendo", "update" }));
    // Hour 7, Minute 5 and Weekday 3 land in the order minute, hour, weekday in fourth place; the
    // keys the file leaves out become -1.
    QCOMPARE(job.calendar, QList<CalendarEntry>({ { 5, 7, -1, 3, -1 } }));
}

// Each dictionary here has one thing wrong and is otherwise complete, so that the refusal can be
// put down to that one thing.
void LaunchctlTest::refusesBadJobFiles_data()
{
    QTest::addColumn<QVariant>("contents");
    const QVariantList calendar { QVariantMap { { "Hour", 1 } } };
    QTest::newRow("not a dictionary") << QVariant(QVariantList { 1 });
    // The label becomes part of the unit file names and of the crontab markers; "../x" would lead
    // out of the unit folder.
    QTest::newRow("label with a slash") << QVariant(QVariantMap { { "Label", "../x" },
        { "ProgramArguments", QVariantList { "/bin/true" } }, { "StartCalendarInterval", calendar } });
    QTest::newRow("relative program") << QVariant(QVariantMap { { "Label", "a" },
        { "ProgramArguments", QVariantList { "true" } }, { "StartCalendarInterval", calendar } });
    // A crontab entry ends at the line feed. Were it let through, the rest of the argument would
    // stand as an entry of its own and run each minute.
    QTest::newRow("line break in an argument") << QVariant(QVariantMap { { "Label", "a" },
        { "ProgramArguments", QVariantList { "/bin/echo", "a\n* * * * * evil" } },
        { "StartCalendarInterval", calendar } });
    // Hours run from 0 to 23, so 24 is the first value past the end.
    QTest::newRow("hour 24") << QVariant(
        QVariantMap { { "Label", "a" }, { "ProgramArguments", QVariantList { "/bin/true" } },
            { "StartCalendarInterval", QVariantList { QVariantMap { { "Hour", 24 } } } } });
    QTest::newRow("no calendar") << QVariant(
        QVariantMap { { "Label", "a" }, { "ProgramArguments", QVariantList { "/bin/true" } } });
}

void LaunchctlTest::refusesBadJobFiles()
{
    QFETCH(QVariant, contents);
    QTemporaryDir dir;
    const QString path = dir.filePath("job.plist");
    // The write has to succeed, or readJob would fail for want of a file and the row would prove
    // nothing about its contents.
    QVERIFY(PropertyList::write(path, contents));
    Job job;
    QString error;
    QVERIFY(!readJob(path, &job, &error));
    QVERIFY(!error.isEmpty());
}

void LaunchctlTest::cronBlockKeepsOtherLines()
{
    // A block an earlier version wrote, under its own markers, is still
    // taken away whole.
    bool foundEarlier = false;
    QCOMPARE(removeCronBlock("# mine\n# BEGIN launchctl job org.quorvex.Quorvex.clamscan (written by launchctl "
                             "load; unload removes it)\n30 3 * * * k scan\n# END launchctl job "
                             "org.quorvex.Quorvex.clamscan\n0 1 * * * other\n",
                 "org.quorvex.Quorvex.clamscan", &foundEarlier),
        QByteArray("# mine\n0 1 * * * other\n"));
    QVERIFY(foundEarlier);

    const Job job = sampleJob();
    // The second folder is empty, and the expected lines accordingly set HOME alone and no
    // XDG_CONFIG_HOME.
    const QByteArray block = cronBlock(job, { "/home/it's me", QString() });
    // Each calendar entry gives one line between the markers. "test -x" comes first, so that
    // nothing is started once the program is gone. The apostrophe in the home folder closes the
    // quotes, stands escaped and opens them again, with the backslash doubled because cron takes
    // one away.
    QCOMPARE(block,
        QByteArray("# BEGIN Quorvex job org.quorvex.Quorvex.clamscan (Quorvex removes it when the job is turned off)\n"
                   "45 15 * * 6 "
            + cronSessionBusAssignment().toUtf8()
            + "test -x '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' && "
              "HOME='/home/it'\\\\''s me' '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' 'scan'\n"
              "45 15 * * 7 "
            + cronSessionBusAssignment().toUtf8()
            + "test -x '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' && "
              "HOME='/home/it'\\\\''s me' '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' 'scan'\n"
                   "# END Quorvex job org.quorvex.Quorvex.clamscan\n"));

    // Other lines stay byte for byte, bytes that are not UTF-8 included.
    const QByteArray others = "SHELL=/bin/sh\n# \xff\xfe mine\n0 * * * * echo '%s'\n";
    // Two jobs stand one after the other behind the user's lines. Taking both away must give back
    // exactly the starting bytes, which shows that a block is found by its label and leaves its
    // neighbour whole.
    QByteArray both = appendCronBlock(others, block);
    both = appendCronBlock(both, cronBlock(Job { "other.job", { "/bin/true" }, { {} } }, {}));
    bool found = false;
    QCOMPARE(removeCronBlock(removeCronBlock(both, job.label, &found), "other.job"), others);
    QVERIFY(found);
    // The flag is still true from the removal above, so this also checks that removeCronBlock sets
    // it to false when there is no block, and not only to true when there is one.
    removeCronBlock(others, job.label, &found);
    QVERIFY(!found);
    // A last line without a line feed gets one before the block.
    QCOMPARE(appendCronBlock("0 1 * * * x", "B\n"), QByteArray("0 1 * * * x\nB\n"));
    // A begin marker without its end is not ours to cut short.
    const QByteArray damaged = cronBeginMarker(job.label) + "\n1 2 3 4 5 mine\n";
    QCOMPARE(removeCronBlock(damaged, job.label), damaged);
}

// What cron does to the command of a crontab line before /bin/sh sees it
// (crontab(5), as cron's do_command reads it): a backslash escapes the next
// character, and is dropped when that is "%" or another backslash; the first
// unescaped "%" ends the command.
QString asCronRunsIt(const QString& command)
{
    // For example 'a\\\%b' becomes 'a\%b': the first pair of backslashes gives one backslash, then
    // the escaped percent sign gives a plain one.
    QString run;
    bool escaped = false;
    for (const QChar c : command) {
        if (escaped) {
            // Before any other character the backslash is kept, so \n stays two characters for the
            // shell to read.
            if (c != QLatin1Char('%') && c != QLatin1Char('\\'))
                run += QLatin1Char('\\');
            run += c;
            escaped = false;
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char('%')) {
            // Cron would hand what follows to the command as its standard input; it is no part of
            // the command and is dropped here.
            break;
        } else {
            run += c;
        }
    }
    // A backslash with nothing after it has escaped nothing and stays.
    if (escaped)
        run += QLatin1Char('\\');
    return run;
}

// The words and their crontab form, as C++ literals, so each backslash of the real text is written
// twice. The form has to survive two readers, first cron and then the shell.
void LaunchctlTest::cronQuoting_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "scan" << "'scan'";
    QTest::newRow("space") << "/opt/My Apps/K" << "'/opt/My Apps/K'";
    QTest::newRow("percent") << "50%" << "'50\\%'";
    QTest::newRow("two percents") << "%%" << "'\\%\\%'";
    // The real text is 'it'\\''s'. Cron makes 'it'\''s' of it, and the shell joins the three
    // pieces to it's.
    QTest::newRow("quote") << "it's" << "'it'\\\\''s'";
    QTest::newRow("backslash") << "a\\b" << "'a\\\\b'";
    // Written as '\\%' this made cron cut the command at the "%".
    QTest::newRow("backslash percent") << "a\\%b" << "'a\\\\\\%b'";
    // Cron made one backslash of two: the shell got a\%b.
    QTest::newRow("two backslashes percent") << "a\\\\%b" << "'a\\\\\\\\\\%b'";
    QTest::newRow("backslash at the end") << "a\\" << "'a\\\\'";
    QTest::newRow("two backslashes") << "\\\\x" << "'\\\\\\\\x'";
    // Inside single quotes the shell expands nothing, and cron has no interest in these
    // characters, so the word only gets its quotes.
    QTest::newRow("shell signs") << "$HOME `x` \"y\" ;|&" << "'$HOME `x` \"y\" ;|&'";
}

// Each word, quoted, through cron's reading and the real /bin/sh, comes out
// as it went in.
void LaunchctlTest::cronQuoting()
{
    QFETCH(QString, word);
    QFETCH(QString, quoted);
    QCOMPARE(cronShellWord(word), quoted);
    // The format of printf holds a percent sign too and has to be quoted like the word, or the
    // command would end there. It adds no line feed, so the output can be compared with the word
    // as it is.
    const QString command = QStringLiteral("printf ") + cronShellWord("%s") + QLatin1Char(' ') + cronShellWord(word);
    QProcess shell;
    shell.start("/bin/sh", { "-c", asCronRunsIt(command) });
    QVERIFY(shell.waitForFinished());
    QCOMPARE(QString::fromUtf8(shell.readAllStandardOutput()), word);
}

namespace {

// Writes a small valid job file and gives the path back, so that the call can stand where the path
// is needed.
QString writeJob(const QString& path)
{
    PropertyList::write(path,
        QVariantMap { { "Label", "org.quorvex.Quorvex.clamscan" },
            { "StartCalendarInterval", QVariantList { QVariantMap { { "Hour", 1 } } } },
            { "ProgramArguments", QVariantList { "/x/Kalendo", "scan" } } });
    return path;
}

} // namespace

// Like the system's own scheduler, launchctl takes only job files the user
// alone could have written, in a folder only the user may change.
void LaunchctlTest::refusesFilesOthersCouldHaveWritten()
{
    QTemporaryDir dir;
    Job job;
    QString error;
    const QString path = writeJob(dir.filePath("job.plist"));
    QVERIFY2(readJob(path, &job, &error), qPrintable(error));

    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    QVERIFY(!readJob(path, &job, &error));
    QVERIFY2(error.contains("writable by group or others (mode 0666)"), qPrintable(error));
    // Write permission for the group alone is enough to be refused.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0620) == 0);
    QVERIFY(!readJob(path, &job, &error));
    // Reading by others does no harm: 0644 is accepted, which also shows that the refusals above
    // came from the mode and not from the contents.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QVERIFY(readJob(path, &job, &error));

    // A LaunchAgents folder that others may write.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0777) == 0);
    QVERIFY(!readJob(path, &job, &error));
    QVERIFY2(error.contains("its folder") && error.contains("mode 0777"), qPrintable(error));
    // The sticky bit, as on /tmp, keeps others from replacing the file but not from adding new
    // ones, and the folder is refused all the same.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 01777) == 0);
    QVERIFY(!readJob(path, &job, &error));
    // The folder is made private again, so that the next refusal can only come from the file
    // itself.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);

    // The real program says why.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0666) == 0);
    QByteArray errors;
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors), 1);
    QVERIFY2(errors.contains("is refused: the file is writable by group or others"), errors.constData());

    // What was checked so far holds for any user. From here on useradd and chown are needed, which
    // only root may run.
    if (::geteuid() != 0)
        QSKIP("another user's files need root to be made");
    // Another user's file, and a link to one.
    const QString user = QStringLiteral("h18lc%1").arg(::getpid() % 100000);
    QCOMPARE(QProcess::execute("useradd", { "--no-create-home", "--shell", "/usr/sbin/nologin", user }), 0);
    // Set up only once the user exists. A failing check returns from the function early, and the
    // guard deletes the user then too.
    const auto removeUser = qScopeGuard([&] { QProcess::execute("userdel", { user }); });
    // The mode goes back to an accepted one, so that the owner is the only thing left to object
    // to.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    QCOMPARE(QProcess::execute("chown", { user, path }), 0);
    QVERIFY(!readJob(path, &job, &error));
    QVERIFY2(error.contains("owned by user") && error.contains("not by you"), qPrintable(error));
    QTemporaryDir other;
    // The link lies in a folder of our own, yet the owner of the file it leads to decides.
    QVERIFY(QFile::link(path, other.filePath("job.plist")));
    QVERIFY(!readJob(other.filePath("job.plist"), &job, &error));
    QVERIFY2(error.contains("not by you"), qPrintable(error));
    // Now the other way round: the file is written by us, and only the folder belongs to the other
    // user.
    QCOMPARE(QProcess::execute("chown", { user, other.path() }), 0);
    writeJob(other.filePath("own.plist"));
    QVERIFY(!readJob(other.filePath("own.plist"), &job, &error));
    QVERIFY2(error.contains("its folder"), qPrintable(error));
}

// The kind picks the file the test makes, and the reason is a part of the message launchctl must
// print. The cycle is given the same reason as the real nesting: the limit on depth ends both.
void LaunchctlTest::refusesWhatIsNoSmallRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("link to /dev/zero") << "zero" << QByteArray("not a regular file");
    QTest::newRow("FIFO") << "fifo" << QByteArray("not a regular file");
    QTest::newRow("97 MB") << "large" << QByteArray("larger than 1024 KB");
    QTest::newRow("60,000 nested arrays") << "deep" << QByteArray("nested too deeply");
    QTest::newRow("binary cycle") << "cycle" << QByteArray("nested too deeply");
}

// These hung launchctl, crashed it or kept it busy for seconds.
void LaunchctlTest::refusesWhatIsNoSmallRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("org.quorvex.Quorvex.clamscan.plist");
    if (kind == "zero") {
        // Reading /dev/zero never comes to an end, so the kind of file must be known before its
        // contents are read, and it must be that of the link's target.
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "fifo") {
        // Opening a FIFO for reading normally waits for a writer, and none ever comes here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "large") {
        QByteArray job = PropertyList::toXml(QVariantMap { { "Label", "org.quorvex.Quorvex.clamscan" },
            { "StartCalendarInterval", QVariantList { QVariantMap { { "Hour", 1 } } } },
            { "ProgramArguments", QVariantList { "/x/Kalendo", "scan" } } });
        // Spaces before the dictionary change nothing in the meaning of the XML. The job stays a
        // valid one, and its size is the only ground for refusing it.
        job.insert(job.indexOf("<dict>"), QByteArray(97 * 1024 * 1024, ' '));
        TestEnvironment::writeFile(path, job);
    } else {
        TestEnvironment::writeFile(path,
            kind == "deep" ? TestEnvironment::nestedArrays(60000)
                           : TestEnvironment::binaryNestedArrays(2, 1, true));
    }
    QByteArray errors;
    // The exit code has to be 1. A program that ran out of stack would give -1 here, whatever it
    // had printed before.
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors), 1);
    QVERIFY2(errors.contains(reason), errors.constData());
}

// load twice leaves one block; unload takes exactly that block away.
void LaunchctlTest::realCrontab()
{
    if (QStandardPaths::findExecutable("crontab").isEmpty())
        QSKIP("no crontab on this machine");
    // Made before the install below replaces the crontab of the user who runs the tests.
    SavedCrontab saved;
    // Lines that would show any rewriting: an assignment, a comment with bytes outside ASCII and
    // an escaped percent sign.
    const QByteArray others = "MAILTO=\"\"\n# my own line \xc3\xa9\n*/5 * * * * /usr/bin/true # 100\\%\n";
    QVERIFY(SavedCrontab::install(others));

    QTemporaryDir dir;
    const QString path = dir.filePath("org.quorvex.Quorvex.clamscan.plist");
    QVERIFY(PropertyList::write(path,
        QVariantMap { { "Label", "org.quorvex.Quorvex.clamscan" }, { "OnDemand", true },
            { "RunAtLoad", false },
            { "StartCalendarInterval",
                QVariantList { QVariantMap { { "Hour", 15 }, { "Minute", 45 }, { "Weekday", 6 } },
                    QVariantMap { { "Hour", 15 }, { "Minute", 45 }, { "Weekday", 7 } } } },
            { "ProgramArguments", QVariantList { "/x/Kalendo", "scan" } } }));
    QByteArray errors;
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors), 0);
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors), 0);
    const QByteArray loaded = crontab();
    // The block goes behind the user's lines, which stay unchanged at the start.
    QVERIFY(loaded.startsWith(others));
    QCOMPARE(loaded.count("# BEGIN Quorvex job org.quorvex.Quorvex.clamscan"), 1);
    // One line for each of the two calendar entries. Had the second load added a block beside the
    // first, there would be four.
    QCOMPARE(loaded.count("'/x/Kalendo' 'scan'\n"), 2);
    QVERIFY(loaded.contains("45 15 * * 6 "));
    QVERIFY(loaded.contains("45 15 * * 7 "));

    QCOMPARE(runLaunchctl({ "unload", "-w", path }), 0);
    QCOMPARE(crontab(), others);
    // Unloading what is not loaded changes nothing and is no failure.
    QCOMPARE(runLaunchctl({ "unload", "-w", path }), 0);
    QCOMPARE(crontab(), others);
    // A job file that is no job: refused with a reason, nothing changed.
    TestEnvironment::writeFile(dir.filePath("bad.plist"), "not a property list");
    QCOMPARE(runLaunchctl({ "load", "-w", dir.filePath("bad.plist") }, &errors), 1);
    QVERIFY(errors.contains("not a job file"));
    // A command launchctl does not know gives 2, apart from the 1 of a refused job file.
    QCOMPARE(runLaunchctl({ "frobnicate" }), 2);
    QCOMPARE(crontab(), others);
}

// The systemd form through a stand-in systemctl (this machine has no
// systemd user instance) that records its arguments: the two units written
// and enabled, then taken away again; a unit of the same name that we did not
// write is left alone.
void LaunchctlTest::systemdUserUnits()
{
    QTemporaryDir dir;
    const QString bin = dir.filePath("bin");
    QDir().mkpath(bin);
    // The script adds one line for each call, with the arguments as given, and ends with success,
    // so that launchctl carries on with its next step.
    TestEnvironment::writeFile(bin + "/systemctl",
        ("#!/bin/sh\n# Stand-in for systemctl: records each call.\necho \"$*\" >> '" + dir.filePath("calls")
            + "'\n")
            .toUtf8());
    // The shell named in the first line has to read the script, so it needs the right to read as
    // well as to execute.
    QFile::setPermissions(bin + "/systemctl", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Put in front, our folder is searched before the system's own. The old PATH stays behind it
    // for the other programs.
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    // The units go below the temporary folder, so those of the user running the tests are not
    // touched. Nothing creates the unit folder beforehand; launchctl has to.
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    environment.insert("QUORVEX_JOB_SCHEDULER", "systemd");
    const QString units = dir.filePath("config/systemd/user/");

    const QString path = dir.filePath("job.plist");
    QVERIFY(PropertyList::write(path,
        QVariantMap { { "Label", "org.quorvex.Quorvex.freshclam" },
            { "StartCalendarInterval", QVariantList { QVariantMap { { "Hour", 7 }, { "Minute", 5 } } } },
            { "ProgramArguments", QVariantList { "/b/Kalendo", "update" } } }));
    QByteArray errors;
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors, environment), 0);
    QFile timer(units + "org.quorvex.Quorvex.freshclam.timer");
    QVERIFY(timer.open(QIODevice::ReadOnly));
    QVERIFY(timer.readAll().contains("OnCalendar=*-*-* 07:05:00\n"));
    QFile service(units + "org.quorvex.Quorvex.freshclam.service");
    QVERIFY(service.open(QIODevice::ReadOnly));
    QVERIFY(service.readAll().contains("ExecStart=\"/b/Kalendo\" \"update\"\n"));
    QFile calls(dir.filePath("calls"));
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // The order matters: systemd must read the new unit files before it can enable the timer. Only
    // the timer is enabled, as it is what starts the service.
    QCOMPARE(calls.readAll(),
        QByteArray("--user daemon-reload\n--user enable --now org.quorvex.Quorvex.freshclam.timer\n"));
    // Closed so that it can be opened again below and read from its start, with the calls added
    // since.
    calls.close();

    QCOMPARE(runLaunchctl({ "unload", "-w", path }, &errors, environment), 0);
    QVERIFY(!QFile::exists(units + "org.quorvex.Quorvex.freshclam.timer"));
    QVERIFY(!QFile::exists(units + "org.quorvex.Quorvex.freshclam.service"));
    QVERIFY(calls.open(QIODevice::ReadOnly));
    // Unloading goes the other way: the timer is stopped and disabled first, and the reload comes
    // last, so that systemd forgets the units. The calls of the load still stand before these,
    // hence only the end is compared.
    QVERIFY(calls.readAll().endsWith(
        "--user disable --now org.quorvex.Quorvex.freshclam.timer\n--user daemon-reload\n"));
    calls.close();

    // Units an earlier version marked as its own are ours: replaced, then
    // taken away.
    for (const char* unit : { "timer", "service" })
        TestEnvironment::writeFile(units + "org.quorvex.Quorvex.freshclam." + unit,
            "# Written by launchctl load from /home/u/Library/LaunchAgents/j.plist\n[Unit]\n");
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors, environment), 0);
    QVERIFY(TestEnvironment::readFile(units + "org.quorvex.Quorvex.freshclam.timer").startsWith("# Written by Quorvex from "));
    QCOMPARE(runLaunchctl({ "unload", "-w", path }, &errors, environment), 0);
    QVERIFY(!QFile::exists(units + "org.quorvex.Quorvex.freshclam.service"));

    // Not ours: neither replaced nor removed.
    TestEnvironment::writeFile(units + "org.quorvex.Quorvex.freshclam.timer", "[Timer]\nOnCalendar=daily\n");
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors, environment), 1);
    QVERIFY(errors.contains("was not written by Quorvex"));
    // Leaving a foreign unit in place counts as success for unload, while load reports it as a
    // failure, since the job was not set up.
    QCOMPARE(runLaunchctl({ "unload", "-w", path }, &errors, environment), 0);
    QVERIFY(QFile::exists(units + "org.quorvex.Quorvex.freshclam.timer"));
}

namespace {

// The first time after `from` (to the minute) that an entry names.
QDateTime nextTime(const CalendarEntry& entry, const QDateTime& from)
{
    // Goes to the start of the next minute, so the result always lies after `from`: both 10:20:00
    // and 10:20:30 lead to 10:21. Setting the time anew drops the milliseconds.
    QDateTime t = from.addSecs(60 - from.time().second());
    t.setTime(QTime(t.time().hour(), t.time().minute()));
    // Looks day by day through more than two years, which is enough for an entry that names a
    // month and a day other than 29 February. When no day fits, the result is an invalid time.
    for (int days = 0; days < 800; ++days) {
        const QDate date = from.date().addDays(days);
        // Qt counts Monday as 1 and Sunday as 7. The remainder turns Sunday into 0, and the same
        // is done to the entry below, so that its 0 and 7 both match.
        const int weekday = date.dayOfWeek() % 7; // 0 Sunday
        // Fields of -1 rule out no day. A weekday and a date given together must both fit, as in
        // systemd; cron would be content with either.
        if ((entry.weekday >= 0 && entry.weekday % 7 != weekday) || (entry.day >= 0 && entry.day != date.day())
            || (entry.month >= 0 && entry.month != date.month()))
            continue;
        // Hour and minute must both be set in the entry, as -1 makes no valid time.
        const QDateTime candidate(date, QTime(entry.hour, entry.minute));
        // On the first day the time may be over already: at 16:00 on a Saturday, an entry for
        // Saturday 15:45 moves on to the next week.
        if (candidate >= t)
            return candidate;
    }
    return {};
}

} // namespace

// The units launchctl writes, as systemd itself reads them (no systemd user
// instance runs here, but systemd-analyze reads user units without one), and
// each OnCalendar line elapsing first when we meant it to.
void LaunchctlTest::systemdAcceptsTheUnits()
{
    const QString analyze = QStandardPaths::findExecutable("systemd-analyze");
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    QTemporaryDir dir;
    const QString units = dir.filePath("config/systemd/user");
    QVERIFY(QDir().mkpath(units));
    QVERIFY(QDir().mkpath(dir.filePath("runtime")));
    // The runtime folder is to be open to its owner alone, as the rules for XDG_RUNTIME_DIR
    // demand.
    QFile::setPermissions(dir.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Job job;
    job.label = "org.quorvex.Quorvex.clamscan";
    // The program has to exist, because the check also looks for the command of the service. The
    // last argument brings every kind of character that needs escaping.
    job.programArguments = { "/bin/true", "scan", "50% \"x\" $HOME \\ it's" };
    // Between them the entries cover Sunday under both its numbers, a Saturday, a time on every
    // day and one that names a date.
    job.calendar = { { 45, 15, -1, 6, -1 }, { 45, 15, -1, 7, -1 }, { 5, 7, -1, -1, -1 }, { 30, 23, -1, 0, -1 },
        { 0, 3, 1, -1, -1 } };
    TestEnvironment::writeFile(units + "/" + job.label + ".timer", systemdTimerText(job, "/j.plist").toUtf8());
    TestEnvironment::writeFile(units + "/" + job.label + ".service",
        systemdServiceText(job, "/j.plist", { "/home/u", "/home/u/.cfg 50%" }).toUtf8());

    QProcess verify;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    verify.setProcessEnvironment(environment);
    verify.start(analyze, { "verify", "--user", units + "/" + job.label + ".timer", units + "/" + job.label + ".service" });
    QVERIFY(verify.waitForFinished(120000));
    const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
    // This message means that systemd-analyze could not start its work on this machine. It says
    // nothing about the units, so the test is skipped and not failed.
    if (said.contains("Failed to initialize manager"))
        QSKIP(qPrintable("systemd-analyze cannot run here: " + QString::fromUtf8(said)));
    QVERIFY2(verify.exitCode() == 0, said.constData());
    // Nothing of ours is ignored or unknown.
    for (const QByteArray& line : said.split('\n'))
        QVERIFY2(!line.contains(job.label.toUtf8()), said.constData());

    const QDateTime now = QDateTime::currentDateTime();
    for (const CalendarEntry& entry : std::as_const(job.calendar)) {
        QProcess calendar;
        calendar.start(analyze, { "calendar", onCalendar(entry) });
        QVERIFY(calendar.waitForFinished(60000));
        const QByteArray out = calendar.readAllStandardOutput();
        QCOMPARE(calendar.exitCode(), 0);
        const qsizetype at = out.indexOf("Next elapse: ");
        // Without a next time the line is missing, and the offsets below would cut from the wrong
        // place.
        QVERIFY2(at >= 0, out.constData());
        // "Next elapse: Sat 2026-12-26 15:45:00 UTC"
        const QByteArray elapse = out.mid(at + 13 + 4, 19);
        // Worked out from the fields of the entry and not from its OnCalendar text, so that a
        // mistake in onCalendar cannot show up on both sides.
        const QDateTime expected = nextTime(entry, now);
        QCOMPARE(QString::fromLatin1(elapse), expected.toString("yyyy-MM-dd HH:mm:ss"));
    }
}

// Needs no display, as the tests open no window. The class is declared in a source file and not in
// a header, so the moc output is included after it.
QTEST_GUILESS_MAIN(LaunchctlTest)
#include "LaunchctlTest.moc"
