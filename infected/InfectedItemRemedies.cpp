#include "InfectedItemRemedies.h"

#include "Clock.h"
#include "DefaultQuarantine.h"
#include "Localization.h"
#include "PathBytes.h"
#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QuarantineRecords.h"
#include "QVXInfectedViewArrayController.h"
#include "Sound.h"
#include "SystemLog.h"
#include "Trash.h"
#include "Workspace.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The names tried in the quarantine for `name`, one after another: the name
// itself; then the time of day added before the extension once, twice, and
// so on, while that fits in a file name; past that, the shortest addition,
// a number (" 2", " 3", without the space where there is no room for it).
// Only where even that leaves no room is the rest of the name cut before its
// extension; the record keeps the whole name, and Put Back restores it.
QByteArray quarantineCandidate(const QByteArray& found, const QByteArray& stamp, int attempt)
{
    // A file whose own name has the form of an interrupted copy would be
    // taken for one, and removed, at the next quarantine into the folder.
    const QByteArray name
        = AnchoredFiles::isCopyingName(found) ? QByteArray("_" + found).left(PathBytes::nameLimit) : found;
    if (attempt == 0)
        return name;
    QByteArray stamps;
    for (int i = 0; i < attempt && name.size() + stamps.size() <= PathBytes::nameLimit; ++i)
        stamps += ' ' + stamp;
    if (name.size() + stamps.size() <= PathBytes::nameLimit)
        return PathBytes::withAddition(name, stamps);
    const QByteArray number = QByteArray::number(attempt + 1);
    if (name.size() + 1 + number.size() > PathBytes::nameLimit && name.size() + number.size() <= PathBytes::nameLimit)
        return PathBytes::withAddition(name, number);
    return PathBytes::withAddition(name, ' ' + number);
}

} // namespace

InfectedItemRemedies::InfectedItemRemedies(
    QVXInfectedViewArrayController* list, Facade facade, InfectedItemRemediesDelegate* delegate)
    : m_list(list)
    , m_facade(std::move(facade))
    , m_delegate(delegate)
    , m_context(std::make_unique<QObject>())
    , m_progressTimer(new QTimer(m_context.get()))
{
    m_progressTimer->setInterval(ProgressIntervalMs);
    QObject::connect(m_progressTimer, &QTimer::timeout, m_context.get(), [this] { showMoveProgress(); });
}

InfectedItemRemedies::~InfectedItemRemedies()
{
    // The list and the delegate may be gone already: only the files and
    // their quarantine records are seen to.
    for (const std::shared_ptr<Move>& move : m_moves)
        move->cancel = true;
    for (const std::shared_ptr<Move>& move : m_moves) {
        if (move->thread.joinable())
            move->thread.join();
        if (move->result == AnchoredFiles::MoveResult::Moved)
            writeQuarantineRecord(quarantinedItem(*move), move->moved);
    }
    // A last chance for records still waiting to be written.
    QuarantineRecords::writePending();
}

int InfectedItemRemedies::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    const FoundFile file = m_facade.foundFile(PathBytes::fromText(path));
    QVInfectedItem item;
    item.fileName = fileName;
    item.infectionName = infectionName;
    item.filePath = path;
    item.status = status;
    item.filePathBytes = file.path;
    item.fileAnchor = file.anchor;
    item.fileAnchorIdentity = file.anchorIdentity;
    item.fileIdentity = file.identity;
    return addRecord(item);
}

int InfectedItemRemedies::addToInfectedListTheFoundFile(
    const FoundFile& file, const QString& infectionName, const QString& status)
{
    QVInfectedItem item;
    item.filePath = file.displayPath();
    item.fileName = Paths::lastComponent(item.filePath);
    item.infectionName = infectionName;
    item.status = status;
    item.filePathBytes = file.path;
    item.fileAnchor = file.anchor;
    item.fileAnchorIdentity = file.anchorIdentity;
    item.fileIdentity = file.identity;
    return addRecord(item);
}

int InfectedItemRemedies::addRecord(QVInfectedItem item)
{
    // Two names that show alike are two files.
    if (m_list->indexOfPathBytes(item.pathBytes()) >= 0)
        return 0;
    m_list->addObject(item);
    return 1;
}

