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
    , m_moves(std::make_unique<QuarantineMoves>())
{
    QuarantineMoves* moves = m_moves.get();
    QObject::connect(moves, &QuarantineMoves::progressed, moves, [this] { showMoveProgress(); });
    // What the quarantine window put back, this list follows.
    QObject::connect(moves, &QuarantineMoves::filePutBack, moves,
        [this](const QByteArray& quarantined, const QByteArray& place, const QByteArray& anchor,
            const FileIdentity& moved) { quarantinedFilePutBack(quarantined, place, anchor, moved); });
    QObject::connect(moves, &QuarantineMoves::failedOutOfSight, moves, [this](const QString& problem) {
        Sound::beep();
        m_delegate->tellUser(problem);
    });
}

InfectedItemRemedies::~InfectedItemRemedies()
{
    // The list and the delegate may be gone already: the moves settle as at
    // the end of the program, seeing only to the files and their records.
    m_moves->finish();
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

// Both add methods end here. A path already listed is left as it stands, so the infection name and
// status of the first report are kept.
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
    // The answer has three values, so callers must compare with 0 and not test it as a bool: -1
    // and 1 both mean go ahead.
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
    // The function is optional and empty by default, and calling an empty std::function throws.
    // The result may therefore be an empty string, which quarantineFileAtIndex must catch before
    // it opens anything.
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

// Works on a copy of the record, so the note only reaches the list through replaceObjectAt. An
// empty reason ends early and leaves the record without a note.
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
    auto move = std::make_shared<QuarantineMoves::Move>();
    move->source = item.pathBytes();
    move->owner = this;
    move->expected = item.fileIdentity;
    move->name = from.name;
    // Taken names get the time of day before the extension, again and again
    // until one is free.
    move->names = [found = from.name, stamp = Clock::now().toLocalTime().toString(QStringLiteral("HH.mm.ss")).toUtf8()](
                      int attempt) { return quarantineCandidate(found, stamp, attempt); };
    const Quarantining quarantining { item, folderBytes, AnchoredFiles::identityOfFolder(from.folder),
        AnchoredFiles::identityOfFolder(quarantine) };
    move->from = std::move(from);
    move->toFolder = AnchoredFiles::Descriptor(::fcntl(quarantine.fd(), F_DUPFD_CLOEXEC, 0));
    const bool atOnce = m_moves->start(move,
        [this, quarantining](const QuarantineMoves::Move& moved, QuarantineMoves::Ended ended) {
            finishQuarantine(quarantining, moved, ended);
        });
    if (atOnce)
        return move->result == AnchoredFiles::MoveResult::Moved;
    // A copy to another volume takes as long as the file is large: the
    // record says "Moving…" until it is done.
    item.status = Localization::text(QStringLiteral("MOVING"));
    m_list->replaceObjectAt(index, item);
    m_delegate->infectedItemsChanged();
    return true;
}

void InfectedItemRemedies::finishQuarantine(
    const Quarantining& quarantining, const QuarantineMoves::Move& move, QuarantineMoves::Ended ended)
{
    const bool ending = ended == QuarantineMoves::Ended::AsTheProgramEnds;
    const QString path = quarantining.item.filePath;
    if (move.result != AnchoredFiles::MoveResult::Moved) {
        SystemLog::write(QStringLiteral("could not move %1 to %2: %3")
                             .arg(path, PathBytes::display(PathBytes::join(quarantining.folderBytes, move.name)),
                                 move.error));
        const qsizetype index = ending ? -1 : m_list->indexOfPathBytes(move.source);
        if (index >= 0) {
            // Left where it was: untreated again.
            QVInfectedItem item = m_list->objectAt(index);
            item.status.clear();
            m_list->replaceObjectAt(index, item);
            Sound::beep();
            refuse(index, move.error);
        }
        if (ended == QuarantineMoves::Ended::Later)
            m_delegate->infectedItemsChanged();
        return;
    }
    const QVInfectedItem item = quarantinedItem(quarantining, move);
    if (ending) {
        writeQuarantineRecord(item, move.moved);
        return;
    }
    // The record may have left the list meanwhile: the file and its
    // quarantine record are looked after all the same.
    const qsizetype index = m_list->indexOfPathBytes(move.source);
    if (index >= 0)
        m_list->replaceObjectAt(index, item);
    if (!writeQuarantineRecord(item, move.moved))
        m_delegate->tellUser(Localization::text(QStringLiteral("QUARANTINE_RECORD_LATER")).arg(item.filePath));
    if (ended == QuarantineMoves::Ended::Later)
        m_delegate->infectedItemsChanged();
}

QVInfectedItem InfectedItemRemedies::quarantinedItem(const Quarantining& quarantining, const QuarantineMoves::Move& move)
{
    QVInfectedItem item = quarantining.item;
    item.status = Localization::text(QStringLiteral("QUARANTINED"));
    item.originalFilePath = quarantining.item.filePath;
    item.originalFilePathBytes = quarantining.item.pathBytes();
    item.originalAnchor = quarantining.item.fileAnchor;
    item.originalAnchorIdentity = quarantining.item.fileAnchorIdentity;
    item.originalFolderIdentity = quarantining.originalFolder;
    item.filePathBytes = PathBytes::join(quarantining.folderBytes, move.name);
    item.filePath = PathBytes::display(item.filePathBytes);
    item.fileAnchor = quarantining.folderBytes;
    item.fileAnchorIdentity = quarantining.quarantineFolder;
    item.fileIdentity = move.moved;
    item.remedyNote.clear();
    return item;
}

