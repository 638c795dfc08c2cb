/*
 * Keeps the infected-item records as a table model over two parallel lists: the records, and the
 * number each was given when added. Rows for new records and the order after a sort come from the
 * same comparison, lessThan, with those numbers deciding ties and standing in for the order when
 * no column is chosen. Sorting remaps the persistent indexes, so the selection held by the model's
 * own selection model stays with its records. Whatever inserts, removes or reorders must treat
 * both lists alike.
 */
#include "QVXInfectedViewArrayController.h"

#include "Localization.h"
#include "Paths.h"

#include <QItemSelectionModel>

#include <algorithm>
#include <numeric>

QVXInfectedViewArrayController::QVXInfectedViewArrayController(QObject* parent)
    : QAbstractTableModel(parent)
    , m_selectionModel(new QItemSelectionModel(this, this))
{
}

void QVXInfectedViewArrayController::replaceObjectAt(qsizetype index, const QVInfectedItem& record)
{
    // A row out of range, such as the -1 of a lookup that found nothing, is ignored.
    if (index < 0 || index >= m_records.size())
        return;
    // The record keeps its row even if its new values would sort elsewhere; only the next sort
    // moves it.
    m_records[index] = record;
    emit dataChanged(this->index(int(index), 0), this->index(int(index), ColumnCount - 1));
}

qsizetype QVXInfectedViewArrayController::addObject(const QVInfectedItem& record)
{
    // The counter runs on even after removeAllObjects, so no two records share a number and a tie
    // can be decided.
    const quint64 found = m_nextFound++;
    qsizetype row = m_records.size();
    if (m_sortColumn >= 0) {
        // After every record that does not come later.
        row = 0;
        // With "a" and "c" sorted ascending by name, a new "b" passes row 0 and stops before "c",
        // so it is inserted at row 1. A record with an equal key is passed too, because the new
        // one has the higher number.
        while (row < m_records.size() && !lessThan(record, found, m_records.at(row), m_found.at(row)))
            ++row;
    }
    beginInsertRows({}, int(row), int(row));
    m_records.insert(row, record);
    // Kept in step with the insertion above, or lessThan would be given another record's number.
    m_found.insert(row, found);
    endInsertRows();
    return row;
}

void QVXInfectedViewArrayController::removeObjectAt(qsizetype index)
{
    if (index < 0 || index >= m_records.size())
        return;
    beginRemoveRows({}, int(index), int(index));
    m_records.removeAt(index);
    m_found.removeAt(index);
    endRemoveRows();
}

void QVXInfectedViewArrayController::removeAllObjects()
{
    beginResetModel();
    m_records.clear();
    m_found.clear();
    endResetModel();
}

// The tilde is expanded before the parent is taken, so the cut is made on the full path; the
// folder is shortened again afterwards.
QString QVXInfectedViewArrayController::folderOf(const QVInfectedItem& record)
{
    return Paths::abbreviateWithTilde(Paths::parent(Paths::expandTilde(record.filePath)));
}

// Compares without regard to case and by the locale's rules. Descending order turns round only the
// comparison of keys: records with equal keys stay in the order found either way.
bool QVXInfectedViewArrayController::lessThan(
    const QVInfectedItem& a, quint64 aFound, const QVInfectedItem& b, quint64 bFound) const
{
    const auto key = [this](const QVInfectedItem& record) {
        switch (m_sortColumn) {
        case FileNameColumn:
            return record.fileName;
        case FolderColumn:
            return folderOf(record);
        case InfectionNameColumn:
            return record.infectionName;
        // Sorts by the bare status, without the remedy note that data shows beside it.
        case StatusColumn:
            return record.status;
        default:
            return QString();
        }
    };
    const int order = m_sortColumn < 0 ? 0 : key(a).toCaseFolded().localeAwareCompare(key(b).toCaseFolded());
    if (order != 0)
        return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
    return aFound < bFound;
}

