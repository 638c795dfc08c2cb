#pragma once

#include "FoundFile.h"

#include "ProgressCoalescer.h"
#include "UserNotifications.h"

#include <QObject>
#include <QString>
#include <QStringList>

class AppController;
class QAudioOutput;
class QImage;
class QMediaPlayer;

// One on-demand scan or definitions update as the main window shows it:
// what is scanned, the progress bar, the Dock tile and badge, the console
// and status field, the summary, the completion sound, stopping and
// pausing, and a scan the daemon's going away cut short with the offer to
// scan the rest.
class ScanSessionView : public QObject {
    Q_OBJECT

public:
    // How many of the items a scan could not scan the console names.
    static constexpr int NamedUnscannedItems = 5;
    // An engine line about an item it could not scan, as the item and the
    // engine's reason ("Permission denied"); an empty item when the line
    // names none.
    struct UnscannedItem {
        QString path;
        QString reason;
    };
    static UnscannedItem unscannedItemOfReport(const QString& report);

    // What the scanner and the updater report for a stop the user asked for.
    static constexpr int StoppedStatus = 9;
    // Scan statuses 0 (clean) to 2 (errors) end a complete scan.
    static constexpr int LastCompleteScanStatus = 2;
    // Update statuses: definitions already current, or brought up to date.
    static constexpr int UpdateAlreadyCurrentStatus = 0;
    static constexpr int UpdateCompleteStatus = 1;

    explicit ScanSessionView(AppController& app);
    ~ScanSessionView() override;

    void determineWhatToScan();
    void startScan(QObject* sender);
    void stopProcess();
    void pauseCurrentProcess();
    void updateDefs();
    // "ScanWithDaemon", read for every scan. Unset, scans go through the
    // daemon until it once could not be started; they then go to clamscan
    // for the rest of the session (said once).
    void noteScanOptionsTheDaemonDoesNotFollow();
    bool useClamd() const;
    bool clamdMayFallBack() const;
    void scanningWithoutDaemon(const QString& reason);

    // The scan library's reports.
    void scanStarted();
    void fileCounterReturned(qint64 count);
    void updateProgressWithMessage(const QString& message);
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count);
    void updateProgressWithPercentDone(double percent);
    void infectionFound(const QString& signature, const QString& path);
    void infectionFoundInFile(const QString& signature, const FoundFile& file);
    void scanFinishedWithStatus(int status);
    void itemCouldNotBeScanned(const QString& report);
    // Files passed over as found clean before and unchanged since.
    void cleanFilesTaken(qint64 count) { m_cleanFilesTaken = count; }
    void scanCrashed(const QString& reason);
    void scanInterrupted(const QString& reason, const QStringList& unscannedFiles);
    void updateStarted();
    void updateFinishedWithStatus(int status);
    void updateFailedBecause(const QString& reason);

    void stopProgressBar();
    void loadCompletionSound();
    void playCompletionSound();
    void updateDockTileWithCountOfFilesScannedSoFar(quint64 count);
    QImage dockTileImage(quint64 count) const;
    void resetDockIcon();

    void appendToConsole(const QString& text);
    void clearConsole();
    QString consoleText() const;
    QString statusText() const;
    void setStatus(const QString& text);

    // Why the last definitions update failed, in freshclam's words; empty
    // when it did not fail or said nothing.
    QString lastUpdateFailure() const { return m_lastUpdateFailure; }
    QStringList pathsToScan() const { return m_pathsToScan; }
    qint64 infectedFileCount() const { return m_infectedFileCount; }
    qint64 scannedFileCount() const { return m_scannedFileCount; }
    // The files the last scan could not scan because the daemon went away.
    QStringList unscannedFiles() const { return m_unscannedFiles; }
    double progressBarMaxValue() const { return m_progressBarMaxValue; }
    void setEngineCheckDelayAfterUpdate(int milliseconds) { m_engineCheckDelayAfterUpdateMs = milliseconds; }

private:
    void endOfScan();
    void setDockBadge(qint64 count);
    void drawProgress();
    void offerToScanUnscannedFiles(bool toolEnded);
    // The scan's one notification, replaced at each finding and by the
    // summary at the end.
    void notifyScanEnded(const QString& text);
    void showUpdateLogButton(bool shown);

    AppController& m_app;
    QStringList m_pathsToScan;
    QString m_scanCompleteSound;
    bool m_beepNbounce = false;
    bool m_updateDockIcon = false;
    qint64 m_infectedFileCount = 0;
    // Items the engine could not scan in this scan (missing, unreadable).
    qint64 m_unscannedItemCount = 0;
    qint64 m_cleanFilesTaken = -1;
    bool m_daemonFellBack = false;
    QString m_fallbackNote; // not yet said

    qint64 m_scannedFileCount = 0;
    double m_progressBarMaxValue = 0;
    // The user asked for the running scan or update to stop: the tool then
    // ends by the termination signal, which is shown as a stop.
    bool m_scanStopRequested = false;
    bool m_updateStopRequested = false;
    // The last drawn width of the Dock tile's bar, so that a file that does
    // not move the bar does not redraw it.
    int m_dockBarWidth = -1;
    int m_launcherPermille = -1;
    // What the window shows of the running scan is drawn a few dozen times a
    // second; the counts themselves are kept for every file.
    ProgressCoalescer* m_progressDrawing;
    QString m_pendingStatus;
    bool m_statusPending = false;
    bool m_barPending = false;
    // The daemon went away during the scan: why, and what it did not scan.
    QString m_interruptedReason;
    QStringList m_unscannedFiles;
    UserNotifications::Replaced m_scanNotification;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audioOutput = nullptr;
    int m_engineCheckDelayAfterUpdateMs = 2000;
    // Why the update that is ending failed, in freshclam's words.
    QString m_updateFailure;
    QString m_lastUpdateFailure;
    // The items of this scan the engine could not scan, with its reasons,
    // as many as the console names.
    QStringList m_unscannedItemReports;
};
