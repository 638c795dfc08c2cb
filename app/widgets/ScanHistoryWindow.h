// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QVScanHistory.h"

#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStandardItemModel;
class QTableView;

// Scan > History…: the past scans of the scan logs, newest first, with a
// find field; the selected scan's part of the log, its findings first,
// below; Delete takes the chosen scans out of the logs.
class ScanHistoryWindow : public QWidget {
    Q_OBJECT

public:
    // `logs` gives the logs to read (the main application's and the agents')
    // each time the window reads them.
    explicit ScanHistoryWindow(std::function<QStringList()> logs, QWidget* parent = nullptr);

    void reload();
    // The scans listed, in the order shown (after the find field).
    QList<QVScanHistory::Entry> shownEntries() const;
    void setFindText(const QString& text);
    void selectRow(int row);
    QString detailsText() const;
    // Removes the selected scans from the logs without asking (the Delete
    // button asks first).
    bool deleteSelected(QStringList* errors = nullptr);

    static QString programText(QVScanHistory::Program program);
    static QString endingText(const QVScanHistory::Entry& entry);
    static QString durationText(double seconds);

    // Tests answer the question in place of the user.
    std::function<bool(QWidget*, int count)> askToDelete;

private:
    QList<int> selectedEntryIndexes() const;
    void showDetails();
    void confirmAndDelete();

    std::function<QStringList()> m_logs;
    QList<QVScanHistory::Entry> m_entries;
    QStandardItemModel* m_model;
    QSortFilterProxyModel* m_filter;
    QLineEdit* m_find;
    QTableView* m_table;
    QPlainTextEdit* m_details;
    QLabel* m_status;
    QPushButton* m_delete;
};
