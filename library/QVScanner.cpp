#include "QVScanner.h"

#include "QVScanHistory.h"

#include "ChildProcess.h"
#include "ClamdSession.h"
#include "Clock.h"
#include "Localization.h"
#include "Paths.h"
#include "QVMainThread.h"
#include "PathBytes.h"
#include "QVCleanFileRecord.h"
#include "QVDaemonScanner.h"
#include "QVScanLog.h"
#include "QVScanScope.h"
#include "QVScanWalk.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <sys/stat.h>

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
// The longest path the system opens, and how much output is kept to join
// up a finding whose path has line feeds.
constexpr qsizetype maximumPathBytes = 4096;
constexpr qsizetype recentOutputBytes = 2 * maximumPathBytes;
// Lines and progress messages a walk for the record holds back at most.
constexpr qsizetype heldLimit = 4096;

QString excludeArgument(const QString& entry)
{
    return QStringLiteral("--exclude=^%1").arg(entry);
}

QString excludeDirArgument(const QString& entry)
{
    return QStringLiteral("--exclude-dir=^%1").arg(entry);
}

} // namespace

// One scan's use of the record of clean files. The files listed for the
// tool, with what the walk saw of each, wait in a private file beside the
// scan list, in list order: the tool's verdicts come in that order, so only
// a window of them is ever read back, and memory stays flat however many
// files the scan lists.
struct QVScanner::RecordRun {
    struct Listed {
        QVCleanFileRecord::State state;
        bool recordable = false;
        QByteArray path;
    };
    std::unique_ptr<QVCleanFileRecord> record;
    QString statesPath;
    QFile states;
    std::deque<Listed> ahead;
    // The first file of the window is the one the last verdict named.
    bool frontHasVerdict = false;
    qint64 listedCount = 0;
    qint64 remembered = 0;
    qint64 unreadable = 0;

    // Reads the next listed file into the window; false at the end.
    bool readOne()
    {
        StateEntry entry;
        if (states.read(reinterpret_cast<char*>(&entry), sizeof entry) != qint64(sizeof entry))
            return false;
        Listed listed { entry.state, entry.recordable != 0, states.read(entry.length) };
        if (listed.path.size() != qsizetype(entry.length))
            return false;
        if (ahead.empty())
            frontHasVerdict = false;
        ahead.push_back(std::move(listed));
        return true;
    }
    // The listed file `path`, looked for in the window ahead (the files
    // before it got no verdict and are passed over); null when it is not
    // among the next ones.
    const Listed* find(QByteArrayView path)
    {
        for (size_t i = 0;; ++i) {
            if (i == ahead.size() && (ahead.size() >= verdictWindow || !readOne()))
                return nullptr;
            if (ahead[i].path == path) {
                ahead.erase(ahead.begin(), ahead.begin() + qsizetype(i));
                frontHasVerdict = true;
                return &ahead.front();
            }
        }
    }

    struct StateEntry {
        QVCleanFileRecord::State state;
        quint32 recordable;
        quint32 length;
    };
    static constexpr size_t verdictWindow = 4096;

    ~RecordRun()
    {
        states.close();
        if (!statesPath.isEmpty())
            QFile::remove(statesPath);
    }
};