void QVXInfectedViewArrayController::sort(int column, Qt::SortOrder order)
{
    // Any column outside 0 to 3 means no sorting, which brings back the order found.
    m_sortColumn = column >= 0 && column < ColumnCount ? column : -1;
    m_sortOrder = order;
    // Must come before anything moves: views and the selection model save what they hold as
    // persistent indexes now, and those are remapped below.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    QList<qsizetype> rows(m_records.size());
    std::iota(rows.begin(), rows.end(), 0);
    // Row numbers are sorted instead of the records, so that both lists can be rearranged alike
    // and the old row of each record stays known.
    std::stable_sort(rows.begin(), rows.end(), [this](qsizetype a, qsizetype b) {
        return lessThan(m_records.at(a), m_found.at(a), m_records.at(b), m_found.at(b));
    });
    QList<QVInfectedItem> records;
    QList<quint64> found;
    // The inverse of rows, from old row to new. If rows is {2, 0, 1}, the record from row 2 comes
    // first and this becomes {1, 2, 0}.
    QList<int> newRowOf(m_records.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        records.append(m_records.at(rows.at(i)));
        found.append(m_found.at(rows.at(i)));
        newRowOf[rows.at(i)] = int(i);
    }
    m_records = records;
    m_found = found;
    // The selection and every other kept index move with their records.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& index : before)
        after.append(index.isValid() ? this->index(newRowOf.value(index.row()), index.column()) : QModelIndex());
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

QList<int> QVXInfectedViewArrayController::selectionIndexes() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_selectionModel->selectedRows())
        rows.append(index.row());
    // The selection model need not answer in row order, and remove relies on ascending rows.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QVInfectedItem> QVXInfectedViewArrayController::selectedObjects() const
{
    QList<QVInfectedItem> records;
    for (int row : selectionIndexes())
        records.append(m_records.at(row));
    return records;
}

qsizetype QVXInfectedViewArrayController::indexOfPathBytes(const QByteArray& path) const
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).pathBytes() == path)
            return i;
    }
    return -1;
}

// Names that are not UTF-8 may share one text; this answers the first of them, where
// indexOfPathBytes can tell them apart.
qsizetype QVXInfectedViewArrayController::indexOfPath(const QString& path) const
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records.at(i).filePath == path)
            return i;
    }
    return -1;
}

void QVXInfectedViewArrayController::setSelectionIndexes(const QList<int>& rows)
{
    QItemSelection selection;
    for (int row : rows) {
        if (row >= 0 && row < m_records.size())
            selection.select(index(row, 0), index(row, ColumnCount - 1));
    }
    // Replaces the earlier selection, so a list without any valid row leaves nothing selected.
    m_selectionModel->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void QVXInfectedViewArrayController::clearSelection()
{
    m_selectionModel->clearSelection();
}

void QVXInfectedViewArrayController::remove()
{
    if (m_delegate)
        m_delegate->hideFloatingPathWindow();
    // Read before the selection is cleared, or there would be no rows left to remove.
    const QList<int> rows = selectionIndexes();
    clearSelection();
    // From the last row up, so that the rows still to go keep their numbers: with 1 and 3
    // selected, removing 1 first would shift the other record to row 2.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        beginRemoveRows({}, *it, *it);
        m_records.removeAt(*it);
        m_found.removeAt(*it);
        endRemoveRows();
    }
}

int QVXInfectedViewArrayController::rowCount(const QModelIndex& parent) const
{
    // Records hang only under the invalid root index; answering 0 for a valid parent keeps the
    // table from looking like a tree.
    return parent.isValid() ? 0 : int(m_records.size());
}

int QVXInfectedViewArrayController::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVXInfectedViewArrayController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const QVInfectedItem& record = m_records.at(index.row());
    // The full path is given for every column, with the remedy note on a second line when there is
    // one.
    if (role == Qt::ToolTipRole) {
        const QString path = Paths::expandTilde(record.filePath);
        return record.remedyNote.isEmpty() ? path : path + QLatin1Char('\n') + record.remedyNote;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case FileNameColumn:
        return record.fileName;
    case FolderColumn:
        return folderOf(record);
    case InfectionNameColumn:
        return record.infectionName;
    case StatusColumn:
        // Why a remedy was refused shows beside the status it left alone.
        if (record.remedyNote.isEmpty())
            return record.status;
        return record.status.isEmpty() ? record.remedyNote
                                       : record.status + QStringLiteral(" \u2013 ") + record.remedyNote;
    default:
        return {};
    }
}

QVariant QVXInfectedViewArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case FileNameColumn:
        return Localization::text(QStringLiteral("FILE"));
    case FolderColumn:
        return Localization::text(QStringLiteral("FOLDER"));
    case InfectionNameColumn:
        return Localization::text(QStringLiteral("INFECTION_NAME"));
    case StatusColumn:
        return Localization::text(QStringLiteral("STATUS"));
    default:
        return {};
    }
}

Qt::ItemFlags QVXInfectedViewArrayController::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}
