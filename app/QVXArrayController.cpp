/*
 * Holds one preference list in memory as rows of key/value maps and serves them to a table view.
 * Rows come in through reload(); adding, removing, dropping and cell edits change m_records first
 * and then call store(), which writes the whole list back through QVUtils under preferenceKey().
 * The kind fixed in the constructor decides the key, the columns and the layout of a record, so
 * many methods branch on it. insertRecord() keeps attached views in step but does not store, so
 * its callers follow it with store().
 */
#include "QVXArrayController.h"

#include "DropOnlyTable.h"
#include "Localization.h"
#include "OpenPanel.h"
#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"

#include <QApplication>
#include <QHeaderView>
#include <QMimeData>
#include <QStyle>
#include <QTableView>
#include <QUrl>

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace {

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// A new pattern starts enabled and as plain text. All four keys are present, so data() finds a
// value for each column.
QVariantMap exclusionRecord(const QString& pattern)
{
    return { { QVPrefs::ExcludePattern, pattern }, { QVPrefs::ExcludeEnabled, true },
        { QVPrefs::ExcludeRegEx, false }, { QVPrefs::ExcludeComments, QString() } };
}

// The path is kept in its tilde form, as the list shows it; data() expands it again for the
// tooltip. Subfolders are watched until the user clears the box.
QVariantMap sentryFolderRecord(const QString& path)
{
    return { { QVPrefs::PathName, Paths::abbreviateWithTilde(path) }, { QVPrefs::WatchSubdirs, true } };
}

} // namespace

// The column count only picks the kind and is not kept: an exclusion list made with 3 still
// reports ExclusionColumnCount, that is 4, columns.
QVXArrayController::QVXArrayController(QVUtils* utils, int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , m_utils(utils)
    , m_kind(columns <= 1    ? Kind::ScheduledScans
              : columns == 2 ? Kind::SentryFolders
                             : Kind::Exclusions)
{
    // Needs m_utils and m_kind, as the key to read depends on the kind.
    reload();
}

QVXArrayController::~QVXArrayController()
{
    // The panel belongs to the preferences window or to nobody, never to this object, so it has to
    // be deleted here. The pointer is null when the panel has already gone.
    if (m_chooseDirSheet)
        delete m_chooseDirSheet.data();
}

QString QVXArrayController::preferenceKey() const
{
    switch (m_kind) {
    case Kind::ScheduledScans:
        return QVPrefs::ScheduledScans;
    case Kind::SentryFolders:
        return QVPrefs::SentryFolderArray;
    case Kind::Exclusions:
        break;
    }
    return QVPrefs::ExcludePatterns;
}

// With null only the stored pointer is cleared; add() and addExclusion() then skip the selection
// step and remove() does nothing.
void QVXArrayController::setTableView(QTableView* tableView)
{
    m_tableView = tableView;
    if (!tableView)
        return;
    // This also gives the view the selection model that remove() reads.
    tableView->setModel(this);
    DropOnlyTable::setUp(tableView, true);
    // Drops between rows, never onto one.
    tableView->setDragDropOverwriteMode(false);
    tableView->verticalHeader()->hide();
    tableView->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::SelectedClicked);
}

void QVXArrayController::reload()
{
    // The reset tells the views that their indexes are void, which ends any selection made in the
    // old rows.
    beginResetModel();
    m_records.clear();
    for (const QVariant& element : m_utils->readPreferenceForKey(preferenceKey()).toList()) {
        // Elements that are not maps are skipped; they do not show, and the next store() writes
        // the list without them.
        if (element.typeId() == QMetaType::QVariantMap)
            m_records << element.toMap();
    }
    endResetModel();
}

// Writes the complete list in row order, so a change to a single cell still replaces the whole
// preference value.
void QVXArrayController::store()
{
    QVariantList list;
    for (const QVariantMap& record : std::as_const(m_records))
        list << record;
    m_utils->setPreference(list, preferenceKey());
}

void QVXArrayController::insertRecord(int row, const QVariantMap& record)
{
    // A row equal to the size means append. With 3 records, 7 becomes 3 and -1 becomes 0.
    row = std::clamp(row, 0, int(m_records.size()));
    // The record must go in between the begin and end calls, or the views' row counts no longer
    // match the model.
    beginInsertRows(QModelIndex(), row, row);
    m_records.insert(row, record);
    endInsertRows();
}

