#include "QVScanner.h"

#include "ChildProcess.h"
#include "Clock.h"
#include "Localization.h"
#include "QVMainThread.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>

#include <cstring>
#include <exception>

namespace {

// How long one wait for output may last before the child's state is looked
// at again.
constexpr int readWaitMs = 100;
// After output has arrived, the scanner lets more gather before it reads:
// the tool writes a line or two per file, and waking for each of them costs
// more than handling them. Far below what fills the pipe.
constexpr int readGatherMs = 20;
constexpr int logFlushIntervalMs = 250;
constexpr int progressPostIntervalMs = 20;

QString excludeArgument(const QString& entry)
{
    return QStringLiteral("--exclude=^%1").arg(entry);
}

QString excludeDirArgument(const QString& entry)
{
    return QStringLiteral("--exclude-dir=^%1").arg(entry);
}

} // namespace

QVScanner::QVScanner(QVScannerDelegate* delegate)
    : delegate(delegate)
{
    delegateWantsUpdates = delegate->wantScanStatusUpdates();
    usingClamd = delegate->useClamd();
}

QVScanner::~QVScanner() = default;

QStringList QVScanner::exclusionArguments(QVScannerDelegate* delegate, const QStringList& paths)
{
    QStringList arguments = delegate->exclusionStrings();
    const QStringList rootExclusions = delegate->exclusionStringsForRootVolScan();
    for (const QString& path : paths) {
        if (path != QLatin1String("/"))
            continue;
        for (const QString& entry : rootExclusions)
            arguments << excludeArgument(entry) << excludeDirArgument(entry);
    }
    if (delegate->quarantineFiles()) {
        const QString location = delegate->quarantineLocation();
        arguments << excludeArgument(location) << excludeDirArgument(location);
    }
    return arguments;
}

QStringList QVScanner::listItems(QVScannerDelegate* delegate, const QStringList& paths)
{
    QStringList items = paths;
    for (const QString& path : paths) {
        if (!path.endsWith(QLatin1String("savedSearch")))
            continue;
        const std::optional<QStringList> files = delegate->obtainFilesForSavedSearchAtPath(path);
        if (files && files->join(QLatin1Char('\n')).size() >= 3)
            items << *files;
    }
    return items;
}

QVScanner::CommandLine QVScanner::commandLine(const QStringList& paths, const QString& listFilePath)
{
    CommandLine command;
    QStringList& arguments = command.arguments;
    if (!usingClamd) {
        arguments << QStringLiteral("-rv");
        arguments << exclusionArguments(delegate, paths);
        arguments << (delegate->scanEmailFiles() ? QStringLiteral("--scan-mail=yes")
                                                 : QStringLiteral("--scan-mail=no"));
    }
    if (usingClamd || delegate->suppressSummary())
        arguments << QStringLiteral("--no-summary");
    const QString extraWords = delegate->additionalCmdArgs();
    if (!extraWords.isEmpty())
        arguments << extraWords.split(QLatin1Char(' '), Qt::SkipEmptyParts);

    const auto hasLineFeed = [](const QString& path) { return path.contains(QLatin1Char('\n')); };
    if (!delegate->engineSupportsFileListFlag()) {
        for (const QString& path : paths)
            if (hasLineFeed(path))
                command.pathsWithLineFeeds << path;
        arguments << paths;
        return command;
    }

    const QStringList items = listItems(delegate, paths);
    for (const QString& item : std::as_const(items))
        if (hasLineFeed(item))
            command.pathsWithLineFeeds << item;
    command.itemsText = items.join(QLatin1Char('\n'));
    if (command.pathsWithLineFeeds.isEmpty()) {
        command.usesListFile = true;
        command.listText = command.itemsText.toUtf8();
        arguments << QStringLiteral("--file-list=%1").arg(listFilePath);
    } else {
        arguments << items;
    }
    return command;
}

