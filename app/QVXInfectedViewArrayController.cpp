/*
 * Holds the infected-item records as a flat table model, together with the selection model built
 * on it. Records enter at the end through addObject and are exchanged in place by replaceObjectAt,
 * with the model signals that keep a view in step. The selection calls speak in row numbers, which
 * index m_records directly, so record order and row order are the same thing. Removing works from
 * the current selection, after the delegate, if one is set, has been told to hide its path window.
 */
#include "QVXInfectedViewArrayController.h"

#include "Localization.h"
#include "Paths.h"

#include <QItemSelectionModel>

#include <algorithm>

const QString QVXInfectedViewArrayController::FileName = QStringLiteral("fileName");
const QString QVXInfectedViewArrayController::FilePath = QStringLiteral("filePath");
const QString QVXInfectedViewArrayController::InfectionName = QStringLiteral("infectionName");
const QString QVXInfectedViewArrayController::Status = QStringLiteral("status");
const QString QVXInfectedViewArrayController::OriginalFilePath = QStringLiteral("originalFilePath");

QVXInfectedViewArrayController::QVXInfectedViewArrayController(QObject* parent)
    : QAbstractTableModel(parent)
    , m_selectionModel(new QItemSelectionModel(this, this))
{
}

void QVXInfectedViewArrayController::replaceObjectAt(qsizetype index, const QVariantMap& record)
{
    if (index < 0 || index >= m_records.size())
        return;
    m_records[index] = record;
    // The signal spans the columns of that one row, so a view repaints it while the row count and
    // the selection stay as they are.
    emit dataChanged(this->index(int(index), 0), this->index(int(index), ColumnCount - 1));
}

void QVXInfectedViewArrayController::addObject(const QVariantMap& record)
{
    const int row = int(m_records.size());
    beginInsertRows({}, row, row);
    m_records.append(record);
    endInsertRows();
}

void QVXInfectedViewArrayController::removeAllObjects()
{
    // A model reset also makes the selection model drop its selection, so no selected row can
    // outlive its record.
    beginResetModel();
    m_records.clear();
    endResetModel();
}

QList<int> QVXInfectedViewArrayController::selectionIndexes() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_selectionModel->selectedRows())
        rows.append(index.row());
    // The selection model promises no order for its rows; remove() and selectedObjects() count on
    // ascending ones.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QVariantMap> QVXInfectedViewArrayController::selectedObjects() const
{
    QList<QVariantMap> records;
    for (int row : selectionIndexes())
        records.append(m_records.at(row));
    return records;
}

void QVXInfectedViewArrayController::setSelectionIndexes(const QList<int>& rows)
{
    QItemSelection selection;
    for (int row : rows) {
        if (row >= 0 && row < m_records.size())
            selection.select(index(row, 0), index(row, ColumnCount - 1));
    }
    // The new selection replaces the old one, so an empty list, or one with nothing but rows out
    // of range, leaves nothing selected.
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
    // Going from the highest row down keeps the remaining numbers valid: with rows 1 and 3,
    // removing 3 first leaves 1 in place, while removing 1 first would move the other record to
    // row 2.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        beginRemoveRows({}, *it, *it);
        m_records.removeAt(*it);
        endRemoveRows();
    }
}

int QVXInfectedViewArrayController::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent gets zero.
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
    const QVariantMap& record = m_records.at(index.row());
    // The tool tip is the full path whichever column the pointer is on.
    if (role == Qt::ToolTipRole)
        return Paths::expandTilde(record.value(FilePath).toString());
    if (role != Qt::DisplayRole)
        return {};
    switch (index.column()) {
    case FileNameColumn:
        return record.value(FileName);
    case InfectionNameColumn:
        return record.value(InfectionName);
    case StatusColumn:
        return record.value(Status);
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
