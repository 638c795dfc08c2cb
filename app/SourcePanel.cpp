/*
 * Lays a table view out without margins and leaves its entries and selection to a controller
 * object. Both are children of the panel and go with it. Questions about the selection are passed
 * on to the controller, whose change signal the panel repeats as its own.
 */
#include "SourcePanel.h"

#include "QVPreferenceKeys.h"
#include "QVUtils.h"

#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

SourcePanel::SourcePanel(
    QVUtils* utils, QVXSourceViewArrayControllerDelegate* delegate, QWidget* mainWindow, QWidget* parent)
    : DBSourceView(parent)
    , m_sourceList(new QVXSourceViewArrayController(utils->preferences(), this))
    , m_table(new QTableView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    m_sourceList->setDelegate(delegate);
    m_sourceList->setMainWindow(mainWindow);
    m_sourceList->setTableView(m_table);
    // The icon column only as wide as its icon; the names take the rest.
    m_table->horizontalHeader()->setSectionResizeMode(
        QVXSourceViewArrayController::IconColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    connect(
        m_sourceList, &QVXSourceViewArrayController::selectionChanged, this, &SourcePanel::selectionChanged);
}

QStringList SourcePanel::selectedNames() const
{
    QStringList names;
    // An entry without the key still adds an empty string, so the list has as many names as there
    // are selected entries.
    for (const QVariantMap& entry : m_sourceList->selectedObjects())
        names.append(entry.value(QVPrefs::SourceName).toString());
    return names;
}

bool SourcePanel::hasSelection() const
{
    return !m_sourceList->selectionIndexes().isEmpty();
}

void SourcePanel::clearSelection()
{
    m_sourceList->setSelectionIndexes({});
}