QVScanner::QVScanner(QVScannerDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
    , m_jobs(new QVCallQueue(this))
{
    delegateWantsUpdates = delegate->wantScanStatusUpdates();
    usingClamd = delegate->useClamd();
}

QVScanner::QVScanner(QVScannerDelegate* delegate, QVCallQueue* receiver, Tool tool)
    : QVScanner(delegate, receiver)
{
    usingClamd = tool == Tool::Clamdscan;
}

QVScanner::~QVScanner() = default;

bool QVScanner::chooseFilesWithRecord(CommandLine* command, qint64 scanStartNs)
{
    if (!m_settings.rememberCleanFiles || m_settings.cleanFileRecordPath.isEmpty() || !command->usesListFile)
        return false;
    QByteArray context;
    if (usingClamd) {
        const QVDaemonConfiguration configuration
            = QVDaemonConfiguration::read(m_settings.clamdConfigurationPath);
        const ClamdAddress address = configuration.address(m_settings.clamdSocketPath);
        // Verdicts of a daemon on another host are not remembered.
        if (address.isValid() && !m_daemonOnAnotherHost)
            context = QVScanWalk::daemonContext(
                address, configuration, m_settings.enginePath, m_settings.scanEmailFiles);
    } else {
        // A file found clean without an option that can find more (PUA
        // detection, larger files) is read again once it is on.
        const QString words = (m_settings.scanOptionArguments + QStringList { m_settings.additionalCmdArgs })
                                  .join(QLatin1Char(' '));
        context = QVScanWalk::clamscanContext(m_settings.enginePath, m_settings.scanEmailFiles, words);
    }
    if (context.isEmpty())
        return false;
    auto run = std::make_unique<RecordRun>();
    run->record = std::make_unique<QVCleanFileRecord>(m_settings.cleanFileRecordPath);
    run->record->load(context);

    // The list and the states beside it are written as the walk finds the
    // files; what is passed over goes to the log as it is found.
    QFile list(scanListTempFilePath);
    run->statesPath = scanListTempFilePath + QStringLiteral("-states");
    run->states.setFileName(run->statesPath);
    auto openNew = [](QFile* file) {
        return TemporaryFiles::createExclusively(file->fileName(), QByteArray())
            && file->open(QIODevice::WriteOnly | QIODevice::Append);
    };
    if (!openNew(&list) || !openNew(&run->states)) {
        QFile::remove(run->statesPath);
        QFile::remove(scanListTempFilePath);
        return false;
    }
    std::mutex foundMutex;
    m_progressPostTimer.start();
    QHash<quint64, qint64> granularity; // per device
    QVScannerDelegate* const owner = delegate;
    bool listable = true;
    // What the log and the owner get for what the walk passes over is held
    // back for a while: a name that cannot be listed, found early, hands the
    // scan to the tool's own walk with nothing told twice.
    QStringList heldLines;
    QStringList heldUnreadable;
    bool holding = true;
    auto release = [&] {
        for (const QString& line : std::as_const(heldLines))
            writeToLog(line);
        for (const QString& line : std::as_const(heldUnreadable))
            m_receiver->post([owner, line] { owner->itemCouldNotBeScanned(line); });
        heldLines.clear();
        heldUnreadable.clear();
        postPendingProgress(true);
    };
    auto logLine = [&](const QString& line, bool unreadable) {
        if (holding) {
            heldLines << line;
            if (unreadable)
                heldUnreadable << line;
            return;
        }
        writeToLog(line);
        if (unreadable)
            m_receiver->post([owner, line] { owner->itemCouldNotBeScanned(line); });
    };
    const std::atomic<bool> walkStopped { false };
    QVScanWalk::walk(
        command->items, exclusionArguments(m_settings, thePathsToScan),
        [&](QVScanWalk::Found&& one) {
            std::lock_guard lock(foundMutex);
            switch (one.kind) {
            case QVScanWalk::Found::Scan: {
                const QByteArray path = PathBytes::fromEscapedText(one.path);
                // A name with a line feed cannot be a line of the list.
                if (path.contains('\n')) {
                    listable = false;
                    return false;
                }
                RecordRun::StateEntry entry { one.state, 0, quint32(path.size()) };
                if (one.regular) {
                    auto known = granularity.constFind(one.state.device);
                    if (known == granularity.cend())
                        known = granularity.insert(one.state.device, QVCleanFileRecord::timeGranularityNs(path));
                    entry.recordable = run->record->keepsVolume(one.state.device)
                            && QVCleanFileRecord::mayRecord(one.state, *known, scanStartNs)
                        ? 1
                        : 0;
                }
                list.write(path);
                list.write("\n", 1);
                run->states.write(reinterpret_cast<const char*>(&entry), sizeof entry);
                run->states.write(path);
                ++run->listedCount;
                break;
            }
            case QVScanWalk::Found::Remembered:
                ++run->remembered;
                run->record->taken(one.state);
                if (delegateWantsUpdates) {
                    m_pendingProgress.add(QStringLiteral("Scanning ") + one.path);
                    if (!holding)
                        postPendingProgress();
                }
                break;
            case QVScanWalk::Found::UnreadableFolder:
                ++run->unreadable;
                logLine(QVScanWalk::logLine(one), true);
                break;
            case QVScanWalk::Found::Excluded:
            case QVScanWalk::Found::SymbolicLink:
                logLine(QVScanWalk::logLine(one), false);
                break;
            }
            if (holding && heldLines.size() + m_pendingProgress.size() > heldLimit) {
                holding = false;
                release();
            }
            return !m_child.stopRequested();
        },
        &walkStopped, run->record.get());
    list.close();
    run->states.close();
    if (!listable || list.error() != QFileDevice::NoError || run->states.error() != QFileDevice::NoError
        || !run->states.open(QIODevice::ReadOnly)) {
        QFile::remove(run->statesPath);
        QFile::remove(scanListTempFilePath);
        if (holding) {
            m_pendingProgress.clear();
        } else
            postPendingProgress(true);
        return false;
    }
    release();
    command->listText.clear();
    command->listWritten = true;
    command->listedFiles = run->listedCount;
    m_record = std::move(run);
    return true;
}

void QVScanner::noteVerdict(QByteArrayView path, bool clean)
{
    if (!m_record)
        return;
    const RecordRun::Listed* listed = m_record->find(path);
    if (!listed)
        return;
    if (!clean)
        m_record->record->forget(listed->state);
    else if (listed->recordable)
        m_record->record->add(listed->state);
}

void QVScanner::finishRecord(int status)
{
    if (!m_record)
        return;
    // A clamdscan that did not end well may have lost its daemon: nothing
    // it said clean is believed. clamscan's own verdicts stand.
    if (usingClamd && status != 0 && status != 1)
        m_record->record->discardClean();
    QString error;
    if (!m_record->record->save(&error))
        SystemLog::write(QStringLiteral("The record of clean files could not be saved: %1").arg(error));
    m_record->states.close();
    QFile::remove(m_record->statesPath);
    const qint64 remembered = m_record->remembered;
    if (!m_settings.suppressSummary)
        writeToLog(QStringLiteral("Files found clean before and unchanged: %1").arg(remembered));
    QVScannerDelegate* const owner = delegate;
    m_receiver->post([owner, remembered] { owner->cleanFilesTaken(remembered); });
    m_record.reset();
}

QStringList QVScanner::exclusionArguments(const QVScanSettings& settings, const QStringList& paths)
{
    QStringList arguments = settings.exclusionStrings;
    for (const QString& path : paths) {
        if (path != QLatin1String("/"))
            continue;
        for (const QString& entry : settings.exclusionStringsForRootVolScan)
            arguments << excludeArgument(entry) << excludeDirArgument(entry);
    }
    if (settings.quarantineFiles) {
        const QString location = settings.quarantineLocation;
        arguments << excludeArgument(location) << excludeDirArgument(location);
    }
    return arguments;
}

QStringList QVScanner::listItems(QVScannerDelegate* delegate, const QStringList& paths)
{
    // The facade answers a saved search on any thread.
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

QVScanner::CommandLine QVScanner::commandLine(
    const QStringList& paths, const QString& listFilePath, const QVScanSettings& settings)
{
    CommandLine command;
    QStringList& arguments = command.arguments;
    if (!usingClamd) {
        arguments << QStringLiteral("-rv");
        arguments << exclusionArguments(settings, paths);
        arguments << (settings.scanEmailFiles ? QStringLiteral("--scan-mail=yes")
                                              : QStringLiteral("--scan-mail=no"));
        arguments << settings.scanOptionArguments;
    }
    if (usingClamd && settings.clamdNeedsFileDescriptors)
        arguments << QStringLiteral("--fdpass");
    if (usingClamd || settings.suppressSummary)
        arguments << QStringLiteral("--no-summary");
    const QString extraWords = settings.additionalCmdArgs;
    // Split at each blank, but two blanks in a row give no empty word: the
    // engine would take an empty argument for an item to scan and report it
    // as one it cannot access.
    if (!extraWords.isEmpty())
        arguments << extraWords.split(QLatin1Char(' '), Qt::SkipEmptyParts);

    const auto hasLineFeed = [](const QString& path) { return path.contains(QLatin1Char('\n')); };
    if (!settings.engineSupportsFileListFlag) {
        for (const QString& path : paths)
            if (hasLineFeed(path))
                command.pathsWithLineFeeds << path;
        arguments << paths;
        command.items = paths;
        return command;
    }

    const QStringList items = listItems(delegate, paths);
    for (const QString& item : std::as_const(items))
        if (hasLineFeed(item))
            command.pathsWithLineFeeds << item;
    command.itemsText = items.join(QLatin1Char('\n'));
    command.items = items;
    if (command.pathsWithLineFeeds.isEmpty()) {
        command.usesListFile = true;
        command.listText = command.itemsText.toUtf8();
        arguments << QStringLiteral("--file-list=%1").arg(listFilePath);
    } else {
        arguments << items;
    }
    return command;
}

void QVScanner::runScanOnFiles(const QStringList& paths, const QVScanSettings& settings, bool announce)
{
    const qint64 scanStartNs = QVCleanFileRecord::nowNs();
    m_settings = settings;
    m_record.reset();
    m_child.begin();
    m_lastVerdictPath.clear();
    QVScannerDelegate* const owner = delegate;
    if (announce)
        m_receiver->postAndWait([owner] { owner->scanStarted(); });
    logScans = m_settings.logScans;
    partialOutput.clear();
    m_partialError.clear();
    m_pendingProgress.clear();
    m_recentOutput.clear();
    m_toldDefinitionsAreOld = false;
    thePathsToScan = paths;

    scanListTempFilePath = pathForTemporaryFileWithPrefix(QStringLiteral("Quorvex"));

    QVScanLog scanLog(scanLogFailure(delegate, m_receiver));
    if (scanLog.open(m_settings.pathToScanLog))
        loggerFileHandle = &scanLog;
    const QString date = Clock::formatted(Clock::now());
    if (usingClamd)
        writeToLog(date);
    else
        writeToLog(QString(79, QLatin1Char('-')) + QLatin1Char('\n') + date
            + QStringLiteral("\nItems to be scanned:"));

    try {
        CommandLine command = commandLine(paths, scanListTempFilePath, m_settings);
        m_scannedItems = command.items;
        const QList<FileIdentity> identities = QVScanScope::identifyItems(command.items);
        for (qsizetype i = 0; i < command.items.size(); ++i)
            m_itemIdentities.insert(PathBytes::trimmed(PathBytes::fromText(command.items.at(i))), identities.at(i));
        if (announce)
            m_receiver->post([owner, items = command.items, identities] {
                owner->scanItemsChosenAsFound(items, identities);
            });
        if (m_settings.engineSupportsFileListFlag) {
            if (!command.pathsWithLineFeeds.isEmpty()) {
                const qsizetype count = command.pathsWithLineFeeds.size();
                const QString note
                    = Localization::plural(QStringLiteral("LINE_FEED_IN_PATHS"), count).arg(count);
                m_receiver->post([owner, note] { owner->appendToConsole(note); });
            }
            if (!usingClamd)
                writeToLog(command.itemsText + QLatin1Char('\n'));
        }
        QString refusal;
        const bool daemonRefused = usingClamd && !daemonMayBeUsed(&refusal);
        const bool withRecord = !daemonRefused && chooseFilesWithRecord(&command, scanStartNs);
        if (loggerFileHandle)
            loggerFileHandle->flush();
        QString listError;
        if (daemonRefused) {
            // As for a daemon that cannot be had: nothing is scanned, and the
            // owner hears why and which files.
            writeToLog(refusal);
            SystemLog::write(QStringLiteral("clamd not used: %1").arg(refusal));
            m_receiver->post([owner, refusal] { owner->appendToConsole(refusal); });
            m_receiver->postAndWait([owner, refusal, items = command.items] { owner->scanInterrupted(refusal, items); });
            constexpr int cannotConnectStatus = 2; // clamdscan's, when it reaches no daemon
            if (delegateWantsUpdates)
                m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
            m_receiver->postAndWait([owner] { owner->scanFinishedWithStatus(cannotConnectStatus); });
            if (command.listWritten)
                QFile::remove(scanListTempFilePath);
        } else if (withRecord && command.listedFiles == 0) {
            // Every file was found clean before and is unchanged: there is
            // nothing for the tool to read.
            QFile::remove(scanListTempFilePath);
            finishWithoutChild();
        } else if (command.usesListFile && !command.listWritten
            && !TemporaryFiles::createExclusively(scanListTempFilePath, command.listText, &listError)) {
            const QString reason
                = QStringLiteral("Cannot write the scan list %1: %2").arg(scanListTempFilePath, listError);
            m_receiver->postAndWait([owner, reason] { owner->scanCrashed(reason); });
        } else {
            const QString tool
                = usingClamd ? QStringLiteral("bin/clamdscan") : QStringLiteral("bin/clamscan");
            runChild(QDir::cleanPath(m_settings.enginePath + QLatin1Char('/') + tool), command);
        }
    } catch (const std::exception& exception) {
        const QString reason = QString::fromLocal8Bit(exception.what());
        m_receiver->postAndWait([owner, reason] { owner->scanCrashed(reason); });
    }

    if (loggerFileHandle) {
        loggerFileHandle->write("\n");
        loggerFileHandle->close();
        loggerFileHandle = nullptr;
    }
    thePathsToScan.clear();
    m_scannedItems.clear();
    m_recentOutput.clear();
    m_itemIdentities.clear();
    noteScanning({});
}

void QVScanner::noteScanning(const QByteArray& path)
{
    m_scanningPath = path;
    m_scanningIdentity = {};
    if (path.isEmpty() || m_itemIdentities.isEmpty()) {
        m_scanningFolder = {};
        m_scanningFolderPath.clear();
        return;
    }
    const QByteArray folder = PathBytes::parent(path);
    if (folder != m_scanningFolderPath || !m_scanningFolder.isOpen()) {
        m_scanningFolder = {};
        m_scanningFolderPath.clear();
        // Reached from the scanned item as it was when the scan began.
        const QByteArray anchor = QVScanScope::anchorFor(m_scannedItems, path);
        const FileIdentity anchorWas = m_itemIdentities.value(anchor);
        AnchoredFiles::Place place;
        if (anchor.isEmpty() || !anchorWas.known || !AnchoredFiles::reach(anchor, path, &place, nullptr, anchorWas))
            return;
        m_scanningFolder = std::move(place.folder);
        m_scanningFolderPath = folder;
    }
    m_scanningIdentity = AnchoredFiles::identityOfEntry(m_scanningFolder, PathBytes::lastComponent(path));
}

std::function<void(const QString&, const QString&)> QVScanner::scanLogFailure(
    QVScannerDelegate* owner, QVCallQueue* receiver)
{
    return [owner, receiver](const QString& path, const QString& reason) {
        SystemLog::write(QStringLiteral("The scan log %1 cannot be written: %2").arg(path, reason));
        const QString note = Localization::text(QStringLiteral("SCAN_LOG_NOT_WRITTEN")).arg(path, reason);
        receiver->post([owner, note] { owner->appendToConsole(note); });
    };
}

bool QVScanner::daemonMayBeUsed(QString* reason)
{
    m_daemonOnAnotherHost = false;
    const ClamdAddress address
        = QVDaemonConfiguration::read(m_settings.clamdConfigurationPath).address(m_settings.clamdSocketPath);
    if (!address.isValid())
        return true; // clamdscan says it reaches no daemon, as it always did
    QString error;
    DaemonPeer::Check peer;
    if (ClamdSession::tell(address, "zPING", 20, 5000, &error, &peer)) {
        m_daemonOnAnotherHost = peer.remote;
        if (peer.remote)
            writeToLog(QStringLiteral("The files go to the daemon at %1 on another host, as the engine's "
                                      "configuration names it.")
                           .arg(address.text()));
        return true;
    }
    // One that cannot be reached: clamdscan tells, as before.
    if (peer.reason.isEmpty())
        return true;
    *reason = peer.reason;
    return false;
}

void QVScanner::finishWithoutChild()
{
    const int status = m_record->unreadable > 0 ? 2 : 0;
    if (!usingClamd && !m_settings.suppressSummary)
        writeToLog(QStringLiteral("\n----------- SCAN SUMMARY -----------\nScanned files: 0\nInfected files: 0"));
    finishRecord(status);
    writeToLog(QVScanHistory::endLine(Clock::now(), status));
    QVScannerDelegate* const owner = delegate;
    if (delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    m_receiver->postAndWait([owner, status] { owner->scanFinishedWithStatus(status); });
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
        m_receiver->postAndWait([owner, reason] { owner->scanCrashed(reason); });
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
    // A tool ended by a signal nobody here sent (the out-of-memory killer's
    // SIGKILL reads like a stop) did not finish: what it did not get to is
    // named, as for a daemon that went away.
    if (process.exitStatus() == QProcess::CrashExit && !m_child.stopRequested()) {
        const QStringList unscanned = unscannedAfterCrash(command);
        const QString reason = QStringLiteral("%1 was ended by signal %2 (%3)")
                                   .arg(Paths::lastComponent(program))
                                   .arg(status)
                                   .arg(QString::fromLocal8Bit(::strsignal(status)));
        SystemLog::write(QStringLiteral("%1; %2 items not scanned").arg(reason).arg(unscanned.size()));
        writeToLog(QStringLiteral("The scan ended early: %1. %2 items were not scanned.")
                       .arg(reason)
                       .arg(unscanned.size()));
        m_receiver->postAndWait([owner, reason, unscanned] { owner->scanInterrupted(reason, unscanned); });
    }
    finishRecord(status);
    writeToLog(QVScanHistory::endLine(Clock::now(), status));
    if (delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    m_receiver->postAndWait([owner, status] { owner->scanFinishedWithStatus(status); });
}

QStringList QVScanner::unscannedAfterCrash(const CommandLine& command)
{
    QStringList unscanned;
    if (m_record) {
        // Our own walk listed every file, and the tool takes them in list
        // order: those after the last verdict.
        RecordRun& run = *m_record;
        for (size_t i = run.frontHasVerdict ? 1 : 0; i < run.ahead.size(); ++i)
            unscanned << PathBytes::toEscapedText(run.ahead[i].path);
        run.ahead.clear();
        while (run.readOne()) {
            unscanned << PathBytes::toEscapedText(run.ahead.back().path);
            run.ahead.pop_back();
        }
        return unscanned;
    }
    // The tool walked the items itself, in order: the one it was in and all
    // after it are not known to be scanned.
    qsizetype from = 0;
    if (!m_lastVerdictPath.isEmpty()) {
        for (qsizetype i = command.items.size() - 1; i >= 0; --i) {
            if (PathBytes::isAtOrBelow(m_lastVerdictPath, PathBytes::trimmed(PathBytes::fromText(command.items.at(i))))) {
                from = i;
                // A file named by itself that got its verdict is done.
                if (m_lastVerdictPath == PathBytes::fromText(command.items.at(i)))
                    ++from;
                break;
            }
        }
    }
    for (qsizetype i = from; i < command.items.size(); ++i)
        unscanned << command.items.at(i);
    return unscanned;
}

void QVScanner::handleRecordedOutput(
    const QStringList& items, const QByteArray& output, const QByteArray& errors, qsizetype readSize)
{
    partialOutput.clear();
    m_partialError.clear();
    m_pendingProgress.clear();
    m_recentOutput.clear();
    m_toldDefinitionsAreOld = false;
    m_scannedItems = items;
    m_logFlushTimer.start();
    m_progressPostTimer.start();
    readSize = std::max<qsizetype>(readSize, 1);
    for (qsizetype at = 0; at < output.size(); at += readSize)
        handleOutput(output.mid(at, readSize));
    if (!partialOutput.isEmpty()) {
        const QByteArray last = std::exchange(partialOutput, QByteArray());
        handleOutputLine(last);
    }
    postPendingProgress(true);
    handleErrorOutput(errors, true);
    m_scannedItems.clear();
    m_recentOutput.clear();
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
    // The output before this line, kept for joining split findings; the
    // bytes are appended when the line has been handled.
    const auto keep = qScopeGuard([this, bytes] {
        if (m_recentOutput.size() > 2 * recentOutputBytes) {
            // Cut at a line end, so that no piece of a line looks like one.
            const qsizetype cut = m_recentOutput.indexOf('\n', m_recentOutput.size() - recentOutputBytes);
            m_recentOutput.remove(0, cut + 1);
        }
        m_recentOutput.append(bytes.data(), bytes.size());
        m_recentOutput.append('\n');
    });
    if (bytes.size() <= 1)
        return;
    if (bytes.startsWith("Scanning")) {
        if (bytes.startsWith("Scanning /"))
            noteScanning(bytes.sliced(9).toByteArray());
        if (delegateWantsUpdates)
            m_pendingProgress.add(QString::fromUtf8(bytes));
        return;
    }
    // A clean file's line, the most common by far, goes to the log as it
    // came, without the round trip through text.
    if (bytes.endsWith(": OK")) {
        m_lastVerdictPath = bytes.chopped(4).toByteArray();
        if (m_record)
            noteVerdict(bytes.chopped(4), true);
    }
    if (bytes.endsWith(": OK") && bytes.isValidUtf8()) {
        if (loggerFileHandle && logScans) {
            loggerFileHandle->write(bytes);
            loggerFileHandle->write("\n");
        }
        return;
    }
    // Invalid bytes become replacement characters in the text; a finding
    // keeps its bytes, which name the file. Nothing ends the scan.
    QString line = QString::fromUtf8(bytes);
    if (line.size() <= 1)
        return;
    writeToLog(line);
    QVScannerDelegate* const owner = delegate;
    if (bytes.endsWith(" FOUND")) {
        QByteArray found = joinSplitFinding(bytes.toByteArray(), m_recentOutput, m_scannedItems);
        // Only the ending is the signature's: a file name may hold the same
        // words, and the name must reach the remedies as it is.
        if (found.endsWith(".UNOFFICIAL FOUND"))
            found.replace(found.size() - qsizetype(sizeof(".UNOFFICIAL FOUND") - 1), 11, "");
        postPendingProgress(true);
        const qsizetype nameEnd = found.lastIndexOf(": ");
        if (nameEnd > 0) {
            noteVerdict(QByteArrayView(found).first(nameEnd), false);
            m_lastVerdictPath = found.left(nameEnd);
        }
        if (nameEnd > 0 && m_scanningIdentity.known && QByteArrayView(found).first(nameEnd) == m_scanningPath) {
            m_receiver->post([owner, found, scanned = m_scanningIdentity] {
                owner->infectionFoundInScannedFile(found, scanned);
            });
        } else {
            m_receiver->post([owner, found] { owner->infectionFoundInBytes(found); });
        }
    } else if (reportsUnscannedItem(line, false)) {
        m_receiver->post([owner, line] { owner->itemCouldNotBeScanned(line); });
    } else {
        warnIfDefinitionsAreOld(line);
    }
}

bool QVScanner::reportsUnscannedItem(QStringView line, bool errorStream)
{
    // ClamAV 1.x on its error stream: "WARNING: /x: Can't access file" for
    // a path that is not there, "WARNING: Can't open file /x: Permission
    // denied" for one it cannot read; with the results: "/x: Can't open
    // directory.", "/x: Access denied" for a file an ordinary user may not
    // read (root without the capabilities gets the warning instead) and,
    // from other engines and the daemon, "/x: ... ERROR".
    if (errorStream)
        return line.startsWith(QLatin1String("WARNING: "))
            && (line.endsWith(QLatin1String(": Can't access file"))
                || line.startsWith(QLatin1String("WARNING: Can't open file ")));
    return line.endsWith(QLatin1String(" ERROR")) || line.endsWith(QLatin1String(": Can't open directory."))
        || line.endsWith(QLatin1String(": Access denied"));
}

void QVScanner::warnIfDefinitionsAreOld(const QString& line)
{
    // Older engines print the warning with the results, ClamAV 1.x on its
    // error stream.
    if (m_toldDefinitionsAreOld || !line.contains(QLatin1String("virus database is older than")))
        return;
    m_toldDefinitionsAreOld = true;
    postPendingProgress(true);
    QVScannerDelegate* const owner = delegate;
    const QString warning = Localization::text(QStringLiteral("DB_OUT_OF_DATE"));
    m_receiver->post([owner] { owner->appendToConsole(QStringLiteral("\n")); });
    m_receiver->post([owner, warning] { owner->appendToConsole(warning); });
}

QByteArray QVScanner::joinSplitFinding(
    const QByteArray& line, const QByteArray& earlierOutput, const QStringList& items)
{
    // The tool prints "<path>: <signature> FOUND" with the path as it is, so
    // a path with line feeds starts on earlier lines. A file name can make
    // a later piece look like another file's path, so the longest join that
    // names a real file wins.
    const qsizetype colon = line.lastIndexOf(':');
    if (colon < 0)
        return line;
    QList<QByteArray> anchors;
    for (const QString& item : items)
        anchors.append(PathBytes::trimmed(PathBytes::fromText(item)));
    const auto names = [&anchors](const QByteArray& path) {
        if (!QVScanScope::isPlainAbsolutePath(path))
            return false;
        bool inside = false;
        for (const QByteArray& anchor : std::as_const(anchors))
            inside = inside || PathBytes::isAtOrBelow(path, anchor);
        struct stat info;
        return inside && ::lstat(path.constData(), &info) == 0;
    };
    const QByteArray tail = line.left(colon);
    QByteArray found = names(tail) ? line : QByteArray();
    qsizetype start = earlierOutput.size();
    while (start > 0 && earlierOutput.size() - start < maximumPathBytes) {
        start = start < 2 ? 0 : earlierOutput.lastIndexOf('\n', start - 2) + 1;
        if (earlierOutput.at(start) != '/')
            continue;
        const QByteArray head = earlierOutput.mid(start);
        if (names(head + tail))
            found = head + line;
    }
    return found.isNull() ? line : found;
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
    m_receiver->post([owner, queued, pending = std::exchange(m_pendingProgress, QVPendingProgress())] {
        *queued = false;
        pending.deliverTo(owner);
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
        if (!line.isEmpty()) {
            const QString text = QString::fromUtf8(line);
            SystemLog::write(QStringLiteral("error:%1").arg(text));
            if (reportsUnscannedItem(text, true)) {
                // With the results, so that the scan log tells what was missed.
                writeToLog(text);
                QVScannerDelegate* const owner = delegate;
                m_receiver->post([owner, text] { owner->itemCouldNotBeScanned(text); });
            }
            warnIfDefinitionsAreOld(text);
        }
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
