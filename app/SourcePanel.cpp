#include "SourcePanel.h"

#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

SourcePanel::SourcePanel(QVUtils* utils, QWidget* parent)
    : QWidget(parent)
    , m_utils(utils)
    , m_model(new QStandardItemModel(this))
    , m_table(new QTableView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &SourcePanel::selectionChanged);
    reload();
}

void SourcePanel::reload()
{
    m_model->clear();
    m_model->setHorizontalHeaderLabels({ QStringLiteral(" ") });
    for (const QString& name : QVPrefs::pathsOfRecords(
             m_utils->readPreferenceForKey(QVPrefs::SourceContents), QVPrefs::SourceName)) {
        auto* item = new QStandardItem(Paths::lastComponent(Paths::expandTilde(name)));
        item->setData(name, Qt::UserRole);
        item->setToolTip(Paths::expandTilde(name));
        m_model->appendRow(item);
    }
}

void SourcePanel::store()
{
    QVariantList entries;
    for (int row = 0; row < m_model->rowCount(); ++row)
        entries.append(QVariantMap { { QVPrefs::SourceName, m_model->item(row)->data(Qt::UserRole) } });
    m_utils->setPreference(entries, QVPrefs::SourceContents);
    m_utils->syncPrefs();
}

QStringList SourcePanel::selectedNames() const
{
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (int row : rows)
        names.append(m_model->item(row)->data(Qt::UserRole).toString());
    return names;
}

bool SourcePanel::hasSelection() const
{
    return m_table->selectionModel()->hasSelection();
}

void SourcePanel::selectRows(const QList<int>& rows)
{
    QItemSelection selection;
    for (int row : rows)
        selection.select(m_model->index(row, 0), m_model->index(row, m_model->columnCount() - 1));
    m_table->selectionModel()->select(
        selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void SourcePanel::clearSelection()
{
    m_table->clearSelection();
}

void SourcePanel::add()
{
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::ReadOnly);
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList& files) {
        addFilesToSourceListFromArray(files);
        const int count = int(files.size());
        QList<int> rows;
        for (int row = m_model->rowCount() - count; row < m_model->rowCount(); ++row)
            rows.append(row);
        selectRows(rows);
    });
    dialog->open();
}

void SourcePanel::addFilesToSourceListFromArray(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString name = Paths::abbreviateWithTilde(path);
        auto* item = new QStandardItem(Paths::lastComponent(path));
        item->setData(name, Qt::UserRole);
        item->setToolTip(path);
        m_model->appendRow(item);
    }
    store();
}

void SourcePanel::remove()
{
    QList<int> rows;
    for (const QModelIndex& index : m_table->selectionModel()->selectedRows())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int row : rows)
        m_model->removeRow(row);
    clearSelection();
    store();
}

void SourcePanel::hideFloatingPathWindow()
{
}
