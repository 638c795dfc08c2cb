/*
 * Sets up a table to accept dropped files as copies, with multiple row selection and no dragging
 * out.
 */
#include "DropOnlyTable.h"

#include <QTableView>

namespace DropOnlyTable {

void setUp(QTableView* tableView, bool showsDropIndicator)
{
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Drops come in; rows never go out.
    tableView->setDragEnabled(false);
    tableView->setAcceptDrops(true);
    // The viewport covers the table's contents and receives the drops, so it has to accept them
    // too.
    tableView->viewport()->setAcceptDrops(true);
    tableView->setDragDropMode(QAbstractItemView::DropOnly);
    tableView->setDefaultDropAction(Qt::CopyAction);
    tableView->setDropIndicatorShown(showsDropIndicator);
}

} // namespace DropOnlyTable
