// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuarantineModel.h"

#include "AnchoredFiles.h"
#include "FileEventStream.h"
#include "Localization.h"
#include "PathBytes.h"
#include "QuarantineMoves.h"
#include "SystemLog.h"
#include "Workspace.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QSet>

#include <fcntl.h>

namespace {

QString notTheQuarantinedFile()
{
    return QStringLiteral("it is not the file that was quarantined (it was replaced or changed)");
}

QString displayName(const QByteArray& path)
{
    return PathBytes::display(PathBytes::lastComponent(path));
}

QString beingMoved()
{
    return QStringLiteral("it is being moved just now; try again once that is done");
}

// Why a move left the file in quarantine, as the window tells it.
QString whyNotMoved(const QuarantineMoves::Move& move, const QByteArray& place)
{
    // Two results have words of their own here; for the others the text the move left in its error
    // is passed on.
    switch (move.result) {
    case AnchoredFiles::MoveResult::NotTheSameFile:
        return notTheQuarantinedFile();
    case AnchoredFiles::MoveResult::Occupied:
        return QStringLiteral("something already exists at %1").arg(PathBytes::display(place));
    default:
        return move.error;
    }
}

} // namespace

// An entry without a record can only show the name it has in quarantine.
QString QuarantineModel::Item::name() const
{
    // The name it had where it came from; a quarantined name may carry the
    // time of day that kept it apart from an earlier one.
    return displayName(record ? record->originalPath : path);
}

QString QuarantineModel::Item::originalFolder() const
{
    if (!record)
        return Localization::text(QStringLiteral("QUARANTINE_ORIGIN_UNKNOWN"));
    return PathBytes::display(PathBytes::parent(record->originalPath));
}

// The identity's change time is brought to whole milliseconds: 5 seconds and 250000000 nanoseconds
// give 5 * 1000 + 250 = 5250.
QDateTime QuarantineModel::Item::date() const
{
    // A record without a valid date is treated like no record, and the change time is used.
    if (record && record->dateQuarantined.isValid())
        return record->dateQuarantined;
    // Without a record, the moment the entry last changed: a move into the
    // folder is one.
    return QDateTime::fromMSecsSinceEpoch(identity.changeSeconds * 1000 + identity.changeNanoseconds / 1000000);
}

qint64 QuarantineModel::Item::size() const
{
    return identity.size;
}

// Moves handed in are borrowed and must outlive their use here; only when none are given does the
// model create and own its own. Either way the rest of the code goes through m_moves.
QuarantineModel::QuarantineModel(std::function<QString()> quarantineFolder, QObject* parent, QuarantineMoves* moves)
    : QAbstractTableModel(parent)
    , m_ownMoves(moves ? nullptr : std::make_unique<QuarantineMoves>())
    , m_moves(moves ? moves : m_ownMoves.get())
    , m_quarantineFolderSource(std::move(quarantineFolder))
{
    // Each file event starts the timer again, so a burst of changes leads to one reload, made once
    // no event has come for the length of the delay.
    m_reloadTimer.setSingleShot(true);
    connect(&m_reloadTimer, &QTimer::timeout, this, &QuarantineModel::reload);
    // Progress is shown in the date column (see data), so only that cell of the rows being moved
    // is refreshed.
    connect(m_moves, &QuarantineMoves::progressed, this, [this] {
        for (int row = 0; row < m_items.size(); ++row)
            if (isMoving(row))
                emit dataChanged(index(row, DateColumn), index(row, DateColumn));
    });
    // A move of a listed file has ended: it is gone, or it stays.
    connect(m_moves, &QuarantineMoves::moveEnded, this, [this](const QByteArray& source) {
        for (const Item& item : std::as_const(m_items))
            if (item.path == source) {
                // The reload replaces m_items, the very list this loop walks, so the loop must be
                // left right after it. A source that is not listed causes no reload.
                reload();
                return;
            }
    });
}

QuarantineModel::~QuarantineModel() = default;

int QuarantineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

int QuarantineModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QuarantineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_items.size())
        return {};
    const Item& item = m_items.at(index.row());
    const QLocale locale;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return item.name();
        case InfectionColumn:
            return item.record ? item.record->infectionName : QString();
        case OriginalFolderColumn:
            return item.originalFolder();
        case DateColumn:
            // While the file is being moved, the state of the move takes the place of the date.
            if (const QuarantineMoves::Move* move = m_moves->moveOf(item.path))
                return QuarantineMoves::statusOf(*move);
            return locale.toString(item.date().toLocalTime(), QLocale::ShortFormat);
        case SizeColumn:
            return item.isFolder ? QString() : locale.formattedDataSize(item.size());
        }
        break;
    // Dates and sizes are sorted by number, because their text would sort wrongly: "10" comes
    // before "9". The other columns use the shown text with its case folded.
    case SortRole:
        switch (index.column()) {
        case DateColumn:
            // The date counts even while a move's status is shown in its place, so progress does
            // not make the row jump.
            return item.date().toMSecsSinceEpoch();
        case SizeColumn:
            // Puts folders below all files, even an empty file of size 0.
            return item.isFolder ? qint64(-1) : item.size();
        default:
            return data(index, Qt::DisplayRole).toString().toCaseFolded();
        }
    case Qt::ToolTipRole:
        // Both values go into one arg call: with two calls, a path that contains "%2" would be
        // taken for the second placeholder.
        return Localization::text(QStringLiteral("QUARANTINE_ITEM_TOOLTIP"))
            .arg(PathBytes::display(item.path),
                item.record ? PathBytes::display(item.record->originalPath) : item.originalFolder());
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        break;
    default:
        break;
    }
    return {};
}

QVariant QuarantineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The section is the index into this table, so the keys must stand in the order of the
    // columns.
    static const char* const keys[ColumnCount] = {
        "QUARANTINE_COLUMN_NAME",
        "QUARANTINE_COLUMN_INFECTION",
        "QUARANTINE_COLUMN_ORIGINAL_FOLDER",
        "QUARANTINE_COLUMN_DATE",
        "QUARANTINE_COLUMN_SIZE",
    };
    if (section < 0 || section >= ColumnCount)
        return {};
    return Localization::text(QLatin1String(keys[section]));
}

// Builds the list from two sources: the entries of the present quarantine folder, each matched to
// its record by path, and then the records whose files lie in other folders. On the way it drops
// the records of files found to be gone. The new list is completed before the model is reset, and
// row numbers obtained earlier no longer hold afterwards.
void QuarantineModel::reload()
{
    // A reload still waiting on the timer would only repeat this one.
    m_reloadTimer.stop();
    const QString folderText = m_quarantineFolderSource ? m_quarantineFolderSource() : QString();
    const QByteArray folder = folderText.isEmpty() ? QByteArray() : PathBytes::trimmed(PathBytes::fromText(folderText));

    // Keyed by quarantined path for the lookup below; if two records name the same path, the one
    // read last counts.
    QHash<QByteArray, QuarantineRecord> records;
    for (const QuarantineRecord& record : QuarantineRecords::readAll())
        records.insert(record.quarantinedPath, record);

    QList<Item> items;
    QSet<QByteArray> listed;
    bool folderRead = false;
    // The root folder is refused as a quarantine, or everything in it would be listed as
    // quarantined.
    if (!folder.isEmpty() && folder != "/") {
        const AnchoredFiles::Descriptor open = AnchoredFiles::openFolder(folder);
        QList<QByteArray> names;
        // Remembers whether the folder was really read. If it could not be opened or listed, its
        // files must not be taken for gone, because that would cost them their records below.
        folderRead = open.isOpen() && AnchoredFiles::entryNames(open, &names);
        for (const QByteArray& name : std::as_const(names)) {
            if (AnchoredFiles::isPassingEntry(open, name))
                continue;
            Item item;
            item.path = PathBytes::join(folder, name);
            item.identity = AnchoredFiles::identityOfEntry(open, name);
            // The size, and without a record the date too, come from the identity, so an entry
            // lacking one is left out.
            if (!item.identity.known)
                continue;
            item.isFolder = AnchoredFiles::isFolderEntry(open, name);
            const auto record = records.constFind(item.path);
            if (record != records.constEnd())
                item.record = *record;
            // Marks the path as dealt with, so that the pass over the records does not add the
            // file a second time.
            listed.insert(item.path);
            items.append(item);
        }
    }
    // Records of files elsewhere: a quarantine folder chosen before this one.
    for (const QuarantineRecord& record : std::as_const(records)) {
        if (listed.contains(record.quarantinedPath))
            continue;
        bool gone = false;
        Item item;
        // A record of the present folder that was not listed above counts as gone, but only if the
        // folder could be read.
        if (record.quarantineFolder() == folder) {
            gone = folderRead;
        } else {
            AnchoredFiles::Place place;
            // A folder that cannot be reached (a volume not mounted now)
            // keeps its records; only a file missing from its folder is gone.
            if (!AnchoredFiles::reach(record.quarantineFolder(), record.quarantinedPath, &place))
                continue;
            item.identity = AnchoredFiles::identityOf(place);
            // The folder was reached, so an entry without a known identity means that the file is
            // missing from it.
            gone = !item.identity.known;
            item.isFolder = AnchoredFiles::isFolderEntry(place.folder, place.name);
        }
        if (gone) {
            SystemLog::write(QStringLiteral("removed the quarantine record of %1: the file is no longer there")
                                 .arg(PathBytes::display(record.quarantinedPath)));
            QuarantineRecords::remove(record.quarantinedPath);
            continue;
        }
        // Comes about when the present folder could not be read: the record is kept, but there is
        // nothing to show for it.
        if (!item.identity.known)
            continue;
        item.path = record.quarantinedPath;
        item.record = record;
        items.append(item);
    }

    beginResetModel();
    m_folder = folderText;
    m_items = items;
    endResetModel();
    // The quarantine folder may have changed since the last reload, so a running stream is pointed
    // at the present one.
    if (m_stream)
        follow();
    emit reloaded();
}