void QVScanner::runScanOnFiles(const QStringList& paths)
{
    m_child.begin();
    QVScannerDelegate* const owner = delegate;
    QVMainThread::postAndWait([owner] { owner->scanStarted(); });
    logScans = delegate->logScans();
    partialOutput.clear();
    m_partialError.clear();
    m_pendingProgress.clear();
    m_recentLines.clear();
    thePathsToScan = paths;

    scanListTempFilePath = pathForTemporaryFileWithPrefix(QStringLiteral("Quorvex"));

    QFile scanLog(delegate->pathToScanLog());
    if (!scanLog.fileName().isEmpty()
        && scanLog.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::ExistingOnly))
        loggerFileHandle = &scanLog;
    const QString date = Clock::formatted(Clock::now());
    if (usingClamd)
        writeToLog(date);
    else
        writeToLog(QString(79, QLatin1Char('-')) + QLatin1Char('\n') + date
            + QStringLiteral("\nItems to be scanned:"));

    try {
        const CommandLine command = commandLine(paths, scanListTempFilePath);
        m_pathsWithLineFeeds = command.pathsWithLineFeeds;
        m_linesToKeep = 0;
        for (const QString& path : std::as_const(m_pathsWithLineFeeds))
            m_linesToKeep = std::max(m_linesToKeep, path.count(QLatin1Char('\n')));
        if (delegate->engineSupportsFileListFlag()) {
            if (!command.pathsWithLineFeeds.isEmpty()) {
                const QString note = Localization::text(QStringLiteral("LINE_FEED_IN_PATHS"))
                                         .arg(command.pathsWithLineFeeds.size());
                QVMainThread::post([owner, note] { owner->appendToConsole(note); });
            }
            if (!usingClamd)
                writeToLog(command.itemsText + QLatin1Char('\n'));
        }
        if (loggerFileHandle)
            loggerFileHandle->flush();
        QString listError;
        if (command.usesListFile
            && !TemporaryFiles::createExclusively(scanListTempFilePath, command.listText, &listError)) {
            const QString reason
                = QStringLiteral("Cannot write the scan list %1: %2").arg(scanListTempFilePath, listError);
            QVMainThread::postAndWait([owner, reason] { owner->scanCrashed(reason); });
        } else {
            const QString tool
                = usingClamd ? QStringLiteral("bin/clamdscan") : QStringLiteral("bin/clamscan");
            runChild(QDir::cleanPath(delegate->enginePath() + QLatin1Char('/') + tool), command);
        }
    } catch (const std::exception& exception) {
        const QString reason = QString::fromLocal8Bit(exception.what());
        QVMainThread::postAndWait([owner, reason] { owner->scanCrashed(reason); });
    }

    if (loggerFileHandle) {
        loggerFileHandle->write("\n", 1);
        loggerFileHandle->close();
        loggerFileHandle = nullptr;
    }
    thePathsToScan.clear();
    m_pathsWithLineFeeds.clear();
    m_recentLines.clear();
}

void QVScanner::runChild(const QString& program, const CommandLine& command)
{
    QVScannerDelegate* const owner = delegate;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, command.arguments);
    if (!process.waitForStarted(-1)) {
        // The list stays where it is, as it does whenever the tool never ran.
        const QString reason = QStringLiteral("%1: %2").arg(program, process.errorString());
        QVMainThread::postAndWait([owner, reason] { owner->scanCrashed(reason); });
        return;
    }
    unixTask = &process;
    m_logFlushTimer.start();
    m_progressPostTimer.start();
    m_child.attach(process.processId());

    // Blocking waits on this thread: a nested event loop here would start the
    // next posted scan inside this one.
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForReadyRead(readWaitMs))
            QThread::msleep(readGatherMs);
        handleOutput(process.readAllStandardOutput());
        handleErrorOutput(process.readAllStandardError(), false);
        postPendingProgress();
    }
    process.waitForFinished(-1);
    m_child.detach();
    handleOutput(process.readAllStandardOutput());
    // The child is gone, so what it printed after its last line feed is a
    // whole line.
    if (!partialOutput.isEmpty()) {
        const QByteArray last = std::exchange(partialOutput, QByteArray());
        handleOutputLine(last);
    }
    postPendingProgress(true);
    handleErrorOutput(process.readAllStandardError(), true);
    if (loggerFileHandle)
        loggerFileHandle->flush();

    const int status = ChildProcess::exitStatus(process);
    unixTask = nullptr;
    if (command.usesListFile)
        QFile::remove(scanListTempFilePath);
    if (delegateWantsUpdates)
        QVMainThread::postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    QVMainThread::postAndWait([owner, status] { owner->scanFinishedWithStatus(status); });
}

void QVScanner::handleOutput(const QByteArray& block)
{
    if (block.isEmpty())
        return;
    const char* data = block.constData();
    const char* const end = data + block.size();
    while (data < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(data, '\n', size_t(end - data)));
        if (!lineEnd) {
            partialOutput.append(data, end - data);
            break;
        }
        if (partialOutput.isEmpty()) {
            handleOutputLine(QByteArrayView(data, lineEnd - data));
        } else {
            // Bytes are joined before decoding, so a character split between
            // two reads arrives whole.
            partialOutput.append(data, lineEnd - data);
            const QByteArray line = std::exchange(partialOutput, QByteArray());
            handleOutputLine(line);
        }
        data = lineEnd + 1;
    }
    postPendingProgress();
    // The log is readable while the scan runs, without a write per line.
    if (loggerFileHandle && m_logFlushTimer.hasExpired(logFlushIntervalMs)) {
        loggerFileHandle->flush();
        m_logFlushTimer.restart();
    }
}

