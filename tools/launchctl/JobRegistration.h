#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// What our launchctl makes of a job file, and the scheduler entries it
// turns it into: a systemd user timer and service, or a marked block of
// lines in the user's crontab.
namespace JobRegistration {

// One StartCalendarInterval entry; a key the entry leaves out is -1 and
// means "every".
struct CalendarEntry {
    int minute = -1;
    int hour = -1;
    int day = -1;
    int weekday = -1; // 0 and 7 are Sunday, 1 Monday ... 6 Saturday
    int month = -1;
    bool operator==(const CalendarEntry&) const = default;
};

struct Job {
    QString label;
    QStringList programArguments;
    QList<CalendarEntry> calendar;
};

// The variables a started job gets from the environment of the load, so
// that it reads the same preferences as the program that loaded it.
struct Environment {
    QString home;
    QString configHome;
    // Where the job's program keeps its logs.
    QString stateHome;
};
Environment currentEnvironment();

// Reads a job file (a property list with Label, ProgramArguments and
// StartCalendarInterval, a dictionary or an array of them). Answers false
// with a reason for a file that is not such a job, and, as the system's own
// job scheduler does, for one that another user owns or that group or others
// may write, or that lies in such a folder (a link is judged by the file it
// names). Only regular files up to 1 MB are read.
bool readJob(const QString& path, Job* job, QString* error);

// Labels name files and units: letters, digits, ".", "_", ":" and "-".
bool isValidLabel(const QString& label);

// The systemd forms.
QString onCalendar(const CalendarEntry& entry);
QString systemdTimerText(const Job& job, const QString& jobFile);
QString systemdServiceText(const Job& job, const QString& jobFile, const Environment& environment);
// The marker every unit we write begins with, and the one of earlier
// versions, whose units are ours too.
QString systemdMarker();
QString earlierSystemdMarker();

// The crontab forms. A job has a block of its own between two marker lines;
// every line outside the blocks stays as it is, byte for byte.
QByteArray cronBlock(const Job& job, const Environment& environment);
// The shell words before each crontab command that hand the job the user's
// session bus, derived from the runtime folder when its socket exists.
QString cronSessionBusAssignment();
QByteArray cronBeginMarker(const QString& label);
QByteArray cronEndMarker(const QString& label);
// The crontab without the job's block; `found` says whether it had one.
QByteArray removeCronBlock(const QByteArray& crontab, const QString& label, bool* found = nullptr);
QByteArray appendCronBlock(const QByteArray& crontab, const QByteArray& block);
// A word the shell that cron starts takes as it stands ("%" escaped for cron).
QString cronShellWord(const QString& word);

} // namespace JobRegistration
