/*
 * Lets the user edit a toolbar arrangement in two lists: a fixed palette to pick from and a
 * working copy of the toolbar. The buttons, a double click and dragging change the working copy
 * alone. Every row is built by makeItem(), which stores the identifier that the other methods read
 * back. Nothing is saved here: the caller reads itemIdentifiers() and has to look at the dialog's
 * result itself, since Cancel does not restore the list.
 */
#include "ToolbarCustomizationDialog.h"

#include "Localization.h"
#include "ToolbarItems.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Rows are recognised by the identifier under this role, because their visible text is translated
// and cannot be mapped back.
constexpr int identifierRole = Qt::UserRole + 1;

} // namespace

ToolbarCustomizationDialog::ToolbarCustomizationDialog(const QStringList& current, QWidget* parent)
    : QDialog(parent)
    , m_palette(new QListWidget(this))
    , m_toolbar(new QListWidget(this))
{
    setWindowTitle(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_TITLE")));
    // The customize item is allowed in a toolbar but not offered here. If the current arrangement
    // has it, it still shows on the right, and once removed it cannot be added again from this
    // palette.
    for (const QString& identifier : ToolbarItems::allowedItemIdentifiers()) {
        if (identifier != ToolbarItems::customize)
            m_palette->addItem(makeItem(identifier));
    }
    // Rows can be dragged to a new place within this list; the palette is no drag source for it.
    m_toolbar->setDragDropMode(QAbstractItemView::InternalMove);
    m_toolbar->setSelectionMode(QAbstractItemView::SingleSelection);
    setItems(current);

    auto* add = new QPushButton(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_ADD")), this);
    auto* remove = new QPushButton(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_REMOVE")), this);
    auto* up = new QPushButton(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_UP")), this);
    auto* down = new QPushButton(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_DOWN")), this);
    auto* defaults
        = new QPushButton(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_DEFAULT_SET")), this);
    connect(add, &QPushButton::clicked, this, &ToolbarCustomizationDialog::addSelected);
    connect(remove, &QPushButton::clicked, this, &ToolbarCustomizationDialog::removeSelected);
    connect(up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(defaults, &QPushButton::clicked, this, &ToolbarCustomizationDialog::useDefaultSet);
    // The slot takes no item: the double click has already made the row current, and addSelected()
    // reads the current row.
    connect(m_palette, &QListWidget::itemDoubleClicked, this, &ToolbarCustomizationDialog::addSelected);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)
        ->setText(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_DONE")));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addSpacing(12);
    middle->addWidget(up);
    middle->addWidget(down);
    middle->addStretch();

    auto* grid = new QGridLayout(this);
    grid->addWidget(
        new QLabel(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_AVAILABLE")), this), 0, 0);
    grid->addWidget(new QLabel(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE_CURRENT")), this), 0, 2);
    grid->addWidget(m_palette, 1, 0);
    grid->addLayout(middle, 1, 1);
    grid->addWidget(m_toolbar, 1, 2);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(defaults);
    bottom->addStretch();
    bottom->addWidget(buttons);
    grid->addLayout(bottom, 2, 0, 1, 3);
}

// Items in the ToolbarItems table bring their own key. The framework items have no entry there, so
// their keys are chosen here, and an unknown identifier is returned untranslated.
QString ToolbarCustomizationDialog::paletteLabel(const QString& identifier)
{
    if (const auto item = ToolbarItems::itemForIdentifier(identifier))
        return Localization::text(item->paletteLabelKey);
    if (identifier == ToolbarItems::flexibleSpace)
        return Localization::text(QStringLiteral("TOOLBAR_FLEXIBLE_SPACE"));
    if (identifier == ToolbarItems::space)
        return Localization::text(QStringLiteral("TOOLBAR_SPACE"));
    if (identifier == ToolbarItems::separator)
        return Localization::text(QStringLiteral("TOOLBAR_SEPARATOR"));
    if (identifier == ToolbarItems::customize)
        return Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE"));
    return identifier;
}

// The new row has no owner until a list takes it, so the caller must add it to one. Framework
// items get no icon.
QListWidgetItem* ToolbarCustomizationDialog::makeItem(const QString& identifier) const
{
    auto* item = new QListWidgetItem(paletteLabel(identifier));
    item->setData(identifierRole, identifier);
    if (const auto description = ToolbarItems::itemForIdentifier(identifier))
        item->setIcon(QIcon(QStringLiteral(":/images/%1.svg").arg(description->image)));
    return item;
}

// Clearing deletes the old rows and leaves no current row, so the next addSelected() appends at
// the end.
void ToolbarCustomizationDialog::setItems(const QStringList& identifiers)
{
    m_toolbar->clear();
    for (const QString& identifier : ToolbarItems::sanitized(identifiers))
        m_toolbar->addItem(makeItem(identifier));
}

// Row order is the toolbar order, so moves and drags need no bookkeeping of their own.
QStringList ToolbarCustomizationDialog::itemIdentifiers() const
{
    QStringList identifiers;
    for (int row = 0; row < m_toolbar->count(); ++row)
        identifiers << m_toolbar->item(row)->data(identifierRole).toString();
    return ToolbarItems::sanitized(identifiers);
}

void ToolbarCustomizationDialog::addSelected()
{
    QListWidgetItem* chosen = m_palette->currentItem();
    if (!chosen)
        return;
    const QString identifier = chosen->data(identifierRole).toString();
    // A single item that is already in the toolbar is left where it is, neither doubled nor moved.
    if (!ToolbarItems::mayRepeat(identifier) && itemIdentifiers().contains(identifier))
        return;
    // The new row goes below the current one: with row 1 of 5 current it lands at 2, with none
    // current at 5, the end. Making it current lets several additions follow each other in order.
    const int at = m_toolbar->currentRow() < 0 ? m_toolbar->count() : m_toolbar->currentRow() + 1;
    m_toolbar->insertItem(at, makeItem(identifier));
    m_toolbar->setCurrentRow(at);
}

void ToolbarCustomizationDialog::removeSelected()
{
    const int row = m_toolbar->currentRow();
    // takeItem() hands the row over to the caller, so it must be deleted here.
    if (row >= 0)
        delete m_toolbar->takeItem(row);
}

void ToolbarCustomizationDialog::moveSelected(int by)
{
    const int row = m_toolbar->currentRow();
    const int to = row + by;
    // With no current row, row is -1 and a step down gives 0, which looks like a valid target;
    // hence the separate test of row.
    if (row < 0 || to < 0 || to >= m_toolbar->count())
        return;
    // The target still holds after the row is taken out: moving row 2 of 4 down gives 3, which is
    // the end of the remaining three. The current row is set again so that repeated clicks move
    // the same item.
    QListWidgetItem* item = m_toolbar->takeItem(row);
    m_toolbar->insertItem(to, item);
    m_toolbar->setCurrentRow(to);
}

void ToolbarCustomizationDialog::useDefaultSet()
{
    setItems(ToolbarItems::defaultItemIdentifiers());
}
