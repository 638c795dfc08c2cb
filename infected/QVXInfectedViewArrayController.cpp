/*
 * Holds the infected-item records in one list and shows it as a read-only table of three columns,
 * with a selection model owned by the same object. Changes to the list are bracketed by the
 * model's begin and end calls or followed by dataChanged, which keeps attached views and the
 * selection in step with it. Rows tie the parts together: the path searches return a row, the
 * selection is read and set as rows, and replacing takes one. A row number is therefore good only
 * until the next removal or reset.
 */
#include "QVXInfectedViewArrayController.h"

#include "Localization.h"
#include "Paths.h"

#include <QItemSelectionModel>

#include <algorithm>

QVXInfectedViewArrayController::QVXInfectedViewArrayController(QObject* parent)
    : QAbstractTableModel(parent)
    , m_selectionModel(new QItemSelectionModel(this, this))
{
}

void QVXInfectedViewArrayController::replaceObjectAt(qsizetype index, const QVInfectedItem& record)
{
    // The -1 that the path searches give for "no match" ends here too, so their result can be
    // passed on unchecked.
    if (index < 0 || index >= m_records.size())
        return;
    m_records[index] = record;
    emit dataChanged(this->index(int(index), 0), this->index(int(index), ColumnCount - 1));
}

void QVXInfectedViewArrayController::addObject(const QVInfectedItem& record)
{
    // The row is taken before the append: with three records the new one becomes row 3, and the
    // views must hear that number before the list grows.
    const int row = int(m_records.size());
    beginInsertRows({}, row, row);
    m_records.append(record);
    endInsertRows();
}

void QVXInfectedViewArrayController::removeAllObjects()
{
    beginResetModel();
    m_records.clear();
    endResetModel();
}

QList<int> QVXInfectedViewArrayController::selectionIndexes() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_selectionModel->selectedRows())
        rows.append(index.row());
    // The selection model promises no order for its rows; remove() relies on the ascending order
    // made here.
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
    // Rows out of range are skipped, and an empty list leaves nothing selected, because the old
    // selection is replaced rather than added to.
    QItemSelection selection;
    for (int row : rows) {
        if (row >= 0 && row < m_records.size())
            selection.select(index(row, 0), index(row, ColumnCount - 1));
    }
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
    // The rows are copied before the selection is cleared, since they could not be read from it
    // afterwards.
    const QList<int> rows = selectionIndexes();
    clearSelection();
    // From the bottom up, so that the rows still to be removed keep their numbers: with rows 1 and
    // 3, taking 1 first would make 3 point at what had been row 4.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        beginRemoveRows({}, *it, *it);
        m_records.removeAt(*it);
        endRemoveRows();
    }
}

int QVXInfectedViewArrayController::rowCount(const QModelIndex& parent) const
{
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
    if (role == Qt::ToolTipRole) {
        const QString path = Paths::expandTilde(record.filePath);
        return record.remedyNote.isEmpty() ? path : path + QLatin1Char('\n') + record.remedyNote;
    }
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case FileNameColumn:
        return record.fileName;
    case InfectionNameColumn:
        return record.infectionName;
    case StatusColumn:
        // Why a remedy was refused shows beside the status it left alone.
        if (record.remedyNote.isEmpty())
            return record.status;
        // A note without a status stands alone; with both, the status comes first and a dash parts
        // them.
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
