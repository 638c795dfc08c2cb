// The scheduled jobs: the job files, the order of unload, write and load
// (through a stand-in launchctl that records its calls), the clean-up of an
// earlier build's crontab lines, and once, end to end, a job that really
// runs Kalendo through our launchctl and the real scheduler.
#include "ScheduledJobs.h"
#include "EarlierPlaces.h"
#include "PrefsFixture.h"
#include "PropertyList.h"
#include "SavedCrontab.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimeZone>

#include <csignal>
#include <ctime>

namespace {

// Weekday is left out when it is 0, and a job entry without it means every day: entry(9, 30) holds
// Hour 9 and Minute 30, while entry(9, 30, 7) also holds Weekday 7, which the table below uses for
// Sunday.
QVariantMap entry(int hour, int minute, int weekday = 0)
{
    QVariantMap map { { "Hour", qint64(hour) }, { "Minute", qint64(minute) } };
    if (weekday)
        map.insert("Weekday", qint64(weekday));
    return map;
}

// The date is arbitrary, since a job entry holds the time of day and at most a weekday. Built
// without a time zone, the value counts as local time, so localTime(15, 45) must come out as Hour
// 15, Minute 45 in whatever zone the test runs.
QDateTime localTime(int hour, int minute)
{
    return QDateTime(QDate(2001, 3, 24), QTime(hour, minute));
}

QVariant readJob(const QString& path)
{
    QVariant value;
    PropertyList::read(path, &value);
    return value;
}

// Changing the environment is not enough: tzset() makes the C library take up the new TZ, so that
// later conversions to local time follow it.
void setTimeZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class ScheduledJobsTest : public QObject {
    Q_OBJECT

private slots:
    void dayCodeTable_data();
    void dayCodeTable();
    void exampleJobFile();
    void absentDayCodeLeavesTheJobAlone();
    void dayCodeZeroUnloadsAndRemoves();
    void scanJobNeedsFolders();
    void missingFolderIsCreated();
    void plainFileInPlaceOfTheFolder();
    void hourAndMinuteInTheCurrentTimeZone();
    void legacyCrontabSplit();
    void legacyCrontabCleanup();
    void earlierJobFilesMoveAndStayRegistered();
    void scheduledScanRunsKalendo();
};

void ScheduledJobsTest::dayCodeTable_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QVariantList>("entries");
    // An empty list stands for "no job": every code below 1 gives it, not just 0.
    QTest::newRow("negative") << qint64(-3) << QVariantList {};
    QTest::newRow("0") << qint64(0) << QVariantList {};
    QTest::newRow("1 weekdays") << qint64(1)
                                << QVariantList { entry(9, 30, 1), entry(9, 30, 2), entry(9, 30, 3),
                                       entry(9, 30, 4), entry(9, 30, 5) };
    QTest::newRow("2 weekend") << qint64(2) << QVariantList { entry(9, 30, 6), entry(9, 30, 7) };
    QTest::newRow("3 every day") << qint64(3) << QVariantList { entry(9, 30) };
    QTest::newRow("4 every day") << qint64(4) << QVariantList { entry(9, 30) };
    // The single days are the weekday plus 4, so 5 gives Monday (1) and 11 gives Sunday (7). Codes
    // 3 and 4 before that range and any tested code above it mean every day.
    QTest::newRow("5 Monday") << qint64(5) << QVariantList { entry(9, 30, 1) };
    QTest::newRow("11 Sunday") << qint64(11) << QVariantList { entry(9, 30, 7) };
    QTest::newRow("12 every day") << qint64(12) << QVariantList { entry(9, 30) };
    QTest::newRow("99 every day") << qint64(99) << QVariantList { entry(9, 30) };
}

void ScheduledJobsTest::dayCodeTable()
{
    QFETCH(qint64, code);
    QFETCH(QVariantList, entries);
    QCOMPARE(ScheduledJobs::calendarEntries(code, 9, 30), entries);
}

