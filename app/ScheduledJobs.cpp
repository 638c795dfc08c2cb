/*
 * Turns the stored day and time preferences into launchd job files, one for scans and one for
 * definitions updates, and registers them through launchctl. Saving reads each job's preferences
 * afresh, unloads an existing job file, then rewrites and loads it, or deletes it when the
 * schedule is off. A pending cron preference first triggers a cleanup that takes old schedule
 * lines out of the user's crontab and keeps a copy of them. Job files found in an earlier place
 * are moved or dropped separately. The job label ties these paths together, since it names both
 * the job and its file.
 */
#include "ScheduledJobs.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Clock.h"
#include "EarlierPlaces.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "PropertyList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QUuid>

namespace {

// The texts by which a crontab line belongs to an earlier build's schedule.
const char* const legacyMarks[]
    = { "no crontab for", "clamscan", "Kalendo scan", "freshclam", "Kalendo update" };

} // namespace

// The saving methods use utils without a null check, so it must be valid whenever they run. An
// empty alert is allowed and only skips the cron warning.
ScheduledJobs::ScheduledJobs(QVUtils* utils, Alert alert)
    : m_utils(utils)
    , m_alert(std::move(alert))
{
}

// The label also forms the file name, as identifier.clamscan.plist. With a changed label, saving
// would no longer find the existing file to unload or replace it.
QString ScheduledJobs::scanJobLabel()
{
    return QVPrefs::ApplicationIdentifier + QStringLiteral(".clamscan");
}

QString ScheduledJobs::updateJobLabel()
{
    return QVPrefs::ApplicationIdentifier + QStringLiteral(".freshclam");
}

// This path is written into the job file, so a job keeps pointing to where the bundle was when the
// schedule was last saved.
QString ScheduledJobs::helperPath()
{
    return Paths::join(Bundle::mainBundlePath(), QStringLiteral("Contents/Resources/Kalendo"));
}

QString ScheduledJobs::launchctlPath()
{
    const QString system = RootPath::resolve(QStringLiteral("/bin/launchctl"));
    if (Paths::exists(system))
        return system;
    return Paths::join(Bundle::resourcePath(), QStringLiteral("launchctl"));
}

QString ScheduledJobs::removedCrontabLinesPath()
{
    return Paths::join(
        Preferences::folder(), QVPrefs::ApplicationIdentifier + QStringLiteral(".removed-crontab-lines"));
}

// Gives one launchd calendar entry per weekday, where 1 is Monday and 7 is Sunday. Code 1 means
// Monday to Friday, 2 the weekend, and 5 to 11 a single day. Zero or less gives an empty list.
QVariantList ScheduledJobs::calendarEntries(qint64 dayCode, int hour, int minute)
{
    const auto entry = [hour, minute](int weekday) {
        QVariantMap map { { QStringLiteral("Hour"), qint64(hour) },
            { QStringLiteral("Minute"), qint64(minute) } };
        // An entry without a Weekday key matches every day, so weekday 0 here means daily, not
        // Sunday.
        if (weekday > 0)
            map.insert(QStringLiteral("Weekday"), qint64(weekday));
        return map;
    };
    QVariantList entries;
    if (dayCode <= 0)
        return entries;
    if (dayCode == 1) {
        for (int weekday = 1; weekday <= 5; ++weekday)
            entries << entry(weekday);
    } else if (dayCode == 2) {
        entries << entry(6) << entry(7);
    } else if (dayCode >= 5 && dayCode <= 11) {
        // Code 5 becomes weekday 1, Monday; code 7 becomes 3, Wednesday; code 11 becomes 7,
        // Sunday.
        entries << entry(int(dayCode - 4));
    } else {
        // Positive codes outside the cases above, such as 3, 4 or 12, become one daily entry.
        entries << entry(0);
    }
    return entries;
}

// With OnDemand true and RunAtLoad false, loading the job does not start it; it waits for its
// calendar times. Saving a schedule therefore does not set off a scan.
QVariantMap ScheduledJobs::jobDictionary(
    const QString& label, const QString& helperPath, const QString& argument, const QVariantList& entries)
{
    return {
        { QStringLiteral("Label"), label },
        { QStringLiteral("OnDemand"), true },
        { QStringLiteral("RunAtLoad"), false },
        { QStringLiteral("StartCalendarInterval"), entries },
        { QStringLiteral("ProgramArguments"), QVariantList { helperPath, argument } },
    };
}

