#pragma once

#include "FoundFile.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// What an owner of the scan library hears from it, always on the main thread.
// The first four are required; the rest do nothing, or answer false, unless
// the owner overrides them.
class QVUtilsDelegate {
public:
    virtual ~QVUtilsDelegate() = default;

    virtual void scanStarted() = 0;
    virtual void scanFinishedWithStatus(int status) = 0;
    virtual void scanCrashed(const QString& reason) = 0;
    virtual void infectionFound(const QString& signature, const QString& path) = 0; // infectionFound:inFile:
    // The same finding with the file's bytes, anchor and identity, which is
    // what a remedy must act on; by default told as text.
    virtual void infectionFoundInFile(const QString& signature, const FoundFile& file)
    {
        infectionFound(signature, file.displayPath());
    }

    virtual void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) { Q_UNUSED(count); }
    virtual void appendToConsole(const QString& text) { Q_UNUSED(text); }
    // The scanner's line about an item it could not scan.
    virtual void itemCouldNotBeScanned(const QString& report) { Q_UNUSED(report); }
    // How many files of the scan were passed over as found clean before and
    // unchanged since; comes before the end.
    virtual void cleanFilesTaken(qint64 count) { Q_UNUSED(count); }
    virtual void engineNotFound() { }
    virtual void engineFoundWithVersionString(const QString& version) { Q_UNUSED(version); }
    virtual void needToUpdateDB() { }
    virtual void needToUpdateEngineDisplayVersionString(const QString& version) { Q_UNUSED(version); }
    virtual void clamdStarted() { }
    virtual void clamdAlreadyRunning() { }
    virtual void clamdFailedToStart() { }
    virtual void updateStarted() { }
    virtual void updateFinishedWithStatus(int status) { Q_UNUSED(status); }
    // Why the update that is about to end failed, in freshclam's own words.
    virtual void updateFailedBecause(const QString& reason) { Q_UNUSED(reason); }
    virtual void fileCounterReturned(qint64 count) { Q_UNUSED(count); }
    virtual void updateProgressWithMessage(const QString& message) { Q_UNUSED(message); }
    virtual void updateProgressWithPercentDone(double percent) { Q_UNUSED(percent); }
    virtual bool useClamd() { return false; }
    // Whether a scan through the daemon is handed to clamscan when the
    // daemon cannot be started (scanning through it is the default, not the
    // user's choice), and the report that this one was.
    virtual bool clamdMayFallBack() { return false; }
    virtual void scanningWithoutDaemon(const QString& reason) { Q_UNUSED(reason); }
    virtual bool wantScanStatusUpdates() { return false; }
    virtual void setWantScanStatusUpdates(bool want) { Q_UNUSED(want); }
    virtual bool wantUpdatePercentages() { return false; }
    virtual void setWantUpdatePercentages(bool want) { Q_UNUSED(want); }
    // A scan through the daemon was cut short because the daemon went away:
    // why, and the files that were not scanned. The scan's end follows.
    virtual void scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
    {
        Q_UNUSED(reason);
        Q_UNUSED(unscannedFiles);
    }
};
