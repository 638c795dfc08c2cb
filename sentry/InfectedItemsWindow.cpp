/*
 * Shows the agent's infected list in a table with a toolbar whose items call back into the agent.
 * A static table describes the items, and its action strings tie everything together:
 * itemForItemIdentifier stores one in each QAction, the click handler picks the agent's method by
 * it, and validateToolbarItem picks the enabling rule by it. The table shares the list's selection
 * model, so a change of selection there re-validates the toolbar. setupToolbar has to be called
 * separately, as the constructor does not build the toolbar.
 */
#include "InfectedItemsWindow.h"

#include "InfectedItemCommands.h"
#include "Localization.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXTableView.h"
#include "PreferencesController.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QShortcut>
#include <QToolBar>

namespace {

// The label, paletteLabel and toolTip are keys for Localization::text, not text to show. The
// identifier becomes the action's object name and its key in m_items.
struct ToolbarItem {
    const char* identifier;
    const char* label;
    const char* paletteLabel;
    const char* toolTip;
    const char* image;
    const char* action;
};

// The order here is the order on the toolbar. A new entry with a new action string also needs a
// branch in itemForItemIdentifier's click handler, or clicking it does nothing.
constexpr ToolbarItem toolbarItems[] = {
    { "ViewInFinder Item Identifier", "TOOLBAR_REVEAL", "TOOLBAR_REVEAL_FINDER", "TOOLBAR_REVEAL_TOOLTIP",
        "MoreInFinder", "revealInFinder:" },
    { "Quarantine Item Identifier", "TOOLBAR_QUARANTINE", "TOOLBAR_QUARANTINE", "TOOLBAR_QUARANTINE_TOOLTIP",
        "Quarantine", "quarantineFile:" },
    { "Delete Item Identifier", "TOOLBAR_DELETE", "TOOLBAR_DELETE", "TOOLBAR_DELETE_TOOLTIP", "Trash",
        "deleteFile:" },
    { "Clear List Item Identifier", "TOOLBAR_INFECTIONLIST", "TOOLBAR_INFECTIONLIST",
        "TOOLBAR_INFECTIONLIST_TOOLTIP", "ClearList", "clearInfectedList:" },
};

// The result points into the static table, so it stays valid and nobody has to free it.
const ToolbarItem* findItem(const QString& identifier)
{
    for (const ToolbarItem& item : toolbarItems)
        if (identifier == QLatin1String(item.identifier))
            return &item;
    return nullptr;
}

} // namespace

const QString InfectedItemsWindow::ToolbarIdentifier = QStringLiteral("My Document Toolbar Identifier");

InfectedItemsWindow::InfectedItemsWindow(QuorvexSentry_AppDelegate* agent)
    : m_agent(agent)
    , m_table(new QVXTableView(this))
{
    setObjectName(QStringLiteral("InfectedItemsWindow"));
    m_table->setTag(QVXTableView::InfectedListTag);
    m_table->setModel(agent->infectedList());
    // Must follow setModel, which gives the view a fresh selection model of its own. Sharing the
    // list's model lets the agent's commands act on the rows selected in this table.
    m_table->setSelectionModel(agent->infectedList()->selectionModel());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(QVXInfectedViewArrayController::FileNameColumn, 200);
    m_table->setColumnWidth(QVXInfectedViewArrayController::InfectionNameColumn, 240);
    setCentralWidget(m_table);
    resize(640, 320);
    // Escape closes the window, as it closes any window of a list to look at.
    auto* close = new QShortcut(QKeySequence::Cancel, this);
    // Window context makes Escape work while the focus is in a child widget such as the table.
    close->setContext(Qt::WindowShortcut);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    // It belongs to no other window: it opens where it was left, or in the
    // middle of the screen the pointer is on.
    if (QVUtils* utils = agent->utils(); utils && utils->preferences())
        new WindowPlacement::FrameKeeper(
            this, utils->preferences()->preferences(), QStringLiteral("InfectedItemsWindow"));
    else
        new WindowPlacement::FrameKeeper(this, nullptr, QStringLiteral("InfectedItemsWindow"));
    // Until setupToolbar has filled m_items, a selection change finds nothing to validate and has
    // no effect.
    connect(agent->infectedList()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &InfectedItemsWindow::validateToolbar);
}

