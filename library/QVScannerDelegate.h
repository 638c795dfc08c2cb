#pragma once

#include "FileIdentity.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the scanner asks of and tells its owner (the facade). Queries are
// called on the scanner's thread; reports arrive on the main thread.
class QVScannerDelegate {
public:
    virtual ~QVScannerDelegate() = default;

    // The files a saved search finds; nullopt when it holds no usable query.
    virtual std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString& path) = 0;
    virtual void scanStarted() = 0;
    virtual void scanFinishedWithStatus(int status) = 0;
    virtual void scanCrashed(const QString& reason) = 0;
    virtual void infectionFound(const QString& line) = 0;
    // The same line as the tool printed it: the path's bytes name the file,
    // which its text (with replacement characters for bytes that are not
    // UTF-8) may not.
    virtual void infectionFoundInBytes(const QByteArray& line) { infectionFound(QString::fromUtf8(line)); }
    // The same, with which file the scanner read (the descriptor it handed
    // the daemon): a remedy acts on that file only.
    virtual void infectionFoundInScannedFile(const QByteArray& line, const FileIdentity& scanned)
    {
        Q_UNUSED(scanned);
        infectionFoundInBytes(line);
    }
    virtual bool engineSupportsFileListFlag() = 0;
    virtual bool quarantineFiles() = 0;
    virtual bool scanEmailFiles() = 0;
    virtual bool logScans() = 0;
    virtual bool suppressSummary() = 0;
    virtual bool useClamd() = 0;
    virtual QStringList exclusionStrings() = 0;
    virtual QStringList exclusionStringsForRootVolScan() = 0;
    virtual QString enginePath() = 0;
    virtual QString pathToScanLog() = 0;
    virtual QStringList pathsToScan() = 0;
    virtual QString quarantineLocation() = 0;
    virtual QString additionalCmdArgs() = 0;
    virtual bool wantScanStatusUpdates() = 0;

    virtual void updateProgressWithMessage(const QString& message) { Q_UNUSED(message); }
    virtual void updateProgressBar() { }
    virtual void appendToConsole(const QString& text) { Q_UNUSED(text); }
    virtual void updateProgressWithPercentDone(double percent) { Q_UNUSED(percent); }

    // For a scan through the daemon's sessions: the daemon's socket and
    // configuration (asked on the owner's thread when the scan is asked
    // for), and the report of a scan the daemon's failure cut short (the
    // files that were not scanned), which comes just before the end.
    virtual QString clamdSocketPath() { return QString(); }
    virtual QString clamdConfigurationPath() { return QString(); }
    // Other daemons a scan through the daemon's sessions may spread its
    // files over ("DaemonPool"), as the user named them.
    virtual QStringList clamdPool() { return QStringList(); }
    virtual void scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
    {
        Q_UNUSED(reason);
        Q_UNUSED(unscannedFiles);
    }
    // What the scan covers, posted before the tool starts: the paths and the
    // files their saved searches found.
    virtual void scanItemsChosen(const QStringList& items) { Q_UNUSED(items); }
    // The same, with what each item was as named when the scan began (in
    // the order of `items`), which a remedy holds it to.
    virtual void scanItemsChosenAsFound(const QStringList& items, const QList<FileIdentity>& identities)
    {
        Q_UNUSED(identities);
        scanItemsChosen(items);
    }
    // The tool's line about an item it could not scan (missing, unreadable).
    virtual void itemCouldNotBeScanned(const QString& report) { Q_UNUSED(report); }
    // The daemon runs as another user and may not be able to open the files
    // by name: clamdscan hands it each open file instead.
    virtual bool clamdNeedsFileDescriptors() { return false; }
    // Whether files found clean before and unchanged since are passed over
    // ("RememberCleanFiles"), and where that record lives.
    virtual bool rememberCleanFiles() { return false; }
    virtual QString cleanFileRecordPath() { return QString(); }
    // How many files of the scan were passed over as found clean before;
    // comes before the end.
    virtual void cleanFilesTaken(qint64 count) { Q_UNUSED(count); }
    // Whether a scan through the daemon may be handed to clamscan when the
    // daemon cannot be reached or started (the owner scans through it by
    // default rather than by choice), and the report that this one was.
    virtual bool clamdMayFallBack() { return false; }
    virtual void scanningWithoutDaemon(const QString& reason) { Q_UNUSED(reason); }
    // The scan options of the preferences as clamscan's arguments
    // (QVScanOptions); clamdscan follows its daemon's configuration instead.
    virtual QStringList scanOptionArguments() { return QStringList(); }
};

// What one scan needs of its owner's settings, taken on the owner's thread
// when the scan is asked for, so that the scanner's thread never reads the
// owner while the owner may change it.
struct QVScanSettings {
    bool engineSupportsFileListFlag = false;
    bool quarantineFiles = false;
    bool scanEmailFiles = false;
    bool logScans = false;
    bool suppressSummary = false;
    bool clamdNeedsFileDescriptors = false;
    bool rememberCleanFiles = false;
    QString cleanFileRecordPath;
    QStringList exclusionStrings;
    QStringList exclusionStringsForRootVolScan;
    QString enginePath;
    QString pathToScanLog;
    QString quarantineLocation;
    QString additionalCmdArgs;
    QStringList scanOptionArguments;
    // The daemon clamdscan talks to (for the context of its verdicts).
    QString clamdSocketPath;
    QString clamdConfigurationPath;

    static QVScanSettings of(QVScannerDelegate* owner)
    {
        QVScanSettings settings;
        settings.engineSupportsFileListFlag = owner->engineSupportsFileListFlag();
        settings.quarantineFiles = owner->quarantineFiles();
        settings.scanEmailFiles = owner->scanEmailFiles();
        settings.logScans = owner->logScans();
        settings.suppressSummary = owner->suppressSummary();
        settings.clamdNeedsFileDescriptors = owner->clamdNeedsFileDescriptors();
        settings.rememberCleanFiles = owner->rememberCleanFiles();
        settings.cleanFileRecordPath = owner->cleanFileRecordPath();
        settings.exclusionStrings = owner->exclusionStrings();
        settings.exclusionStringsForRootVolScan = owner->exclusionStringsForRootVolScan();
        settings.enginePath = owner->enginePath();
        settings.pathToScanLog = owner->pathToScanLog();
        settings.quarantineLocation = owner->quarantineLocation();
        settings.additionalCmdArgs = owner->additionalCmdArgs();
        settings.scanOptionArguments = owner->scanOptionArguments();
        // Where the daemon listens, for the record's context and for the
        // check of who it is before clamdscan is started.
        if (owner->useClamd()) {
            settings.clamdSocketPath = owner->clamdSocketPath();
            settings.clamdConfigurationPath = owner->clamdConfigurationPath();
        }
        return settings;
    }
};
