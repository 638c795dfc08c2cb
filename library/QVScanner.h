#pragma once

#include "AnchoredFiles.h"
#include "ChildControl.h"
#include "QVMainThread.h"
#include "QVPendingProgress.h"
#include "QVScannerDelegate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QProcess;
class QVScanLog;
class QVCleanFileRecord;

// Runs one scan at a time with clamscan (or clamdscan for an owner that uses
// the daemon) on the scanner's own thread: builds the command line, reads the
// tool's output line by line, writes the scan log, and reports the start,
// each finding, progress and the end to its delegate on the main thread.
// pause, suspendScan, resumeScan and stop may be called from any thread.
class QVScanner : public QObject {
    Q_OBJECT

public:
    // Reports go to `receiver` (the owner's); without one the scanner keeps
    // a receiver of its own on the thread that makes it.
    explicit QVScanner(QVScannerDelegate* delegate, QVCallQueue* receiver = nullptr);
    // The same with the tool chosen, whatever the owner's setting.
    enum class Tool { Clamscan, Clamdscan };
    QVScanner(QVScannerDelegate* delegate, QVCallQueue* receiver, Tool tool);
    ~QVScanner() override;

    // Where the owner posts this worker's jobs; it moves with the worker to
    // the worker's thread.
    QVCallQueue* jobs() const { return m_jobs; }

    // The scan; runs on the scanner's thread. It blocks that thread until the
    // child has ended rather than running a nested event loop, so that the
    // next posted scan cannot start inside this one.
    // `settings` are the owner's, taken when the scan was asked for.
    // `announce`: the start is told (a scan that takes over another's start
    // does not tell it again).
    void runScanOnFiles(const QStringList& paths, const QVScanSettings& settings, bool announce = true);

    bool pause();
    bool suspendScan();
    bool resumeScan();
    void stop();

    // The temporary folder + prefix + "-" + a new UUID string. The folder is
    // private to the user.
    static QString pathForTemporaryFileWithPrefix(const QString& prefix);

    // The tool's command line for the paths, built from the delegate's
    // settings. A path with a line feed cannot be a line of the scan list, and
    // the tools ignore named paths when they are given a list, so then no list
    // is used and every item is named on the command line.
    struct CommandLine {
        QStringList arguments;
        bool usesListFile = false;
        QByteArray listText; // the scan list file's contents
        // The list was written as our own walk went, with this many files.
        bool listWritten = false;
        qint64 listedFiles = 0;
        QString itemsText; // the items as the scan log lists them; empty for none
        QStringList pathsWithLineFeeds;
        QStringList items; // what the tool scans: the paths, and the files of saved searches
    };
    CommandLine commandLine(
        const QStringList& paths, const QString& listFilePath, const QVScanSettings& settings);
    // The same with the delegate's settings as they are now; on the owner's
    // thread.
    CommandLine commandLine(const QStringList& paths, const QString& listFilePath)
    {
        return commandLine(paths, listFilePath, QVScanSettings::of(delegate));
    }

    // The "--exclude=" and "--exclude-dir=" arguments of a clamscan scan of
    // the paths: the user's exclusions and mail folders, the system folders
    // when "/" is scanned, the quarantine folder when quarantining is on.
    static QStringList exclusionArguments(const QVScanSettings& settings, const QStringList& paths);
    // The items of a scan list in list order: the paths, then the files of
    // each saved search among them (the delegate's saved-search answer is
    // the one call a worker makes on it).
    static QStringList listItems(QVScannerDelegate* delegate, const QStringList& paths);
    // The finding as the path the tool meant. A path with line feeds comes
    // back split over several lines; `earlierOutput` is the output before
    // the finding's last line, `line` that line. Of the joins of the line
    // with the lines before it, the longest whose path exists and lies in
    // `items` is taken; when none does, the line as it stands.
    // The output handling without a child, for replaying recorded output:
    // what the tool printed on its output stream, in reads of at most
    // `readSize` bytes, and on its error stream, for a scan of `items`.
    // Reports go to the delegate as in a scan, without its start and end.
    void handleRecordedOutput(
        const QStringList& items, const QByteArray& output, const QByteArray& errors, qsizetype readSize);

