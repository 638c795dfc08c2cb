/*
 * Keeps a list of file and folder paths as the model of a table and writes it back to the
 * preferences after additions and removals. Dropped files, paths handed in by callers and the
 * choice made in the open panel all go through appendEntries() and then store(). The selection is
 * held by the table view, not here, so the selection methods find nothing until setTableView() has
 * been called. The open panel runs asynchronously: add() only opens it, and its finished handler
 * passes the choice on to openPanelDidEnd().
 */
#include "QVXSourceViewArrayController.h"

#include "DropOnlyTable.h"
#include "Localization.h"
#include "OpenPanel.h"
#include "Paths.h"
#include "PreferencesController.h"
#include "Sound.h"
#include "Workspace.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QStorageInfo>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QLatin1String sourceContentsKey("sourceContents");
const QLatin1String nameKey("name");

// The check box needs no name, because add() takes the first QCheckBox it finds below the returned
// widget.
QWidget* makeShowInvisiblesView(QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QCheckBox(Localization::text(QStringLiteral("SHOW_INVISIBLE_FILES")), view));
    return view;
}

} // namespace

QVXSourceViewArrayController::QVXSourceViewArrayController(
    PreferencesController* preferences, QObject* parent)
    : QAbstractTableModel(parent)
    , m_preferences(preferences)
{
    // Reads the preferences at once, so the pointer passed in must already be valid.
    reload();
}

QVXSourceViewArrayController::~QVXSourceViewArrayController()
{
    // The panel is a child of the main window or has no parent, so it would not go with this
    // object. The guarded pointer is null if the window has already destroyed it.
    if (m_chooseDirSheet)
        delete m_chooseDirSheet.data();
}

void QVXSourceViewArrayController::setTableView(QTableView* tableView)
{
    m_tableView = tableView;
    // A null table is stored before returning, which leaves the list without a selection.
    if (!tableView)
        return;
    tableView->setModel(this);
    DropOnlyTable::setUp(tableView, false);
    // The connection must follow setModel(), which gives the view a new selection model; one made
    // earlier would watch the old one.
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &QVXSourceViewArrayController::tableViewSelectionDidChange);
    tableViewSelectionDidChange();
}

void QVXSourceViewArrayController::setSourceListItemRemoveButton(QAbstractButton* button)
{
    m_sourceListItemRemoveButton = button;
    tableViewSelectionDidChange();
}