int InfectedItemRemedies::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    if (!m_facade.checkIfPathLooksLikeEmail(path))
        return -1;
    const QString message
        = Localization::text(QStringLiteral("ARE_YOU_SURE")).arg(Paths::lastComponent(path));
    return m_delegate->runAlertChoosingSecond(
               message, Localization::text(QStringLiteral("NO")), Localization::text(QStringLiteral("YES")))
        ? 1
        : 0;
}

QString InfectedItemRemedies::quarantineDestinationFor(const QString& path) const
{
    const AnchoredFiles::Descriptor folder = AnchoredFiles::openFolder(PathBytes::fromText(quarantineFolder()));
    const QByteArray name = PathBytes::lastComponent(PathBytes::fromText(path));
    const QByteArray stamp = Clock::now().toLocalTime().toString(QStringLiteral("HH.mm.ss")).toUtf8();
    QByteArray candidate = name;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        candidate = quarantineCandidate(name, stamp, attempt);
        if (!candidate.isEmpty() && (!folder.isOpen() || !AnchoredFiles::exists(folder, candidate)))
            break;
    }
    return PathBytes::display(PathBytes::join(PathBytes::fromText(quarantineFolder()), candidate));
}

QString InfectedItemRemedies::quarantineFolder() const
{
    // The folder derived at the start of the last scan; one chosen since,
    // when that scan had none, so that Quarantine does what it offers.
    const QString derived = m_facade.quarantineLocation();
    if (!derived.isEmpty() || !m_facade.chosenQuarantineFolder)
        return derived;
    return m_facade.chosenQuarantineFolder();
}

bool InfectedItemRemedies::reachRecordedFile(
    const QVInfectedItem& item, AnchoredFiles::Place* place, QString* why) const
{
    if (item.fileAnchor.isEmpty()) {
        *why = QString();
        return false;
    }
    if (!item.fileIdentity.known) {
        *why = QStringLiteral("it could not be reached without following links when it was found");
        return false;
    }
    QString error;
    if (!AnchoredFiles::reach(item.fileAnchor, item.pathBytes(), place, &error, item.fileAnchorIdentity)) {
        *why = error;
        return false;
    }
    if (!AnchoredFiles::identityOf(*place).sameFile(item.fileIdentity)) {
        *why = QStringLiteral("it is not the file that was found (it was replaced, changed or moved)");
        return false;
    }
    return true;
}

void InfectedItemRemedies::refuse(qsizetype row, const QString& why)
{
    QVInfectedItem item = m_list->objectAt(row);
    if (why.isEmpty()) {
        // Not a file among the scanned items at all.
        SystemLog::write(
            QStringLiteral("left %1 where it is: the scan did not report a file there").arg(item.filePath));
        m_delegate->appendToConsole(
            Localization::text(QStringLiteral("NOT_IN_SCANNED_ITEMS")).arg(item.filePath));
        return;
    }
    SystemLog::write(QStringLiteral("left %1 where it is: %2").arg(item.filePath, why));
    m_delegate->appendToConsole(Localization::text(QStringLiteral("REMEDY_REFUSED")).arg(item.filePath, why));
    item.remedyNote = Localization::text(QStringLiteral("REMEDY_REFUSED_NOTE")).arg(why);
    m_list->replaceObjectAt(row, item);
}

