#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include "OpenPanel.h"
class QMimeData;
#include <QTableView>
class QVUtils;
#include <QWidget>

// The list controller behind the preferences window's three editable lists.
// It tells which list it serves by its number of columns: one, the paths of
// the scheduled scan ("ScheduledScans"); two, the watching agent's folders
// ("SentryFolderArray"); three or more, the exclusion patterns
// ("ExcludePatterns"). Every change is a pending edit of that preference,
// saved or discarded with the window.
class QVXArrayController : public QAbstractTableModel {
    Q_OBJECT

public:
    // Columns of the exclusion list.
    enum ExclusionColumn { EnabledColumn, RegExColumn, PatternColumn, CommentsColumn, ExclusionColumnCount };

    QVXArrayController(QVUtils* utils, int columns, QObject* parent = nullptr);
    ~QVXArrayController() override;

    QString preferenceKey() const;
    void setTableView(QTableView* tableView);
    QTableView* tableView() const { return m_tableView; }
    void setPrefsWindow(QWidget* window) { m_prefsWindow = window; }
    // The open panel while it is shown.
    OpenPanel* chooseDirSheet() const { return m_chooseDirSheet; }

    QList<QVariantMap> arrangedObjects() const { return m_records; }
    int numberOfRowsInTableView() const { return int(m_records.size()); }

    // Drops: the paths a drag carries when it offers file names (and no
    // colour); `offersFiles` false when it does not.
    static QStringList droppedPaths(const QMimeData* data, bool* offersFiles);
    bool validateDrop(const QMimeData* data) const;
    bool acceptDrop(const QMimeData* data, int row);

    // Why a regular expression does not compile (ICU's words), or an empty
    // text when it does.
    static QString regularExpressionError(const QString& pattern);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::IgnoreAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;

public slots:
    // Exclusions: appends an empty enabled pattern to fill in. The other
    // lists: shows the open panel as a sheet on the preferences window.
    void add();
    // Exclusions: appends `record` (one of the examples) as it is.
    void addExclusion(const QVariantMap& record);
    void remove();
    void addToScheduleListWithPath(const QString& path);
    // The open panel's end: with QDialog::Accepted each chosen item is added.
    void openPanelDidEnd(int result, const QStringList& chosenPaths);
    // Reads the list again from the preferences (after a revert).
    void reload();

private:
    enum class Kind { ScheduledScans, SentryFolders, Exclusions };
    void store();
    void insertRecord(int row, const QVariantMap& record);

    QVUtils* m_utils;
    Kind m_kind;
    QList<QVariantMap> m_records;
    QPointer<QTableView> m_tableView;
    QPointer<QWidget> m_prefsWindow;
    QPointer<OpenPanel> m_chooseDirSheet;
};