QList<int> QVXSourceViewArrayController::selectionIndexes() const
{
    QList<int> rows;
    if (!m_tableView || !m_tableView->selectionModel())
        return rows;
    // selectedRows() reports a row only when all its columns are selected.
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
        rows << index.row();
    // The selection model gives rows in no promised order; selectedPaths() and
    // revealSourceInFinder() rely on ascending ones.
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<QVariantMap> QVXSourceViewArrayController::selectedObjects() const
{
    QList<QVariantMap> objects;
    for (const int row : selectionIndexes())
        objects << m_entries.value(row);
    return objects;
}

QStringList QVXSourceViewArrayController::selectedPaths() const
{
    QStringList paths;
    for (const QVariantMap& entry : selectedObjects())
        paths << Paths::expandTilde(entry.value(nameKey).toString());
    return paths;
}

void QVXSourceViewArrayController::setSelectionIndexes(const QList<int>& rows)
{
    if (!m_tableView || !m_tableView->selectionModel())
        return;
    QItemSelection selection;
    for (const int row : rows) {
        // Rows outside the list are skipped. The range spans all columns so that
        // selectionIndexes() recognises the row as selected, and an empty list of rows clears the
        // selection.
        if (row >= 0 && row < m_entries.size())
            selection.select(index(row, 0), index(row, ColumnCount - 1));
    }
    m_tableView->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void QVXSourceViewArrayController::addFilesToSourceListFromArray(const QList<QUrl>& urls)
{
    QStringList paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    appendEntries(paths);
    store();
}

void QVXSourceViewArrayController::addFilesToSourceListFromArray(const QStringList& paths)
{
    appendEntries(paths);
    store();
}

void QVXSourceViewArrayController::appendEntries(const QStringList& paths)
{
    QStringList accepted;
    for (QString path : paths) {
        // Accepts file URLs written as text as well as plain paths.
        if (path.startsWith(QLatin1String("file:")))
            path = QUrl(path).toLocalFile();
        // Trailing slashes go, but a lone "/" stays: "/data/music//" becomes "/data/music", while
        // "/" has size 1 and is left as it is.
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        if (!path.isEmpty())
            accepted << path;
    }
    // With nothing accepted the last row below would come before the first, which
    // beginInsertRows() does not allow.
    if (accepted.isEmpty())
        return;
    // The bounds are inclusive: with 3 entries and 2 accepted paths, rows 3 to 4 are announced.
    beginInsertRows(QModelIndex(), int(m_entries.size()), int(m_entries.size() + accepted.size() - 1));
    // Stored with "~" for the home folder; data() and selectedPaths() expand it again before use.
    for (const QString& path : std::as_const(accepted))
        m_entries << QVariantMap { { nameKey, Paths::abbreviateWithTilde(path) } };
    endInsertRows();
}

void QVXSourceViewArrayController::store()
{
    QVariantList list;
    for (const QVariantMap& entry : std::as_const(m_entries))
        list << entry;
    m_preferences->setValue(sourceContentsKey, list);
    m_preferences->commit();
}

void QVXSourceViewArrayController::reload()
{
    beginResetModel();
    m_entries.clear();
    for (const QVariant& element : m_preferences->value(sourceContentsKey).toList()) {
        // Elements that are not maps are left out, so the next store() drops them from the
        // preference too.
        if (element.typeId() == QMetaType::QVariantMap)
            m_entries << element.toMap();
    }
    endResetModel();
}

void QVXSourceViewArrayController::add()
{
    // One panel at a time: a second call brings the open one to the front.
    if (m_chooseDirSheet) {
        m_chooseDirSheet->raise();
        return;
    }
    auto* panel = new OpenPanel(m_mainWindow ? m_mainWindow.data() : nullptr);
    panel->setWindowModality(m_mainWindow ? Qt::WindowModal : Qt::ApplicationModal);

    QWidget* accessory = m_delegate ? m_delegate->openPanelShowInvisiblesView() : nullptr;
    m_accessoryViewIsOurs = !accessory;
    if (!accessory)
        accessory = makeShowInvisiblesView(panel);
    m_accessoryView = accessory;
    QMetaObject::Connection toggled;
    if (auto* checkBox = accessory->findChild<QCheckBox*>()) {
        toggled
            = connect(checkBox, &QCheckBox::toggled, this, &QVXSourceViewArrayController::showInvisibleFiles);
        // Set ahead of the assignment below because showInvisibleFiles() returns at once while
        // this pointer is null, and the box's initial state would not reach the panel.
        m_chooseDirSheet = panel;
        showInvisibleFiles(checkBox->isChecked());
    }
    // Adds the accessory under the dialog's last grid row across its full width, which also makes
    // it a child of the panel.
    if (auto* grid = qobject_cast<QGridLayout*>(panel->layout()))
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    accessory->show();
    m_chooseDirSheet = panel;

    connect(panel, &QDialog::finished, this, [this, panel, toggled](int result) {
        // The receiver is this object, not the panel, so a delegate's check box would otherwise
        // keep the connection and gain another at each opening.
        disconnect(toggled);
        if (m_accessoryView && !m_accessoryViewIsOurs) {
            // The delegate's view outlives the panel.
            m_accessoryView->hide();
            // Must happen before the panel is deleted, or the delegate's view would be destroyed
            // as its child.
            m_accessoryView->setParent(nullptr);
        }
        m_accessoryView = nullptr;
        m_chooseDirSheet = nullptr;
        const QStringList chosen = panel->chosenPaths;
        // The choice is copied first, and deletion is deferred because the panel is still emitting
        // this signal.
        panel->deleteLater();
        openPanelDidEnd(result, chosen);
    });
    panel->open();
}

void QVXSourceViewArrayController::openPanelDidEnd(int result, const QStringList& chosenPaths)
{
    if (result != QDialog::Accepted || chosenPaths.isEmpty())
        return;
    const int before = int(m_entries.size());
    addFilesToSourceListFromArray(chosenPaths);
    QList<int> added;
    // New entries go to the end, so they are the rows from the old size on: 3 entries before and 2
    // chosen paths give rows 3 and 4.
    for (int row = before; row < m_entries.size(); ++row)
        added << row;
    setSelectionIndexes(added);
}

void QVXSourceViewArrayController::remove()
{
    QList<int> rows = selectionIndexes();
    // Works from the bottom up so the remaining row numbers stay right. For rows 1 and 3, removing
    // 1 first would move the other to 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : std::as_const(rows)) {
        beginRemoveRows(QModelIndex(), row, row);
        m_entries.removeAt(row);
        endRemoveRows();
    }
    if (m_tableView && m_tableView->selectionModel())
        m_tableView->selectionModel()->clearSelection();
    store();
    if (m_delegate)
        m_delegate->hideFloatingPathWindow();
}

void QVXSourceViewArrayController::showInvisibleFiles(bool show)
{
    if (!m_chooseDirSheet)
        return;
    // Changes just the hidden flag and keeps the panel's other filters, such as a restriction to
    // folders.
    QDir::Filters filter = m_chooseDirSheet->filter();
    filter.setFlag(QDir::Hidden, show);
    m_chooseDirSheet->setFilter(filter);
}

void QVXSourceViewArrayController::revealSourceInFinder()
{
    const QStringList paths = selectedPaths();
    if (!paths.isEmpty())
        Workspace::revealFile(paths.first(), [] { Sound::beep(); });
}

void QVXSourceViewArrayController::tableViewSelectionDidChange()
{
    // Nothing selected means nothing to remove, so the button follows the selection.
    if (m_sourceListItemRemoveButton)
        m_sourceListItemRemoveButton->setEnabled(!selectionIndexes().isEmpty());
    emit selectionChanged();
}

QString QVXSourceViewArrayController::displayNameForPath(const QString& path)
{
    if (path == QLatin1String("/")) {
        // The root has no last component to show; a volume without a label gets a localized name
        // instead.
        const QString volumeName = QStorageInfo::root().name();
        return volumeName.isEmpty() ? Localization::text(QStringLiteral("ROOT_VOLUME_NAME")) : volumeName;
    }
    return Paths::lastComponent(path);
}

int QVXSourceViewArrayController::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int QVXSourceViewArrayController::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant QVXSourceViewArrayController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const QVariantMap& entry = m_entries[index.row()];
    const QString path = Paths::expandTilde(entry.value(nameKey).toString());
    switch (role) {
    case RecordRole:
        return entry;
    case Qt::ToolTipRole:
        return path;
    case Qt::DecorationRole:
        if (index.column() == IconColumn) {
            // Icons are cached by expanded path, so repeated entries share one and repainting does
            // not look it up again. An icon stays as first fetched for the life of this object.
            auto found = m_icons.constFind(path);
            if (found == m_icons.constEnd())
                found = m_icons.insert(path, QFileIconProvider().icon(QFileInfo(path)));
            return *found;
        }
        return {};
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return displayNameForPath(path);
        return {};
    default:
        return {};
    }
}