// Starts or ends the reloading on file events. Whether m_stream exists is also what tells reload
// to refresh the followed folders. Asking again while already following makes no second stream; it
// only checks the folders anew.
void QuarantineModel::setFollowing(bool following)
{
    if (!following) {
        m_stream.reset();
        m_followedRoots.clear();
        return;
    }
    if (!m_stream) {
        m_stream = std::make_unique<FileEventStream>();
        m_stream->setLatency(0.05);
        connect(m_stream.get(), &FileEventStream::eventArrived, this,
            [this] { m_reloadTimer.start(m_followingDelayMs); });
    }
    follow();
}

bool QuarantineModel::isFollowing() const
{
    return m_stream && m_stream->isWatching();
}

// Read when an event arrives, so a new value holds from the next event on; a reload already
// waiting keeps the delay it was started with.
void QuarantineModel::setFollowingDelay(int milliseconds)
{
    m_followingDelayMs = milliseconds;
}

// Needs m_stream to exist: setFollowing creates it first, and reload checks for it.
void QuarantineModel::follow()
{
    // The records' folder is made now, so that a record written while the
    // window is open is seen too.
    QuarantineRecords::makeFolder();
    QStringList roots { PathBytes::display(QuarantineRecords::folderPath()) };
    const QString folder = m_quarantineFolderSource ? m_quarantineFolderSource() : QString();
    if (!folder.isEmpty() && folder != QLatin1String("/"))
        roots << folder;
    // Each reload comes through here while following, so the stream is restarted only if the
    // folders changed or it is not watching.
    if (roots == m_followedRoots && m_stream->isWatching())
        return;
    m_followedRoots = roots;
    m_stream->startWatching(roots);
}

bool QuarantineModel::isMoving(int row) const
{
    return row >= 0 && row < m_items.size() && m_moves->moveOf(m_items.at(row).path);
}

// Answers copies, because a reload replaces m_items and would leave references into it dangling.
// Rows out of range are dropped.
QList<QuarantineModel::Item> QuarantineModel::itemsOf(const QList<int>& rows) const
{
    QList<Item> items;
    for (int row : rows) {
        if (row >= 0 && row < m_items.size())
            items.append(m_items.at(row));
    }
    return items;
}

QStringList QuarantineModel::namesOf(const QList<int>& rows) const
{
    QStringList names;
    for (const Item& item : itemsOf(rows))
        names << item.name();
    return names;
}

// Notes an item that stays where it is, with its full path in the log and as a localised problem
// in the outcome. It stops nothing by itself: the loops that call it go on to the next item.
void QuarantineModel::finish(Outcome* outcome, const QString& problemKey, const Item& item, const QString& why) const
{
    SystemLog::write(QStringLiteral("left %1 in quarantine: %2").arg(PathBytes::display(item.path), why));
    outcome->problems << Localization::text(problemKey).arg(item.name(), why);
}