void ScheduledJobs::saveSchedule()
{
    if (QVPrefs::boolValue(m_utils->readPreferenceForKey(QVPrefs::ScheduleViaCron))) {
        if (m_alert)
            m_alert(Localization::text(QStringLiteral("CRON_WARNING")),
                Localization::text(QStringLiteral("OK_BUTTON")));
        removeLegacyCrontabLines();
        // Deleted whatever the cleanup achieved, so the warning and the cleanup do not repeat at
        // each save.
        m_utils->deletePreferenceForKey(QVPrefs::ScheduleViaCron);
        m_utils->syncPrefs();
    }
    saveUpdateSchedule();
    saveScanSchedule();
}

void ScheduledJobs::saveUpdateSchedule()
{
    saveJob(updateJobLabel(), QVPrefs::ScheduledUpdateDays, QVPrefs::ScheduleUpdateTime,
        QStringLiteral("update"), false);
}

void ScheduledJobs::saveScanSchedule()
{
    saveJob(
        scanJobLabel(), QVPrefs::ScheduledScanDays, QVPrefs::ScheduleScanTime, QStringLiteral("scan"), true);
}

void ScheduledJobs::saveJob(const QString& label, const QString& daysKey, const QString& timeKey,
    const QString& argument, bool needsScheduledScans)
{
    // Hour and minute of the stored date in the machine's time zone now.
    const QTime time = m_utils->readPreferenceForKey(timeKey).toDateTime().toLocalTime().time();
    // A missing or unreadable time falls back to midnight, 0:00.
    const int hour = time.isValid() ? time.hour() : 0;
    const int minute = time.isValid() ? time.minute() : 0;
    const QString launchAgentsDir = m_utils->launchAgentsDir();
    const QString path = Paths::join(launchAgentsDir, label + QStringLiteral(".plist"));

    const QVariant days = m_utils->readPreferenceForKey(daysKey);
    // With no day preference stored, an existing job file and its registration stay untouched.
    // This differs from a stored 0, which removes them.
    if (!days.isValid())
        return;
    const qint64 dayCode
        = days.typeId() == QMetaType::QString ? days.toString().trimmed().toLongLong() : days.toLongLong();
    const QVariantMap job
        = jobDictionary(label, helperPath(), argument, calendarEntries(dayCode, hour, minute));

    // Unloading comes before the file is deleted or overwritten, because launchctl reads the job
    // from that file.
    if (Paths::exists(path))
        runLaunchctl(QStringLiteral("unload"), path);

    // A scan job also needs a non-empty list of scheduled scans. Day code 1 with an empty list
    // removes the scan job, while the update job with code 1 is written.
    const bool wanted = dayCode > 0
        && (!needsScheduledScans
            || !m_utils->readPreferenceForKey(QVPrefs::ScheduledScans).toList().isEmpty());
    if (!wanted) {
        QFile::remove(path);
        return;
    }
    if (!Paths::isFolder(launchAgentsDir))
        Paths::ensureFolder(launchAgentsDir);
    QString error;
    if (!PropertyList::write(path, job, &error))
        SystemLog::write(QStringLiteral("Cannot write the job file %1: %2").arg(path, error));
    runLaunchctl(QStringLiteral("load"), path);
}

void ScheduledJobs::moveEarlierJobFiles()
{
    bool found = false;
    for (const QString& label : { updateJobLabel(), scanJobLabel() }) {
        const QString earlier = EarlierPlaces::earlierJobFile(label);
        if (earlier.isEmpty())
            continue;
        found = true;
        const QString folder = m_utils->launchAgentsDir();
        const QString path = Paths::join(folder, label + QStringLiteral(".plist"));
        // The old registration is taken away while its file is still at the earlier path; after
        // the move launchctl could not read it there.
        runLaunchctl(QStringLiteral("unload"), earlier);
        if (Paths::exists(path)) {
            // Saved by this version: the earlier file is an older copy.
            QFile::remove(earlier);
            SystemLog::write(QStringLiteral("removed the earlier job file %1; %2 replaces it")
                                 .arg(Paths::abbreviateWithTilde(earlier), Paths::abbreviateWithTilde(path)));
            // Both files go by the same label, so unloading the earlier one can also drop the
            // newer job's registration. Loading restores it.
            runLaunchctl(QStringLiteral("load"), path);
            continue;
        }
        QString error;
        if (!Paths::ensureFolder(folder) || !EarlierPlaces::moveFile(earlier, path, false, &error)) {
            SystemLog::write(QStringLiteral("cannot move the job file %1 to %2: %3; it stays where it was")
                                 .arg(earlier, folder, error));
            // The job was unloaded above, so it is registered again from its old place and the
            // schedule keeps running.
            runLaunchctl(QStringLiteral("load"), earlier);
            continue;
        }
        SystemLog::write(QStringLiteral("moved the job file %1 to %2 and registered it from there")
                             .arg(Paths::abbreviateWithTilde(earlier), Paths::abbreviateWithTilde(path)));
        runLaunchctl(QStringLiteral("load"), path);
    }
    if (found)
        EarlierPlaces::removeEmptyFolders();
}

