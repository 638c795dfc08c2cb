/*
 * Turns the course of a scan or a definitions update into what the user sees and hears: console
 * text, status, progress bar, window icon, launcher entry, notifications and sound. startScan()
 * settles the settings and hands the paths to QVUtils; scanStarted() resets the counters, the
 * progress and finding methods feed them, and scanFinishedWithStatus() or scanCrashed() closes the
 * scan through endOfScan(). Frequent progress is only marked as pending and drawn by
 * drawProgress() through the coalescer, while setStatus() writes at once. scanInterrupted() has to
 * come before scanFinishedWithStatus(), which reads what it left. Updates run from updateStarted()
 * to updateFinishedWithStatus() in the same way.
 */
#include "ScanSessionView.h"

#include "QVDaemonScanner.h"

#include "AppController.h"
#include "Bundle.h"
#include "ChildProcess.h"
#include "DockTilePainter.h"
#include "LauncherEntry.h"
#include "Localization.h"
#include "MainWindow.h"
#include "PathBytes.h"
#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QVUpdater.h"
#include "QVUtils.h"
#include "QVXInfectedViewArrayController.h"
#include "SheetPresenter.h"
#include "Sound.h"
#include "SourcePanel.h"
#include "StartupFlow.h"

#include <QApplication>
#include <QAudioOutput>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMediaPlayer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// How long the window asks for attention at a finding.
constexpr int AttentionMs = 1000;

// An engine's reason without the full stop some of its lines end with.
QString tidyReason(QString reason)
{
    // Trimmed first, so that a full stop before a line end is found. Only one stop is removed.
    reason = reason.trimmed();
    if (reason.endsWith(QLatin1Char('.')))
        reason.chop(1);
    return reason;
}

// A name as one console line shows it: line feeds and other controls (a
// name may hold any byte) become visible escapes.
QString shownText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        // A line feed is a control character too, so it is tested before the general case. A tab,
        // for comparison, becomes \x09.
        if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

} // namespace

ScanSessionView::ScanSessionView(AppController& app)
    : QObject(&app)
    , m_app(app)
    , m_progressDrawing(new ProgressCoalescer([this] { drawProgress(); }, this))
{
    // A click on a notification of ours, or its button, brings the window.
    UserNotifications::setActivationHandler([this] {
        if (MainWindow* window = m_app.window()) {
            window->show();
            // Takes away only the minimized state, so a maximized window comes back maximized.
            window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
            window->raise();
            window->activateWindow();
        }
    });
}

ScanSessionView::~ScanSessionView()
{
    // The handler captured this object and must not outlive it.
    UserNotifications::setActivationHandler({});
}

// Files dragged in win over the selection in the source list. They are used as they come, while
// the source names may start with a tilde and are expanded. With neither, the list is empty.
void ScanSessionView::determineWhatToScan()
{
    if (!m_app.draggedFiles().isEmpty()) {
        m_pathsToScan = m_app.draggedFiles();
        return;
    }
    QStringList paths;
    for (const QString& name : m_app.sourcePanel()->selectedNames())
        paths.append(Paths::expandTilde(name));
    m_pathsToScan = paths;
}

void ScanSessionView::startScan(QObject* sender)
{
    QVUtils* utils = m_app.utils();
    // Both settings are read once per scan; a change made while it runs counts from the next one.
    m_beepNbounce = QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::AlertOnDetect));
    m_updateDockIcon = QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::UpdateDockIcon));
    utils->determineQuarantineSettings();
    utils->determineWhatToExcludeFromThisScan();
    determineWhatToScan();
    utils->setPathsToScan(m_pathsToScan);

    QProgressBar* bar = m_app.window()->progressBar();
    // A range of 0 to 0 shows a busy bar until fileCounterReturned() brings the total.
    // drawProgress() leaves the bar alone while its maximum is 0.
    bar->setRange(0, 0);
    // Forgets the last scan's total; until a new one is known the launcher's progress is worked
    // out as 0.
    m_progressBarMaxValue = 0;

    utils->countFiles(m_pathsToScan);
    m_app.rotateLogFile(utils->pathToScanLog());

    // With Alt held the definitions are updated first. No scan starts here; the flag leaves it to
    // the startup flow to scan afterwards.
    if (m_app.eventModifiers() & Qt::AltModifier) {
        m_app.startup()->setScanImmediatelyAfterDefsUpdate(true);
        updateDefs();
        return;
    }
    m_app.startup()->setScanImmediatelyAfterDefsUpdate(false);
    // The application itself as sender needs no selected row. Any other request without a
    // selection turns into adding to the source list.
    if (m_app.selectedSourceRowsExist() || sender == &m_app) {
        // A stop request left from before must not make this scan's end look like the user's stop.
        m_scanStopRequested = false;
        utils->scanFiles(m_pathsToScan);
    } else {
        m_app.addToSourceList();
    }
}