bool InfectedItemRemedies::quarantineFileAtIndex(qsizetype index)
{
    if (index < 0 || index >= m_list->count())
        return false;
    QVInfectedItem item = m_list->objectAt(index);
    const QString path = item.filePath;
    if (checkIfLooksLikeMailAndPromptForFile(path) == 0)
        return false;
    if (!item.untouched())
        return false;
    AnchoredFiles::Place from;
    QString why;
    if (!reachRecordedFile(item, &from, &why)) {
        Sound::beep();
        refuse(index, why);
        return false;
    }
    // Without a quarantine folder the name would land beside the program.
    const QString folder = quarantineFolder();
    if (folder.isEmpty()) {
        Sound::beep();
        refuse(index, Localization::text(QStringLiteral("NO_QUARANTINE_FOLDER")));
        return false;
    }
    const QByteArray folderBytes = PathBytes::fromText(folder);
    QString error;
    // The default folder is made the first time it is needed.
    if (folder == DefaultQuarantine::path() && !DefaultQuarantine::make(&error)) {
        Sound::beep();
        refuse(index, QStringLiteral("the quarantine folder cannot be made (%1)").arg(error));
        return false;
    }
    const AnchoredFiles::Descriptor quarantine = AnchoredFiles::openFolder(folderBytes, &error);
    if (!quarantine.isOpen()) {
        Sound::beep();
        refuse(index, QStringLiteral("the quarantine folder cannot be opened (%1)").arg(error));
        return false;
    }
    if (m_checkedQuarantines.size() > 64)
        m_checkedQuarantines.clear();
    if (!m_checkedQuarantines.contains(folderBytes)) {
        // What a move killed halfway left behind, once per folder and run.
        AnchoredFiles::removeInterruptedCopies(quarantine);
        m_checkedQuarantines.insert(folderBytes);
    }
    auto move = std::make_shared<Move>();
    move->source = item.pathBytes();
    move->item = item;
    move->folderBytes = folderBytes;
    move->originalFolder = AnchoredFiles::identityOfFolder(from.folder);
    move->stamp = Clock::now().toLocalTime().toString(QStringLiteral("HH.mm.ss")).toUtf8();
    move->name = from.name;
    struct stat fromFolder, toFolder;
    const bool acrossVolumes = ::fstat(from.folder.fd(), &fromFolder) == 0 && ::fstat(quarantine.fd(), &toFolder) == 0
        && fromFolder.st_dev != toFolder.st_dev;
    move->from = std::move(from);
    move->quarantine = AnchoredFiles::Descriptor(::fcntl(quarantine.fd(), F_DUPFD_CLOEXEC, 0));
    if (!acrossVolumes) {
        // A rename: done at once.
        runMove(*move);
        return finishMove(*move, index);
    }
    // A copy to another volume takes as long as the file is large: it runs
    // on a thread of its own, and the record says "Moving…" until it is done.
    item.status = Localization::text(QStringLiteral("MOVING"));
    m_list->replaceObjectAt(index, item);
    m_moves.push_back(move);
    QObject* context = m_context.get();
    move->thread = std::thread([move, context, this] {
        runMove(*move);
        move->finished = true;
        QMetaObject::invokeMethod(context, [this, move] { completeMove(move); }, Qt::QueuedConnection);
    });
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    m_delegate->infectedItemsChanged();
    return true;
}

void InfectedItemRemedies::runMove(Move& move)
{
    // Taken names get the time of day before the extension, again and again
    // until one is free; a name taken between the look and the move as well.
    const AnchoredFiles::CopyProgress progress { [&move](qint64 done, qint64 total) {
        move.done = done;
        move.total = total;
        return !move.cancel;
    } };
    move.result = AnchoredFiles::MoveResult::Occupied;
    move.error = QStringLiteral("no free name in the quarantine folder");
    for (int attempt = 0; attempt < 1000 && move.result == AnchoredFiles::MoveResult::Occupied; ++attempt) {
        move.name = quarantineCandidate(move.from.name, move.stamp, attempt);
        if (!move.name.isEmpty() && !AnchoredFiles::exists(move.quarantine, move.name))
            move.result = AnchoredFiles::move(
                move.from, move.item.fileIdentity, move.quarantine, move.name, &move.moved, &move.error, &progress);
    }
}

bool InfectedItemRemedies::finishMove(const Move& move, qsizetype index)
{
    const QString path = move.item.filePath;
    if (move.result != AnchoredFiles::MoveResult::Moved) {
        SystemLog::write(QStringLiteral("could not move %1 to %2: %3")
                             .arg(path, PathBytes::display(PathBytes::join(move.folderBytes, move.name)), move.error));
        if (index >= 0) {
            // Left where it was: untreated again.
            QVInfectedItem item = m_list->objectAt(index);
            item.status.clear();
            m_list->replaceObjectAt(index, item);
            Sound::beep();
            refuse(index, move.error);
        }
        return false;
    }
    QVInfectedItem item = quarantinedItem(move);
    if (index >= 0)
        m_list->replaceObjectAt(index, item);
    if (!writeQuarantineRecord(item, move.moved))
        m_delegate->tellUser(Localization::text(QStringLiteral("QUARANTINE_RECORD_LATER")).arg(item.filePath));
    return true;
}