QVariant QVXSourceViewArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The names' column carries the title; the others a blank, which the
    // header draws as no title rather than a placeholder.
    if (section == NameColumn)
        return Localization::text(QStringLiteral("SOURCE_LIST_HEADER"));
    return QStringLiteral(" ");
}

Qt::ItemFlags QVXSourceViewArrayController::flags(const QModelIndex& index) const
{
    // The invalid index stands for the empty area of the table, so files can be dropped below the
    // last row too.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

QStringList QVXSourceViewArrayController::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QMimeData* QVXSourceViewArrayController::mimeData(const QModelIndexList&) const
{
    return nullptr;
}

Qt::DropActions QVXSourceViewArrayController::supportedDropActions() const
{
    // Accepts whichever of these the drag source offers; dropMimeData() treats them alike and
    // appends paths without touching the files.
    return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
}

QStringList QVXSourceViewArrayController::droppedFilePaths(const QMimeData* data)
{
    // Colours come before file names in the order of types asked for.
    if (!data || data->hasColor() || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

bool QVXSourceViewArrayController::canDropMimeData(
    const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // Uses the same test as dropMimeData(), so a drop is offered just where it would add
    // something.
    return !droppedFilePaths(data).isEmpty();
}

bool QVXSourceViewArrayController::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int, int, const QModelIndex&)
{
    if (action == Qt::IgnoreAction)
        return true;
    const QStringList paths = droppedFilePaths(data);
    if (paths.isEmpty())
        return false;
    // The drop position is ignored: entries are appended even when files are dropped between rows.
    addFilesToSourceListFromArray(paths);
    return true;
}
