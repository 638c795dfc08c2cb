#pragma once

#include "FoundFile.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class QuorvexSentry_AppDelegate;

// From the dispatcher to the scanner: whether a scan may start, the paths
// of one hand-over, and the scanner's reports of the scan (the animation,
// the findings announced and listed). A file announced once is not
// announced again while it stays the same file of the same size: a file
// reported twice while it settles is one finding.
class ScanHandOff : public QObject {
    Q_OBJECT

public:
    explicit ScanHandOff(QuorvexSentry_AppDelegate& agent);

    void startScan();
    // The paths of one hand-over, each once, without those inside a folder
    // that is handed over too.
    static QStringList withoutCoveredItems(const QStringList& items);
    bool readyToScan() const { return m_readyToScan; }
    void setReadyToScan(bool ready) { m_readyToScan = ready; }

    void scanStarted();
    void scanFinishedWithStatus(int status);
    void scanCrashed(const QString& reason);
    void infectionFound(const QString& signature, const QString& path);
    // The record keeps the file's bytes and identity, so that it can be
    // remedied after later scans too.
    void infectionFoundInFile(const QString& signature, const FoundFile& file);

private:
    QuorvexSentry_AppDelegate& m_agent;
    bool m_readyToScan = false;
    QHash<QByteArray, FileIdentity> m_announced;
};
