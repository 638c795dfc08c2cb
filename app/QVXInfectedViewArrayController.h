#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QVariantMap>

class QItemSelectionModel;

// What the infected list asks of its owner.
class QVXInfectedViewArrayControllerDelegate {
public:
    virtual ~QVXInfectedViewArrayControllerDelegate() = default;
    virtual void hideFloatingPathWindow() = 0;
};

// The infected-item records in the order found, shown as file name,
// infection name and status. Each record is a dictionary with "fileName",
// "filePath", "infectionName", "status" and, after the first move,
// "originalFilePath". Records are never selected as they are inserted; rows
// cannot be dragged out and nothing can be dropped in.
class QVXInfectedViewArrayController : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { FileNameColumn, InfectionNameColumn, StatusColumn, ColumnCount };

    static const QString FileName;
    static const QString FilePath;
    static const QString InfectionName;
    static const QString Status;
    static const QString OriginalFilePath;

    explicit QVXInfectedViewArrayController(QObject* parent = nullptr);

    void setDelegate(QVXInfectedViewArrayControllerDelegate* delegate) { m_delegate = delegate; }
    QItemSelectionModel* selectionModel() const { return m_selectionModel; }

    QList<QVariantMap> arrangedObjects() const { return m_records; }
    qsizetype count() const { return m_records.size(); }
    QVariantMap objectAt(qsizetype index) const { return m_records.value(index); }
    void replaceObjectAt(qsizetype index, const QVariantMap& record);
    void addObject(const QVariantMap& record);
    void removeAllObjects();

    // The selected records' rows, ascending, and the records themselves.
    QList<int> selectionIndexes() const;
    QList<QVariantMap> selectedObjects() const;
    void setSelectionIndexes(const QList<int>& rows);
    void clearSelection();

    // Hides the floating path window, then removes the selected records.
    void remove();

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
    QList<QVariantMap> m_records;
    QItemSelectionModel* m_selectionModel;
    QVXInfectedViewArrayControllerDelegate* m_delegate = nullptr;
};
