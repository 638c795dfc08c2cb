/*
 * Takes batches of ready paths from the dispatcher, drops the excluded ones, runs the scan program
 * on the rest and acts on its output line by line. One loop does this in its own thread, and the
 * path list of the batch must stay in place until the output has been read, since report lines are
 * matched against it. Preferences reach the loop as a snapshot swapped under a lock, and each
 * batch holds on to the one it began with. A finding leads to a notification, a dialog or a
 * quarantine record, and anything that touches windows is queued out of the scanning thread.
 */
#include "PatientScanner.h"

#include "ClamdCtrl.h"

#include "PathBytes.h"
#include "AnchoredFiles.h"
#include "Clock.h"
#include "QuarantineRecords.h"
#include "ChildProcess.h"
#include "Dispatcher.h"
#include "InterfaceResources.h"
#include "Localization.h"
#include "Paths.h"
#include "QuorvexSentry.h"
#include "SentryLog.h"
#include "TemporaryFiles.h"
#include "Throbber.h"
#include "Trash.h"
#include "Workspace.h"

#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QVBoxLayout>

#include <regex.h>

namespace {

const QLatin1String foundSuffix(" FOUND");
const QLatin1String movedMarker(": moved to '");

} // namespace

PatientScanner::PatientScanner(QuorvexSentry* controller)
    : m_controller(controller)
    , m_settings(std::make_shared<Settings>())
{
}

PatientScanner::~PatientScanner() = default;

// The name becomes part of the list file's name, so scanners that run at the same time need
// different names, or one would remove the other's list.
void PatientScanner::setMyName(const QString& name)
{
    m_myName = name;
}

QString PatientScanner::myName() const
{
    return m_myName;
}

QStringList PatientScanner::scanParams() const
{
    return settings()->scanParams;
}

QStringList PatientScanner::excludePatterns() const
{
    return settings()->excludePatterns;
}