// The record has the scheduled scan's key whatever the kind is, so the controller must be serving
// that list; openPanelDidEnd() checks this before it calls.
void QVXArrayController::addToScheduleListWithPath(const QString& path)
{
    insertRecord(int(m_records.size()), { { QVPrefs::SchedulePaths, Paths::abbreviateWithTilde(path) } });
    store();
}

void QVXArrayController::addExclusion(const QVariantMap& record)
{
    // The other two lists hold records with different keys, so the call is ignored there.
    if (m_kind != Kind::Exclusions)
        return;
    insertRecord(int(m_records.size()), record);
    store();
    if (m_tableView)
        m_tableView->selectRow(int(m_records.size()) - 1);
}

// An exclusion gets its row at once and is opened for typing. The folder lists only open a panel
// here; their rows come later, in openPanelDidEnd().
void QVXArrayController::add()
{
    if (m_kind == Kind::Exclusions) {
        insertRecord(int(m_records.size()), exclusionRecord(QString()));
        // The empty pattern is a pending edit from this moment. What the user types arrives
        // through setData(), which stores again.
        store();
        if (m_tableView) {
            const QModelIndex pattern = index(int(m_records.size()) - 1, PatternColumn);
            m_tableView->setCurrentIndex(pattern);
            m_tableView->edit(pattern);
        }
        return;
    }
    // One panel at a time: asking again brings the open one to the front.
    if (m_chooseDirSheet) {
        m_chooseDirSheet->raise();
        return;
    }
    auto* panel = new OpenPanel(m_prefsWindow ? m_prefsWindow.data() : nullptr);
    // Window modality needs a parent window to block; without one the panel blocks the whole
    // application.
    panel->setWindowModality(m_prefsWindow ? Qt::WindowModal : Qt::ApplicationModal);
    if (m_kind == Kind::ScheduledScans)
        panel->listFoldersOnly();
    m_chooseDirSheet = panel;
    // The pointer is cleared first, so add() can open a new panel while the old one still waits
    // for deletion. The paths are copied out before deleteLater() for use afterwards. With this as
    // context, the connection ends if the controller goes first.
    connect(panel, &QDialog::finished, this, [this, panel](int result) {
        m_chooseDirSheet = nullptr;
        const QStringList chosen = panel->chosenPaths;
        panel->deleteLater();
        openPanelDidEnd(result, chosen);
    });
    // Returns at once; the result comes through the finished signal.
    panel->open();
}

// Paths are appended in the order given. One that is already listed is added again as a second
// row.
void QVXArrayController::openPanelDidEnd(int result, const QStringList& chosenPaths)
{
    if (result != QDialog::Accepted)
        return;
    for (const QString& path : chosenPaths) {
        if (m_kind == Kind::ScheduledScans) {
            addToScheduleListWithPath(path);
        } else {
            insertRecord(int(m_records.size()), sentryFolderRecord(path));
            store();
        }
    }
}

void QVXArrayController::remove()
{
    if (!m_tableView || !m_tableView->selectionModel())
        return;
    // The row numbers are copied out first, because each removal below changes the selection.
    QList<int> rows;
    for (const QModelIndex& selected : m_tableView->selectionModel()->selectedRows())
        rows << selected.row();
    if (rows.isEmpty())
        return;
    // Highest row first, since a removal moves the later rows up. With rows 1 and 3 selected,
    // taking 3 first leaves 1 valid; taking 1 first would turn the old row 3 into row 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (const int row : std::as_const(rows)) {
        beginRemoveRows(QModelIndex(), row, row);
        m_records.removeAt(row);
        endRemoveRows();
    }
    // Stored once, after the last removal.
    store();
}

// `offersFiles` tells what the drag offers, not whether a path was found: a drag of web addresses
// alone sets it to true and returns an empty list. Null data gives false.
QStringList QVXArrayController::droppedPaths(const QMimeData* data, bool* offersFiles)
{
    // Of colour and file names, the first the drag offers must be file names.
    *offersFiles = data && !data->hasColor() && data->hasUrls();
    QStringList paths;
    if (!*offersFiles)
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    return paths;
}