// Treats each item by itself, so one refusal does not hold up the others. An item goes back only
// if it has a record, is not being moved, is still the recorded file, and its original folder can
// be reached with the name free in it. The outcome counts moves done and moves merely started, and
// lists the problems.
QuarantineModel::Outcome QuarantineModel::putBack(const QList<int>& rows)
{
    Outcome outcome;
    const QString key = QStringLiteral("QUARANTINE_NOT_PUT_BACK");
    for (const Item& item : itemsOf(rows)) {
        // Without a record neither the original place nor the recorded identity is known;
        // putBackTo can still take such an item to a folder the user names.
        if (!item.record) {
            finish(&outcome, key, item, Localization::text(QStringLiteral("QUARANTINE_ORIGIN_UNKNOWN_REASON")));
            continue;
        }
        if (m_moves->moveOf(item.path)) {
            finish(&outcome, key, item, beingMoved());
            continue;
        }
        const QuarantineRecord& record = *item.record;
        AnchoredFiles::Place from;
        QString error;
        if (!AnchoredFiles::reach(record.quarantineFolder(), item.path, &from, &error)) {
            finish(&outcome, key, item, error);
            continue;
        }
        // The path alone proves nothing, since another file may have taken the name in the
        // meantime.
        if (!AnchoredFiles::identityOf(from).sameFile(record.fileIdentity)) {
            finish(&outcome, key, item,
                notTheQuarantinedFile());
            continue;
        }
        // Only into the very folder it came from, reached without links.
        AnchoredFiles::Place to;
        // A record that kept no anchor is reached from the root.
        const QByteArray anchor = record.originalAnchor.isEmpty() ? QByteArray("/") : record.originalAnchor;
        if (!AnchoredFiles::reachInFolder(anchor, record.originalPath, record.originalFolderIdentity, &to, &error)) {
            finish(&outcome, key, item, error);
            continue;
        }
        // Refuses a taken name before a move is begun. The name may still be taken after this
        // check, which is why whyNotMoved handles Occupied as well.
        if (AnchoredFiles::exists(to.folder, to.name)) {
            finish(&outcome, key, item,
                QStringLiteral("something already exists at %1").arg(PathBytes::display(record.originalPath)));
            continue;
        }
        // The opened folders are handed over to the move, which may still be running when this
        // method returns.
        putBackItem(&outcome, item, std::move(from), record.fileIdentity, std::move(to.folder), to.name,
            record.originalPath, anchor);
    }
    reload();
    return outcome;
}

// Unlike putBack, this needs no record: the chosen folder gives the place, and the item's own path
// gives its quarantine folder and, if need be, its name. A file with a record is still checked
// against its expected identity by the move.
QuarantineModel::Outcome QuarantineModel::putBackTo(const QList<int>& rows, const QByteArray& folderPath)
{
    Outcome outcome;
    const QString key = QStringLiteral("QUARANTINE_NOT_PUT_BACK");
    QString folderError;
    // The folder the user chose just now, opened as named.
    const AnchoredFiles::Descriptor folder = AnchoredFiles::openFolder(folderPath, &folderError);
    for (const Item& item : itemsOf(rows)) {
        // The folder is opened once, but its failure is reported for each item, so that every file
        // left behind is named in the outcome.
        if (!folder.isOpen()) {
            finish(&outcome, key, item, folderError);
            continue;
        }
        if (m_moves->moveOf(item.path)) {
            finish(&outcome, key, item, beingMoved());
            continue;
        }
        AnchoredFiles::Place from;
        QString error;
        const QByteArray quarantineFolder = PathBytes::parent(item.path);
        if (!AnchoredFiles::reach(quarantineFolder, item.path, &from, &error)) {
            finish(&outcome, key, item, error);
            continue;
        }
        // Prefers the name the file had before quarantine: one kept as "a 10.15.30.txt" but
        // recorded as coming from "a.txt" goes back as "a.txt".
        const QByteArray name = PathBytes::lastComponent(item.record ? item.record->originalPath : item.path);
        if (AnchoredFiles::exists(folder, name)) {
            finish(&outcome, key, item,
                QStringLiteral("something already exists at %1")
                    .arg(PathBytes::display(PathBytes::join(folderPath, name))));
            continue;
        }
        // Each move gets a duplicate descriptor of its own, because the one opened folder serves
        // all the items and a move may outlast this call. The close-on-exec form keeps the
        // duplicate from passing to programs started meanwhile.
        putBackItem(&outcome, item, std::move(from), item.expectedIdentity(),
            AnchoredFiles::Descriptor(::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0)), name, PathBytes::join(folderPath, name),
            folderPath);
    }
    reload();
    return outcome;
}

