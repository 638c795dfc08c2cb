#pragma once

#include "QVScannerDelegate.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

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

    // The scan; runs on the scanner's thread.
    void runScanOnFiles(const QStringList& paths);

    bool pause();
    bool suspendScan();
    bool resumeScan();
    void stop();

    // The temporary folder + prefix + "-" + a new UUID string. The folder is
    // private to the user.
    static QString pathForTemporaryFileWithPrefix(const QString& prefix);

private:
    QVScannerDelegate* delegate;
    QProcess* unixTask = nullptr;
    bool delegateWantsUpdates = false;
    bool logScans = false;
    std::atomic<bool> paused { false };
    bool usingClamd = false;
    QByteArray partialOutput;
    QString scanListTempFilePath;
    QStringList thePathsToScan;
    QFile* loggerFileHandle = nullptr;
    std::atomic<qint64> m_childPid { 0 };
};
