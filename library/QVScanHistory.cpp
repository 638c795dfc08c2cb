// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVScanHistory.h"

#include "AnchoredFiles.h"
#include "Bzip2.h"
#include "Clock.h"
#include "InputFile.h"
#include "Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QVScanHistory {

namespace {

// Logs rotate at a few megabytes; one far larger is not read whole.
constexpr qint64 ReadLimit = 256 * 1024 * 1024;
// The numbers tried are 0 to 9, so a part numbered 10 or higher is not listed.
constexpr int RotatedPartsLooked = 10;
// The earlier agent's lines carry no scan header: lines this close together
// are one scan.
constexpr qint64 SentryIIGapSeconds = 10;

// Spliced into the expressions below. It holds no capture group of its own, so the group numbers
// the callers use count just the parentheses written around it.
const QString DateText = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}");

const QRegularExpression& dateLine()
{
    static const QRegularExpression expression(QStringLiteral("^(%1)$").arg(DateText));
    return expression;
}
const QRegularExpression& scheduledLine()
{
    static const QRegularExpression expression(
        QStringLiteral("^(%1) Scheduled scan of: (.*)$").arg(DateText));
    return expression;
}
const QRegularExpression& endOfScanLine()
{
    static const QRegularExpression expression(
        QStringLiteral("^End of scan: (%1), exit status (-?\\d+)$").arg(DateText));
    return expression;
}
// Also matches a line that dateLine() matches, taking the zone as the rest, so parse() has to ask
// dateLine() first.
const QRegularExpression& sentryIILine()
{
    static const QRegularExpression expression(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) (.+)$"));
    return expression;
}
const QRegularExpression& resultLine()
{
    // "/path: OK", "/path: Sig FOUND", "/path: Empty file"; the path is the
    // text before the last ": ".
    static const QRegularExpression expression(QStringLiteral("^(/.*): (OK|.+ FOUND|Empty file)$"));
    return expression;
}
const QRegularExpression& timeLine()
{
    static const QRegularExpression expression(QStringLiteral("^Time: ([0-9.]+) sec"));
    return expression;
}

bool isDashes(const QString& line)
{
    return line.size() == 79 && line.count(QLatin1Char('-')) == 79;
}

Ending endingOfStatus(int status)
{
    switch (status) {
    case 0:
        return Ending::Clean;
    case 1:
        return Ending::Found;
    case 2:
        return Ending::Errors;
    case 3: // the daemon scanner's "the daemon failed"
        return Ending::Interrupted;
    case 9:
    case 15:
        return Ending::Stopped;
    default:
        return Ending::Failed;
    }
}

// A scan while its lines are still being gathered. The -1 in the summary and time fields means
// that no such line was seen, which finish() must tell apart from a counted 0.
struct Building {
    Entry entry;
    qint64 resultLines = 0;
    qint64 summaryScanned = -1;
    qint64 summaryInfected = -1;
    double timeSeconds = -1;
    bool interrupted = false;
    bool hasSummary = false;
    bool readingPlaces = false;
    QDateTime lastLineTime; // the earlier agent's
};

// Takes one line that is not a header into the scan. For the earlier agent, parse() passes the
// line without its time, since resultLine() wants the path at the very start.
void addLine(Building& b, const QString& line)
{
    // While the list of items is open, each line is a place, whatever it looks like; the first
    // empty line closes the list. This has to come before the other tests, or an item could be
    // taken for a result.
    if (b.readingPlaces) {
        if (line.isEmpty())
            b.readingPlaces = false;
        else
            b.entry.places << line;
        return;
    }
    // No return here: the same line normally is a result line as well and still has to be counted
    // below.
    if (line.endsWith(QLatin1String(" FOUND")))
        b.entry.findings << line;
    if (resultLine().match(line).hasMatch()) {
        ++b.resultLines;
        // This agent's log has no list of items in its header, so the files it reports on stand
        // for the places.
        if (b.entry.program == Program::QuorvexSentry)
            b.entry.places << resultLine().match(line).captured(1);
        return;
    }
    if (line.startsWith(QLatin1String("Scanned files: "))) {
        b.hasSummary = true;
        // Summaries add up, as one scan's part may hold several. With "Scanned files: 10" and
        // later "Scanned files: 5", the -1 is first raised to 0, giving 10, then 15. Without the
        // max the total would be one short.
        b.summaryScanned = std::max<qint64>(b.summaryScanned, 0) + line.mid(15).toLongLong();
    } else if (line.startsWith(QLatin1String("Infected files: "))) {
        b.summaryInfected = std::max<qint64>(b.summaryInfected, 0) + line.mid(16).toLongLong();
    } else if (const QRegularExpressionMatch time = timeLine().match(line); time.hasMatch()) {
        b.timeSeconds = std::max(b.timeSeconds, 0.0) + time.captured(1).toDouble();
    } else if (const QRegularExpressionMatch end = endOfScanLine().match(line); end.hasMatch()) {
        b.entry.ended = Clock::parse(end.captured(1));
        b.entry.status = end.captured(2).toInt();
    } else if (line.startsWith(QLatin1String("The scan through clamd ended early"))) {
        b.interrupted = true;
    }
}