// The lock covers only the copying of the pointer. A caller can read its snapshot without the lock
// afterwards: it is const, and the shared pointer keeps it alive even when setMenuAndParams has
// put a newer one in place.
std::shared_ptr<const PatientScanner::Settings> PatientScanner::settings() const
{
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

QString PatientScanner::scanListFilePath() const
{
    // The list lives in this process's private temporary folder, so no other
    // user can plant or redirect it.
    return Paths::join(
        TemporaryFiles::folder(), QStringLiteral("QuorvexSentryScanList_%1.txt").arg(m_myName));
}

// Turns plain text into an extended regular expression for search(). The result has no anchors, so
// it matches anywhere in a path. For example "a.b" becomes "a\.b", which no longer matches "axb".
QString PatientScanner::literalPattern(const QString& text)
{
    QString pattern = text.startsWith(QLatin1Char('~')) ? Paths::expandTilde(text) : text;
    // The backslash first, so that the ones added later are not doubled.
    for (const QChar special : QStringLiteral("\\[^$.|?*+()")) {
        QString escaped;
        for (const QChar c : std::as_const(pattern)) {
            if (c == special)
                escaped += QLatin1Char('\\');
            escaped += c;
        }
        pattern = escaped;
    }
    return pattern;
}

void PatientScanner::setMenuAndParams(const QVariantList& parameters)
{
    auto next = std::make_shared<Settings>();
    // Entry 0 is left out. Entry 1 becomes the first of scanParams, which performScan takes as the
    // program to start; the rest are its options.
    for (qsizetype i = 1; i < parameters.size(); ++i)
        next->scanParams << parameters.at(i).toString();
    next->quarantineOrTrash = m_controller->getQuarantineOrTrash();
    const QVariantList patterns = m_controller->preference(QStringLiteral("ExcludePatterns")).toList();
    for (const QVariant& entry : patterns) {
        const QVariantMap record = entry.toMap();
        // A pattern that is switched off is left out here, so the filter never has to ask about
        // it.
        if (!QuorvexSentry::boolValue(record.value(QStringLiteral("excludeEnabled"))))
            continue;
        const QString text = record.value(QStringLiteral("excludePattern")).toString();
        if (QuorvexSentry::boolValue(record.value(QStringLiteral("excludeRegEx"))))
            next->excludePatterns << text;
        else
            next->excludePatterns << literalPattern(text);
    }
    // The first seven characters are cut off, and the rest is used as a plain folder path by
    // recordQuarantined and openQuarantineFolder. In the other modes the location stays empty.
    if (next->quarantineOrTrash == QLatin1String("Q"))
        next->quarantineLocation = m_controller->getQuarantineLocation().mid(7);
    next->suppressInfoDialogs
        = QuorvexSentry::boolValue(m_controller->preference(QStringLiteral("SuppressInfoDialogs")));
    // The new settings are complete before the lock is taken, so a reader gets either the whole
    // old set or the whole new one. A batch under way keeps the old one.
    std::lock_guard lock(m_settingsLock);
    m_settings = std::move(next);
}

void PatientScanner::mainLoop(QuorvexSentry* controller)
{
    m_controller = controller;
    Dispatcher* dispatcher = controller->theDispatcher();
    while (!m_shutdown) {
        {
            // The count is tested under the condition's lock, so that a
            // promotion signalled in between is not lost.
            std::unique_lock wait(dispatcher->scannerLock().mutex);
            // The test is a loop because a wait can end without a signal, or after another scanner
            // has already taken the paths.
            while (!m_shutdown && dispatcher->scannableCount() == 0)
                dispatcher->scannerLock().condition.wait(wait);
        }
        if (m_shutdown)
            return;
        getItemsToScan();
        determineWhatToScan();
        // The batch can be empty: the lock is released before the paths are fetched, so another
        // scanner may have been quicker, and the exclude patterns may have removed everything.
        if (!m_scanList.isEmpty()) {
            performScan();
            m_scanList.clear();
        }
    }
}

void PatientScanner::shutdown()
{
    // The flag is set before the child is killed, so that the loop finds it on its next test and
    // takes no further batch. The signal is given with the mutex held: a loop is then either still
    // before its test and sees the flag, or already waiting and is woken.
    m_shutdown = true;
    killScan();
    Dispatcher* dispatcher = m_controller->theDispatcher();
    std::lock_guard lock(dispatcher->scannerLock().mutex);
    dispatcher->scannerLock().condition.notify_all();
}

void PatientScanner::getItemsToScan()
{
    m_controller->theDispatcher()->copyFromDispatchToScanner(m_scanList);
}

// Tries the pattern on the whole path and on its last component, so an anchored pattern can be
// meant for the name alone: "^tmp" does not match "/x/tmp1" as a whole, but does match "tmp1".
bool PatientScanner::search(const QString& path, const QString& pattern)
{
    regex_t expression;
    // A pattern that does not compile matches nothing, so the file is scanned rather than left
    // out.
    if (::regcomp(&expression, pattern.toUtf8().constData(), REG_EXTENDED) != 0)
        return false;
    const bool found = ::regexec(&expression, PathBytes::fromEscapedText(path).constData(), 0, nullptr, 0) == 0
        || ::regexec(&expression, PathBytes::fromEscapedText(Paths::lastComponent(path)).constData(), 0, nullptr, 0)
            == 0;
    ::regfree(&expression);
    return found;
}

void PatientScanner::determineWhatToScan()
{
    const QStringList patterns = settings()->excludePatterns;
    // Going from the end keeps the indexes still to be visited valid when an entry is removed. The
    // inner loop must stop after a removal, because index i then names another entry or none at
    // all. Empty patterns are passed over, as an empty expression can match every path.
    for (qsizetype i = m_scanList.size() - 1; i >= 0; --i) {
        for (const QString& pattern : patterns) {
            if (!pattern.isEmpty() && search(m_scanList.at(i), pattern)) {
                m_scanList.removeAt(i);
                break;
            }
        }
    }
}

int PatientScanner::getLastColon(const QString& text)
{
    return int(text.lastIndexOf(QLatin1Char(':')));
}

// The first message is compared whole; the second only by its beginning, because the text after
// "on " varies.
bool PatientScanner::reportsDeadDaemon(const QString& line)
{
    return line == QLatin1String("WARNING: Can't connect to clamd.")
        || line.startsWith(QLatin1String("ERROR: Could not connect to clamd on "));
}

// Gives the log entry for one output line, or an empty string when the line is not to be logged.
QString PatientScanner::logTextFor(const QString& line, const QString& timestamp)
{
    if (line.isEmpty())
        return {};
    // Short lines are logged before the heads are compared, so a line that is just "-----" is
    // kept, while a longer row of dashes is dropped below.
    if (line.size() <= 5)
        return timestamp + QLatin1Char(' ') + line + QLatin1Char('\n');
    if (reportsDeadDaemon(line))
        return timestamp + QStringLiteral(" clamd appears to have died - attempting restart...\n");
    // These heads belong to the scan summary: "Infected files: 0" starts with "Infec" and is
    // dropped, so that a summary after every small batch does not fill the log.
    const QStringView head = QStringView(line).left(5);
    if (head == QLatin1String("-----") || head == QLatin1String("Time:") || head == QLatin1String("Infec"))
        return {};
    return timestamp + QLatin1Char(' ') + line + QLatin1Char('\n');
}

void PatientScanner::performScan()
{
    // The count raised here has to be lowered on every way out, and the batch's settings released
    // with it. A new early return must do both.
    m_controller->modifyScannerCountBy(1);
    // The whole batch works with this snapshot. Otherwise a change of preferences during the scan
    // could have the output judged by another mode than the one the program was started with.
    m_batchSettings = settings();
    m_foundInBatch.clear();
    QStringList arguments = m_batchSettings->scanParams;
    const QString listPath = scanListFilePath();
    // The list holds each name's own bytes, one a line; a name with a line
    // feed cannot be written there and is handed over as an argument.
    QByteArray list;
    QStringList namedApart;
    for (const QString& path : std::as_const(m_scanList)) {
        if (path.contains(QLatin1Char('\n')))
            namedApart << path;
        else
            list += PathBytes::fromEscapedText(path) + '\n';
    }
    // clamdscan connects by itself; before it gets the batch, who listens
    // at the daemon's address is checked: another user's daemon is handed
    // nothing.
    QString refusal;
    // A daemon that merely does not answer is not refused: the scan goes on and its own output
    // reports the trouble. After a refusal the batch is given up, since mainLoop clears the list
    // when this returns.
    if (ClamdCtrl::refuses(m_controller->clamdAddress(), &refusal)) {
        SentryLog::write(QStringLiteral("clamd not used: %1; %2 files not scanned\n")
                             .arg(refusal)
                             .arg(m_scanList.size()));
        m_batchSettings.reset();
        m_controller->modifyScannerCountBy(-1);
        return;
    }
    // A batch whose program did not start leaves its list under this same name, so the old file
    // has to go before the new one is created.
    QFile::remove(listPath);
    TemporaryFiles::createExclusively(listPath, list);
    arguments << QStringLiteral("--file-list=") + listPath;
    // scanParams must not be empty, because its first entry is taken off here as the program; what
    // remains are the arguments.
    const QString program = arguments.isEmpty() ? QString() : arguments.takeFirst();
    QList<QByteArray> rawArguments;
    for (const QString& argument : std::as_const(arguments))
        rawArguments << QFile::encodeName(argument);
    // Names with a line feed are added to the raw arguments only. The text form in `arguments`,
    // which is also what a failed start logs, does not contain them.
    for (const QString& path : std::as_const(namedApart))
        rawArguments << PathBytes::fromEscapedText(path);

    QProcess child;
    // Error output is merged in, so that warnings about the daemon reach handleLine on whichever
    // channel they are printed.
    child.setProcessChannelMode(QProcess::MergedChannels);
    ChildProcess::setRawArguments(child, QFile::encodeName(program), rawArguments);
    child.start(program, arguments);
    // The wait has no time limit, so false means that the start itself failed. A missing program
    // is treated as a missing engine; any other cause is logged in detail.
    if (!child.waitForStarted(-1)) {
        if (!QFile::exists(program)) {
            m_controller->noEnginePanic();
        } else {
            // The child and its pipe are one object here; its state stands
            // in for the pipe and its read end.
            const QString state = QStringLiteral("QProcess(error %1)").arg(int(child.error()));
            const QStringList lines {
                QStringLiteral("Scanner: Caught QProcessError: %1").arg(child.errorString()),
                QStringLiteral("Scanner v1 of 9: scanArguments: %1").arg(arguments.join(u' ')),
                QStringLiteral("Scanner v2 of 9: scanCommandPath: %1").arg(program),
                QStringLiteral("Scanner v3 of 9: outputPipe: %1").arg(state),
                QStringLiteral("Scanner v4 of 9: taskOutput: %1").arg(state),
                QStringLiteral("Scanner v5 of 9: scanCheckTask: %1").arg(state),
                QStringLiteral("Scanner v6 of 9: scanParams: %1").arg(m_batchSettings->scanParams.join(u' ')),
                QStringLiteral("Scanner v7 of 9: thePaths: %1").arg(m_scanList.join(u' ')),
                QStringLiteral("Scanner v8 of 9: [scanArguments objectAtIndex:0]: %1")
                    .arg(arguments.value(0)),
                QStringLiteral("Scanner v9 of 9: data: %1").arg(QString()),
            };
            for (const QString& line : lines)
                SentryLog::write(line);
        }
        // The list file stays; the next batch of this scanner replaces it.
        m_batchSettings.reset();
        m_controller->modifyScannerCountBy(-1);
        return;
    }
    // Published for killScan, which may be called from another thread. It goes back to 0 once the
    // child has ended, so that a later kill does not hit a process that has since been given the
    // same number.
    m_childPid = child.processId();
    m_unfinishedLine.clear();
    ChildProcess::readUntilFinished(child, [this](const QByteArray& chunk) { dealWithOutput(chunk); });
    m_childPid = 0;
    dealWithOutput(QByteArray()); // the end: the unfinished last line

    // A child that was killed or crashed gives -1, so stopping a scan does not bring up the error
    // dialog. Status 2 is clamdscan's answer for errors in general, which is why the daemon is
    // asked before it is blamed.
    const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    if (status == 2 && !m_controller->clamdStillAlive()) {
        SentryLog::write(QStringLiteral("can't connect to clamd"));
        // Widgets may be used only in the GUI thread and this runs in the scanning thread, so the
        // work is queued to the thread this object belongs to.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!loadQuarantinedDialog()) {
                    SentryLog::write(QStringLiteral("Error loading nib for warning dialog!"));
                    return;
                }
                const QString text = Localization::text(QStringLiteral("CLAMDSCAN_ERROR"));
                theMessage->setText(text);
                deleteButton->setText(m_controller->mainMenu()->getQuitMenuName());
                // Takes the button off the close handler set by loadQuarantinedDialog, so that
                // under its new label it quits the agent instead.
                deleteButton->disconnect();
                connect(deleteButton, &QPushButton::clicked, m_controller, &QuorvexSentry::quit);
                m_controller->displayDialog(theDialog);
                m_controller->displayNotificationWithTitle(6, text);
            },
            Qt::QueuedConnection);
    }
    QFile::remove(listPath);
    m_batchSettings.reset();
    m_controller->modifyScannerCountBy(-1);
}