// Scan job, day code 2, 15:45: exactly the five keys, in XML.
void ScheduledJobsTest::exampleJobFile()
{
    PrefsFixture f;
    f.utils->setPreference(qint64(2), QVPrefs::ScheduledScanDays);
    f.utils->setPreference(localTime(15, 45), QVPrefs::ScheduleScanTime);
    f.utils->setPreference(
        QVariantList { QVariantMap { { "schedulePaths", "~/Documents" } } }, QVPrefs::ScheduledScans);
    // The update job gets another day code and another time than the scan job, so a mix-up of the
    // two jobs' preferences would show in the files.
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    f.utils->setPreference(localTime(7, 5), QVPrefs::ScheduleUpdateTime);
    ScheduledJobs(f.utils.get(), {}).saveSchedule();

    const QString kalendo = TestEnvironment::buildDir() + "/Quorvex.app/Contents/Resources/Kalendo";
    const QVariantMap scan {
        { "Label", "org.quorvex.Quorvex.clamscan" },
        { "OnDemand", true },
        { "RunAtLoad", false },
        { "StartCalendarInterval", QVariantList { entry(15, 45, 6), entry(15, 45, 7) } },
        { "ProgramArguments", QVariantList { kalendo, "scan" } },
    };
    // The whole map is compared, so an extra key fails the test just as a missing or wrong one
    // does.
    QCOMPARE(readJob(f.jobPath("clamscan")).toMap(), scan);
    // The parsed map says nothing about the form on disk, so the raw start of the file is checked
    // as well.
    QFile file(f.jobPath("clamscan"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith("<?xml"));

    const QVariantMap update {
        { "Label", "org.quorvex.Quorvex.freshclam" },
        { "OnDemand", true },
        { "RunAtLoad", false },
        { "StartCalendarInterval", QVariantList { entry(7, 5) } },
        { "ProgramArguments", QVariantList { kalendo, "update" } },
    };
    QCOMPARE(readJob(f.jobPath("freshclam")).toMap(), update);
    // No file before: nothing to unload; the update job comes first.
    QCOMPARE(f.launchctlCalls(),
        QStringList({ "load -w " + f.jobPath("freshclam") + " present",
            "load -w " + f.jobPath("clamscan") + " present" }));

    // Saved again unchanged: each job unloaded, rewritten, loaded again.
    QFile::remove(f.recordPath());
    // The record of calls has just been deleted, so the list below holds what this second save did
    // and nothing from the first.
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    // The last word of each recorded call tells whether the job file existed at that moment.
    // "present" at an unload shows that the old file was still there for launchctl to read, and at
    // a load that the new one had already been written.
    QCOMPARE(f.launchctlCalls(),
        QStringList({ "unload -w " + f.jobPath("freshclam") + " present",
            "load -w " + f.jobPath("freshclam") + " present",
            "unload -w " + f.jobPath("clamscan") + " present",
            "load -w " + f.jobPath("clamscan") + " present" }));
    QCOMPARE(readJob(f.jobPath("clamscan")).toMap(), scan);
}

void ScheduledJobsTest::absentDayCodeLeavesTheJobAlone()
{
    PrefsFixture f;
    QDir().mkpath(f.utils->launchAgentsDir());
    // The text is no valid job on purpose: comparing it byte for byte afterwards shows that the
    // file was neither rewritten nor removed.
    TestEnvironment::writeFile(f.jobPath("clamscan"), "an earlier job");
    // Only the update job gets a day code. A missing scan code is not the same as 0: 0 removes the
    // job, a missing one leaves it as it is.
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    ScheduledJobs(f.utils.get(), {}).saveSchedule();

    QFile file(f.jobPath("clamscan"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("an earlier job"));
    QCOMPARE(f.launchctlCalls(), QStringList({ "load -w " + f.jobPath("freshclam") + " present" }));
}

void ScheduledJobsTest::dayCodeZeroUnloadsAndRemoves()
{
    PrefsFixture f;
    f.utils->setPreference(qint64(0), QVPrefs::ScheduledScanDays);
    // A negative code has to act like 0 here too, so each job covers one of the two cases.
    f.utils->setPreference(qint64(-1), QVPrefs::ScheduledUpdateDays);
    // No files: nothing happens, launchctl is not run.
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QVERIFY(f.launchctlCalls().isEmpty());

    QDir().mkpath(f.utils->launchAgentsDir());
    TestEnvironment::writeFile(f.jobPath("clamscan"), "job");
    TestEnvironment::writeFile(f.jobPath("freshclam"), "job");
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    // Both unloads must find the file present, so the removal checked below has to come after
    // launchctl has run. The other way round, launchctl would be given a path with nothing behind
    // it.
    QCOMPARE(f.launchctlCalls(),
        QStringList({ "unload -w " + f.jobPath("freshclam") + " present",
            "unload -w " + f.jobPath("clamscan") + " present" }));
    QVERIFY(!QFile::exists(f.jobPath("clamscan")));
    QVERIFY(!QFile::exists(f.jobPath("freshclam")));
}

// Scan code 1 without folders: the scan job goes, the update job is written.
void ScheduledJobsTest::scanJobNeedsFolders()
{
    PrefsFixture f;
    QDir().mkpath(f.utils->launchAgentsDir());
    TestEnvironment::writeFile(f.jobPath("clamscan"), "job");
    f.utils->setPreference(qint64(1), QVPrefs::ScheduledScanDays);
    // Day code 1 alone would ask for a scan on five days; with an empty folder list there is
    // nothing to scan, and the job is treated as if its code were 0.
    f.utils->setPreference(QVariantList {}, QVPrefs::ScheduledScans);
    f.utils->setPreference(qint64(1), QVPrefs::ScheduledUpdateDays);
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QVERIFY(!QFile::exists(f.jobPath("clamscan")));
    // Code 1 gives one entry for each day from Monday to Friday, hence five.
    QCOMPARE(readJob(f.jobPath("freshclam")).toMap().value("StartCalendarInterval").toList().size(), 5);
    QCOMPARE(f.launchctlCalls(),
        QStringList({ "load -w " + f.jobPath("freshclam") + " present",
            "unload -w " + f.jobPath("clamscan") + " present" }));
}

void ScheduledJobsTest::missingFolderIsCreated()
{
    PrefsFixture f;
    // Makes sure the fixture has not made the folder already; otherwise the check after the save
    // would prove nothing.
    QVERIFY(!QFileInfo::exists(f.utils->launchAgentsDir()));
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QVERIFY(QFileInfo(f.utils->launchAgentsDir()).isDir());
    QVERIFY(QFile::exists(f.jobPath("freshclam")));
}

// A plain file where the folder should be: nothing is written, and
// launchctl is still run.
void ScheduledJobsTest::plainFileInPlaceOfTheFolder()
{
    PrefsFixture f;
    TestEnvironment::writeFile(f.utils->launchAgentsDir(), "not a folder");
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QVERIFY(!QFileInfo(f.utils->launchAgentsDir()).isDir());
    QCOMPARE(f.launchctlCalls(), QStringList({ "load -w " + f.jobPath("freshclam") + " absent" }));
}

void ScheduledJobsTest::hourAndMinuteInTheCurrentTimeZone()
{
    PrefsFixture f;
    // Null means that TZ was not set at all, which differs from set but empty; the end of the test
    // needs the difference to put back the right state.
    const QByteArray oldZone = qgetenv("TZ");
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    // 15:45 UTC.
    f.utils->setPreference(
        QDateTime(QDate(2001, 3, 24), QTime(15, 45), Qt::UTC), QVPrefs::ScheduleUpdateTime);
    setTimeZone("UTC");
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QCOMPARE(readJob(f.jobPath("freshclam")).toMap().value("StartCalendarInterval").toList(),
        QVariantList { entry(15, 45) });
    // Asia/Kolkata is 5 hours 30 minutes ahead of UTC, so the same stored moment, 15:45 UTC, must
    // now give 21:15. The preference is not written again: the conversion happens when the job is
    // saved, not when the time is stored.
    setTimeZone("Asia/Kolkata");
    ScheduledJobs(f.utils.get(), {}).saveSchedule();
    QCOMPARE(readJob(f.jobPath("freshclam")).toMap().value("StartCalendarInterval").toList(),
        QVariantList { entry(21, 15) });
    if (oldZone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", oldZone);
    // Later tests run in the same process and work with local times, so the C library has to take
    // up the restored zone too.
    tzset();
}

void ScheduledJobsTest::legacyCrontabSplit()
{
    // The comment line holds bytes that are not valid UTF-8. They must come through unchanged, so
    // the split may not pass the text through a decoder. The last line has no newline, and the
    // kept text below gains one.
    const QByteArray crontab = "MAILTO=me\n"
                               "0 3 * * * /usr/local/quorVex/bin/clamscan -r ~\n"
                               "# keep me \xff\xfe\n"
                               "15 4 * * 1 /Applications/Quorvex.app/Contents/Resources/Kalendo update\n"
                               "*/5 * * * * echo no newline at the end";
    const ScheduledJobs::CrontabSplit split = ScheduledJobs::splitLegacyCrontab(crontab);
    QCOMPARE(
        split.kept, QByteArray("MAILTO=me\n# keep me \xff\xfe\n*/5 * * * * echo no newline at the end\n"));
    QCOMPARE(split.removed,
        QByteArray("0 3 * * * /usr/local/quorVex/bin/clamscan -r ~\n"
                   "15 4 * * 1 /Applications/Quorvex.app/Contents/Resources/Kalendo update\n"));

    // A block our launchctl wrote is the scheduler's, not a legacy line, even
    // where its label names the engine's tools: unload must still find it.
    const QByteArray block = "# BEGIN launchctl job org.quorvex.Quorvex.clamscan (written by launchctl load; "
                             "unload removes it)\n"
                             "45 15 * * 3 test -x '/opt/q/Kalendo' && '/opt/q/Kalendo' 'scan'\n"
                             "# END launchctl job org.quorvex.Quorvex.clamscan\n";
    // The line after the block's END marker is an ordinary legacy line again and must go, which
    // shows that the protection stops at the marker.
    const ScheduledJobs::CrontabSplit withBlock
        = ScheduledJobs::splitLegacyCrontab(block + "0 3 * * * /usr/local/quorVex/bin/freshclam\n");
    QCOMPARE(withBlock.kept, block);
    QCOMPARE(withBlock.removed, QByteArray("0 3 * * * /usr/local/quorVex/bin/freshclam\n"));
}

// The real crontab: the alert first, the old lines removed but kept in a
// file beside the preferences, every other line unchanged, the flag gone.
void ScheduledJobsTest::legacyCrontabCleanup()
{
    if (QStandardPaths::findExecutable("crontab").isEmpty())
        QSKIP("no crontab on this machine");
    SavedCrontab saved;
    PrefsFixture f;
    QDir().mkpath(f.root.path() + "/usr/bin");
    QVERIFY(QFile::link(QStandardPaths::findExecutable("crontab"), f.root.path() + "/usr/bin/crontab"));
    const QList<QByteArray> own { "# the user's own lines\n", "MAILTO=\"\"\n",
        "30 2 * * * tar czf /tmp/backup.tgz /etc\n" };
    // The last one is the user's own too, but mentions "clamscan": it goes,
    // and is kept.
    const QList<QByteArray> legacy { "45 15 * * * /usr/local/quorVex/bin/freshclam --quiet\n",
        "0 12 * * 6 /Applications/Quorvex.app/Contents/Resources/Kalendo scan\n",
        "0 1 * * * /opt/my/clamscan-wrapper --my-own-job\n" };
    const QByteArray others = own[0] + own[1] + own[2];
    // Own and legacy lines alternate, so the clean-up has to pick single lines; cutting out one
    // stretch would take some of the user's lines along.
    QVERIFY(SavedCrontab::install(own[0] + legacy[0] + own[1] + legacy[1] + own[2] + legacy[2]));

    // This flag is what asks for the clean-up. It must be gone afterwards, or the next save would
    // show the alert again.
    f.preferences->setValue(QVPrefs::ScheduleViaCron, true);
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    TestEnvironment::LogCapture log;
    QStringList alerts;
    ScheduledJobs jobs(f.utils.get(), [&](const QString& message, const QString& button) {
        // Shown before anything else is done.
        QVERIFY(f.launchctlCalls().isEmpty());
        QVERIFY(SavedCrontab::current().contains("Kalendo scan"));
        // A failed QVERIFY returns from the lambda, so this line is reached only if both checks
        // above passed. An alert shown too late would thus also leave the list empty.
        alerts << message + "|" + button;
    });
    jobs.saveSchedule();
    QCOMPARE(alerts.size(), 1);
    QVERIFY(alerts.first().endsWith("|OK"));
    QCOMPARE(SavedCrontab::current(), others);
    QFile kept(ScheduledJobs::removedCrontabLinesPath());
    QVERIFY(kept.open(QIODevice::ReadOnly));
    const QByteArray keptText = kept.readAll();
    for (const QByteArray& line : legacy)
        QVERIFY2(keptText.contains(line), line.constData());
    QVERIFY(log.contains(ScheduledJobs::removedCrontabLinesPath()));
    QVERIFY(!f.storedValue(QVPrefs::ScheduleViaCron).isValid());
    // The one call is the load of the update job: the clean-up comes in addition to the normal
    // save and does not replace it.
    QCOMPARE(f.launchctlCalls().size(), 1);

    // Once only.
    jobs.saveSchedule();
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(SavedCrontab::current(), others);
}

// Job files an earlier version kept in ~/Library/LaunchAgents: unloaded
// there, moved byte for byte, loaded from the jobs folder; one this version
// saved already wins over the earlier copy. ~/Library goes once empty.
void ScheduledJobsTest::earlierJobFilesMoveAndStayRegistered()
{
    PrefsFixture f;
    const QString earlier = f.home.path() + "/Library/LaunchAgents/";
    const QByteArray scanJob = "<?xml version=\"1.0\"?><plist><dict><key>Label</key>"
                               "<string>org.quorvex.Quorvex.clamscan</string></dict></plist>\n";
    TestEnvironment::writeFile(earlier + "org.quorvex.Quorvex.clamscan.plist", scanJob);
    TestEnvironment::writeFile(earlier + "org.quorvex.Quorvex.freshclam.plist", "earlier update job");
    TestEnvironment::writeFile(f.jobPath("freshclam"), "saved by this version");
    TestEnvironment::LogCapture systemLog;
    ScheduledJobs jobs(f.utils.get(), {});
    jobs.moveEarlierJobFiles();

    QCOMPARE(f.launchctlCalls(),
        QStringList({ "unload -w " + earlier + "org.quorvex.Quorvex.freshclam.plist present",
            "load -w " + f.jobPath("freshclam") + " present",
            "unload -w " + earlier + "org.quorvex.Quorvex.clamscan.plist present",
            "load -w " + f.jobPath("clamscan") + " present" }));
    QCOMPARE(TestEnvironment::readFile(f.jobPath("clamscan")), scanJob);
    QCOMPARE(TestEnvironment::readFile(f.jobPath("freshclam")), QByteArray("saved by this version"));
    QVERIFY(!QFileInfo::exists(f.home.path() + "/Library"));
    QVERIFY(systemLog.contains("moved the job file ~/Library/LaunchAgents/org.quorvex.Quorvex.clamscan.plist to "
                               "~/.config/quorvex/jobs/org.quorvex.Quorvex.clamscan.plist"));

    // Once: nothing is left to move, and launchctl is not run again.
    jobs.moveEarlierJobFiles();
    QCOMPARE(f.launchctlCalls().size(), 4);
}

// A scan job a minute ahead, registered by our launchctl with the real
// scheduler from the place an earlier version kept it, then moved at the
// first start of this version, still starts Kalendo at its time, which
// scans into the scan log: the earlier log's lines stay at its head.
void ScheduledJobsTest::scheduledScanRunsKalendo()
{
    const QString launchctl = TestEnvironment::buildDir() + "/Quorvex.app/Contents/Resources/launchctl";
    QVERIFY(QFileInfo(launchctl).isExecutable());
    QProcess systemctl;
    systemctl.start("systemctl", { "--user", "show", "--property=Version", "--value" });
    const bool systemd = systemctl.waitForFinished(10000) && systemctl.exitCode() == 0
        && !systemctl.readAllStandardOutput().trimmed().isEmpty();
    const QString cron = QStandardPaths::findExecutable("cron", { "/usr/sbin", "/sbin", "/usr/bin" });
    if (!systemd && (QStandardPaths::findExecutable("crontab").isEmpty() || cron.isEmpty()))
        QSKIP("Neither a systemd user instance nor cron with crontab is available: the scheduled job cannot "
              "run here");

    std::unique_ptr<SavedCrontab> saved;
    // A cron this test started is stopped again, whatever the outcome.
    qint64 startedCron = 0;
    const auto stopCron = qScopeGuard([&startedCron] {
        if (startedCron > 0 && ::kill(pid_t(startedCron), SIGTERM) == 0)
            QTest::qWait(500);
    });
    if (!systemd) {
        saved = std::make_unique<SavedCrontab>();
        const auto cronPid = [] {
            QProcess pgrep;
            // Live ones only: a cron ended earlier may linger as a zombie.
            pgrep.start("pgrep", { "-x", "-r", "R,S,D", "cron" });
            pgrep.waitForFinished();
            return pgrep.readAllStandardOutput().trimmed().split('\n').value(0).toLongLong();
        };
        if (cronPid() <= 0 && ::geteuid() != 0)
            QSKIP("cron does not run, and only the superuser can start it");
        if (cronPid() <= 0) {
            // cron detaches; the daemon is the one pgrep finds afterwards.
            QCOMPARE(QProcess::execute(cron, {}), 0);
            QTRY_VERIFY(cronPid() > 0);
            startedCron = cronPid();
        }
    }

    TestEnvironment::EnginePrefix engine;
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    PrefsFixture f(false);
    const QString folder = f.home.path() + "/Scheduled";
    TestEnvironment::writeFile(folder + "/eicar.com", TestEnvironment::eicar());
    f.utils->setPreference(engine.path(), QVPrefs::PathToClamav);
    f.utils->setPreference(
        QVariantList { QVariantMap { { "schedulePaths", folder } } }, QVPrefs::ScheduledScans);
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledScanDays);
    // The next minute, or the one after when this one is nearly over.
    QDateTime when = QDateTime::currentDateTime().addSecs(60);
    if (when.time().second() > 45)
        when = when.addSecs(60);
    when.setTime(QTime(when.time().hour(), when.time().minute()));
    f.utils->setPreference(when, QVPrefs::ScheduleScanTime);
    f.utils->syncPrefs();
    ScheduledJobs jobs(f.utils.get(), {});
    jobs.saveSchedule();
    if (!systemd)
        QVERIFY(SavedCrontab::current().contains("Kalendo' 'scan'"));

    // As an earlier version left it: the job registered from
    // ~/Library/LaunchAgents, and its scan log in ~/Library/Logs.
    const QString earlierJob = f.home.path() + "/Library/LaunchAgents/org.quorvex.Quorvex.clamscan.plist";
    QCOMPARE(QProcess::execute(launchctl, { "unload", "-w", f.jobPath("clamscan") }), 0);
    QVERIFY(QDir().mkpath(Paths::parent(earlierJob)));
    QVERIFY(QFile::rename(f.jobPath("clamscan"), earlierJob));
    QCOMPARE(QProcess::execute(launchctl, { "load", "-w", earlierJob }), 0);
    TestEnvironment::writeFile(f.home.path() + "/Library/Logs/quorVex-scan.log", "an earlier scan\n");
    // The first start of this version.
    f.utils->setPreference(QVariant(), QVPrefs::ScheduledUpdateDays);
    jobs.moveEarlierJobFiles();
    EarlierPlaces::moveLogs();
    QVERIFY(QFile::exists(f.jobPath("clamscan")));
    QVERIFY(!QFileInfo::exists(f.home.path() + "/Library"));

    const QString scanLog = f.home.path() + "/.local/state/quorvex/scan.log";
    QVERIFY(TestEnvironment::readFile(scanLog).startsWith("an earlier scan\n"));
    const auto scanned = [&scanLog] {
        QFile log(scanLog);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("Eicar");
    };
    // At most two minutes ahead, and a scan of one file.
    QElapsedTimer waited;
    waited.start();
    while (!scanned() && waited.elapsed() < 150000)
        QTest::qWait(1000);
    QVERIFY2(scanned(), "Kalendo did not scan at the scheduled minute");
    QVERIFY(TestEnvironment::readFile(scanLog).startsWith("an earlier scan\n"));

    f.utils->setPreference(qint64(0), QVPrefs::ScheduledScanDays);
    jobs.saveSchedule();
    QVERIFY(!QFile::exists(f.jobPath("clamscan")));
    if (!systemd)
        QVERIFY(!SavedCrontab::current().contains("launchctl"));
}

// Processes, timers and waiting need just a core application, so the test runs without a display.
QTEST_GUILESS_MAIN(ScheduledJobsTest)
#include "ScheduledJobsTest.moc"