// A single "/" among the paths refuses the whole drop, including the other folders in it.
bool QVXArrayController::validateDrop(const QMimeData* data) const
{
    bool offersFiles = false;
    const QStringList paths = droppedPaths(data, &offersFiles);
    // The startup disk as a whole is never a list entry.
    return offersFiles && !paths.contains(QStringLiteral("/"));
}

// Leaves the check for "/" to validateDrop(), which dropMimeData() calls first. The row matters
// only to the watched folders; the other two lists append.
bool QVXArrayController::acceptDrop(const QMimeData* data, int row)
{
    bool offersFiles = false;
    const QStringList paths = droppedPaths(data, &offersFiles);
    if (!offersFiles)
        return false;
    // Qt passes -1 for a drop that hit no row; that and a row past the end both mean append.
    if (row < 0 || row > m_records.size())
        row = int(m_records.size());
    for (const QString& path : paths) {
        switch (m_kind) {
        case Kind::SentryFolders:
            // Each at the same row: several folders end up in reverse order.
            insertRecord(row, sentryFolderRecord(path));
            break;
        case Kind::ScheduledScans:
            insertRecord(
                int(m_records.size()), { { QVPrefs::SchedulePaths, Paths::abbreviateWithTilde(path) } });
            break;
        case Kind::Exclusions:
            insertRecord(int(m_records.size()), exclusionRecord(Paths::abbreviateWithTilde(path)));
            break;
        }
    }
    // A drop without local files is still accepted, but leaves the preference untouched.
    if (!paths.isEmpty())
        store();
    return true;
}

QString QVXArrayController::regularExpressionError(const QString& pattern)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    // QString and ICU both hold UTF-16, so the code units are handed over without conversion.
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(pattern.utf16()), int32_t(pattern.size()));
    // The caller owns the compiled pattern. Only the status matters here, so it is freed on
    // return.
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(source, 0, parseError, status));
    if (U_SUCCESS(status))
        return {};
    QString reason = QString::fromLatin1(u_errorName(status));
    // ICU counts from 0 and the message from 1: offset 4 is told as 5. With a negative offset the
    // bare error name is returned.
    if (parseError.offset >= 0)
        reason = Localization::text(QStringLiteral("REGEX_ERROR_AT")).arg(reason).arg(parseError.offset + 1);
    return reason;
}

int QVXArrayController::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

int QVXArrayController::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    switch (m_kind) {
    case Kind::ScheduledScans:
        return 1;
    case Kind::SentryFolders:
        return 2;
    case Kind::Exclusions:
        break;
    }
    return ExclusionColumnCount;
}

