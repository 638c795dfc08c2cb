/*
 * Turns a property-list job file into a Job, and a Job into text for one of two schedulers: a
 * systemd timer with its service, or a marked block of crontab lines. readJob takes its bytes from
 * readUsersFile, which checks owner and mode, and then checks label, program and calendar. The
 * text functions do not repeat those checks, so a Job built by other means must meet the same
 * rules. Both outputs read a negative calendar field as "any". Nothing here writes a unit file or
 * a crontab: the text goes back to the caller, who replaces a cron block by calling
 * removeCronBlock before appendCronBlock.
 */
#include "JobRegistration.h"

#include "Localization.h"

#include "InputFile.h"
#include "PropertyList.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace JobRegistration {

namespace {

// Fills entry from one calendar dictionary. On false the entry may be half filled, since the
// fields are read in turn and the first bad one ends it; readJob then drops it.
bool readEntry(const QVariant& value, CalendarEntry* entry)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    const auto field = [&map](const char* key, int low, int high, int* out) {
        const QVariant v = map.value(QLatin1String(key));
        // A missing key is no error: the field keeps the value it came with, and a negative one is
        // later written as "*".
        if (!v.isValid())
            return true;
        bool ok = false;
        const qlonglong n = v.toLongLong(&ok);
        // The text "5" would convert to 5 with ok set, so the type is tested as well and strings
        // are refused. The bounds are inclusive: Hour 23 passes, Hour 24 fails.
        if (!ok || v.typeId() == QMetaType::QString || n < low || n > high)
            return false;
        *out = int(n);
        return true;
    };
    // Weekday takes both 0 and 7 for Sunday. onCalendar uses this number as an index into its
    // table of eight names, so a wider range here would read past that table's end.
    return field("Minute", 0, 59, &entry->minute) && field("Hour", 0, 23, &entry->hour)
        && field("Day", 1, 31, &entry->day) && field("Weekday", 0, 7, &entry->weekday)
        && field("Month", 1, 12, &entry->month);
}

// For systemd's calendar form: 5 becomes "05", and a negative value becomes "*".
QString twoDigits(int value)
{
    return value < 0 ? QStringLiteral("*") : QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// As twoDigits, but without padding: 5 stays "5" in a crontab line.
QString cronField(int value)
{
    return value < 0 ? QStringLiteral("*") : QString::number(value);
}

// systemd's quoting of one word of ExecStart= or Environment=: double quotes
// with C escapes, and its specifier and variable signs doubled.
QString systemdWord(const QString& word)
{
    // For example, the word 50% "off" comes out as "50%% \"off\"", outer quotes included. An empty
    // word becomes "" and so still counts as an argument.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : word) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%') || c == QLatin1Char('$'))
            quoted += c;
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

// Gives plain NAME=value strings without quoting, because systemdServiceText and cronBlock each
// need quoting of their own. Empty values are left out, so the job does not get a variable set to
// nothing.
QStringList environmentAssignments(const Environment& environment)
{
    QStringList assignments;
    if (!environment.home.isEmpty())
        assignments << QStringLiteral("HOME=") + environment.home;
    if (!environment.configHome.isEmpty())
        assignments << QStringLiteral("XDG_CONFIG_HOME=") + environment.configHome;
    // A relative state folder is left out, as the XDG rules have programs ignore one. An empty
    // value fails this test too.
    if (environment.stateHome.startsWith(QLatin1Char('/')))
        assignments << QStringLiteral("XDG_STATE_HOME=") + environment.stateHome;
    return assignments;
}

// Closes its descriptor at the end of the scope, which covers every early return in readUsersFile.
// It must not be copied: both copies would close the same number.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Like the system's own job scheduler: what we register runs as the user,
// so only a file the user alone could have written is taken.
QString whyNotTheUsers(const struct stat& status)
{
    if (status.st_uid != ::geteuid())
        return Localization::text(QStringLiteral("LAUNCHCTL_OWNED_BY_OTHER")).arg(status.st_uid).arg(::geteuid());
    // Mode 0644 passes. Mode 0664 has the group's write bit and is refused, shown as four octal
    // digits, "0664", with the file-type bits masked off.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return Localization::text(QStringLiteral("LAUNCHCTL_WRITABLE_BY_OTHERS"))
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    // An empty string means that nothing speaks against the file or folder; callers test for just
    // that.
    return QString();
}

// Reads the job file through its folder's descriptor, checking the folder
// and then the file it opened (after any link), so the bytes parsed are
// those of the file checked.
bool readUsersFile(const QString& path, QByteArray* data, QString* error)
{
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    const Descriptor folderFd { ::open(
        QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    struct stat status { };
    if (folderFd.fd < 0 || ::fstat(folderFd.fd, &status) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    QString why = whyNotTheUsers(status);
    if (!why.isEmpty()) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_FOLDER_IS")).arg(folder, why);
        return false;
    }
    // Without O_NONBLOCK, opening a named pipe would wait for a writer before the regular-file
    // test below could refuse it. O_NOCTTY keeps a terminal device from becoming the controlling
    // terminal.
    const Descriptor file { ::openat(folderFd.fd, QFile::encodeName(info.fileName()).constData(),
        O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY) };
    if (file.fd < 0 || ::fstat(file.fd, &status) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_NOT_REGULAR"));
        return false;
    }
    why = whyNotTheUsers(status);
    if (!why.isEmpty()) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_FILE_IS")).arg(why);
        return false;
    }
    return InputFile::read(file.fd, InputFile::jobFileLimit, data, error);
}

} // namespace

// An unset variable comes back as an empty string, which environmentAssignments then leaves out.
Environment currentEnvironment()
{
    return { qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_CONFIG_HOME"),
        qEnvironmentVariable("XDG_STATE_HOME") };
}

// The label goes unescaped into unit texts and cron markers, where a "%" would start a systemd
// specifier. So "com.example.job" passes, while an empty label, "a b", "a/b", "50%" and "-x" fail.
bool isValidLabel(const QString& label)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_:][A-Za-z0-9_.:-]*$"));
    return pattern.match(label).hasMatch();
}

