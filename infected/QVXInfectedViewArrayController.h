#pragma once

#include "QVInfectedItem.h"

#include <QAbstractTableModel>
#include <QList>

class QItemSelectionModel;

// What the infected list asks of its owner.
class QVXInfectedViewArrayControllerDelegate {
public:
    virtual ~QVXInfectedViewArrayControllerDelegate() = default;
    virtual void hideFloatingPathWindow() = 0;
};

// The infected-item records in the order found, shown as file name, the
// folder the file is in, infection name and status. Records are never
// selected as they are inserted; rows cannot be dragged out and nothing can
// be dropped in. Sorted by a column, the arranged records follow that order
// (records found later take their place in it) and a selection follows its
// records; column -1 is the order found.
class QVXInfectedViewArrayController : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { FileNameColumn, FolderColumn, InfectionNameColumn, StatusColumn, ColumnCount };

    explicit QVXInfectedViewArrayController(QObject* parent = nullptr);

    void setDelegate(QVXInfectedViewArrayControllerDelegate* delegate) { m_delegate = delegate; }
    QItemSelectionModel* selectionModel() const { return m_selectionModel; }

    const QList<QVInfectedItem>& arrangedObjects() const { return m_records; }
    qsizetype count() const { return m_records.size(); }
    QVInfectedItem objectAt(qsizetype index) const { return m_records.value(index); }
    void replaceObjectAt(qsizetype index, const QVInfectedItem& record);
    // Adds the record at its place in the current order; answers its row.
    qsizetype addObject(const QVInfectedItem& record);
    void removeObjectAt(qsizetype index);
    void removeAllObjects();

    // The selected records' rows, ascending, and the records themselves.
    QList<int> selectionIndexes() const;
    QList<QVInfectedItem> selectedObjects() const;
    // The row of the record at `path`, or -1.
    qsizetype indexOfPath(const QString& path) const;
    // The row of the record whose file has these bytes, or -1.
    qsizetype indexOfPathBytes(const QByteArray& path) const;
    void setSelectionIndexes(const QList<int>& rows);
    void clearSelection();

    // Hides the floating path window, then removes the selected records.
    void remove();

    // The folder shown for a record: where its file is now, "~" for home.
    static QString folderOf(const QVInfectedItem& record);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::IgnoreAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::IgnoreAction; }
    QStringList mimeTypes() const override { return {}; }
    bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override
    {
        return false;
    }

private:
    // Whether record a comes before record b in the current order (ties:
    // the order found).
    bool lessThan(const QVInfectedItem& a, quint64 aFound, const QVInfectedItem& b, quint64 bFound) const;

    QList<QVInfectedItem> m_records;
    // When each record was found, in step with m_records.
    QList<quint64> m_found;
    quint64 m_nextFound = 0;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    QItemSelectionModel* m_selectionModel;
    QVXInfectedViewArrayControllerDelegate* m_delegate = nullptr;
};