void ScanSessionView::scanStarted()
{
    m_app.utils()->setScanning(true);
    m_scannedFileCount = 0;
    m_infectedFileCount = 0;
    m_unscannedItemCount = 0;
    // -1 means that no number is known, and the summary then leaves the line out; 0 would be
    // printed.
    m_cleanFilesTaken = -1;
    m_unscannedItemReports.clear();
    // No real width or permille is -1, so the first progress of this scan is drawn in any case.
    m_dockBarWidth = -1;
    m_launcherPermille = -1;
    m_scanNotification.restart();
    // Has to come before the texts below, as it also empties the status and hides the log button.
    clearConsole();
    m_app.clearInfectedList();
    appendToConsole(tr_("SCAN_STARTING"));
    // A scan handed to clamscan instead has the options on its command line.
    if (!m_fallbackNote.isEmpty())
        appendToConsole(std::exchange(m_fallbackNote, QString()));
    else
        noteScanOptionsTheDaemonDoesNotFollow();
    setStatus(tr_("SCAN_STARTING2"));
    showUpdateLogButton(false);
    m_app.revalidateCommands();
}

// The total may come when files have already been scanned, so the bar takes up the count reached:
// with 500 in total and 20 done it starts at 20. The unclamped total is kept for the icon and the
// launcher.
void ScanSessionView::fileCounterReturned(qint64 count)
{
    QProgressBar* bar = m_app.window()->progressBar();
    m_progressBarMaxValue = double(count);
    // An empty count still draws an empty track, not a busy bar.
    bar->setRange(0, int(std::clamp<qint64>(count, 1, std::numeric_limits<int>::max())));
    bar->setValue(int(std::clamp<qint64>(m_scannedFileCount, 0, bar->maximum())));
}

// Only the latest message is kept; one replaced before the next drawing is never shown.
void ScanSessionView::updateProgressWithMessage(const QString& message)
{
    m_pendingStatus = message;
    m_statusPending = true;
    m_progressDrawing->changed();
}

void ScanSessionView::updateProgressBarWithCountOfFilesScannedSoFar(quint64 count)
{
    // The count is exact at once, as the summary prints it; only the bar waits.
    m_scannedFileCount = qint64(count);
    m_barPending = true;
    m_progressDrawing->changed();
}

void ScanSessionView::drawProgress()
{
    MainWindow* window = m_app.window();
    // The pending flags stay set without a window, so nothing is lost for a later drawing.
    if (!window)
        return;
    // Each flag is cleared as it is read, so a part that has not changed since the last drawing is
    // not touched.
    if (std::exchange(m_statusPending, false))
        window->statusField()->setText(m_pendingStatus);
    if (std::exchange(m_barPending, false)) {
        const quint64 count = quint64(std::max<qint64>(m_scannedFileCount, 0));
        QProgressBar* bar = window->progressBar();
        // A busy bar has maximum 0 and takes no value. Files beyond the counted total leave the
        // bar full.
        if (bar->maximum() > 0)
            bar->setValue(int(qMin<quint64>(count, quint64(bar->maximum()))));
        if (m_updateDockIcon)
            updateDockTileWithCountOfFilesScannedSoFar(count);
    }
}