// Ends only the batch being scanned; without shutdown() the loop goes on to the next one. A pid of
// 0 means that no child is running.
void PatientScanner::killScan()
{
    const qint64 pid = m_childPid.load();
    if (pid > 0)
        ChildProcess::kill(pid);
}

void PatientScanner::dealWithOutput(const QByteArray& chunk)
{
    const QString timestamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // An empty chunk stands for the end of the output: a last line without a line feed is handled
    // now, since nothing more can complete it.
    if (chunk.isEmpty()) {
        if (!m_unfinishedLine.isEmpty())
            handleLine(PathBytes::toEscapedText(m_unfinishedLine), timestamp);
        m_unfinishedLine.clear();
        return;
    }
    // Lines are split as bytes and each decoded on its own, keeping the
    // bytes of names that are not UTF-8 (PathBytes), so one odd name never
    // hides the lines around it.
    QByteArray text = m_unfinishedLine + chunk;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        handleLine(PathBytes::toEscapedText(QByteArray(text.constData() + start, end - start)), timestamp);
        start = end + 1;
    }
    // With the chunk "/a: OK\n/b: X FO", the first line is handled and "/b: X FO" is kept; the
    // next chunk, "UND\n", completes it.
    m_unfinishedLine = text.mid(start);
}

// Finds the path of this batch that a report line means, or returns an empty string when there is
// none. The exact match comes first, so the looser rules apply only to names not in the list.
QString PatientScanner::scannedPathFor(const QString& reported) const
{
    if (m_scanList.contains(reported))
        return reported;
    // A name with a line feed comes out of clamdscan in pieces: its last
    // piece is the one on the report line.
    QString found;
    // For the path "/w/a\nb" the report line names only "b". The line feed is part of the
    // comparison, so "b" does not match a name whose last piece is "ab".
    for (const QString& path : m_scanList) {
        if (path.contains(QLatin1Char('\n')) && path.endsWith(QLatin1Char('\n') + reported)) {
            if (!found.isEmpty())
                return {}; // two names end so: which one is not known
            found = path;
        }
    }
    if (!found.isEmpty())
        return found;
    // A file inside a folder that was scanned whole (a volume's).
    for (const QString& path : m_scanList) {
        // The slash at the end keeps "/Volumes/A" from claiming a file in "/Volumes/AB".
        const QString folder = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        if (reported.startsWith(folder) && !reported.contains(QLatin1Char('\n')))
            return reported;
    }
    return {};
}

