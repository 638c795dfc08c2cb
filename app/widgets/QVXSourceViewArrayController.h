#pragma once

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QFileDialog>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTableView>
#include <QUrl>
#include <QVariantMap>

class PreferencesController;
class QWidget;

// What the source list asks of its owner.
class QVXSourceViewArrayControllerDelegate {
public:
    virtual ~QVXSourceViewArrayControllerDelegate() = default;
    // The open panel's accessory view; its first check box shows invisible
    // files. Without one the list makes its own.
    virtual QWidget* openPanelShowInvisiblesView() { return nullptr; }
    virtual void hideFloatingPathWindow() = 0;
};

// The source list: the files and folders the user scans often, kept in the
// preference "sourceContents" as entries {"name": path with "~"}. Every
// change is committed to the preferences at once. Entries may repeat. The
// table shows an icon column and a "Name" column; files and folders dropped
// on it are appended, rows cannot be dragged out.
class QVXSourceViewArrayController : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { IconColumn, NameColumn, ColumnCount };
    static constexpr int RecordRole = Qt::UserRole + 0x51;

    explicit QVXSourceViewArrayController(PreferencesController* preferences, QObject* parent = nullptr);
    ~QVXSourceViewArrayController() override;

    void setDelegate(QVXSourceViewArrayControllerDelegate* delegate) { m_delegate = delegate; }
    // The table gets this list as its model and is set up for drops.
    void setTableView(QTableView* tableView);
    QTableView* tableView() const { return m_tableView; }
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    QWidget* mainWindow() const { return m_mainWindow; }
    void setSourceListItemRemoveButton(QAbstractButton* button);
    // The open panel while it is shown.
    QFileDialog* chooseDirSheet() const { return m_chooseDirSheet; }

    QList<QVariantMap> arrangedObjects() const { return m_entries; }
    QList<int> selectionIndexes() const;
    QList<QVariantMap> selectedObjects() const;
    // The selected entries' paths with "~" expanded, in row order.
    QStringList selectedPaths() const;
    void setSelectionIndexes(const QList<int>& rows);

    // Appends one entry per file URL or path, committing the change.
    void addFilesToSourceListFromArray(const QList<QUrl>& urls);
    void addFilesToSourceListFromArray(const QStringList& paths);

    // How the file manager names a path: its last component; "/" by the
    // name of its volume.
    static QString displayNameForPath(const QString& path);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    Qt::DropActions supportedDragActions() const override { return Qt::IgnoreAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
        const QModelIndex& parent) override;

    // The local paths a drop carries, or nothing when it does not offer file
    // names before colours.
    static QStringList droppedFilePaths(const QMimeData* data);

public slots:
    // Shows the open panel as a sheet on the main window.
    void add();
    // Removes the selected entries.
    void remove();
    void showInvisibleFiles(bool show);
    // Shows the first selected entry in the file manager.
    void revealSourceInFinder();
    // Reads the list again from the preferences.
    void reload();
    // The open panel's end: with QDialog::Accepted the chosen files are
    // added and selected.
    void openPanelDidEnd(int result, const QStringList& chosenPaths);

signals:
    void selectionChanged();

private:
    void store();
    void tableViewSelectionDidChange();
    void appendEntries(const QStringList& paths);

    PreferencesController* m_preferences;
    QList<QVariantMap> m_entries;
    QVXSourceViewArrayControllerDelegate* m_delegate = nullptr;
    QPointer<QTableView> m_tableView;
    QPointer<QWidget> m_mainWindow;
    QPointer<QAbstractButton> m_sourceListItemRemoveButton;
    QPointer<QFileDialog> m_chooseDirSheet;
    QPointer<QWidget> m_accessoryView;
    bool m_accessoryViewIsOurs = false;
    mutable QHash<QString, QIcon> m_icons;
};
