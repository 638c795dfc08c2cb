#pragma once

class QTableView;

// A table of files that takes dropped files and never lets rows be dragged
// out, with whole rows selected, several at a time.
namespace DropOnlyTable {

void setUp(QTableView* tableView, bool showsDropIndicator);

} // namespace DropOnlyTable
