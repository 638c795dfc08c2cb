#pragma once

#include "UserNotifications.h"

#include "FoundFile.h"
#include "QVCleanFileRecord.h"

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
    // The items without the files that a scan since their last change
    // already read.
    QStringList withoutScannedFiles(const QStringList& items);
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
    // One notification per batch of scanned files, replaced at each finding.
    UserNotifications::Replaced m_batchNotification;
    qint64 m_batchFindings = 0;
    QHash<QByteArray, FileIdentity> m_announced;
    // Each file's identity and state when it was last handed to a scan that
    // ended well, and those of the scan under way.
    static constexpr qsizetype scannedStatesKept = 100000;
    QHash<QString, QVCleanFileRecord::State> m_scannedStates;
    QHash<QString, QVCleanFileRecord::State> m_batchStates;
};
