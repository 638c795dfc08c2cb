#pragma once

#include "DBSourceView.h"
#include "QVXSourceViewArrayController.h"

#include <QStringList>
#include <QWidget>

class QTableView;
class QVUtils;

// The left panel: the source list's table over its controller, as the
// application controller uses it.
class SourcePanel : public DBSourceView {
    Q_OBJECT

public:
    SourcePanel(QVUtils* utils, QVXSourceViewArrayControllerDelegate* delegate, QWidget* mainWindow,
        QWidget* parent = nullptr);

    QVXSourceViewArrayController* sourceList() const { return m_sourceList; }
    QTableView* tableView() const { return m_table; }

    // The "name" of each selected entry, in ascending row order.
    QStringList selectedNames() const;
    bool hasSelection() const;
    void clearSelection();

signals:
    void selectionChanged();

private:
    QVXSourceViewArrayController* m_sourceList;
    QTableView* m_table;
};
