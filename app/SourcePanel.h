#pragma once

#include <QStringList>
#include <QWidget>

class QStandardItemModel;
class QTableView;
class QVUtils;

// The left panel: the places the user scans often ("sourceContents"), as the
// controller sees them.
class SourcePanel : public QWidget {
    Q_OBJECT

public:
    SourcePanel(QVUtils* utils, QWidget* parent = nullptr);

    // The "name" of each selected entry, in ascending row order.
    QStringList selectedNames() const;
    bool hasSelection() const;
    void selectRows(const QList<int>& rows);
    void clearSelection();
    // Opens the panel that adds places to the list.
    void add();
    void addFilesToSourceListFromArray(const QStringList& paths);
    void remove();
    void hideFloatingPathWindow();
    QTableView* tableView() const { return m_table; }

signals:
    void selectionChanged();

private:
    void reload();
    void store();

    QVUtils* m_utils;
    QStandardItemModel* m_model;
    QTableView* m_table;
};
