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
    QStringList scanArguments(const QString& path) const;
    QStringList updateArguments() const;
    QString scanLogPath() const;

private:
    void runScan();
    void runUpdate();
    void openLogWhenAsked(const QString& autoOpenKey, const QString& logPath);
    void appendScanLogHeader(const QString& path);
    // The engine's run over one scheduled path, with the record of files
    // found clean unless the user turned it off; answers its exit status.
    int runScanWithCleanFiles(const QString& clamscan, const QString& path, qint64 logOffset);
    // How many infected files the engine's summary, written to the scan log
    // from `offset` on, counts (-1: no summary there).
    qint64 infectedFilesLoggedSince(qint64 offset) const;
    // Tells the user of a scheduled scan's findings or failure on the
    // desktop, and waits a while for the user to ask for the scan log.
    void notifyScanResult(qint64 infected, const QStringList& failures);

    Preferences* m_preferences;
    QString m_enginePath;
};