QStringList InfectedItemsWindow::toolbarAllowedItemIdentifiers()
{
    QStringList identifiers;
    for (const ToolbarItem& item : toolbarItems)
        identifiers << QLatin1String(item.identifier);
    return identifiers;
}

QStringList InfectedItemsWindow::toolbarDefaultItemIdentifiers()
{
    return toolbarAllowedItemIdentifiers();
}

// Makes a new action at each call, owned by the window. It is not entered in m_items here;
// setupToolbar does that, and an action made elsewhere is not validated.
QAction* InfectedItemsWindow::itemForItemIdentifier(const QString& identifier)
{
    const ToolbarItem* item = findItem(identifier);
    if (!item)
        return nullptr;
    auto* action = new QAction(QuorvexSentry_AppDelegate::image(QLatin1String(item->image)),
        Localization::text(QLatin1String(item->label)), this);
    action->setObjectName(identifier);
    action->setIconText(Localization::text(QLatin1String(item->label)));
    action->setToolTip(Localization::text(QLatin1String(item->toolTip)));
    action->setStatusTip(Localization::text(QLatin1String(item->paletteLabel)));
    // validateToolbarItem reads this string back to choose its rule.
    action->setData(QLatin1String(item->action));
    const QString selector = QLatin1String(item->action);
    // The agent is the context object, so the connection ends with it. The pointer and the string
    // are captured by value, since the handler runs long after this method has returned.
    connect(action, &QAction::triggered, m_agent, [agent = m_agent, selector] {
        if (selector == QLatin1String("revealInFinder:"))
            agent->revealInFinder();
        else if (selector == QLatin1String("quarantineFile:"))
            agent->quarantineFile();
        else if (selector == QLatin1String("deleteFile:"))
            agent->deleteFile();
        else if (selector == QLatin1String("clearInfectedList:"))
            agent->clearInfectedList();
    });
    return action;
}

void InfectedItemsWindow::setupToolbar()
{
    // A second call would add another toolbar and replace the entries in m_items, leaving the
    // first one's items without validation.
    if (m_toolbar)
        return;
    m_toolbar = addToolBar(QString());
    m_toolbar->setObjectName(ToolbarIdentifier);
    // No customisation: the items stay as they are, and the arrangement has
    // nothing to remember.
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    // QMainWindow's context menu offers this action to hide the toolbar. Disabling it, along with
    // the menu below, keeps the toolbar in view.
    m_toolbar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    for (const QString& identifier : toolbarDefaultItemIdentifiers()) {
        // Not null here, as the identifiers come from the same table that findItem searches.
        QAction* item = itemForItemIdentifier(identifier);
        m_items.insert(identifier, item);
        m_toolbar->addAction(item);
    }
    // Sets the first enabled state; otherwise the items would stay enabled until the selection
    // changed.
    validateToolbar();
}

// Reveal needs a selection, while clearing needs only a non-empty list: with three rows and none
// selected, reveal is disabled and clear list enabled. An identifier without an item in m_items
// answers true, and so does an action for which validateMenuItem gives no verdict.
bool InfectedItemsWindow::validateToolbarItem(const QString& identifier) const
{
    const QAction* item = m_items.value(identifier);
    if (!item)
        return true;
    const QString action = item->data().toString();
    if (action == QLatin1String("revealInFinder:"))
        return InfectedItemCommands::validateSafely(
            [this] { return !m_agent->infectedList()->selectionIndexes().isEmpty(); });
    if (action == QLatin1String("clearInfectedList:"))
        return InfectedItemCommands::validateSafely([this] { return m_agent->infectedList()->count() > 0; });
    // Quarantine and delete follow their menu items' rules.
    return InfectedItemCommands::validateSafely(
        [&] { return InfectedItemCommands::validateMenuItem(action, m_agent->listState()).value_or(true); });
}

void InfectedItemsWindow::validateToolbar()
{
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it)
        it.value()->setEnabled(validateToolbarItem(it.key()));
}
