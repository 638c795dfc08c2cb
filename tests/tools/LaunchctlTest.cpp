// Our launchctl: the scheduler entries it makes of a job file (by table),
// and load / unload against the real crontab, which keeps every other line.
#include "JobRegistration.h"
#include "PropertyList.h"
#include "SavedCrontab.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace JobRegistration;

namespace {

QString launchctl()
{
    return TestEnvironment::buildDir() + "/Quorvex.app/Contents/Resources/launchctl";
}

QByteArray crontab()
{
    return SavedCrontab::current();
}

int runLaunchctl(const QStringList& arguments, QByteArray* errors = nullptr,
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    if (!environment.contains("QUORVEX_JOB_SCHEDULER"))
        environment.insert("QUORVEX_JOB_SCHEDULER", "crontab");
    process.setProcessEnvironment(environment);
    process.start(launchctl(), arguments);
    process.waitForFinished(-1);
    if (errors)
        *errors = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

Job sampleJob()
{
    Job job;
    job.label = "org.quorvex.Quorvex.clamscan";
    job.programArguments = { "/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo", "scan" };
    job.calendar = { { 45, 15, -1, 6, -1 }, { 45, 15, -1, 7, -1 } };
    return job;
}

} // namespace

class LaunchctlTest : public QObject {
    Q_OBJECT

private slots:
    void onCalendarTable_data();
    void onCalendarTable();
    void systemdUnits();
    void readsTheJobFile();
    void refusesBadJobFiles_data();
    void refusesBadJobFiles();
    void cronBlockKeepsOtherLines();
    void realCrontab();
    void systemdUserUnits();
};

void LaunchctlTest::onCalendarTable_data()
{
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("weekday");
    QTest::addColumn<QString>("expected");
    QTest::newRow("every day") << 7 << 5 << -1 << "*-*-* 07:05:00";
    QTest::newRow("Monday") << 15 << 45 << 1 << "Mon *-*-* 15:45:00";
    QTest::newRow("Saturday") << 15 << 45 << 6 << "Sat *-*-* 15:45:00";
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
    CalendarEntry entry;
    entry.hour = hour;
    entry.minute = minute;
    entry.weekday = weekday;
    QCOMPARE(onCalendar(entry), expected);
}

void LaunchctlTest::systemdUnits()
{
    Job job = sampleJob();
    job.programArguments << "100% \"quoted\" $HOME \\";
    const QString timer = systemdTimerText(job, "/home/u/Library/LaunchAgents/j.plist");
    QCOMPARE(timer,
        QString("# Written by launchctl load from /home/u/Library/LaunchAgents/j.plist\n"
                "[Unit]\nDescription=org.quorvex.Quorvex.clamscan\n\n"
                "[Timer]\nOnCalendar=Sat *-*-* 15:45:00\nOnCalendar=Sun *-*-* 15:45:00\n"
                "Unit=org.quorvex.Quorvex.clamscan.service\n\n"
                "[Install]\nWantedBy=timers.target\n"));
    const QString service = systemdServiceText(job, "/j.plist", { "/home/u", "/home/u/.cfg 50%" });
    QCOMPARE(service,
        QString("# Written by launchctl load from /j.plist\n"
                "[Unit]\nDescription=org.quorvex.Quorvex.clamscan\n"
                "ConditionPathIsExecutable=/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo\n\n"
                "[Service]\nType=oneshot\n"
                "Environment=\"HOME=/home/u\"\n"
                "Environment=\"XDG_CONFIG_HOME=/home/u/.cfg 50%%\"\n"
                "ExecStart=\"/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo\" \"scan\" "
                "\"100%% \\\"quoted\\\" $$HOME \\\\\"\n"));
}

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
    QCOMPARE(job.calendar, QList<CalendarEntry>({ { 5, 7, -1, 3, -1 } }));
}

void LaunchctlTest::refusesBadJobFiles_data()
{
    QTest::addColumn<QVariant>("contents");
    const QVariantList calendar { QVariantMap { { "Hour", 1 } } };
    QTest::newRow("not a dictionary") << QVariant(QVariantList { 1 });
    QTest::newRow("label with a slash") << QVariant(QVariantMap { { "Label", "../x" },
        { "ProgramArguments", QVariantList { "/bin/true" } }, { "StartCalendarInterval", calendar } });
    QTest::newRow("relative program") << QVariant(QVariantMap { { "Label", "a" },
        { "ProgramArguments", QVariantList { "true" } }, { "StartCalendarInterval", calendar } });
    QTest::newRow("line break in an argument") << QVariant(QVariantMap { { "Label", "a" },
        { "ProgramArguments", QVariantList { "/bin/echo", "a\n* * * * * evil" } },
        { "StartCalendarInterval", calendar } });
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
    QVERIFY(PropertyList::write(path, contents));
    Job job;
    QString error;
    QVERIFY(!readJob(path, &job, &error));
    QVERIFY(!error.isEmpty());
}