// Builds the result in a local Job and assigns it to *job only at the very end, so a caller's Job
// is untouched when this returns false with *error set.
bool readJob(const QString& path, Job* job, QString* error)
{
    QByteArray data;
    QString reason;
    if (!readUsersFile(path, &data, &reason)) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_REFUSED")).arg(path, reason);
        return false;
    }
    QVariant value;
    // Two failures share this branch. An empty reason is taken to mean that the data parsed but
    // its top level is no dictionary.
    if (!PropertyList::fromData(data, &value, &reason) || value.typeId() != QMetaType::QVariantMap) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_NOT_A_JOB_FILE"))
                     .arg(path, reason.isEmpty() ? Localization::text(QStringLiteral("LAUNCHCTL_NOT_A_DICTIONARY")) : reason);
        return false;
    }
    const QVariantMap map = value.toMap();
    Job read;
    read.label = map.value(QStringLiteral("Label")).toString();
    if (!isValidLabel(read.label)) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_NO_LABEL")).arg(path);
        return false;
    }
    for (const QVariant& word : map.value(QStringLiteral("ProgramArguments")).toList())
        read.programArguments << word.toString();
    // Program counts only when ProgramArguments gave no words; it then becomes the single word of
    // the command. When both are present, ProgramArguments wins and its first word is the program.
    if (read.programArguments.isEmpty()
        && map.value(QStringLiteral("Program")).typeId() == QMetaType::QString)
        read.programArguments << map.value(QStringLiteral("Program")).toString();
    if (read.programArguments.isEmpty() || !read.programArguments.first().startsWith(QLatin1Char('/'))) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_PROGRAM_NOT_ABSOLUTE")).arg(path);
        return false;
    }
    // Unit files and crontabs are read line by line, so a line break inside a word would end the
    // command early and start a new line of its own. A NUL cannot be part of a program argument at
    // all.
    for (const QString& word : std::as_const(read.programArguments)) {
        if (word.contains(QLatin1Char('\n')) || word.contains(QLatin1Char('\r')) || word.contains(QChar(0))) {
            *error = Localization::text(QStringLiteral("LAUNCHCTL_PROGRAM_LINE_BREAK")).arg(path);
            return false;
        }
    }
    // The key may hold one dictionary or a list of them; a single value is wrapped so that one
    // loop serves both. A missing key gives a list with one invalid value, which the loop skips,
    // so it ends in the "no calendar" error below, as an empty list does.
    const QVariant interval = map.value(QStringLiteral("StartCalendarInterval"));
    const QVariantList entries
        = interval.typeId() == QMetaType::QVariantList ? interval.toList() : QVariantList { interval };
    for (const QVariant& element : entries) {
        CalendarEntry entry;
        if (!element.isValid())
            continue;
        if (!readEntry(element, &entry)) {
            *error = Localization::text(QStringLiteral("LAUNCHCTL_NOT_CALENDAR")).arg(path);
            return false;
        }
        read.calendar << entry;
    }
    if (read.calendar.isEmpty()) {
        *error = Localization::text(QStringLiteral("LAUNCHCTL_NO_CALENDAR")).arg(path);
        return false;
    }
    *job = read;
    return true;
}

