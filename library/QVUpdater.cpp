#include "QVUpdater.h"

#include "ChildProcess.h"
#include "Localization.h"
#include "Paths.h"
#include "PropertyList.h"
#include "PseudoTerminal.h"
#include "QVMainThread.h"
#include "QVNumberText.h"
#include "RootPath.h"
#include "SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QStringTokenizer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>

namespace {

// How often a waiting update looks at the error stream.
constexpr int ReadSliceMs = 100;

#ifdef QV_AGENT_BUILD
constexpr char SupportAddress[] = "support@quorvex.org";
#endif

void logErrorBlock(const QByteArray& block)
{
    if (!block.isEmpty())
        SystemLog::write(QStringLiteral("error:%1").arg(QString::fromUtf8(block)));
}

// What was written to the log from `start` on (its last part when much was).
QString readLogFrom(const QString& path, qint64 start)
{
    constexpr qint64 MostRead = 64 * 1024;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = log.size();
    // A log that was rotated meanwhile is read from its beginning.
    if (start > size)
        start = 0;
    log.seek(std::max(start, size - MostRead));
    return QString::fromUtf8(log.readAll());
}

QString productVersion()
{
    QVariant plist;
    if (!PropertyList::read(
            RootPath::resolve(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist")), &plist,
            nullptr, InputFile::bundleInfoLimit))
        return QString();
    return plist.toMap().value(QStringLiteral("ProductVersion")).toString();
}

} // namespace

QVUpdater::QVUpdater(QVUpdaterDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
    , m_jobs(new QVCallQueue(this))
    , needsDNSfix(decideDNSfix())
{
}

QVUpdater::~QVUpdater() = default;

bool QVUpdater::decideDNSfix()
{
    const QString version = productVersion();
#ifdef QV_AGENT_BUILD
    if (!version.startsWith(QLatin1String("10.9")))
        return false;
    SystemLog::write(
        QStringLiteral("running on 10.9 - we need the freshclam DNS fix. Booooo! If you see this and "
                       "you're NOT running 10.9, please let me know - ")
        + QLatin1String(SupportAddress));
    return true;
#else
    if (version != QLatin1String("10.9") && version != QLatin1String("10.9.1")
        && version != QLatin1String("10.9.2"))
        return false;
    SystemLog::write(QStringLiteral("running on 10.9-10.9.2 so we need the freshclam DNS fix. Booooo!"));
    return true;
#endif
}

QStringList QVUpdater::arguments() const
{
    QStringList arguments { QStringLiteral("--stdout") };
    // freshclam gives up at once on a log it cannot write (the /usr
    // candidate's names a folder Linux has not): the update then goes
    // unlogged rather than failing.
    const QFileInfo log(m_settings.updateLogPath);
    const bool logWritable = log.exists() ? log.isWritable() : QFileInfo(log.absolutePath()).isWritable();
    if (m_settings.logUpdates && !logWritable)
        SystemLog::write(QStringLiteral("update log %1 cannot be written: the update is not logged")
                             .arg(m_settings.updateLogPath));
    if (m_settings.logUpdates && logWritable)
        arguments << QStringLiteral("--log=") + m_settings.updateLogPath;
    if (needsExit1FreshclamFlag)
        arguments << QStringLiteral("--on-update-execute=EXIT_1");
    if (needsDNSfix)
        arguments << QStringLiteral("--no-dns");
    return arguments;
}

QString QVUpdater::program() const
{
    // Every build takes the engine's wrapper when it has one; the
    // distribution's engine under /usr has none, and its freshclam serves.
    const QString wrapper = Paths::join(m_settings.enginePath, QStringLiteral("bin/RunFreshclam"));
    if (QFileInfo::exists(wrapper))
        return wrapper;
    return Paths::join(m_settings.enginePath, QStringLiteral("bin/freshclam"));
}

namespace {

// The figure and unit of "640.00KiB", in bytes; negative when it is none.
double byteCount(QStringView text)
{
    static const std::pair<const char*, double> units[]
        = { { "GiB", 1024.0 * 1024 * 1024 }, { "MiB", 1024.0 * 1024 }, { "KiB", 1024.0 }, { "B", 1.0 } };
    for (const auto& [unit, factor] : units) {
        if (!text.endsWith(QLatin1String(unit)))
            continue;
        bool ok = false;
        // Qt reads "inf" and "nan" too, which are no byte counts.
        const double bytes = text.chopped(qsizetype(std::strlen(unit))).toDouble(&ok) * factor;
        return ok && std::isfinite(bytes) && bytes >= 0 ? bytes : -1.0;
    }
    return -1.0;
}

// The share done of a freshclam 1.x bar line,
// "Time: 0.4s, ETA: 1.8s [====>      ] 576.00KiB/3.00MiB", from its figures,
// else from the bar; negative when the line has neither.
double barPercent(const QString& piece)
{
    const qsizetype close = piece.lastIndexOf(QLatin1Char(']'));
    if (close < 0)
        return -1.0;
    const QStringList figures = piece.mid(close + 1).trimmed().split(QLatin1Char('/'));
    if (figures.size() == 2) {
        const double received = byteCount(figures.at(0));
        const double total = byteCount(figures.at(1));
        if (received >= 0 && total > 0)
            return std::clamp(100.0 * received / total, 0.0, 100.0);
    }
    const qsizetype open = piece.lastIndexOf(QLatin1Char('['), close);
    if (open < 0 || close - open < 2)
        return -1.0;
    const QStringView bar = QStringView(piece).mid(open + 1, close - open - 1);
    return 100.0 * double(bar.count(QLatin1Char('=')) + bar.count(QLatin1Char('>'))) / double(bar.size());
}

} // namespace

QList<QVUpdater::Progress> QVUpdater::ProgressParser::take(const QByteArray& block, bool atEnd)
{
    // freshclam ends its lines with line feeds and redraws its download bar
    // after carriage returns; a piece is kept until its end has come.
    m_partial.append(block);
    QList<Progress> reports;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = start;
        while (end < m_partial.size() && m_partial.at(end) != '\n' && m_partial.at(end) != '\r')
            ++end;
        if (end == m_partial.size() && !atEnd)
            break;
        takePiece(QString::fromUtf8(m_partial.constData() + start, end - start), &reports);
        start = end + 1;
        if (start >= m_partial.size())
            break;
    }
    m_partial.remove(0, std::min(start, m_partial.size()));
    return reports;
}

void QVUpdater::ProgressParser::takePiece(QString piece, QList<Progress>* reports)
{
    // Terminal controls (freshclam turns line wrapping off around its bar).
    static const QRegularExpression controls(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    if (piece.contains(QLatin1Char('\x1b')))
        piece.remove(controls);
    if (piece.size() < 2)
        return;
    if (piece.startsWith(QLatin1String("Time:"))) {
        // Each redraw of the bar; the owner hears of each new whole percent.
        const double percent = barPercent(piece);
        if (percent >= 0 && int(percent) != m_lastPercent) {
            m_lastPercent = int(percent);
            reports->append({ QString(), percent });
        }
        return;
    }
    m_lastPercent = -1;
    if (!piece.startsWith(QLatin1String("Downloading"))) {
        reports->append({ piece, -1.0 });
        return;
    }
    // Older engines: "Downloading daily.cvd [ 45%]".
    const qsizetype bracket = piece.indexOf(QLatin1Char('['));
    reports->append({ bracket < 0 ? piece : piece.left(bracket), -1.0 });
    // A piece cut short before its percentage only tells its message.
    if (bracket < 0 || piece.size() - (bracket + 1) < 3)
        return;
    // "[-5." is no share done; it reads as none done yet.
    reports->append(
        { QString(), std::max(0.0, QVNumberText::decimalValue(QStringView(piece).mid(bracket + 1, 3))) });
}

namespace {

enum class Problem { None, Error, Warning };

// What one line of freshclam's output or log tells; `text` gets the words.
Problem problemOfLine(QStringView line, QString* text)
{
    line = line.trimmed();
    // The log writes "Mon Dec 21 05:35:10 2026 -> " before each line.
    if (const qsizetype arrow = line.indexOf(QLatin1String(" -> ")); arrow >= 0 && arrow < 40)
        line = line.mid(arrow + 4).trimmed();
    Problem kind = Problem::None;
    if (line.startsWith(QLatin1String("ERROR:")))
        kind = Problem::Error;
    else if (line.startsWith(QLatin1String("WARNING:")))
        kind = Problem::Warning;
    else
        return Problem::None;
    line = line.mid(line.indexOf(QLatin1Char(':')) + 1).trimmed();
    if (line.isEmpty())
        return Problem::None;
    // "Update failed." and "Update failed for database: daily" only say
    // what the owner knows already.
    if (kind == Problem::Error && line.startsWith(QLatin1String("Update failed")))
        return Problem::None;
    *text = line.toString();
    return kind;
}

} // namespace

QString QVUpdater::lastProblemLine(const QString& output)
{
    ProblemLines lines;
    lines.note(output);
    return lines.last();
}

namespace {

// How telling a cause is when several lines name one: the one that stops
// an update outright first, a weak sign of a missing network last.
int weightOf(QVUpdater::FailureCause cause)
{
    switch (cause) {
    case QVUpdater::FailureCause::AnotherUpdateRunning:
        return 5;
    case QVUpdater::FailureCause::DiskFull:
        return 4;
    case QVUpdater::FailureCause::NoNetwork:
        return 3;
    case QVUpdater::FailureCause::MirrorRefused:
        return 2;
    case QVUpdater::FailureCause::Unknown:
        break;
    }
    return 0;
}

} // namespace

QVUpdater::FailureCause QVUpdater::causeOf(const QString& line)
{
    const auto has = [&line](std::initializer_list<const char*> words) {
        for (const char* word : words)
            if (line.contains(QLatin1String(word), Qt::CaseInsensitive))
                return true;
        return false;
    };
    // freshclam locks its log while it runs; a second one cannot have it.
    if (has({ "Failed to lock", "locked by another", "processes active" }))
        return FailureCause::AnotherUpdateRunning;
    if (has({ "No space left", "enough disk space", "Disk quota exceeded", "Can't write to" }))
        return FailureCause::DiskFull;
    // curl's words for a host it cannot reach at all.
    if (has({ "resolve host", "Couldn't connect", "Could not connect", "Network is unreachable", "No route to host",
            "Timeout was reached", "Download failed (6)", "Download failed (7)", "Download failed (28)",
            "Can't query current.cvd", "Can't query" }))
        return FailureCause::NoNetwork;
    if (has({ "error code 403", "error code 429", "cool-down", "Blocked", "Forbidden", "Unexpected response",
            "HTTP GET failed", "Can't download", "Mirror" }))
        return FailureCause::MirrorRefused;
    return FailureCause::Unknown;
}

QVUpdater::FailureWords QVUpdater::describeFailure(const QString& reason, int status)
{
    FailureWords words;
    words.cause = causeOf(reason);
    const char* name = "UNKNOWN";
    switch (words.cause) {
    case FailureCause::NoNetwork:
        name = "NO_NETWORK";
        break;
    case FailureCause::MirrorRefused:
        name = "MIRROR";
        break;
    case FailureCause::DiskFull:
        name = "DISK_FULL";
        break;
    case FailureCause::AnotherUpdateRunning:
        name = "RUNNING";
        break;
    case FailureCause::Unknown:
        break;
    }
    const QString key = QString::fromLatin1(name);
    words.why = Localization::text(QStringLiteral("UPDATE_FAILED_") + key);
    words.next = Localization::text(QStringLiteral("UPDATE_NEXT_") + key);
    const QString line = reason.trimmed();
    if (line.isEmpty())
        words.detail = Localization::text(QStringLiteral("UPDATE_CRASHED")).arg(status);
    else if (status == NotStartedStatus)
        words.detail = line; // no freshclam ran: why it could not start
    else
        words.detail = Localization::text(QStringLiteral("UPDATE_FAILED_DETAIL")).arg(line).arg(status);
    if (words.cause != FailureCause::Unknown)
        words.status = Localization::text(QStringLiteral("UPDATE_STATUS_") + key);
    else if (!line.isEmpty())
        words.status = Localization::text(QStringLiteral("UPDATE_FAILED_BECAUSE")).arg(line);
    else
        words.status = Localization::text(QStringLiteral("UPDATE_CRASHED")).arg(status);
    return words;
}

QString QVUpdater::FailureWords::whole() const
{
    return why + QLatin1Char('\n') + next + QLatin1Char('\n') + detail;
}

QString QVUpdater::tellingProblemLine(const QString& output)
{
    ProblemLines lines;
    lines.note(output);
    return lines.best();
}

void QVUpdater::ProblemLines::note(const QString& text)
{
    for (const QStringView line : QStringTokenizer(text, QLatin1Char('\n'))) {
        QString words;
        const Problem kind = problemOfLine(line, &words);
        if (kind == Problem::Error)
            error = words;
        else if (kind == Problem::Warning)
            warning = words;
        if (kind == Problem::None)
            continue;
        // A DNS lookup that failed is a weak sign: freshclam goes on over
        // HTTP, and what happened there tells more.
        FailureCause cause = causeOf(words);
        if (cause == FailureCause::NoNetwork && words.contains(QLatin1String("Can't query")))
            cause = FailureCause::Unknown;
        if (weightOf(cause) > weightOf(tellingCause)) {
            tellingCause = cause;
            // freshclam runs curl's message into its line with a second
            // "WARNING:" or "ERROR:".
            telling = words.replace(QLatin1String(" WARNING: "), QLatin1String(" "))
                          .replace(QLatin1String(" ERROR: "), QLatin1String(" "))
                          .simplified();
        }
    }
}

void QVUpdater::readOutput(const QByteArray& block, bool atEnd)
{
    QVUpdaterDelegate* owner = delegate;
    const QList<Progress> reports = m_parser.take(block, atEnd);
    for (const Progress& report : reports) {
        if (!report.message.isNull()) {
            m_problems.note(report.message);
            m_receiver->postAndWait(
                [owner, message = report.message] { owner->updateProgressWithMessage(message); });
        }
        if (report.percent >= 0) {
            m_receiver->postAndWait(
                [owner, percent = report.percent] { owner->updateProgressWithPercentDone(percent); });
        }
    }
}

void QVUpdater::runUpdate(const QVUpdateSettings& settings)
{
    m_settings = settings;
    QVUpdaterDelegate* owner = delegate;
    m_child.begin();
    m_receiver->postAndWait([owner] { owner->updateStarted(); });
    needsExit1FreshclamFlag = m_settings.needsExit1FreshclamFlag;
    delegateWantsUpdates = m_settings.wantUpdatePercentages;

    m_problems = {};
    // Where this run's lines begin in the update log, for the reason of a
    // failure whose output nobody read.
    const qint64 logStart = m_settings.logUpdates ? QFileInfo(m_settings.updateLogPath).size() : -1;
    QString notStartedReason;
    const auto noteErrorBlock = [this](const QByteArray& block) {
        logErrorBlock(block);
        if (!block.isEmpty())
            m_problems.note(QString::fromUtf8(block));
    };

    int status = NotStartedStatus;
    {
        QProcess process;
        unixTask = &process;
        process.setStandardInputFile(QProcess::nullDevice());
        if (!m_settings.environment.isEmpty())
            process.setProcessEnvironment(m_settings.environment);
        // Output nobody reads goes nowhere, so the child never waits on a
        // full pipe. Read, it goes to a terminal: freshclam 1.x draws its
        // download bar only there.
        std::optional<PseudoTerminal> terminal;
        if (!delegateWantsUpdates)
            process.setStandardOutputFile(QProcess::nullDevice());
        else if (terminal.emplace(); terminal->isOpen())
            terminal->attachAsStandardOutput(process);
        else
            terminal.reset();
        m_parser = ProgressParser();
        // What the child printed, waiting up to `waitMs` for it; also takes
        // in the child's end.
        const auto readBlock = [&](int waitMs) {
            if (terminal) {
                const QByteArray block = terminal->read(waitMs);
                process.waitForFinished(1);
                return block;
            }
            if (!process.waitForReadyRead(waitMs))
                process.waitForFinished(waitMs);
            return process.readAllStandardOutput();
        };
        const QString tool = program();
        process.start(tool, arguments());
        if (terminal)
            terminal->closeChildSide();
        if (process.waitForStarted(-1)) {
            m_child.attach(process.processId());
            while (process.state() != QProcess::NotRunning) {
                if (delegateWantsUpdates) {
                    const QByteArray block = readBlock(ReadSliceMs);
                    if (!block.isEmpty())
                        readOutput(block, false);
                } else {
                    process.waitForFinished(ReadSliceMs);
                }
                noteErrorBlock(process.readAllStandardError());
            }
            m_child.detach();
            if (delegateWantsUpdates)
                readOutput(readBlock(0), true);
            noteErrorBlock(process.readAllStandardError());
            status = ChildProcess::exitStatus(process);
        } else {
            notStartedReason = QStringLiteral("%1: %2").arg(tool, process.errorString());
            SystemLog::write(QStringLiteral("could not start the updater ") + notStartedReason);
        }
        unixTask = nullptr;
    }

    if (status != NotStartedStatus && delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    if (status != 0 && status != 1) {
        QString reason = status == NotStartedStatus ? notStartedReason : m_problems.best();
        if (reason.isEmpty() && logStart >= 0)
            reason = tellingProblemLine(readLogFrom(m_settings.updateLogPath, logStart));
        if (!reason.isEmpty())
            m_receiver->postAndWait([owner, reason] { owner->updateFailedBecause(reason); });
    }
    m_receiver->postAndWait([owner, status] { owner->updateFinishedWithStatus(status); });
}

void QVUpdater::stop()
{
    m_child.stop();
}

bool QVUpdater::pause()
{
    return m_child.toggle();
}

bool QVUpdater::suspendUpdate()
{
    return m_child.suspend();
}

bool QVUpdater::resumeUpdate()
{
    return m_child.resume();
}