void InfectedItemRemedies::showMoveProgress()
{
    for (const QuarantineMoves::Move* move : m_moves->moves()) {
        // The quarantine window's moves show in its own rows.
        if (move->owner != this || move->total <= 0)
            continue;
        const qsizetype index = m_list->indexOfPathBytes(move->source);
        if (index < 0)
            continue;
        QVInfectedItem item = m_list->objectAt(index);
        const QString status = QuarantineMoves::statusOf(*move);
        if (item.status != status) {
            item.status = status;
            m_list->replaceObjectAt(index, item);
        }
    }
}

bool InfectedItemRemedies::refuseWhileMoving(const QVInfectedItem& item)
{
    if (!m_moves->moveOf(item.pathBytes()))
        return false;
    Sound::beep();
    m_delegate->appendToConsole(Localization::text(QStringLiteral("MOVE_UNDER_WAY")).arg(item.filePath));
    return true;
}

bool InfectedItemRemedies::movesUnderWay() const
{
    return m_moves->underWay();
}

void InfectedItemRemedies::finishMoves()
{
    // At the end of the program (a Quit, SIGTERM at the end of a session):
    // a copy still under way is stopped and leaves nothing, the file stays
    // where it was; one that got past that point is finished, with its
    // record.
    m_moves->finish();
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
    // The result is ignored on purpose of the loop: a refused row has already been reported, and
    // the remaining rows still get their turn. The delegate is told once, after the last.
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
        if (m_facade.isFileInTrash(path) || refuseWhileMoving(item))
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
        if (!item.canBePutBack() || refuseWhileMoving(item))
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
        auto move = std::make_shared<QuarantineMoves::Move>();
        move->source = item.pathBytes();
        move->owner = this;
        move->expected = item.fileIdentity;
        move->name = to.name;
        if (AnchoredFiles::exists(to.folder, to.name)) {
            move->result = AnchoredFiles::MoveResult::Occupied;
            finishPutBack(item, false, *move, QuarantineMoves::Ended::AtOnce);
            continue;
        }
        const bool fromTrash = m_facade.isFileInTrash(filePath);
        move->from = std::move(from);
        move->toFolder = std::move(to.folder);
        const bool atOnce = m_moves->start(move,
            [this, item, fromTrash](const QuarantineMoves::Move& moved, QuarantineMoves::Ended ended) {
                finishPutBack(item, fromTrash, moved, ended);
            });
        if (!atOnce) {
            // A copy to another volume: "Moving…" until it is done.
            item.status = Localization::text(QStringLiteral("MOVING"));
            m_list->replaceObjectAt(row, item);
        }
    }
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::finishPutBack(
    const QVInfectedItem& was, bool fromTrash, const QuarantineMoves::Move& move, QuarantineMoves::Ended ended)
{
    const QString filePath = was.filePath;
    const QString original = was.originalFilePath.value_or(QString());
    if (move.result == AnchoredFiles::MoveResult::Moved) {
        // Only now is the file back where it was: its record goes.
        if (fromTrash)
            Trash::forgetTrashedEntry(was.pathBytes());
        else
            QuarantineRecords::remove(was.pathBytes());
    } else if (move.result != AnchoredFiles::MoveResult::Occupied) {
        SystemLog::write(QStringLiteral("could not put %1 back to %2: %3").arg(filePath, original, move.error));
    }
    if (ended == QuarantineMoves::Ended::AsTheProgramEnds)
        return;
    const bool later = ended == QuarantineMoves::Ended::Later;
    const qsizetype row = m_list->indexOfPathBytes(move.source);
    if (move.result != AnchoredFiles::MoveResult::Moved) {
        Sound::beep();
        if (move.result == AnchoredFiles::MoveResult::Occupied)
            m_delegate->appendToConsole(
                QStringLiteral("File %1 cannot be put back to %2 as something already exists in that location.")
                    .arg(filePath, original));
        else
            m_delegate->appendToConsole(
                QStringLiteral("Something prevented %1 from being put back to %2. Please investigate "
                               "this and put the file back manually.")
                    .arg(filePath, original));
        // Still where the remedy put it.
        if (row >= 0 && m_list->objectAt(row).status != was.status) {
            QVInfectedItem item = m_list->objectAt(row);
            item.status = was.status;
            m_list->replaceObjectAt(row, item);
        }
        if (later)
            m_delegate->infectedItemsChanged();
        return;
    }
    if (row >= 0) {
        QVInfectedItem item = m_list->objectAt(row);
        item.status.clear();
        item.filePath = original;
        item.filePathBytes = item.originalPathBytes();
        item.fileAnchor = item.originalAnchor;
        item.fileAnchorIdentity = item.originalAnchorIdentity;
        item.fileIdentity = move.moved;
        item.originalFilePath = QString();
        item.originalFilePathBytes.clear();
        item.originalAnchor.clear();
        item.originalAnchorIdentity = FileIdentity();
        item.originalFolderIdentity = FileIdentity();
        item.remedyNote.clear();
        m_list->replaceObjectAt(row, item);
    }
    if (later)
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
    // Only the records go; the files stay where they are.
    m_list->remove();
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::clearInfectedList()
{
    // An exception from the list is logged and not passed on, so the delegate is still told that
    // the list was cleared.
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