// Hands one item to the moves and enters the result in the outcome. A move that ends at once is
// counted or reported before this returns; a longer one is only counted as started, and the
// callback tells how it ended.
void QuarantineModel::putBackItem(Outcome* outcome, const Item& item, AnchoredFiles::Place from,
    const FileIdentity& expected, AnchoredFiles::Descriptor folder, const QByteArray& name, const QByteArray& place,
    const QByteArray& anchor)
{
    auto move = std::make_shared<QuarantineMoves::Move>();
    move->source = item.path;
    move->owner = this;
    move->from = std::move(from);
    move->expected = expected;
    move->toFolder = std::move(folder);
    move->name = name;
    // The model may be destroyed while a long move runs; this pointer then turns null, and the
    // callback can tell.
    QPointer<QuarantineModel> model(this);
    QuarantineMoves* moves = m_moves;
    const QString problemKey = QStringLiteral("QUARANTINE_NOT_PUT_BACK");
    // The callback holds copies of the item, the place and the anchor, and uses neither outcome
    // nor this, since both may be gone when a long move ends.
    const bool atOnce = m_moves->start(move, [=](const QuarantineMoves::Move& moved, QuarantineMoves::Ended ended) {
        // As the program ends, the record and the log are still brought up to date, but no signal
        // is sent.
        const bool ending = ended == QuarantineMoves::Ended::AsTheProgramEnds;
        if (moved.result == AnchoredFiles::MoveResult::Moved) {
            // Only now is the file out of quarantine: its record goes.
            QuarantineRecords::remove(item.path);
            if (!ending)
                emit moves->filePutBack(item.path, place, anchor, moved.moved);
            return;
        }
        const QString why = whyNotMoved(moved, place);
        // A failure at once is logged and reported by finish below; going on here would tell of it
        // twice.
        if (ended == QuarantineMoves::Ended::AtOnce)
            return;
        SystemLog::write(QStringLiteral("left %1 in quarantine: %2").arg(PathBytes::display(item.path), why));
        if (ending)
            return;
        // The window tells what it asked for; closed meanwhile, the program.
        const QString problem = Localization::text(problemKey).arg(item.name(), why);
        if (model)
            emit model->putBackFailed({ problem });
        else
            emit moves->failedOutOfSight(problem);
    });
    // The outcome is handed back to the caller before such a move ends, so it can only say that
    // the move was started.
    if (!atOnce) {
        ++outcome->started;
        return;
    }
    // The move is held by a shared pointer, so the result that start left in it can still be read
    // here.
    if (move->result == AnchoredFiles::MoveResult::Moved)
        ++outcome->done;
    else
        finish(outcome, problemKey, item, whyNotMoved(*move, place));
}

// Deletes file by file, and a refusal leaves both the file and its record in place. There is no
// copy to return to, so the expected identity goes along with the request to delete.
QuarantineModel::Outcome QuarantineModel::deleteForGood(const QList<int>& rows)
{
    Outcome outcome;
    const QString key = QStringLiteral("QUARANTINE_NOT_DELETED");
    for (const Item& item : itemsOf(rows)) {
        if (m_moves->moveOf(item.path)) {
            finish(&outcome, key, item, beingMoved());
            continue;
        }
        AnchoredFiles::Place place;
        QString error;
        if (!AnchoredFiles::reach(PathBytes::parent(item.path), item.path, &place, &error)) {
            finish(&outcome, key, item, error);
            continue;
        }
        const FileIdentity expected = item.expectedIdentity();
        const AnchoredFiles::MoveResult result = AnchoredFiles::deleteEntry(place, expected, &error);
        // Moved is the result for success here too, although the file was deleted and not moved.
        if (result != AnchoredFiles::MoveResult::Moved) {
            finish(&outcome, key, item,
                result == AnchoredFiles::MoveResult::NotTheSameFile
                    ? notTheQuarantinedFile()
                    : error);
            continue;
        }
        SystemLog::write(QStringLiteral("deleted %1 from quarantine for good").arg(PathBytes::display(item.path)));
        // The record goes only after the file: had the deletion failed, the record would still be
        // needed for a put-back.
        if (item.record)
            QuarantineRecords::remove(item.path);
        ++outcome.done;
        emit fileDeletedForGood(item.path);
    }
    reload();
    return outcome;
}

// Reveals all files with usable names in one call. For the others their folder is opened, once per
// folder however many such files it holds.
void QuarantineModel::showInFolder(const QList<int>& rows)
{
    QStringList paths;
    QStringList folders;
    for (const Item& item : itemsOf(rows)) {
        const QString shown = PathBytes::display(item.path);
        // A name that is not UTF-8 has no text the file manager could find
        // it by: its folder is opened instead.
        if (PathBytes::fromText(shown) == item.path)
            paths << shown;
        else if (!folders.contains(PathBytes::display(PathBytes::parent(item.path))))
            folders << PathBytes::display(PathBytes::parent(item.path));
    }
    const auto none = [this] { emit noFileManager(); };
    if (!paths.isEmpty())
        Workspace::revealFiles(paths, none);
    for (const QString& folder : std::as_const(folders))
        Workspace::showFolder(folder, none);
}