// Weekday 1, hour 9 and minute 30 with the rest negative give "Mon *-*-* 09:30:00". The seconds
// are fixed at 00, so a matching minute fires once.
QString onCalendar(const CalendarEntry& entry)
{
    static const char* const days[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    QString text;
    if (entry.weekday >= 0)
        text = QLatin1String(days[entry.weekday]) + QLatin1Char(' ');
    text += QStringLiteral("*-%1-%2 %3:%4:00")
                .arg(twoDigits(entry.month), twoDigits(entry.day), twoDigits(entry.hour),
                    twoDigits(entry.minute));
    return text;
}

// Ends in a blank because the job file's path follows directly. The leading "#" makes the line a
// comment to systemd.
QString systemdMarker()
{
    return QStringLiteral("# Written by Quorvex from ");
}

QString earlierSystemdMarker()
{
    return QStringLiteral("# Written by launchctl load from ");
}

// Each calendar entry gets its own OnCalendar line, and the timer fires when any of them matches.
// Unit= names the service after the label, so the text from systemdServiceText has to be installed
// as label.service.
QString systemdTimerText(const Job& job, const QString& jobFile)
{
    QString text = systemdMarker() + jobFile + QLatin1Char('\n');
    text += QStringLiteral("[Unit]\nDescription=%1\n\n[Timer]\n").arg(job.label);
    for (const CalendarEntry& entry : job.calendar)
        text += QStringLiteral("OnCalendar=") + onCalendar(entry) + QLatin1Char('\n');
    text += QStringLiteral("Unit=%1.service\n\n[Install]\nWantedBy=timers.target\n").arg(job.label);
    return text;
}

QString systemdServiceText(const Job& job, const QString& jobFile, const Environment& environment)
{
    QString text = systemdMarker() + jobFile + QLatin1Char('\n');
    // A job whose program is gone (its application was removed) is skipped
    // at its time rather than failing: the path as it stands, specifier
    // signs doubled.
    const QString program
        = QString(job.programArguments.first()).replace(QLatin1Char('%'), QLatin1String("%%"));
    text
        += QStringLiteral("[Unit]\nDescription=%1\nConditionFileIsExecutable=%2\n\n[Service]\nType=oneshot\n")
               .arg(job.label, program);
    for (const QString& assignment : environmentAssignments(environment))
        text += QStringLiteral("Environment=") + systemdWord(assignment) + QLatin1Char('\n');
    // Quoting each word by itself keeps the argument boundaries: /bin/echo and "a b" stay two
    // words in ExecStart.
    QStringList words;
    for (const QString& word : job.programArguments)
        words << systemdWord(word);
    text += QStringLiteral("ExecStart=") + words.join(QLatin1Char(' ')) + QLatin1Char('\n');
    return text;
}

QString cronShellWord(const QString& word)
{
    // Quoted for the shell, then escaped for cron, which reads a command
    // before the shell does: it turns an unescaped "%" into a line break, and
    // a backslash before "%" or before another backslash escapes it and goes
    // ("\\" becomes one backslash). So every backslash of the quoted word is
    // doubled and every "%" gets one, and the shell sees exactly the word.
    const QString quoted = QStringLiteral("'")
        + QString(word).replace(QLatin1Char('\''), QLatin1String("'\\''")) + QLatin1Char('\'');
    // Backslashes must be doubled before the percent signs are escaped, or the backslash put
    // before each "%" would be doubled too. The word it's 5% is first quoted as 'it'\''s 5%' and
    // ends as 'it'\\''s 5\%'.
    return QString(quoted)
        .replace(QLatin1Char('\\'), QLatin1String("\\\\"))
        .replace(QLatin1Char('%'), QLatin1String("\\%"));
}

// removeCronBlock finds a block by comparing whole lines with this text and the end marker's.
// Changing either wording would leave blocks already in users' crontabs unrecognized.
QByteArray cronBeginMarker(const QString& label)
{
    return "# BEGIN Quorvex job " + label.toUtf8() + " (Quorvex removes it when the job is turned off)";
}

QByteArray cronEndMarker(const QString& label)
{
    return "# END Quorvex job " + label.toUtf8();
}

// The export runs only when no bus address is set and the socket exists, for user 1000 normally
// /run/user/1000/bus. The text goes into the crontab without cronShellWord, so it must stay free
// of "%", and it ends in "; " so that the command can follow.
QString cronSessionBusAssignment()
{
    return QStringLiteral("b=\"${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus\"; "
                          "[ -n \"$DBUS_SESSION_BUS_ADDRESS\" ] || [ ! -S \"$b\" ] || "
                          "export DBUS_SESSION_BUS_ADDRESS=\"unix:path=$b\"; ");
}

QByteArray cronBlock(const Job& job, const Environment& environment)
{
    QStringList words;
    for (const QString& assignment : environmentAssignments(environment)) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        // Only the value is quoted: the shell would take a wholly quoted 'HOME=/home/x' for a
        // command name, not an assignment. The assignments stand before the program's words and so
        // apply to that one command.
        words << assignment.left(equals + 1) + cronShellWord(assignment.mid(equals + 1));
    }
    for (const QString& word : job.programArguments)
        words << cronShellWord(word);
    // A job whose program is gone (its application was removed) does
    // nothing at its time and prints nothing, so cron has nothing to mail.
    // cron gives the job no session bus: the user's, when one runs, lies at
    // the bus socket of the user's runtime folder.
    const QString command = cronSessionBusAssignment() + QStringLiteral("test -x ")
        + cronShellWord(job.programArguments.first()) + QStringLiteral(" && ") + words.join(QLatin1Char(' '));

    QByteArray block = cronBeginMarker(job.label) + '\n';
    for (const CalendarEntry& entry : job.calendar) {
        // Cron's order is minute, hour, day, month, weekday: 9:30 on weekday 1 gives "30 9 * * 1
        // ". The command is joined on after arg() has run, so a "%1" inside it is not taken for a
        // placeholder.
        const QString line = QStringLiteral("%1 %2 %3 %4 %5 ")
                                 .arg(cronField(entry.minute), cronField(entry.hour), cronField(entry.day),
                                     cronField(entry.month), cronField(entry.weekday))
            + command;
        block += line.toUtf8() + '\n';
    }
    block += cronEndMarker(job.label) + '\n';
    return block;
}