void ScanSessionView::noteScanOptionsTheDaemonDoesNotFollow()
{
    // A daemon we do not configure (the system's) scans with its own
    // settings: the options the user chose are told as not applied.
    QVUtils* utils = m_app.utils();
    // Options equal to the defaults leave nothing the daemon could fail to follow.
    if (!utils->useClamd() || utils->scanOptions() == QVScanOptions())
        return;
    const QString configuration = utils->clamdConfigurationPath();
    if (!QVScanOptions::daemonIsOurs(utils->enginePath(), configuration))
        appendToConsole(tr_("SCAN_OPTIONS_NOT_FOLLOWED").arg(configuration));
}

// When the user chose the daemon, clamdMayFallBack() is false and the preference alone decides,
// even after a failure.
bool ScanSessionView::useClamd() const
{
    // YES by default (a registered default): then only until the daemon
    // once could not be had.
    if (m_daemonFellBack && clamdMayFallBack())
        return false;
    return QVPrefs::boolValue(m_app.utils()->readPreferenceForKey(QVPrefs::ScanWithDaemon));
}

bool ScanSessionView::clamdMayFallBack() const
{
    return !m_app.daemonChosenByUser();
}

void ScanSessionView::scanningWithoutDaemon(const QString& reason)
{
    // Only the first failure is told; later ones change nothing.
    if (m_daemonFellBack)
        return;
    m_daemonFellBack = true;
    // Said in the console of the scan it concerns: this one, or the next.
    m_fallbackNote = Localization::text(QStringLiteral("SCAN_WITHOUT_DAEMON")).arg(reason);
    // Outside a scan the note waits for scanStarted(), whose clearConsole() would wipe it if it
    // were written now. Taking it out of the member makes sure it is said once.
    if (m_app.utils()->scanning())
        appendToConsole(std::exchange(m_fallbackNote, QString()));
}

// Only records. scanFinishedWithStatus() tests the reason for null, not for empty, so an empty
// reason still marks the scan as interrupted while a null one does not.
void ScanSessionView::scanInterrupted(const QString& reason, const QStringList& unscannedFiles)
{
    m_interruptedReason = reason;
    m_unscannedFiles = unscannedFiles;
}

void ScanSessionView::offerToScanUnscannedFiles(bool toolEnded)
{
    SheetPresenter::Sheet sheet;
    sheet.contextTag = QStringLiteral("UnscannedFiles");
    // The number is used twice: to choose the singular or plural text, and to fill it in.
    sheet.message = Localization::plural(
        toolEnded ? QStringLiteral("SCAN_TOOL_UNSCANNED_AGAIN") : QStringLiteral("SCAN_UNSCANNED_AGAIN"),
        m_unscannedFiles.size())
                        .arg(m_unscannedFiles.size());
    sheet.firstButton = tr_("SCAN_AGAIN");
    sheet.secondButton = tr_("NOT_NOW");
    // The answer comes later, when another scan may be running or may have emptied the list, so
    // both are checked again at that point.
    m_app.sheets()->beginSheet(m_app.window(), sheet, [this](int code) {
        if (code != SheetPresenter::FirstButton || m_app.scanning() || m_unscannedFiles.isEmpty())
            return;
        // Scanned as files handed over are: the daemon is started again
        // when it does not answer.
        m_app.openFiles(std::exchange(m_unscannedFiles, QStringList()));
    });
}

// Matches the range of 0 to 100 that updateStarted() sets: 42.7 shows as 42 and 130 as 100.
void ScanSessionView::updateProgressWithPercentDone(double percent)
{
    QProgressBar* bar = m_app.window()->progressBar();
    if (bar->maximum() > 0)
        bar->setValue(int(qBound(0.0, percent, double(bar->maximum()))));
}

QImage ScanSessionView::dockTileImage(quint64 count) const
{
    return DockTilePainter::paint(
        AppController::applicationIcon().pixmap(DockTilePainter::TileSize, DockTilePainter::TileSize),
        DockTilePainter::barWidth(count, m_progressBarMaxValue),
        QImage(QStringLiteral(":/images/MiniProgressGradient.png")));
}