QVInfectedItem InfectedItemRemedies::quarantinedItem(const Move& move)
{
    QVInfectedItem item = move.item;
    item.status = Localization::text(QStringLiteral("QUARANTINED"));
    item.originalFilePath = move.item.filePath;
    item.originalFilePathBytes = move.item.pathBytes();
    item.originalAnchor = move.item.fileAnchor;
    item.originalAnchorIdentity = move.item.fileAnchorIdentity;
    item.originalFolderIdentity = move.originalFolder;
    item.filePathBytes = PathBytes::join(move.folderBytes, move.name);
    item.filePath = PathBytes::display(item.filePathBytes);
    item.fileAnchor = move.folderBytes;
    item.fileAnchorIdentity = AnchoredFiles::identityOfFolder(move.quarantine);
    item.fileIdentity = move.moved;
    item.remedyNote.clear();
    return item;
}

void InfectedItemRemedies::completeMove(const std::shared_ptr<Move>& move)
{
    if (move->thread.joinable())
        move->thread.join();
    m_moves.erase(std::remove(m_moves.begin(), m_moves.end(), move), m_moves.end());
    if (m_moves.empty())
        m_progressTimer->stop();
    // The record may have left the list meanwhile: the file and its
    // quarantine record are looked after all the same.
    finishMove(*move, m_list->indexOfPathBytes(move->source));
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::showMoveProgress()
{
    for (const std::shared_ptr<Move>& move : m_moves) {
        const qsizetype index = m_list->indexOfPathBytes(move->source);
        const qint64 total = move->total;
        if (index < 0 || total <= 0)
            continue;
        QVInfectedItem item = m_list->objectAt(index);
        const QString status = Localization::text(QStringLiteral("MOVING_PERCENT")).arg(int(move->done * 100 / total));
        if (item.status != status) {
            item.status = status;
            m_list->replaceObjectAt(index, item);
        }
    }
}

bool InfectedItemRemedies::moving(const QVInfectedItem& item) const
{
    for (const std::shared_ptr<Move>& move : m_moves)
        if (move->source == item.pathBytes())
            return true;
    return false;
}

bool InfectedItemRemedies::movesUnderWay() const
{
    return !m_moves.empty();
}

void InfectedItemRemedies::finishMoves()
{
    // At the end of the program (a Quit, SIGTERM at the end of a session):
    // a copy still under way is stopped and leaves nothing, the file stays
    // where it was; one that got past that point is finished, with its
    // record.
    for (const std::shared_ptr<Move>& move : m_moves)
        move->cancel = true;
    const std::vector<std::shared_ptr<Move>> moves = std::exchange(m_moves, {});
    for (const std::shared_ptr<Move>& move : moves) {
        if (move->thread.joinable())
            move->thread.join();
        finishMove(*move, m_list->indexOfPathBytes(move->source));
    }
    m_progressTimer->stop();
}

bool InfectedItemRemedies::writeQuarantineRecord(const QVInfectedItem& item, const FileIdentity& moved)
{
    // The quarantine window finds where the file came from here, long after
    // this list is gone; the move stands without it.
    QuarantineRecord record;
    record.quarantinedPath = item.pathBytes();
    record.fileIdentity = moved;
    record.originalPath = item.originalPathBytes();
    record.originalAnchor = item.originalAnchor;
    record.originalFolderIdentity = item.originalFolderIdentity;
    record.infectionName = item.infectionName;
    record.dateQuarantined = Clock::now();
    record.size = moved.size;
    QString error;
    if (QuarantineRecords::write(record, &error))
        return true;
    // Kept, and written as soon as it can be.
    SystemLog::write(QStringLiteral("could not write the quarantine record of %1 yet: %2").arg(item.filePath, error));
    return false;
}

void InfectedItemRemedies::quarantineFile()
{
    for (int row : m_list->selectionIndexes())
        quarantineFileAtIndex(row);
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::deleteFile()
{
    for (int row : m_list->selectionIndexes()) {
        QVInfectedItem item = m_list->objectAt(row);
        const QString path = item.filePath;
        if (m_facade.isFileInTrash(path) || moving(item))
            continue;
        AnchoredFiles::Place from;
        QString why;
        if (!reachRecordedFile(item, &from, &why)) {
            Sound::beep();
            refuse(row, why);
            continue;
        }
        if (checkIfLooksLikeMailAndPromptForFile(path) == 0)
            continue;
        QString error;
        QByteArray place;
        FileIdentity moved;
        // The Trash answers the file's new place, which the record follows.
        if (Trash::moveEntryToTrash(from, item.fileIdentity, item.pathBytes(), &place, &moved, &error)
            != AnchoredFiles::MoveResult::Moved) {
            SystemLog::write(QStringLiteral("could not move %1 to the Trash: %2").arg(path, error));
            Sound::beep();
            refuse(row, error);
            continue;
        }
        item = m_list->objectAt(row);
        item.status = Localization::text(QStringLiteral("TRASHED"));
        item.originalFilePath = path;
        item.originalFilePathBytes = item.pathBytes();
        item.originalAnchor = item.fileAnchor;
        item.originalAnchorIdentity = item.fileAnchorIdentity;
        item.originalFolderIdentity = AnchoredFiles::identityOfFolder(from.folder);
        item.filePathBytes = place;
        item.filePath = PathBytes::display(place);
        item.fileAnchor = PathBytes::parent(place);
        item.fileAnchorIdentity = AnchoredFiles::identifyAnchor(item.fileAnchor);
        item.fileIdentity = moved;
        item.remedyNote.clear();
        m_list->replaceObjectAt(row, item);
    }
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::putBack()
{
    for (int row : m_list->selectionIndexes()) {
        QVInfectedItem item = m_list->objectAt(row);
        if (!item.canBePutBack())
            continue;
        const QString filePath = item.filePath;
        const QString original = *item.originalFilePath;
        // Refused: the file stays where the remedy put it, and the user is
        // told where that is.
        auto keep = [&](const QString& why) {
            Sound::beep();
            SystemLog::write(QStringLiteral("did not put %1 back to %2: %3").arg(filePath, original, why));
            // The message names where the file is now; the record says why.
            m_delegate->appendToConsole(
                QStringLiteral("Something prevented %1 from being put back to %2. Please investigate "
                               "this and put the file back manually.")
                    .arg(filePath, original));
            item.remedyNote = Localization::text(QStringLiteral("PUT_BACK_REFUSED_NOTE")).arg(why);
            m_list->replaceObjectAt(row, item);
        };
        AnchoredFiles::Place from;
        QString why;
        if (!reachRecordedFile(item, &from, &why)) {
            keep(why.isEmpty() ? QStringLiteral("it was not moved here by a remedy") : why);
            continue;
        }
        // Only into the very folder it came from, reached without links.
        AnchoredFiles::Place to;
        QString error;
        if (item.originalAnchor.isEmpty()
            || !AnchoredFiles::reachInFolder(
                item.originalAnchor, item.originalPathBytes(), item.originalFolderIdentity, &to, &error)) {
            keep(error.isEmpty() ? QStringLiteral("the folder it came from is not known") : error);
            continue;
        }
        const auto occupied = [&] {
            Sound::beep();
            m_delegate->appendToConsole(QStringLiteral(
                "File %1 cannot be put back to %2 as something already exists in that location.")
                                            .arg(filePath, original));
        };
        if (AnchoredFiles::exists(to.folder, to.name)) {
            occupied();
            continue;
        }
        const bool fromTrash = m_facade.isFileInTrash(filePath);
        FileIdentity moved;
        const AnchoredFiles::MoveResult result
            = AnchoredFiles::move(from, item.fileIdentity, to.folder, to.name, &moved, &error);
        if (result == AnchoredFiles::MoveResult::Occupied) {
            occupied();
            continue;
        }
        if (result != AnchoredFiles::MoveResult::Moved) {
            SystemLog::write(QStringLiteral("could not put %1 back to %2: %3").arg(filePath, original, error));
            Sound::beep();
            m_delegate->appendToConsole(
                QStringLiteral("Something prevented %1 from being put back to %2. Please investigate "
                               "this and put the file back manually.")
                    .arg(filePath, original));
            continue;
        }
        if (fromTrash)
            Trash::forgetTrashedEntry(item.pathBytes());
        else
            QuarantineRecords::remove(item.pathBytes());
        item.status.clear();
        item.filePath = original;
        item.filePathBytes = item.originalPathBytes();
        item.fileAnchor = item.originalAnchor;
        item.fileAnchorIdentity = item.originalAnchorIdentity;
        item.fileIdentity = moved;
        item.originalFilePath = QString();
        item.originalFilePathBytes.clear();
        item.originalAnchor.clear();
        item.originalAnchorIdentity = FileIdentity();
        item.originalFolderIdentity = FileIdentity();
        item.remedyNote.clear();
        m_list->replaceObjectAt(row, item);
    }
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::excludeFilesFromFutureScans()
{
    QVariantList patterns = m_facade.readPreferenceForKey(QVPrefs::ExcludePatterns).toList();
    QString quarantine = quarantineFolder();
    if (!quarantine.isEmpty() && !quarantine.endsWith(QLatin1Char('/')))
        quarantine += QLatin1Char('/');
    const auto inQuarantine = [&quarantine](const QString& path) {
        return !quarantine.isEmpty() && path.startsWith(quarantine);
    };
    for (const QVInfectedItem& item : m_list->selectedObjects()) {
        // A moved file is excluded where it was found: its place in the
        // quarantine or the Trash is not where a scan would meet it again.
        const bool moved = !item.untouched() && item.originalFilePath && !item.originalFilePath->isEmpty();
        const QString place = moved ? *item.originalFilePath : item.filePath;
        if (inQuarantine(place)) {
            // Moved on from the quarantine: where it was found is not known
            // any more.
            m_delegate->appendToConsole(
                Localization::text(QStringLiteral("EXCLUDE_PLACE_UNKNOWN")).arg(item.fileName));
            continue;
        }
        patterns.append(QVariantMap {
            { QVPrefs::ExcludePattern, place },
            { QVPrefs::ExcludeEnabled, true },
            { QVPrefs::ExcludeRegEx, false },
            { QVPrefs::ExcludeComments, QString() },
        });
    }
    m_facade.setPreference(patterns, QVPrefs::ExcludePatterns);
    m_delegate->savePrefs();
}

void InfectedItemRemedies::revealInFinder()
{
    // Said once, however many files were selected.
    auto told = std::make_shared<bool>(false);
    InfectedItemRemediesDelegate* delegate = m_delegate;
    const auto none = [delegate, told] {
        if (std::exchange(*told, true))
            return;
        Sound::beep();
        delegate->tellUser(Localization::text(QStringLiteral("NO_FILE_MANAGER")));
    };
    for (const QVInfectedItem& item : m_list->selectedObjects())
        Workspace::revealFile(item.filePath, none);
}

void InfectedItemRemedies::removeSelectedFromInfectedList()
{
    m_delegate->hideFloatingPathWindow();
    m_list->remove();
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::clearInfectedList()
{
    try {
        m_list->removeAllObjects();
    } catch (const std::exception&) {
        SystemLog::write(
            QStringLiteral("Caught a crash here (clearInfectedList:). Hopefully we can just carry on..."));
    }
    m_delegate->hideFloatingPathWindow();
    m_delegate->infectedListCleared();
}

void InfectedItemRemedies::quarantinedFilePutBack(
    const QByteArray& quarantinedPath, const QByteArray& place, const QByteArray& anchor, const FileIdentity& moved)
{
    const qsizetype row = m_list->indexOfPathBytes(quarantinedPath);
    if (row < 0)
        return;
    QVInfectedItem item = m_list->objectAt(row);
    item.status.clear();
    item.filePathBytes = place;
    item.filePath = PathBytes::display(place);
    // Back where it was found, it is held to its scanned item as before.
    item.fileAnchorIdentity
        = anchor == item.originalAnchor ? item.originalAnchorIdentity : AnchoredFiles::identifyAnchor(anchor);
    item.fileAnchor = anchor;
    item.fileIdentity = moved;
    item.originalFilePath = QString();
    item.originalFilePathBytes.clear();
    item.originalAnchor.clear();
    item.originalAnchorIdentity = FileIdentity();
    item.originalFolderIdentity = FileIdentity();
    item.remedyNote.clear();
    m_list->replaceObjectAt(row, item);
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::quarantinedFileDeleted(const QByteArray& quarantinedPath)
{
    const qsizetype row = m_list->indexOfPathBytes(quarantinedPath);
    if (row < 0)
        return;
    const QVInfectedItem item = m_list->objectAt(row);
    m_delegate->hideFloatingPathWindow();
    m_list->removeObjectAt(row);
    m_delegate->appendToConsole(Localization::text(QStringLiteral("DELETED_FROM_QUARANTINE")).arg(item.filePath));
    m_delegate->infectedItemsChanged();
}