QVariant QVXArrayController::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const QVariantMap& record = m_records[index.row()];
    const int column = index.column();
    if (m_kind != Kind::Exclusions) {
        // Both folder lists share this branch. They differ in the key of column 0, and only the
        // watched folders have a column 1.
        const QString field = m_kind == Kind::ScheduledScans ? QVPrefs::SchedulePaths : QVPrefs::PathName;
        // The editor gets the same tilde form that is shown, so closing it unchanged stores the
        // same text.
        if (column == 0 && (role == Qt::DisplayRole || role == Qt::EditRole))
            return record.value(field).toString();
        if (column == 0 && role == Qt::ToolTipRole)
            return Paths::expandTilde(record.value(field).toString());
        if (column == 1 && role == Qt::CheckStateRole)
            return QVPrefs::boolValue(record.value(QVPrefs::WatchSubdirs)) ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    switch (column) {
    case EnabledColumn:
    case RegExColumn:
        if (role == Qt::CheckStateRole) {
            const QString field = column == EnabledColumn ? QVPrefs::ExcludeEnabled : QVPrefs::ExcludeRegEx;
            return QVPrefs::boolValue(record.value(field)) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    case PatternColumn: {
        const QString pattern = record.value(QVPrefs::ExcludePattern).toString();
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return pattern;
        if (!QVPrefs::boolValue(record.value(QVPrefs::ExcludeRegEx)))
            return {};
        // Compiled afresh for each role asked beyond the text, so the warning follows the pattern
        // and the switch with no cached state to refresh.
        const QString error = regularExpressionError(pattern);
        if (error.isEmpty())
            return {};
        // A pattern that does not compile silently matches nothing: say so.
        if (role == Qt::ToolTipRole)
            return Localization::text(QStringLiteral("REGEX_DOES_NOT_COMPILE")).arg(error);
        if (role == Qt::DecorationRole)
            return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
        if (role == Qt::ForegroundRole)
            return QColor(0xb0, 0x00, 0x20);
        return {};
    }
    case CommentsColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return record.value(QVPrefs::ExcludeComments).toString();
        return {};
    default:
        return {};
    }
}

bool QVXArrayController::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_records.size())
        return false;
    // A reference into m_records: the insert further down changes the model itself.
    QVariantMap& record = m_records[index.row()];
    QString field;
    QVariant stored;
    if (role == Qt::CheckStateRole) {
        if (m_kind == Kind::SentryFolders && index.column() == 1)
            field = QVPrefs::WatchSubdirs;
        else if (m_kind == Kind::Exclusions && index.column() == EnabledColumn)
            field = QVPrefs::ExcludeEnabled;
        else if (m_kind == Kind::Exclusions && index.column() == RegExColumn)
            field = QVPrefs::ExcludeRegEx;
        // Only a full check counts as on; a partial one is stored as false.
        stored = value.toInt() == Qt::Checked;
    } else if (role == Qt::EditRole) {
        if (m_kind == Kind::Exclusions && index.column() == PatternColumn)
            field = QVPrefs::ExcludePattern;
        else if (m_kind == Kind::Exclusions && index.column() == CommentsColumn)
            field = QVPrefs::ExcludeComments;
        else if (m_kind == Kind::ScheduledScans && index.column() == 0)
            field = QVPrefs::SchedulePaths;
        else if (m_kind == Kind::SentryFolders && index.column() == 0)
            field = QVPrefs::PathName;
        stored = value.toString();
    }
    // A role and column that do not go together, such as a check state for the pattern column,
    // leave the field empty. Nothing is then changed or stored.
    if (field.isEmpty())
        return false;
    record.insert(field, stored);
    store();
    // The regular-expression switch changes how the pattern cell reads.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    return true;
}

QVariant QVXArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (m_kind) {
    case Kind::ScheduledScans:
        return text("PREFS_COLUMN_SCHEDULED_PATH");
    case Kind::SentryFolders:
        return section == 0 ? text("PREFS_COLUMN_WATCHED_FOLDER") : text("PREFS_COLUMN_SUBFOLDERS");
    case Kind::Exclusions:
        break;
    }
    switch (section) {
    case EnabledColumn:
        return text("PREFS_COLUMN_ENABLED");
    case RegExColumn:
        return text("PREFS_COLUMN_REGEX");
    case PatternColumn:
        return text("PREFS_COLUMN_PATTERN");
    default:
        return text("PREFS_COLUMN_COMMENTS");
    }
}

Qt::ItemFlags QVXArrayController::flags(const QModelIndex& index) const
{
    // The area outside the rows. Without the flag here an empty list could take no drop.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
    const bool checkColumn = (m_kind == Kind::SentryFolders && index.column() == 1)
        || (m_kind == Kind::Exclusions && (index.column() == EnabledColumn || index.column() == RegExColumn));
    // A check box is toggled through setData() with the check-state role; a text editor would be
    // of no use in these columns.
    if (checkColumn)
        flags |= Qt::ItemIsUserCheckable;
    else
        flags |= Qt::ItemIsEditable;
    return flags;
}

QStringList QVXArrayController::mimeTypes() const
{
    return { QStringLiteral("text/uri-list") };
}

QMimeData* QVXArrayController::mimeData(const QModelIndexList&) const
{
    // Rows cannot be dragged out.
    return nullptr;
}

bool QVXArrayController::canDropMimeData(
    const QMimeData* data, Qt::DropAction, int, int, const QModelIndex&) const
{
    // The row and column play no part: a drag is welcome everywhere or nowhere.
    return validateDrop(data);
}

bool QVXArrayController::dropMimeData(
    const QMimeData* data, Qt::DropAction action, int row, int, const QModelIndex& parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!validateDrop(data))
        return false;
    // A drop on a cell comes as row -1 with that cell as parent. A folder dropped on row 2 goes in
    // at 2 and moves the old row 2 to 3. Without a valid parent the row stays -1 and acceptDrop()
    // appends.
    if (row < 0 && parent.isValid())
        row = parent.row();
    return acceptDrop(data, row);
}