void ScanSessionView::updateDockTileWithCountOfFilesScannedSoFar(quint64 count)
{
    // The picture changes only when the bar grows by a pixel; redrawing it
    // for every file would keep the window system busy for nothing.
    const int width = DockTilePainter::barWidth(count, m_progressBarMaxValue);
    // The width is remembered even without a window; resetDockIcon() makes the next picture due
    // again.
    if (width != m_dockBarWidth) {
        m_dockBarWidth = width;
        if (MainWindow* window = m_app.window())
            window->setWindowIcon(QIcon(QPixmap::fromImage(dockTileImage(count))));
    }
    // Whole thousandths limit the messages to the launcher. 250 of 2000 files give 125, sent as
    // 0.125; with 20000 files one goes out about every 20 files. An unknown total gives 0.
    const int permille = m_progressBarMaxValue > 0
        ? int(qBound(0.0, 1000.0 * double(count) / m_progressBarMaxValue, 1000.0))
        : 0;
    if (permille != m_launcherPermille) {
        m_launcherPermille = permille;
        LauncherEntry::setProgress(permille / 1000.0);
    }
}

void ScanSessionView::resetDockIcon()
{
    // Forgets what was last drawn, so the next progress is drawn even if it has the same width.
    m_dockBarWidth = -1;
    m_launcherPermille = -1;
    if (MainWindow* window = m_app.window())
        window->setWindowIcon(AppController::applicationIcon());
    LauncherEntry::clearProgress();
}

void ScanSessionView::setDockBadge(qint64 count)
{
    if (count > 0)
        LauncherEntry::setCount(count);
    else
        LauncherEntry::clearCount();
}

// For a finding known only by its text path: the path is turned back into bytes and looked up as a
// file record.
void ScanSessionView::infectionFound(const QString& signature, const QString& path)
{
    infectionFoundInFile(signature, m_app.utils()->foundFile(PathBytes::fromText(path)));
}

void ScanSessionView::infectionFoundInFile(const QString& signature, const FoundFile& file)
{
    QVUtils* utils = m_app.utils();
    const QString path = file.displayPath();
    const QString fileName = Paths::lastComponent(path);
    // When nothing is added the count stays and no file is moved, but the beep and the
    // notification below still follow.
    const int added = m_app.remedies()->addToInfectedListTheFoundFile(file, signature);
    m_infectedFileCount += added;
    // A file that looks like e-mail is listed and counted, but not quarantined automatically.
    if (added && utils->quarantineFiles() && !utils->checkIfPathLooksLikeEmail(path)) {
        // A sorted list puts the record at its place in the order.
        QVXInfectedViewArrayController* list = m_app.infectedList();
        m_app.quarantineFileAtIndex(file.path.isEmpty() ? list->indexOfPath(path) : list->indexOfPathBytes(file.path));
    }
    if (m_app.canSetDockTile())
        setDockBadge(m_infectedFileCount);
    if (m_beepNbounce) {
        Sound::beep();
        if (MainWindow* window = m_app.window())
            QApplication::alert(window, AttentionMs);
    }
    // One notification for the whole scan, replaced as findings arrive.
    const QString message = m_infectedFileCount > 1
        ? Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(m_infectedFileCount).arg(fileName)
        : Localization::text(QStringLiteral("NOTIFY_INFECTED_WITH")).arg(fileName, signature);
    m_scanNotification.show(Localization::text(QStringLiteral("NOTIFY_INFECTION_FOUND")), message, UserNotifications::warningIcon(),
        tr_("NOTIFY_SHOW_WINDOW"));
}

void ScanSessionView::notifyScanEnded(const QString& text)
{
    // With findings the text becomes the title and the number the body; otherwise the title is
    // empty. Either way it takes the place of the notification shown during the scan.
    if (m_infectedFileCount > 0) {
        m_scanNotification.show(text,
            m_infectedFileCount == 1
                ? Localization::text(QStringLiteral("NOTIFY_INFECTED_ONE"))
                : Localization::text(QStringLiteral("NOTIFY_INFECTED_MANY")).arg(m_infectedFileCount),
            UserNotifications::warningIcon(), tr_("NOTIFY_SHOW_WINDOW"));
    } else {
        m_scanNotification.show(QString(), text);
    }
}