void PatientScanner::handleLine(const QString& reportedLine, const QString& timestamp)
{
    // Outside a batch there is no snapshot, and the current settings are used.
    const auto batch = m_batchSettings ? m_batchSettings : settings();
    QString line = reportedLine;
    // The last colon divides path from finding, so a path may hold colons itself: "/a:b: Eicar
    // FOUND" gives "/a:b". Requiring a position above 0 rules out an empty path.
    if (line.endsWith(foundSuffix) && getLastColon(line) > 0) {
        // Only a file of this batch is acted on: a report line that names
        // another (a piece of a name that holds a line feed and a report
        // of its own) is logged, not believed.
        const int colon = getLastColon(line);
        const QString scanned = scannedPathFor(line.left(colon));
        if (scanned.isEmpty()) {
            SentryLog::write(QStringLiteral("a report names no file of this scan: %1\n")
                                 .arg(PathBytes::display(PathBytes::fromEscapedText(line))));
            return;
        }
        // Puts the full path in place of the reported piece, so that the steps below, the
        // notifications and the log all work with the real name.
        line = scanned + line.mid(colon);
    }
    if (line.endsWith(foundSuffix)) {
        const QString mode = batch->quarantineOrTrash;
        if (mode == QLatin1String("Q")) {
            // The engine's client moves the file and says where next; the
            // finding is kept until then for the quarantine record.
            const int colon = getLastColon(line);
            // In "/a/b: Eicar FOUND" the colon is at 4: the path is the first 4 characters, the
            // text from 6 on is "Eicar FOUND", and cutting the 6 characters of the suffix leaves
            // "Eicar".
            m_foundInBatch.insert(line.left(colon), line.mid(colon + 2).chopped(foundSuffix.size()));
            const bool suppress = batch->suppressInfoDialogs;
            const QString location = batch->quarantineLocation;
            // The lambda may run after the batch has ended and its settings are released, so it
            // carries copies. Suppressing the info dialogs leaves out only the dialog; the
            // notification is still shown.
            QMetaObject::invokeMethod(
                this,
                [this, suppress, location, line] {
                    if (!suppress) {
                        if (loadQuarantinedDialog())
                            m_controller->displayDialog(theDialog);
                        else
                            SentryLog::write(QStringLiteral("Error loading Nib for document!"));
                    }
                    m_controller->displayNotificationWithTitle(2, line);
                },
                Qt::QueuedConnection);
        } else if (mode.isEmpty()) {
            // With no mode set, nothing is moved by the scan, and the user decides in the warning
            // dialog.
            QMetaObject::invokeMethod(
                m_controller, [controller = m_controller, line] { controller->showWarningDialog(line); },
                Qt::QueuedConnection);
        } else if (mode == QLatin1String("T")) {
            // Only the notification is sent at this point. The Trash record has to wait for the
            // line that says where the file went.
            const QString path = line.left(getLastColon(line));
            QMetaObject::invokeMethod(
                m_controller,
                [controller = m_controller, path] { controller->displayNotificationWithTitle(3, path); },
                Qt::QueuedConnection);
        }
    } else if (batch->quarantineOrTrash == QLatin1String("Q") && line.endsWith(QLatin1Char('\''))) {
        // In "/a/b: moved to '/q/b'" the marker is at 4 and 12 characters long: what stands before
        // it is the original path, and what follows, less the closing quote, is the destination.
        // The finding's own line must have been handled before this one, or recordQuarantined
        // ignores the move.
        const qsizetype marker = line.lastIndexOf(movedMarker);
        if (marker > 0)
            recordQuarantined(line.left(marker), line.mid(marker + movedMarker.size()).chopped(1), batch->quarantineLocation);
    } else if (batch->quarantineOrTrash == QLatin1String("T") && line.endsWith(QLatin1Char('\''))) {
        // clamdscan moved the file into the Trash's "files" folder itself;
        // the record lets the file manager list it and put it back.
        const qsizetype marker = line.lastIndexOf(movedMarker);
        if (marker > 0)
            Trash::recordTrashedItem(line.mid(marker + movedMarker.size()).chopped(1), line.left(marker));
    }
    if (reportsDeadDaemon(line))
        m_controller->recoverFromCrashedClamd();
    // The log gets the readable form. The steps above need the escaped text, from which a name's
    // exact bytes can be restored.
    const QString logged = logTextFor(PathBytes::display(PathBytes::fromEscapedText(line)), timestamp);
    if (!logged.isEmpty())
        SentryLog::write(logged);
}