void QVScanner::handleOutputLine(QByteArrayView bytes)
{
    if (m_linesToKeep > 0) {
        m_recentLines.append(QString::fromUtf8(bytes));
        if (m_recentLines.size() > m_linesToKeep + 1)
            m_recentLines.removeFirst();
    }
    if (bytes.size() <= 1)
        return;
    if (bytes.startsWith("Scanning")) {
        if (delegateWantsUpdates)
            m_pendingProgress.append(QString::fromUtf8(bytes));
        return;
    }
    // A clean file's line, the most common by far, goes to the log as it
    // came, without the round trip through text.
    if (bytes.endsWith(": OK") && bytes.isValidUtf8()) {
        if (loggerFileHandle && logScans) {
            loggerFileHandle->write(bytes.data(), bytes.size());
            loggerFileHandle->write("\n", 1);
        }
        return;
    }
    // Invalid bytes become replacement characters; nothing ends the scan.
    QString line = QString::fromUtf8(bytes);
    if (line.size() <= 1)
        return;
    writeToLog(line);
    QVScannerDelegate* const owner = delegate;
    if (line.endsWith(QLatin1String(" FOUND"))) {
        line = joinSplitFinding(line);
        line.replace(QLatin1String(".UNOFFICIAL FOUND"), QLatin1String(" FOUND"));
        postPendingProgress(true);
        QVMainThread::post([owner, line] { owner->infectionFound(line); });
    } else if (line.contains(QLatin1String("virus database is older than"))) {
        postPendingProgress(true);
        const QString warning = Localization::text(QStringLiteral("DB_OUT_OF_DATE"));
        QVMainThread::post([owner] { owner->appendToConsole(QStringLiteral("\n")); });
        QVMainThread::post([owner, warning] { owner->appendToConsole(warning); });
    }
}

QString QVScanner::joinSplitFinding(const QString& line) const
{
    // The tool prints "<path>: <signature> FOUND"; for a path with line feeds
    // the lines before this one hold the start of the path.
    for (const QString& path : m_pathsWithLineFeeds) {
        const qsizetype before = path.count(QLatin1Char('\n'));
        if (m_recentLines.size() < before + 1)
            continue;
        const QStringList parts = m_recentLines.mid(m_recentLines.size() - before - 1, before);
        const QString joined = parts.join(QLatin1Char('\n')) + QLatin1Char('\n') + line;
        if (joined.startsWith(path + QLatin1String(": ")))
            return joined;
    }
    return line;
}

void QVScanner::postPendingProgress(bool evenIfOneIsQueued)
{
    if (m_pendingProgress.isEmpty())
        return;
    if (!evenIfOneIsQueued && (*m_progressQueued || !m_progressPostTimer.hasExpired(progressPostIntervalMs)))
        return;
    // One post carries the lines gathered since the last one; a new one waits
    // until the main thread has taken that and a moment has passed. The owner
    // still gets a message and a progress step per line, in order, while the
    // main thread wakes a few dozen times a second rather than once a file,
    // and a busy one gets larger posts instead of a queue it cannot work off.
    *m_progressQueued = true;
    m_progressPostTimer.restart();
    QVScannerDelegate* const owner = delegate;
    const std::shared_ptr<std::atomic<bool>> queued = m_progressQueued;
    QVMainThread::post([owner, queued, messages = std::exchange(m_pendingProgress, QStringList())] {
        *queued = false;
        for (const QString& message : messages) {
            owner->updateProgressWithMessage(message);
            owner->updateProgressBar();
        }
    });
}

void QVScanner::handleErrorOutput(const QByteArray& block, bool atEnd)
{
    m_partialError.append(block);
    qsizetype start = 0;
    for (;;) {
        qsizetype lineEnd = m_partialError.indexOf('\n', start);
        if (lineEnd < 0) {
            if (!atEnd)
                break;
            lineEnd = m_partialError.size();
        }
        const QByteArrayView line(m_partialError.constData() + start, lineEnd - start);
        if (!line.isEmpty())
            SystemLog::write(QStringLiteral("error:%1").arg(QString::fromUtf8(line)));
        start = lineEnd + 1;
        if (start >= m_partialError.size())
            break;
    }
    m_partialError.remove(0, std::min(start, m_partialError.size()));
}

void QVScanner::writeToLog(const QString& text)
{
    if (!loggerFileHandle || !logScans)
        return;
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    loggerFileHandle->write(bytes);
}

bool QVScanner::pause()
{
    return m_child.toggle();
}

bool QVScanner::suspendScan()
{
    return m_child.suspend();
}

bool QVScanner::resumeScan()
{
    return m_child.resume();
}

void QVScanner::stop()
{
    m_child.stop();
}

QString QVScanner::pathForTemporaryFileWithPrefix(const QString& prefix)
{
    QString folder = TemporaryFiles::folder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + QLatin1Char('/') + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
