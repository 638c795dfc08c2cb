/*
 * Turns a table's selected rows into tab-separated text on the clipboard, and offers Copy and
 * Select All by shortcut and by context menu. A copy gathers the records from the data source's
 * callback or, without one, from the selection and the model, then joins the fields that the tag
 * picks and writes the result. The tag starts at -1, so a known one has to be set before a copy
 * yields text. The same two actions serve the menu and the shortcuts, so their enabled state is
 * worked out just before the menu opens and put back once it closes.
 */
#include "QVXTableView.h"

#include "Localization.h"
#include "Sound.h"
#include "SystemLog.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>

namespace {

// Booleans are caught first because QVariant would write them as "true" and "false". A key the
// record lacks gives an empty field, which keeps the fields after it in their columns.
QString field(const QVariantMap& record, const QString& key)
{
    const QVariant value = record.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

// With the keys pathName and WatchSubdirs, a record holding /srv and true becomes "/srv", a tab,
// "1" and a line break.
QString line(const QVariantMap& record, std::initializer_list<const char*> keys)
{
    QStringList fields;
    for (const char* key : keys)
        fields << field(record, QLatin1String(key));
    return fields.join(QLatin1Char('\t')) + QLatin1Char('\n');
}

} // namespace

QVXTableView::QVXTableView(QWidget* parent)
    : QTableView(parent)
    , m_copyAction(new QAction(Localization::text(QStringLiteral("MENU_COPY")), this))
    , m_selectAllAction(new QAction(Localization::text(QStringLiteral("MENU_SELECT_ALL")), this))
{
    SystemLog::write(QStringLiteral("QVXTableView initWithFrame"));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    m_copyAction->setShortcut(QKeySequence::Copy);
    // The shortcut answers while the focus is in the table or its children, so a text field
    // elsewhere in the window keeps its own Copy.
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_selectAllAction->setShortcut(QKeySequence::SelectAll);
    m_selectAllAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_copyAction, &QAction::triggered, this, &QVXTableView::copy);
    connect(m_selectAllAction, &QAction::triggered, this, &QVXTableView::selectAll);
    // Adding the actions to the table is what makes their shortcuts work; the context menu exists
    // just while it is open.
    addAction(m_copyAction);
    addAction(m_selectAllAction);
}

void QVXTableView::setDataSource(const DataSource& source)
{
    m_source = source;
}

QList<QVariantMap> QVXTableView::selectedObjects() const
{
    if (m_source.selectedObjects)
        return m_source.selectedObjects();
    QList<QVariantMap> records;
    if (!model() || !selectionModel())
        return records;
    // selectedRows() promises no order, so the row numbers are sorted: rows picked as 5, 2, 3 are
    // copied as 2, 3, 5.
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    for (const int row : std::as_const(rows))
        records << model()->index(row, 0).data(RecordRole).toMap();
    return records;
}

// The two callbacks are tested separately, so a data source may supply one and leave the other to
// the model.
qsizetype QVXTableView::arrangedObjectCount() const
{
    if (m_source.arrangedObjectCount)
        return m_source.arrangedObjectCount();
    return model() ? model()->rowCount() : 0;
}

QStringList QVXTableView::columnTitles() const
{
    QStringList titles;
    if (!model())
        return titles;
    const QHeaderView* header = horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        // Walks the header by position, so dragged columns count where they now stand: with column
        // 2 dragged to the front and column 1 hidden, the titles are those of 2 and 0.
        const int column = header->logicalIndex(visual);
        if (!header->isSectionHidden(column))
            titles << model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return titles;
}

QString QVXTableView::copyText(int tag, const QList<QVariantMap>& records, const QStringList& columnTitles)
{
    QString text;
    switch (tag) {
    case InfectedListTag:
        text = QStringList { Localization::text(QStringLiteral("FILE")),
            Localization::text(QStringLiteral("INFECTION_NAME")),
            Localization::text(QStringLiteral("STATUS")) }
                   .join(QLatin1Char('\t'))
            + QLatin1Char('\n');
        for (const QVariantMap& record : records)
            text += line(record, { "filePath", "infectionName", "status" });
        break;
    case ExclusionListTag:
    case WatchedFolderListTag:
        text = columnTitles.join(QLatin1Char('\t')) + QLatin1Char('\n');
        for (const QVariantMap& record : records) {
            if (tag == ExclusionListTag)
                text += line(
                    record, { "excludePattern", "excludeEnabled", "excludeRegEx", "excludeComments" });
            else
                text += line(record, { "pathName", "WatchSubdirs" });
        }
        break;
    default:
        break;
    }
    return text;
}

void QVXTableView::copy()
{
    const QList<QVariantMap> records = selectedObjects();
    if (records.isEmpty()) {
        Sound::beep();
        return;
    }
    const QString text = copyText(m_tag, records, columnTitles());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(text, QClipboard::Clipboard);
    // setText() reports no failure, so the clipboard is read back and a difference is logged.
    if (clipboard->text(QClipboard::Clipboard) != text)
        SystemLog::write(QStringLiteral("failed to write pasteboard contents:\n%1").arg(text));
}

void QVXTableView::selectAll()
{
    QTableView::selectAll();
}

bool QVXTableView::validateMenuItem(const QAction* item) const
{
    if (item == m_copyAction)
        return !selectedObjects().isEmpty();
    if (item == m_selectAllAction)
        return arrangedObjectCount() > 0;
    return false;
}

void QVXTableView::updateActions()
{
    m_copyAction->setEnabled(validateMenuItem(m_copyAction));
    m_selectAllAction->setEnabled(validateMenuItem(m_selectAllAction));
}

void QVXTableView::contextMenuEvent(QContextMenuEvent* event)
{
    // Tables that bring their own contextual menu keep it.
    if (contextMenuPolicy() != Qt::DefaultContextMenu) {
        QTableView::contextMenuEvent(event);
        return;
    }
    updateActions();
    // The actions belong to the table, so they outlive this local menu.
    QMenu menu(this);
    menu.addAction(m_copyAction);
    menu.addAction(m_selectAllAction);
    menu.exec(event->globalPos());
    // The keyboard shortcuts stay live; Copy with nothing selected beeps.
    m_copyAction->setEnabled(true);
    m_selectAllAction->setEnabled(true);
}