void ScanSessionView::scanFinishedWithStatus(int status)
{
    QVUtils* utils = m_app.utils();
    // A stop the user asked for ends the tool by the termination signal. Only
    // that is a stop: a tool killed otherwise (status 9 is SIGKILL's too)
    // ended unexpectedly.
    const bool stopped = m_scanStopRequested
        && (status == ChildProcess::terminationSignal() || status == StoppedStatus);
    m_scanStopRequested = false;
    // The user's stop outranks an interruption: a scan stopped on purpose is not reported as
    // failed, and its remaining files are not offered again.
    const bool interrupted = !m_interruptedReason.isNull() && !stopped;
    // The daemon scanner's own status for a daemon that went away; anything
    // else that interrupts a scan is the scanning tool's end.
    const bool toolEnded = interrupted && status != QVDaemonScanner::DaemonFailedStatus;

    // Both kinds of interruption are tested before the range of complete statuses, so a low status
    // cannot present a broken scan as complete.
    if (toolEnded) {
        const QString text
            = Localization::plural(QStringLiteral("SCAN_TOOL_FAILED"), m_unscannedFiles.size())
                  .arg(status)
                  .arg(m_unscannedFiles.size());
        setStatus(text);
        notifyScanEnded(text);
    } else if (interrupted) {
        // Never shown as complete, nor as clean below.
        const QString text
            = Localization::plural(QStringLiteral("SCAN_DAEMON_FAILED"), m_unscannedFiles.size())
                  .arg(m_unscannedFiles.size());
        setStatus(text);
        notifyScanEnded(text);
    } else if (status >= 0 && status <= LastCompleteScanStatus) {
        setStatus(tr_("SCAN_COMPLETE"));
        notifyScanEnded(tr_("SCAN_COMPLETE"));
    } else if (stopped) {
        // No notification here: the user has just asked for this end.
        setStatus(tr_("SCAN_STOPPED"));
    } else {
        const QString text = Localization::text(QStringLiteral("SCAN_CRASHED")).arg(status);
        setStatus(text);
        notifyScanEnded(text);
    }
    // Reached from every branch above, so the sound also follows a stop or a failure.
    if (QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::AlertOnCompletion)))
        playCompletionSound();

    if (!QVPrefs::boolValue(utils->readPreferenceForKey(QVPrefs::SuppressSummary))) {
        appendToConsole(tr_("SUMMARY"));
        appendToConsole(
            Localization::text(QStringLiteral("SUMMARY_QUORVEX_VERSION")).arg(Bundle::shortVersionString()));
        appendToConsole(Localization::text(QStringLiteral("SUMMARY_ENGINE_VERSION"))
                            .arg(utils->engineShortVersionString()));
        appendToConsole(Localization::text(QStringLiteral("SUMMARY_SCANNED_FILES")).arg(m_scannedFileCount));
        appendToConsole(
            Localization::text(QStringLiteral("SUMMARY_INFECTED_FILES")).arg(m_infectedFileCount));
        if (m_cleanFilesTaken >= 0)
            appendToConsole(
                Localization::text(QStringLiteral("SUMMARY_REMEMBERED_FILES")).arg(m_cleanFilesTaken));
    }
    // Outside the summary block, so the reason is told even when the summary is suppressed.
    if (interrupted)
        // In one step, so that a reason holding "%2" stays as it is.
        appendToConsole(Localization::plural(toolEnded ? QStringLiteral("SCAN_TOOL_FAILED_DETAIL")
                                                       : QStringLiteral("SCAN_DAEMON_FAILED_DETAIL"),
            m_unscannedFiles.size())
                            .arg(m_interruptedReason, QLocale().toString(m_unscannedFiles.size())));
    // The clean message needs both no finding and no interruption.
    if (m_infectedFileCount > 0)
        appendToConsole(utils->quarantineFiles() ? tr_("SCAN_QUARANTINED") : tr_("SCAN_LEFT_ALONE"));
    else if (!interrupted)
        appendToConsole(tr_("SCAN_CLEAN"));
    // What was not scanned cannot be called clean; the first few are named
    // with the engine's reason.
    if (m_unscannedItemCount == 1)
        appendToConsole(tr_("SCAN_ITEM_NOT_SCANNED"));
    else if (m_unscannedItemCount > 1)
        appendToConsole(
            Localization::text(QStringLiteral("SCAN_ITEMS_NOT_SCANNED")).arg(m_unscannedItemCount));
    // The reports were kept as the engine wrote them and are taken apart only here, for the few
    // that are named.
    for (const QString& report : std::as_const(m_unscannedItemReports)) {
        const UnscannedItem item = unscannedItemOfReport(report);
        appendToConsole(item.path.isEmpty()
                ? Localization::text(QStringLiteral("SCAN_UNSCANNED_LINE")).arg(shownText(item.reason))
                : Localization::text(QStringLiteral("SCAN_UNSCANNED_ITEM"))
                      .arg(shownText(item.path), shownText(item.reason)));
    }
    // Tells how many were left unnamed: 12 items with 5 of them named would leave 7.
    if (m_unscannedItemCount > m_unscannedItemReports.size())
        appendToConsole(Localization::text(QStringLiteral("SCAN_UNSCANNED_MORE"))
                            .arg(m_unscannedItemCount - m_unscannedItemReports.size()));
    // Null again, not just empty, as null is what marks an uninterrupted scan.
    m_interruptedReason = QString();
    // Comes before the offer, whose answer is ignored while a scan is still marked as running.
    endOfScan();
    // The list outlives the scan only for the sheet to use.
    if (interrupted && !m_unscannedFiles.isEmpty())
        offerToScanUnscannedFiles(toolEnded);
    else
        m_unscannedFiles.clear();
}

