#pragma once

#include <QString>
#include <QStringList>

class Preferences;

// The scheduled-run helper: one unattended scan of the scheduled folders, or
// one definitions update, started by the user's scheduled jobs. It reads the
// shared preferences domain (behind its own, with no defaults registered),
// runs the engine's tools one after another and always exits with 0.
class Kalendo {
public:
    explicit Kalendo(Preferences* preferences);

    // The whole run for the program's arguments (without the program name).
    int run(const QStringList& arguments);

    // The engine arguments of the scan of one scheduled path.
    // `engineLog`: where the engine logs the scan (the scan log when empty).
    QStringList scanArguments(const QString& path, const QString& engineLog = QString()) const;
    QStringList updateArguments() const;
    QString scanLogPath() const;

private:
    void runScan();
    void runUpdate();
    void openLogWhenAsked(const QString& autoOpenKey, const QString& logPath);
    void appendScanLogHeader(const QString& path);
    // The engine's run over one scheduled path, logging into `engineLog`,
    // with the record of files found clean unless the user turned it off;
    // answers its exit status.
    int runScanWithCleanFiles(const QString& clamscan, const QString& path, const QString& engineLog);
    // The line the scan history reads a scan's end and status from.
    void appendScanLogEnd(int status);
    // A new empty file of ours for the engine to log one scan into; empty
    // when none can be made.
    QString privateEngineLog() const;
    // Appends what the engine logged to the scan log, removes the file and
    // answers how many infected files its summary counts (-1: none there).
    qint64 takeEngineLog(const QString& engineLog) const;
    static qint64 infectedFilesIn(const QByteArray& logged);
    // Tells the user of a scheduled scan's findings or failure on the
    // desktop, and waits a while for the user to ask for the scan log.
    void notifyScanResult(qint64 infected, const QStringList& failures);

    Preferences* m_preferences;
    QString m_enginePath;
    mutable int m_engineLogs = 0;
};