void PatientScanner::recordQuarantined(const QString& original, const QString& destination, const QString& folder)
{
    // Only a move that follows this batch's finding of that very file, into
    // the quarantine folder itself, is recorded: a report line that a file
    // name made up claims nothing.
    const auto found = m_foundInBatch.constFind(original);
    if (found == m_foundInBatch.constEnd())
        return;
    QuarantineRecord record;
    record.infectionName = *found;
    // The infection name is copied before this, as the removal makes the iterator invalid. Each
    // finding serves for one move: a second report of the same move finds nothing, even if the
    // checks below turn the first one down.
    m_foundInBatch.remove(original);
    record.originalPath = PathBytes::fromEscapedText(original);
    record.quarantinedPath = PathBytes::fromEscapedText(destination);
    const QByteArray quarantine = PathBytes::trimmed(PathBytes::fromText(folder));
    // The file must lie directly in the quarantine folder: with "/q" as the folder, "/q/x" is
    // accepted and "/q/s/x" is not. An empty folder setting records nothing.
    if (quarantine.isEmpty() || PathBytes::parent(record.quarantinedPath) != quarantine)
        return;
    record.fileIdentity = AnchoredFiles::identify(quarantine, record.quarantinedPath);
    // Without a known identity no record is made, since it could not say which file it speaks of.
    if (!record.fileIdentity.known)
        return;
    // The folder it came from, as it is now, just after the move: a put-back
    // goes only into that folder again.
    record.originalAnchor = PathBytes::parent(record.originalPath);
    record.originalFolderIdentity = AnchoredFiles::identityOfFolder(AnchoredFiles::openFolder(record.originalAnchor));
    record.dateQuarantined = Clock::now();
    record.size = record.fileIdentity.size;
    QString error;
    if (!QuarantineRecords::write(record, &error)) {
        // Kept and written as soon as it can be; the user hears of it.
        SentryLog::write(QStringLiteral("could not write the quarantine record of %1 yet: %2\n")
                             .arg(PathBytes::display(record.originalPath), error));
        const QString text = Localization::text(QStringLiteral("QUARANTINE_RECORD_LATER"))
                                 .arg(PathBytes::display(record.quarantinedPath))
                                 .trimmed();
        QMetaObject::invokeMethod(
            m_controller, [controller = m_controller, text] { controller->displayNotificationWithTitle(6, text); },
            Qt::QueuedConnection);
    }
}

