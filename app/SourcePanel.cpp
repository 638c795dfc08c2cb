/*
 * Builds the left panel: a table over the source list's controller, with an add and a remove
 * button in a row beneath it. The constructor does the wiring, sending button clicks to the
 * controller and passing the controller's selection signal on as the panel's own. The panel keeps
 * no copy of the selection, so its three selection methods go straight to the controller.
 */
#include "SourcePanel.h"

#include "iTableColumnHeaderCell.h"

#include "Localization.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The button's face is a bare sign, so the tooltip's words double as its accessible name for
// screen readers.
QToolButton* listButton(const QString& objectName, const QString& text, const QString& toolTipKey, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(Localization::text(toolTipKey));
    button->setAccessibleName(Localization::text(toolTipKey));
    button->setAutoRaise(true);
    return button;
}

} // namespace

SourcePanel::SourcePanel(
    QVUtils* utils, QVXSourceViewArrayControllerDelegate* delegate, QWidget* mainWindow, QWidget* parent)
    : DBSourceView(parent)
    , m_sourceList(new QVXSourceViewArrayController(utils->preferences(), this))
    , m_table(new QTableView(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The new header must be in place before the resize modes further down, because those are set
    // on whichever header the table has at that moment.
    layout->setSpacing(0);
    // The metal header, its title in words over the names.
    m_table->setHorizontalHeader(new iTableColumnHeaderCell(m_table));
    layout->addWidget(m_table);
    // Add and remove under the list; the width handle keeps the corner.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(2, 0, DBSourceView::handleWidth, 0);
    buttons->setSpacing(0);
    QToolButton* add = listButton(
        QStringLiteral("sourceListItemAddButton"), QStringLiteral("+"), QStringLiteral("SOURCE_ADD_TOOLTIP"), this);
    QToolButton* remove = listButton(QStringLiteral("sourceListItemRemoveButton"), QStringLiteral("\u2212"),
        QStringLiteral("SOURCE_REMOVE_TOOLTIP"), this);
    // Both buttons are as tall as the width handle, so the row lines up with it.
    add->setFixedHeight(DBSourceView::handleHeight);
    remove->setFixedHeight(DBSourceView::handleHeight);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    m_sourceList->setDelegate(delegate);
    m_sourceList->setMainWindow(mainWindow);
    m_sourceList->setTableView(m_table);
    m_sourceList->setSourceListItemRemoveButton(remove);
    connect(add, &QToolButton::clicked, m_sourceList, &QVXSourceViewArrayController::add);
    connect(remove, &QToolButton::clicked, m_sourceList, &QVXSourceViewArrayController::remove);
    // The icon column only as wide as its icon; the names take the rest.
    m_table->horizontalHeader()->setSectionResizeMode(
        QVXSourceViewArrayController::IconColumn, QHeaderView::ResizeToContents);
    // QHeaderView takes a mode for a single column only once that column exists, so these header
    // settings follow setTableView.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    connect(
        m_sourceList, &QVXSourceViewArrayController::selectionChanged, this, &SourcePanel::selectionChanged);
}

// An entry without a name gives an empty string, so the list has as many items as there are
// selected entries.
QStringList SourcePanel::selectedNames() const
{
    QStringList names;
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