// Copies the crontab line by line and leaves out every complete block of this label, in either
// wording. Other lines keep their exact bytes. found may be null; otherwise it tells whether a
// block was removed.
QByteArray removeCronBlock(const QByteArray& crontab, const QString& label, bool* found)
{
    // Blocks of earlier versions carry their own markers.
    const QByteArray earlierBegin
        = "# BEGIN launchctl job " + label.toUtf8() + " (written by launchctl load; unload removes it)";
    const QByteArray earlierEnd = "# END launchctl job " + label.toUtf8();
    QByteArray result;
    bool any = false;
    qsizetype position = 0;
    while (position < crontab.size()) {
        qsizetype lineEnd = crontab.indexOf('\n', position);
        // lineEnd leaves out the line feed, for comparing; next includes it, for copying. In
        // "a\nb" the first line has lineEnd 1 and next 2; the last has no line feed, so both
        // become 3 and none is added.
        const qsizetype next = lineEnd < 0 ? crontab.size() : lineEnd + 1;
        if (lineEnd < 0)
            lineEnd = crontab.size();
        const QByteArray line = crontab.mid(position, lineEnd - position);
        const bool earlier = line == earlierBegin;
        if (earlier || line == cronBeginMarker(label)) {
            // A block is closed only by the end marker of its own wording.
            const QByteArray end = earlier ? earlierEnd : cronEndMarker(label);
            // The block runs to its end marker; a block without one is not
            // ours to cut short, so the lines stay.
            qsizetype scan = next;
            qsizetype blockEnd = -1;
            while (scan < crontab.size()) {
                qsizetype e = crontab.indexOf('\n', scan);
                const qsizetype after = e < 0 ? crontab.size() : e + 1;
                if (e < 0)
                    e = crontab.size();
                if (crontab.mid(scan, e - scan) == end) {
                    blockEnd = after;
                    break;
                }
                scan = after;
            }
            if (blockEnd >= 0) {
                any = true;
                // Jumps past the end marker's line and goes on, so a second block of the same
                // label is removed as well.
                position = blockEnd;
                continue;
            }
        }
        result += crontab.mid(position, next - position);
        position = next;
    }
    if (found)
        *found = any;
    return result;
}

// Does not look for a block that is already there: appending twice leaves the job in the crontab
// twice.
QByteArray appendCronBlock(const QByteArray& crontab, const QByteArray& block)
{
    QByteArray result = crontab;
    // Without this line feed the begin marker would be glued to an unfinished last line, and
    // removeCronBlock, which compares whole lines, would not find the block again.
    if (!result.isEmpty() && !result.endsWith('\n'))
        result += '\n';
    return result + block;
}

} // namespace JobRegistration
