#pragma once

#include "ChildControl.h"
#include "QVScannerDelegate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;
class QFile;

// Runs one scan at a time with clamscan (or clamdscan for an owner that uses
// the daemon) on the scanner's own thread: builds the command line, reads the
// tool's output line by line, writes the scan log, and reports the start,
// each finding, progress and the end to its delegate on the main thread.
// pause, suspendScan, resumeScan and stop may be called from any thread.
class QVScanner : public QObject {
    Q_OBJECT

public:
    explicit QVScanner(QVScannerDelegate* delegate);
    ~QVScanner() override;

    // The scan; runs on the scanner's thread. It blocks that thread until the
    // child has ended rather than running a nested event loop, so that the
    // next posted scan cannot start inside this one.
    void runScanOnFiles(const QStringList& paths);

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
        QString itemsText; // the items as the scan log lists them; empty for none
        QStringList pathsWithLineFeeds;
    };
    CommandLine commandLine(const QStringList& paths, const QString& listFilePath);

    // The "--exclude=" and "--exclude-dir=" arguments of a clamscan scan of
    // the paths: the user's exclusions and mail folders, the system folders
    // when "/" is scanned, the quarantine folder when quarantining is on.
    static QStringList exclusionArguments(QVScannerDelegate* delegate, const QStringList& paths);
    // The items of a scan list in list order: the paths, then the files of
    // each saved search among them.
    static QStringList listItems(QVScannerDelegate* delegate, const QStringList& paths);

private:
    void runChild(const QString& program, const CommandLine& command);
    void handleOutput(const QByteArray& block);
    void handleOutputLine(QByteArrayView bytes);
    void handleErrorOutput(const QByteArray& block, bool atEnd);
    QString joinSplitFinding(const QString& line) const;
    void postPendingProgress(bool evenIfOneIsQueued = false);
    void writeToLog(const QString& text);

    QVScannerDelegate* delegate;
    QProcess* unixTask = nullptr;
    bool delegateWantsUpdates = false;
    bool logScans = false;
    bool usingClamd = false;
    QByteArray partialOutput;
    QByteArray m_partialError;
    QString scanListTempFilePath;
    QStringList thePathsToScan;
    QFile* loggerFileHandle = nullptr;
    // The running child's pid and the paused and stop-asked states.
    ChildControl m_child;
    QElapsedTimer m_logFlushTimer;
    // "Scanning" lines not yet posted to the main thread.
    QStringList m_pendingProgress;
    // Shared with the post, which may outlive the scanner on the way.
    std::shared_ptr<std::atomic<bool>> m_progressQueued = std::make_shared<std::atomic<bool>>(false);
    QElapsedTimer m_progressPostTimer;
    // Paths with line feeds come back from the tool split over several
    // lines; the latest lines are kept to join them up again.
    QStringList m_pathsWithLineFeeds;
    qsizetype m_linesToKeep = 0;
    QStringList m_recentLines;
};