// A failure is only logged and callers carry on. In launchd's launchctl, -w makes unload mark the
// job disabled and load clear that mark, so both verbs need it.
void ScheduledJobs::runLaunchctl(const QString& verb, const QString& path)
{
    const QString launchctl = launchctlPath();
    const int status = ChildProcess::run(launchctl, { verb, QStringLiteral("-w"), path });
    if (status != 0)
        SystemLog::write(
            QStringLiteral("%1 %2 -w %3 ended with status %4").arg(launchctl, verb, path).arg(status));
}

// Sorts whole lines, with their line ends, into kept and removed, preserving their order in each.
// For "a\nb" the first pass takes "a\n" and the second takes "b" up to the end of the data.
ScheduledJobs::CrontabSplit ScheduledJobs::splitLegacyCrontab(const QByteArray& crontab)
{
    CrontabSplit split;
    qsizetype position = 0;
    // Inside a block our launchctl wrote: its lines are the scheduler's and
    // stay, or unload could no longer find the job to take it away.
    bool inJobBlock = false;
    while (position < crontab.size()) {
        const qsizetype lineEnd = crontab.indexOf('\n', position);
        const qsizetype next = lineEnd < 0 ? crontab.size() : lineEnd + 1;
        const QByteArray line = crontab.mid(position, next - position);
        if (line.startsWith("# BEGIN Quorvex job ") || line.startsWith("# BEGIN launchctl job "))
            inJobBlock = true;
        bool legacy = false;
        for (const char* mark : legacyMarks)
            legacy = legacy || (!inJobBlock && line.contains(mark));
        // The block closes only after the line was tested, just as it opens before the test, so
        // both marker lines are kept. A BEGIN line naming a job that ends in .clamscan would
        // otherwise count as an old schedule line.
        if (line.startsWith("# END Quorvex job ") || line.startsWith("# END launchctl job "))
            inJobBlock = false;
        (legacy ? split.removed : split.kept) += line;
        position = next;
    }
    // crontab wants every line ended.
    if (!split.kept.isEmpty() && !split.kept.endsWith('\n'))
        split.kept += '\n';
    // The ending newline keeps a later append on its own line and makes the newline count in the
    // log equal the number of lines removed.
    if (!split.removed.isEmpty() && !split.removed.endsWith('\n'))
        split.removed += '\n';
    return split;
}

// The order protects the user's lines: list, split, store the removed lines, and only then install
// the rest. Each failure before the install returns with the crontab unchanged.
void ScheduledJobs::removeLegacyCrontabLines()
{
    const QString crontab = RootPath::resolve(QStringLiteral("/usr/bin/crontab"));
    QByteArray listing;
    const int status = ChildProcess::runCapturing(crontab, { QStringLiteral("-l") }, &listing);
    // Without a listing there is nothing to clean, and nothing may be
    // installed in its place: that would wipe the user's crontab.
    if (status != 0)
        return;
    const CrontabSplit split = splitLegacyCrontab(listing);
    if (split.removed.isEmpty())
        return;

    // The lines taken away may include the user's own: they are kept.
    const QString keptPath = removedCrontabLinesPath();
    QDir().mkpath(Paths::parent(keptPath));
    QFile kept(keptPath);
    // Append mode preserves lines from an earlier cleanup. The flush brings out a write error,
    // such as a full disk, while the crontab is still whole.
    if (!kept.open(QIODevice::WriteOnly | QIODevice::Append)
        || kept.write("# Removed from the crontab on " + Clock::formatted(Clock::now()).toUtf8() + "\n"
               + split.removed)
            < 0
        || !kept.flush()) {
        SystemLog::write(
            QStringLiteral("Cannot keep the old schedule lines in %1; the crontab is left as it is")
                .arg(keptPath));
        return;
    }
    kept.close();
    kept.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    const QString folder = TemporaryFiles::folder();
    const QString file = Paths::join(
        folder, QStringLiteral("crontab-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QString error;
    // The folder is checked first, so with no temporary folder nothing is created at a path built
    // from an empty name.
    if (folder.isEmpty() || !TemporaryFiles::createExclusively(file, split.kept, &error)) {
        SystemLog::write(QStringLiteral("Cannot write the new crontab: %1").arg(error));
        return;
    }
    const int installed = ChildProcess::run(crontab, { file });
    QFile::remove(file);
    if (installed == 0) {
        SystemLog::write(QStringLiteral("Removed %1 old schedule lines from the crontab; they are kept in %2")
                             .arg(split.removed.count('\n'))
                             .arg(keptPath));
    } else {
        SystemLog::write(
            QStringLiteral("crontab could not install the cleaned crontab (status %1)").arg(installed));
    }
}