// Closes the scan at byte `end`, settles what its lines left open and appends the entry. The
// summary's counts win over counted lines, which serve for logs without a summary.
void finish(Building& b, const QByteArray& text, qint64 end, QList<Entry>* entries)
{
    Entry& entry = b.entry;
    entry.length = end - entry.offset;
    entry.text = QString::fromUtf8(text.mid(entry.offset, entry.length));
    entry.filesScanned = b.summaryScanned >= 0 ? b.summaryScanned : b.resultLines;
    entry.infected = b.summaryInfected >= 0 ? b.summaryInfected : entry.findings.size();
    // The order is by how much each source tells: the logged exit status first, then the note that
    // the daemon failed, then the counts. A scan with none of these keeps Ending::Unknown, as one
    // still running does.
    if (entry.status >= 0)
        entry.ending = endingOfStatus(entry.status);
    else if (b.interrupted)
        entry.ending = Ending::Interrupted;
    else if (b.hasSummary || entry.program == Program::QuorvexSentryII)
        entry.ending = entry.infected > 0 ? Ending::Found : Ending::Clean;
    // These logs have no end line, so the last line's time stands for the end. It must be set
    // before the duration is worked out: a first line at 10:00:00 and a last at 10:00:07 give 7
    // seconds.
    if (entry.program == Program::QuorvexSentryII)
        entry.ended = b.lastLineTime;
    // The two logged times are preferred; the sum of the "Time:" lines is used when either of them
    // is missing.
    if (entry.started.isValid() && entry.ended.isValid())
        entry.durationSeconds = double(entry.started.msecsTo(entry.ended)) / 1000.0;
    else if (b.timeSeconds >= 0)
        entry.durationSeconds = b.timeSeconds;
    // A file reported several times in one scan was added once for each report.
    entry.places.removeDuplicates();
    entries->append(entry);
}

} // namespace

// endOfScanLine() reads this line back, so the wording here and that expression must change
// together, and Clock::formatted() has to give the form of DateText.
QString endLine(const QDateTime& when, int status)
{
    return QStringLiteral("End of scan: %1, exit status %2").arg(Clock::formatted(when)).arg(status);
}