// Builds the dialog without showing it. When it returns false the members are left as they were,
// and the callers log the failure instead of using them.
bool PatientScanner::loadQuarantinedDialog()
{
    if (!InterfaceResources::isAvailable(QStringLiteral("QuarantinedDialog")))
        return false;
    auto* dialog = new QDialog;
    // The dialog has no parent to free it, so closing it does.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("QuarantinedDialog"));
    dialog->setWindowTitle(QStringLiteral("Quorvex Sentry"));
    auto* layout = new QVBoxLayout(dialog);
    auto* message = new QLabel(Localization::text(QStringLiteral("QUARANTINED_DIALOG_TEXT")), dialog);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(message);
    auto* buttons = new QDialogButtonBox(dialog);
    auto* open = buttons->addButton(
        Localization::text(QStringLiteral("OPEN_QUARANTINE_FOLDER")), QDialogButtonBox::ActionRole);
    auto* ok = buttons->addButton(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(open, &QPushButton::clicked, this, &PatientScanner::openQuarantineFolder);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::close);
    // The members lead to the dialog built last, and performScan uses them right after a true
    // answer to change its text and button.
    theDialog = dialog;
    theMessage = message;
    deleteButton = ok;
    return true;
}

void PatientScanner::openQuarantineFolder()
{
    if (theDialog)
        theDialog->close();
    // The folder is read from the settings in force at the click, as the batch's own snapshot may
    // be gone by then.
    Workspace::openFile(settings()->quarantineLocation);
}