void LaunchctlTest::cronBlockKeepsOtherLines()
{
    const Job job = sampleJob();
    const QByteArray block = cronBlock(job, { "/home/it's me", QString() });
    QCOMPARE(block,
        QByteArray("# BEGIN launchctl job org.quorvex.Quorvex.clamscan (written by launchctl load; unload "
                   "removes it)\n"
                   "45 15 * * 6 "
            + cronSessionBusAssignment().toUtf8()
            + "test -x '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' && "
              "HOME='/home/it'\\''s me' '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' 'scan'\n"
              "45 15 * * 7 "
            + cronSessionBusAssignment().toUtf8()
            + "test -x '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' && "
              "HOME='/home/it'\\''s me' '/opt/My Apps/Quorvex.app/Contents/Resources/Kalendo' 'scan'\n"
                   "# END launchctl job org.quorvex.Quorvex.clamscan\n"));
    QCOMPARE(cronShellWord("50%"), QString("'50\\%'"));

    // Other lines stay byte for byte, bytes that are not UTF-8 included.
    const QByteArray others = "SHELL=/bin/sh\n# \xff\xfe mine\n0 * * * * echo '%s'\n";
    QByteArray both = appendCronBlock(others, block);
    both = appendCronBlock(both, cronBlock(Job { "other.job", { "/bin/true" }, { {} } }, {}));
    bool found = false;
    QCOMPARE(removeCronBlock(removeCronBlock(both, job.label, &found), "other.job"), others);
    QVERIFY(found);
    removeCronBlock(others, job.label, &found);
    QVERIFY(!found);
    // A last line without a line feed gets one before the block.
    QCOMPARE(appendCronBlock("0 1 * * * x", "B\n"), QByteArray("0 1 * * * x\nB\n"));
    // A begin marker without its end is not ours to cut short.
    const QByteArray damaged = cronBeginMarker(job.label) + "\n1 2 3 4 5 mine\n";
    QCOMPARE(removeCronBlock(damaged, job.label), damaged);
}

// load twice leaves one block; unload takes exactly that block away.
void LaunchctlTest::realCrontab()
{
    if (QStandardPaths::findExecutable("crontab").isEmpty())
        QSKIP("no crontab on this machine");
    SavedCrontab saved;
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
    QVERIFY(loaded.startsWith(others));
    QCOMPARE(loaded.count("# BEGIN launchctl job org.quorvex.Quorvex.clamscan"), 1);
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
    TestEnvironment::writeFile(bin + "/systemctl",
        ("#!/bin/sh\n# Stand-in for systemctl: records each call.\necho \"$*\" >> '" + dir.filePath("calls")
            + "'\n")
            .toUtf8());
    QFile::setPermissions(bin + "/systemctl", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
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
    QCOMPARE(calls.readAll(),
        QByteArray("--user daemon-reload\n--user enable --now org.quorvex.Quorvex.freshclam.timer\n"));
    calls.close();

    QCOMPARE(runLaunchctl({ "unload", "-w", path }, &errors, environment), 0);
    QVERIFY(!QFile::exists(units + "org.quorvex.Quorvex.freshclam.timer"));
    QVERIFY(!QFile::exists(units + "org.quorvex.Quorvex.freshclam.service"));
    QVERIFY(calls.open(QIODevice::ReadOnly));
    QVERIFY(calls.readAll().endsWith(
        "--user disable --now org.quorvex.Quorvex.freshclam.timer\n--user daemon-reload\n"));
    calls.close();

    // Not ours: neither replaced nor removed.
    TestEnvironment::writeFile(units + "org.quorvex.Quorvex.freshclam.timer", "[Timer]\nOnCalendar=daily\n");
    QCOMPARE(runLaunchctl({ "load", "-w", path }, &errors, environment), 1);
    QVERIFY(errors.contains("was not written by launchctl"));
    QCOMPARE(runLaunchctl({ "unload", "-w", path }, &errors, environment), 0);
    QVERIFY(QFile::exists(units + "org.quorvex.Quorvex.freshclam.timer"));
}

QTEST_GUILESS_MAIN(LaunchctlTest)
#include "LaunchctlTest.moc"