// Splits the text into lines, then walks them once: a header closes the current scan and begins
// the next, and other lines go to the current one through addLine(). Lines before the first header
// belong to no scan.
QList<Entry> parse(const QByteArray& text, const QString& file)
{
    // The offset counts bytes of the raw text, not characters of the decoded line, because cut()
    // later removes byte ranges from the file.
    struct Line {
        qint64 offset;
        QString text;
    };
    QList<Line> lines;
    // "ab\ncd" gives lines at offsets 0 and 3. A line break at the very end adds no empty line
    // after it, and a last line without one is still taken.
    for (qint64 start = 0; start < text.size();) {
        qint64 end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        lines.append({ start, QString::fromUtf8(text.constData() + start, end - start) });
        start = end + 1;
    }

    QList<Entry> entries;
    std::optional<Building> current;
    // The new header's offset is also the end of the scan before it, so neighbouring entries touch
    // without a gap or an overlap. The emplace() resets every count and flag for the new scan.
    const auto begin = [&](Program program, qint64 offset, const QDateTime& started) {
        if (current)
            finish(*current, text, offset, &entries);
        current.emplace();
        current->entry.program = program;
        current->entry.started = started;
        current->entry.file = file;
        current->entry.offset = offset;
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines.at(i);
        // Empty after the last line, which matches no header expression, so a row of dashes ending
        // the log begins no scan.
        const QString next = i + 1 < lines.size() ? lines.at(i + 1).text : QString();
        if (isDashes(line.text)) {
            if (const QRegularExpressionMatch scheduled = scheduledLine().match(next); scheduled.hasMatch()) {
                // The entry begins at the dashes rather than at the date, so that removing it
                // takes the dashes along.
                begin(Program::Kalendo, line.offset, Clock::parse(scheduled.captured(1)));
                current->entry.places << scheduled.captured(2);
                ++i;
                continue;
            }
            if (dateLine().match(next).hasMatch()) {
                begin(Program::Quorvex, line.offset, Clock::parse(next));
                // The date line must be skipped here; met on its own in the next round, it would
                // begin a second scan as Program::QuorvexSentry.
                ++i;
                if (i + 1 < lines.size() && lines.at(i + 1).text == QLatin1String("Items to be scanned:")) {
                    ++i;
                    current->readingPlaces = true;
                }
                continue;
            }
        }
        if (dateLine().match(line.text).hasMatch()) {
            begin(Program::QuorvexSentry, line.offset, Clock::parse(line.text));
            continue;
        }
        if (const QRegularExpressionMatch early = sentryIILine().match(line.text); early.hasMatch()) {
            const QDateTime when
                = QDateTime::fromString(early.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // The expression checks digits alone, so a month 13 gets this far. Such a line begins
            // nothing and is handed on below as an ordinary line.
            if (when.isValid()) {
                // The gap is measured from the scan's latest line, not its first: lines at
                // 10:00:00, 10:00:08 and 10:00:16 are one scan, and one at 10:00:30 begins
                // another.
                const bool sameScan = current && current->entry.program == Program::QuorvexSentryII
                    && current->lastLineTime.secsTo(when) <= SentryIIGapSeconds;
                if (!sameScan)
                    begin(Program::QuorvexSentryII, line.offset, when);
                current->lastLineTime = when;
                const QString rest = early.captured(2);
                // addLine() notes places from result lines just for Program::QuorvexSentry, so
                // those of this program are added here.
                if (const QRegularExpressionMatch result = resultLine().match(rest); result.hasMatch())
                    current->entry.places << result.captured(1);
                addLine(*current, rest);
                continue;
            }
        }
        if (current)
            addLine(*current, line.text);
    }
    if (current)
        finish(*current, text, text.size(), &entries);
    return entries;
}

QStringList logParts(const QString& log)
{
    QStringList parts;
    if (QFileInfo::exists(log))
        parts << log;
    // A missing number does not end the search. Where both forms of a part exist, the compressed
    // one alone is listed, so its scans do not appear twice.
    for (int index = 0; index < RotatedPartsLooked; ++index) {
        const QString plain = log + QLatin1Char('.') + QString::number(index);
        if (QFileInfo::exists(plain + QStringLiteral(".bz2")))
            parts << plain + QStringLiteral(".bz2");
        else if (QFileInfo::exists(plain))
            parts << plain;
    }
    return parts;
}

bool readPart(const QString& part, QByteArray* text, QString* error)
{
    QByteArray data;
    QString why;
    if (!InputFile::read(part, ReadLimit, &data, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(part, why);
        return false;
    }
    if (!part.endsWith(QLatin1String(".bz2"))) {
        *text = data;
        return true;
    }
    // The limit is given again for the uncompressed text, which can be far larger than the file.
    if (!Bzip2::decompress(data, text, ReadLimit, &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(part, why);
        return false;
    }
    return true;
}

QList<Entry> read(const QStringList& logs, QStringList* errors)
{
    QList<Entry> all;
    for (const QString& log : logs) {
        for (const QString& part : logParts(log)) {
            QByteArray text;
            QString error;
            bool read = readPart(part, &text, &error);
            // A rotated log that was compressed in the meantime.
            if (!read && !part.endsWith(QLatin1String(".bz2")) && part != log)
                read = readPart(part + QStringLiteral(".bz2"), &text, &error);
            // A part that cannot be read costs its own scans; the other parts are still read.
            if (!read) {
                if (errors)
                    *errors << error;
                continue;
            }
            // Newest first within the part too, so that scans logged in
            // the same second keep their order.
            const QList<Entry> entries = parse(text, part);
            for (auto it = entries.crbegin(); it != entries.crend(); ++it)
                all << *it;
        }
    }
    // Stable, because scans of the same second must keep the order in which they were collected
    // above.
    std::stable_sort(
        all.begin(), all.end(), [](const Entry& a, const Entry& b) { return a.started > b.started; });
    return all;
}

namespace {

// The text without the entries' ranges; false when one no longer holds the
// entry's text (the file changed since it was read).
bool cut(QByteArray* text, QList<Entry> entries)
{
    // From the back to the front, so that a removal does not shift the ranges still to come. With
    // entries at 0 (100 bytes) and 100 (50 bytes), the second goes first and the first still lies
    // at 0.
    std::sort(
        entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.offset > b.offset; });
    for (const Entry& entry : entries) {
        // Both sides are decoded the same way, so bytes that are not valid UTF-8 do not by
        // themselves count as a change. On false, earlier removals have already been made in
        // `text`, and the callers must not write it.
        if (entry.offset < 0 || entry.offset + entry.length > text->size()
            || QString::fromUtf8(text->mid(entry.offset, entry.length)) != entry.text)
            return false;
        text->remove(entry.offset, entry.length);
    }
    return true;
}

// Replaces the part under its own name. `error` must not be null here or in rewriteLiveLog();
// remove() passes a string of its own to both.
bool rewriteRotatedPart(const QString& part, const QList<Entry>& entries, QString* error)
{
    QByteArray text;
    if (!readPart(part, &text, error))
        return false;
    if (!cut(&text, entries)) {
        *error = QStringLiteral("%1 changed since it was read").arg(part);
        return false;
    }
    const QByteArray data = part.endsWith(QLatin1String(".bz2")) ? Bzip2::compress(text) : text;
    const AnchoredFiles::Descriptor folder
        = AnchoredFiles::openFolder(QFile::encodeName(Paths::parent(part)), error);
    return folder.isOpen()
        && AnchoredFiles::replace(folder, QFile::encodeName(Paths::lastComponent(part)), data, error);
}

bool rewriteLiveLog(const QString& log, const QList<Entry>& entries, QString* error)
{
    // O_NOFOLLOW makes the open fail when the log's name is itself a symbolic link, so no other
    // file is rewritten through it.
    const int fd = ::open(QFile::encodeName(log).constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("%1: %2").arg(log, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid();
    QByteArray text;
    if (ok)
        ok = InputFile::read(fd, ReadLimit, &text, error);
    else
        *error = QStringLiteral("%1 is not a log file of this user").arg(log);
    if (ok && !cut(&text, entries)) {
        *error = QStringLiteral("%1 changed since it was read").arg(log);
        ok = false;
    }
    if (ok) {
        // What a scan appended since the read stays, after the rest.
        const qint64 readSize = info.st_size;
        struct stat now;
        if (::fstat(fd, &now) == 0 && now.st_size > readSize) {
            QByteArray tail(now.st_size - readSize, Qt::Uninitialized);
            // Reads at a given position, and so does not depend on where the reading above left
            // the descriptor.
            const ssize_t got = ::pread(fd, tail.data(), size_t(tail.size()), readSize);
            text += tail.left(got > 0 ? got : 0);
        }
        // Written over the old contents first and shortened after, else the old end would remain.
        // A log of 1000 bytes with 200 cut and 50 appended meanwhile is written as 850 bytes, then
        // truncated from 1050 to 850.
        ok = ::pwrite(fd, text.constData(), size_t(text.size()), 0) == text.size()
            && ::ftruncate(fd, text.size()) == 0;
        if (!ok)
            *error = QStringLiteral("%1: %2").arg(log, QString::fromLocal8Bit(strerror(errno)));
    }
    ::close(fd);
    return ok;
}

} // namespace

bool remove(const QList<Entry>& entries, QStringList* errors)
{
    // All entries of a file must go in one rewrite: their offsets refer to the text as it was
    // read, and a first rewrite would make the later ones wrong.
    QMap<QString, QList<Entry>> byFile;
    for (const Entry& entry : entries)
        byFile[entry.file] << entry;
    bool allDone = true;
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        const QString& file = it.key();
        // The name decides: "scan.log.0.bz2" and "scan.log.0" are replaced as rotated parts,
        // "scan.log" is rewritten in place.
        const bool rotated = QRegularExpression(QStringLiteral("\\.\\d+(\\.bz2)?$")).match(file).hasMatch();
        QString error;
        const bool done = rotated ? rewriteRotatedPart(file, it.value(), &error)
                                  : rewriteLiveLog(file, it.value(), &error);
        // A file that fails does not stop the rest, so false can still mean that entries of other
        // files were removed.
        if (!done) {
            allDone = false;
            if (errors)
                *errors << error;
        }
    }
    return allDone;
}

} // namespace QVScanHistory