void ScanSessionView::itemCouldNotBeScanned(const QString& report)
{
    // The count takes in each item, while the stored reports stop at a fixed number however many
    // items fail.
    ++m_unscannedItemCount;
    if (m_unscannedItemReports.size() < NamedUnscannedItems)
        m_unscannedItemReports.append(report);
}

ScanSessionView::UnscannedItem ScanSessionView::unscannedItemOfReport(const QString& report)
{
    // The engine's forms: "WARNING: Can't open file /x: Permission denied",
    // "WARNING: /x: Can't access file", "/x: Can't open directory." and
    // "/x: lstat() failed: Permission denied. ERROR".
    QString line = report.trimmed();
    if (line.startsWith(QLatin1String("WARNING: ")))
        line.remove(0, 9);
    // The engine's reason in an ERROR line may hold ": " itself.
    const bool errorLine = line.endsWith(QLatin1String(" ERROR"));
    // Cuts off " ERROR", six characters, so that it does not end up in the reason.
    if (errorLine)
        line.chop(6);
    if (line.startsWith(QLatin1String("Can't open file "))) {
        line.remove(0, 16);
        // Split at the last separator, as a name may hold one: "/a: b: Permission denied" gives
        // "/a: b" and "Permission denied".
        const qsizetype colon = line.lastIndexOf(QLatin1String(": "));
        if (colon > 0)
            return { line.left(colon), tidyReason(line.mid(colon + 2)) };
        return { line, QStringLiteral("Can't open file") };
    }
    // Without a path at the front the whole line is the reason, and the caller prints it without
    // an item.
    if (!line.startsWith(QLatin1Char('/')))
        return { QString(), tidyReason(line) };
    // A name may hold ": " itself: the item is the first such head that is
    // there, else (an item that has gone) all before the last one, or the
    // first one in an ERROR line.
    qsizetype colon = line.indexOf(QLatin1String(": "));
    qsizetype chosen = -1;
    // The shortest head that exists wins. If /x is there, "/x: lstat() failed: Permission denied."
    // gives "/x" and "lstat() failed: Permission denied".
    while (colon > 0) {
        if (Paths::exists(line.left(colon))) {
            chosen = colon;
            break;
        }
        colon = line.indexOf(QLatin1String(": "), colon + 2);
    }
    // Nothing with such a name exists any more. "/a: b: Can't access file" is split at the last
    // separator, giving "/a: b"; a line that ended in ERROR is split at the first, which keeps its
    // two-part reason whole.
    if (chosen < 0)
        chosen = errorLine ? line.indexOf(QLatin1String(": ")) : line.lastIndexOf(QLatin1String(": "));
    // No separator at all: the line is taken as the item, with no reason.
    if (chosen < 0)
        return { line, QString() };
    return { line.left(chosen), tidyReason(line.mid(chosen + 2)) };
}

