/*
 * Answers a scanner's questions with fixed settings and turns its callbacks into figures a
 * benchmark can read. The engine path, the log path and the wish for progress updates come in
 * through the constructor; the other answers are constants, with quarantine, mail scanning and the
 * daemon off. Callbacks raise the public counters during the scan, and its end or crash leaves the
 * event loop, after which they can be read. Nothing resets them, so a second scan with the same
 * object adds to the first.
 */
#pragma once

#include "QVScannerDelegate.h"

#include <QCoreApplication>

#include <cstdio>

// The scanner's owner in the benchmarks: answers as the main application
// would for a plain scan of named paths, counts what it is told, and ends
// the event loop when the scan has ended.
class BenchScannerOwner : public QVScannerDelegate {
public:
    BenchScannerOwner(QString engine, QString log, bool updates)
        : m_engine(std::move(engine))
        , m_log(std::move(log))
        , m_updates(updates)
    {
    }
    std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString&) override
    {
        return std::nullopt;
    }
    void scanStarted() override { }
    void scanFinishedWithStatus(int exitStatus) override
    {
        status = exitStatus;
        QCoreApplication::quit();
    }
    // Leaves status as it was, -1 on a new object, but must still quit, or the benchmark's event
    // loop would go on waiting.
    void scanCrashed(const QString& reason) override
    {
        std::printf("scan crashed: %s\n", qPrintable(reason));
        QCoreApplication::quit();
    }
    void infectionFound(const QString&) override { ++findings; }
    bool engineSupportsFileListFlag() override { return true; }
    bool quarantineFiles() override { return false; }
    bool scanEmailFiles() override { return false; }
    // An empty log path turns logging off.
    bool logScans() override { return !m_log.isEmpty(); }
    bool suppressSummary() override { return true; }
    bool useClamd() override { return false; }
    QStringList exclusionStrings() override { return {}; }
    QStringList exclusionStringsForRootVolScan() override { return {}; }
    QString enginePath() override { return m_engine; }
    QString pathToScanLog() override { return m_log; }
    QStringList pathsToScan() override { return {}; }
    QString quarantineLocation() override { return {}; }
    QString additionalCmdArgs() override { return {}; }
    bool wantScanStatusUpdates() override { return m_updates; }
    void updateProgressWithMessage(const QString& message) override { lastMessage = message; }
    void updateProgressBar() override { ++steps; }

    int status = -1;
    int findings = 0;
    qint64 steps = 0;
    QString lastMessage;

private:
    QString m_engine;
    QString m_log;
    bool m_updates;
};