    // Whether a line of the tool's output (`errorStream`: of its error
    // stream) tells of an item it could not scan.
    static bool reportsUnscannedItem(QStringView line, bool errorStream);

    // What a scan does when its log cannot be written: the reason goes to the
    // system log and, once, to the owner's console.
    static std::function<void(const QString&, const QString&)> scanLogFailure(
        QVScannerDelegate* owner, QVCallQueue* receiver);

    static QByteArray joinSplitFinding(
        const QByteArray& line, const QByteArray& earlierOutput, const QStringList& items);

private:
    struct RecordRun;
    // With the record of clean files: our own walk lists the files, and the
    // tool gets only those the record cannot vouch for. Answers false (and
    // the tool walks everything itself) when the record is not used.
    bool chooseFilesWithRecord(CommandLine* command, qint64 scanStartNs);
    void noteVerdict(QByteArrayView path, bool clean);
    void finishRecord(int status);
    void finishWithoutChild();
    // The items a tool that ended unexpectedly did not get to.
    QStringList unscannedAfterCrash(const CommandLine& command);
    // clamdscan connects to the daemon by itself: before it starts, who
    // listens at the daemon's address is checked, once a scan. Answers false
    // with the reason (whose daemon it is) when no file may go there.
    bool daemonMayBeUsed(QString* reason);
    void runChild(const QString& program, const CommandLine& command);
    void handleOutput(const QByteArray& block);
    void handleOutputLine(QByteArrayView bytes);
    void handleErrorOutput(const QByteArray& block, bool atEnd);
    void warnIfDefinitionsAreOld(const QString& line);
    void postPendingProgress(bool evenIfOneIsQueued = false);
    void writeToLog(const QString& text);

    QVScannerDelegate* delegate;
    std::unique_ptr<QVCallQueue> m_ownReceiver;
    QVCallQueue* m_receiver;
    QVCallQueue* m_jobs;
    QVScanSettings m_settings;
    QProcess* unixTask = nullptr;
    bool delegateWantsUpdates = false;
    bool logScans = false;
    bool usingClamd = false;
    bool m_daemonOnAnotherHost = false;
    QByteArray partialOutput;
    QByteArray m_partialError;
    QString scanListTempFilePath;
    QStringList thePathsToScan;
    QVScanLog* loggerFileHandle = nullptr;
    // The running child's pid and the paused and stop-asked states.
    ChildControl m_child;
    QElapsedTimer m_logFlushTimer;
    // "Scanning" lines not yet posted to the main thread, the latest of
    // them, and how many earlier ones were let go for want of room (their
    // progress steps are still posted).
    QVPendingProgress m_pendingProgress;
    // Shared with the post, which may outlive the scanner on the way.
    std::shared_ptr<std::atomic<bool>> m_progressQueued = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer m_progressPostTimer;
    // What the scan covers, and the latest output, to join up findings
    // whose paths hold line feeds.
    QStringList m_scannedItems;
    QByteArray m_recentOutput;
    // What each scanned item was when the scan began, and the file the tool
    // said it was scanning, identified before its verdict came: a finding
    // for that path names that file. The folder it lies in stays open for
    // the files after it.
    void noteScanning(const QByteArray& path);
    QHash<QByteArray, FileIdentity> m_itemIdentities;
    QByteArray m_scanningPath;
    FileIdentity m_scanningIdentity;
    QByteArray m_scanningFolderPath;
    AnchoredFiles::Descriptor m_scanningFolder;
    // The engine warns of old definitions once; so does the console.
    bool m_toldDefinitionsAreOld = false;
    std::unique_ptr<RecordRun> m_record;
    // The file the tool gave its latest verdict on in this scan.
    QByteArray m_lastVerdictPath;
};