void ScanSessionView::scanCrashed(const QString& reason)
{
    m_scanStopRequested = false;
    setStatus(tr_("SCAN_INCOMPLETE"));
    // The library reports an exception as its name, ": " and its reason.
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    // "Error: no memory" gives the name "Error" and the reason "no memory". Without a separator
    // the whole text is the reason under a general name.
    const QString name = colon > 0 ? reason.left(colon) : QStringLiteral("exception");
    const QString why = colon > 0 ? reason.mid(colon + 2) : reason;
    appendToConsole(QStringLiteral("Scanner: Caught %1: %2\n").arg(name, why));
    endOfScan();
}

// The common end of both ways a scan can finish. The commands are revalidated last, once the
// scanning flag is down.
void ScanSessionView::endOfScan()
{
    m_app.clearDraggedFiles();
    stopProgressBar();
    m_app.utils()->setScanning(false);
    m_app.revalidateCommands();
}

void ScanSessionView::stopProgressBar()
{
    // A value still waiting in the coalescer would otherwise move the bar again after it was
    // emptied.
    m_barPending = false;
    if (MainWindow* window = m_app.window()) {
        QProgressBar* bar = window->progressBar();
        // A range of 0 to 1 at value 0 is an empty track; 0 to 0 would show a busy bar.
        bar->setRange(0, 1);
        bar->setValue(0);
    }
    resetDockIcon();
}

void ScanSessionView::loadCompletionSound()
{
    // Loaded with the program, so that the end of a scan does not wait for
    // the media framework to start.
    if (m_scanCompleteSound.isEmpty())
        m_scanCompleteSound = Bundle::resourcePath() + QStringLiteral("/ScanComplete.mp3");
    // Once a player exists further calls do nothing. While sounds are off or the file is missing
    // none is made, and a later call tries again.
    if (!m_app.playsSounds() || m_player || !QFileInfo::exists(m_scanCompleteSound))
        return;
    m_player = new QMediaPlayer(this);
    m_audioOutput = new QAudioOutput(this);
    m_player->setAudioOutput(m_audioOutput);
    m_player->setSource(QUrl::fromLocalFile(m_scanCompleteSound));
}

void ScanSessionView::playCompletionSound()
{
    loadCompletionSound();
    if (!m_player)
        return;
    // Back to the start, since the same player serves one scan after another.
    m_player->setPosition(0);
    m_player->play();
}

void ScanSessionView::stopProcess()
{
    appendToConsole(tr_("STOPPING"));
    // The flag is set before stop(), so that the end which follows is already known as the user's.
    // A scan and an update have separate flags, as each is judged in its own finish method.
    if (m_app.scanning())
        m_scanStopRequested = true;
    else if (m_app.updating())
        m_updateStopRequested = true;
    m_app.utils()->stop();
}

void ScanSessionView::pauseCurrentProcess()
{
    QVUtils* utils = m_app.utils();
    utils->pauseResume();
    // The state is asked after the switch, so the message tells what is true now.
    if (utils->paused())
        appendToConsole(tr_("PAUSED"));
    else
        appendToConsole(tr_("CONTINUING"));
    m_app.updatePauseItems();
}

void ScanSessionView::updateDefs()
{
    clearConsole();
    m_updateStopRequested = false;
    m_app.utils()->updateDefs();
}

void ScanSessionView::updateStarted()
{
    m_app.utils()->setUpdating(true);
    // The first holds the raw reason while the update runs; the second keeps the worded failure
    // after it has ended.
    m_updateFailure.clear();
    m_lastUpdateFailure.clear();
    showUpdateLogButton(false);
    QProgressBar* bar = m_app.window()->progressBar();
    bar->setRange(0, 100);
    bar->setValue(0);
    appendToConsole(tr_("UPDATE_STARTING"));
    setStatus(tr_("UPDATE_STARTING"));
    m_app.revalidateCommands();
}

// Kept until updateFinishedWithStatus() words it; a later reason replaces an earlier one.
void ScanSessionView::updateFailedBecause(const QString& reason)
{
    m_updateFailure = reason;
}

void ScanSessionView::updateFinishedWithStatus(int status)
{
    // The termination signal counts as a cancel only when the user asked for it. Otherwise the
    // status stays as it is and is not taken for a stop.
    if (m_updateStopRequested && status == ChildProcess::terminationSignal())
        status = StoppedStatus;
    m_updateStopRequested = false;

    // Each end says what happened: finished only when it did, and a failure
    // in freshclam's own words, with its log a click away.
    if (status == UpdateAlreadyCurrentStatus || status == UpdateCompleteStatus) {
        appendToConsole(tr_("UPDATE_FINISHED"));
        const QString text
            = status == UpdateAlreadyCurrentStatus ? tr_("UPDATE_ALREADY") : tr_("UPDATE_COMPLETE");
        setStatus(text);
        m_app.utils()->postToNotificationCenterWithTitle(QString(), text);
    } else if (status == StoppedStatus) {
        appendToConsole(tr_("UPDATE_CANCELLED_CONSOLE"));
        setStatus(tr_("UPDATE_CANCELLED"));
    } else {
        // Why, in the user's words, and what to do next; freshclam's own
        // line follows as the detail.
        const QVUpdater::FailureWords words = QVUpdater::describeFailure(m_updateFailure, status);
        m_lastUpdateFailure = words.whole();
        appendToConsole(QLatin1Char('\n') + words.whole() + QLatin1Char('\n'));
        setStatus(words.status);
        showUpdateLogButton(true);
    }
    m_updateFailure.clear();
    stopProgressBar();
    m_app.utils()->setUpdating(false);
    m_app.revalidateCommands();
    // Told only after the updating flag is down. This is the object on which startScan() set the
    // wish to scan after the update.
    m_app.startup()->definitionsUpdateEnded();
    // Bound to the application object, so the check is dropped if that object goes before the time
    // is up.
    QTimer::singleShot(m_engineCheckDelayAfterUpdateMs, &m_app, &AppController::checkEngine);
}

void ScanSessionView::showUpdateLogButton(bool shown)
{
    if (MainWindow* window = m_app.window())
        window->updateLogButton()->setVisible(shown);
}

// Adds the text as it is, with no line break of its own. A separate cursor does the writing, which
// leaves the view's own cursor where the user put it, and the view is then scrolled to the end.
void ScanSessionView::appendToConsole(const QString& text)
{
    MainWindow* window = m_app.window();
    if (!window)
        return;
    QPlainTextEdit* console = window->consoleTextView();
    QTextCursor cursor(console->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    console->verticalScrollBar()->setValue(console->verticalScrollBar()->maximum());
}

// Clears more than the text: the status, the log button and the icon go back to rest as well, so
// callers write their own status afterwards.
void ScanSessionView::clearConsole()
{
    if (MainWindow* window = m_app.window()) {
        QPlainTextEdit* console = window->consoleTextView();
        QTextCursor cursor(console->document());
        cursor.beginEditBlock();
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        cursor.endEditBlock();
        console->verticalScrollBar()->setValue(0);
    }
    setStatus(QString());
    showUpdateLogButton(false);
    resetDockIcon();
}

QString ScanSessionView::consoleText() const
{
    MainWindow* window = m_app.window();
    return window ? window->consoleTextView()->toPlainText() : QString();
}

QString ScanSessionView::statusText() const
{
    MainWindow* window = m_app.window();
    return window ? window->statusField()->text() : QString();
}

void ScanSessionView::setStatus(const QString& text)
{
    // Drops a status still waiting to be drawn, which would otherwise overwrite this newer text a
    // moment later.
    m_statusPending = false;
    if (MainWindow* window = m_app.window())
        window->statusField()->setText(text);
}
