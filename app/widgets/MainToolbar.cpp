/*
 * Builds a toolbar from a list of item identifiers and keeps that list in the preferences.
 * setupToolbar() loads the list, setItemIdentifiers() replaces and stores it, and both end in
 * rebuild(), which makes the actions anew. A triggered action goes through send() to the signal
 * and then to a method of the target. Since rebuilding discards what was set on the old actions,
 * the pause state and the state provider are held here and applied again each time.
 */
#include "MainToolbar.h"

#include "Localization.h"
#include "Preferences.h"
#include "SystemLog.h"
#include "ToolbarCustomizationDialog.h"
#include "ToolbarItems.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QToolBar>

const QString MainToolbar::configurationKey
    = QStringLiteral("NSToolbar Configuration My Document Toolbar Identifier");

namespace {

const QLatin1String itemIdentifiersKey("TB Item Identifiers");

QIcon imageNamed(const QString& name)
{
    return QIcon(QStringLiteral(":/images/%1.svg").arg(name));
}

} // namespace

// Keeps plain pointers, so the window, the target and the preferences must outlive their use here.
// No widget is made before setupToolbar().
MainToolbar::MainToolbar(QMainWindow* window, QObject* target, Preferences* preferences, QObject* parent)
    : QObject(parent)
    , m_window(window)
    , m_target(target)
    , m_preferences(preferences)
{
}

// May be called again: the widget is made once, later calls just load the arrangement anew and
// rebuild.
void MainToolbar::setupToolbar()
{
    if (!m_toolbar) {
        m_toolbar = new QToolBar(m_window);
        // QMainWindow tells toolbars apart by object name when it saves and restores its state.
        m_toolbar->setObjectName(ToolbarItems::toolbarIdentifier);
        m_toolbar->setWindowTitle(Localization::text(QStringLiteral("TOOLBAR_TITLE")));
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        m_toolbar->setMovable(false);
        m_toolbar->setFloatable(false);
        m_toolbar->setIconSize(QSize(32, 32));
        m_toolbar->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_toolbar, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
            QMenu menu(m_toolbar);
            menu.addAction(Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE")), this,
                &MainToolbar::runCustomizationPalette);
            menu.exec(m_toolbar->mapToGlobal(position));
        });
        if (m_window)
            m_window->addToolBar(Qt::TopToolBarArea, m_toolbar);
    }
    const QStringList stored = storedIdentifiers();
    // An empty list alone does not mean the default set: a user who removed every item has a
    // stored value, and the toolbar stays empty. The defaults come in when nothing was ever
    // stored.
    m_identifiers = stored.isEmpty() && !m_preferences->storedValue(configurationKey).isValid()
        ? ToolbarItems::defaultItemIdentifiers()
        : stored;
    rebuild();
}

// A missing or differently typed value turns into an empty map and then an empty list, so the
// result can be empty but the reading does not fail.
QStringList MainToolbar::storedIdentifiers() const
{
    if (!m_preferences)
        return {};
    const QVariantMap configuration = m_preferences->storedValue(configurationKey).toMap();
    QStringList identifiers;
    for (const QVariant& identifier : configuration.value(itemIdentifiersKey).toList())
        identifiers << identifier.toString();
    return ToolbarItems::sanitized(identifiers);
}

void MainToolbar::store()
{
    if (!m_preferences)
        return;
    QVariantList identifiers;
    for (const QString& identifier : std::as_const(m_identifiers))
        identifiers << identifier;
    // The stored map is read again and just its item list replaced, so other entries in it
    // survive.
    QVariantMap configuration = m_preferences->storedValue(configurationKey).toMap();
    configuration.insert(itemIdentifiersKey, identifiers);
    if (!m_preferences->setValue(configurationKey, configuration))
        SystemLog::write(QStringLiteral("The toolbar's arrangement could not be saved."));
}

// The list is sanitized before it is stored, so what is shown and what is saved agree. Before
// setupToolbar() it is stored without being shown.
void MainToolbar::setItemIdentifiers(const QStringList& identifiers)
{
    m_identifiers = ToolbarItems::sanitized(identifiers);
    store();
    if (m_toolbar)
        rebuild();
}

// Needs m_toolbar. An identifier that is neither a known item nor one of the special ones below
// adds nothing.
void MainToolbar::rebuild()
{
    m_toolbar->clear();
    m_items.clear();
    for (const QString& identifier : std::as_const(m_identifiers)) {
        if (const auto item = ToolbarItems::itemForIdentifier(identifier)) {
            QAction* action
                = m_toolbar->addAction(imageNamed(item->image), Localization::text(item->labelKey));
            action->setObjectName(identifier);
            action->setData(item->action);
            action->setToolTip(item->toolTipKey.isEmpty() ? QString() : Localization::text(item->toolTipKey));
            // The command is captured by copy, since `item` ends with this pass of the loop.
            connect(action, &QAction::triggered, this, [this, command = item->action] { send(command); });
            // If an identifier repeats, the first action stays the one that itemForIdentifier()
            // answers.
            if (!m_items.contains(identifier))
                m_items.insert(identifier, action);
        } else if (identifier == ToolbarItems::flexibleSpace) {
            // The expanding width pushes the items after it towards the far end.
            auto* spacer = new QWidget(m_toolbar);
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            m_toolbar->addWidget(spacer);
        } else if (identifier == ToolbarItems::space) {
            auto* spacer = new QWidget(m_toolbar);
            spacer->setFixedWidth(16);
            m_toolbar->addWidget(spacer);
        } else if (identifier == ToolbarItems::separator) {
            m_toolbar->addSeparator();
        } else if (identifier == ToolbarItems::customize) {
            // Not entered in m_items, so validateVisibleItems() leaves it alone and the palette
            // can be opened in any program state.
            QAction* action = m_toolbar->addAction(imageNamed(QStringLiteral("GeneralPreferences")),
                Localization::text(QStringLiteral("TOOLBAR_CUSTOMIZE")));
            action->setObjectName(identifier);
            connect(action, &QAction::triggered, this, &MainToolbar::runCustomizationPalette);
        }
    }
    // The new actions carry the plain label and are enabled, so both states are put on them again.
    applyPauseState();
    validateVisibleItems();
}

// The signal goes out first, with or without a target.
void MainToolbar::send(const QString& action)
{
    emit actionTriggered(action);
    if (!m_target)
        return;
    // Target and action, as the menus send them: "startScan:" calls the
    // target's startScan().
    QByteArray method = action.toLatin1();
    if (method.endsWith(':'))
        method.chop(1);
    // The name is looked up as a method without arguments, "startScan:" as "startScan()". An
    // action the target does not have is passed over here, without a failed invocation.
    if (m_target->metaObject()->indexOfMethod(method + "()") >= 0)
        QMetaObject::invokeMethod(m_target, method.constData());
}

void MainToolbar::setStateProvider(std::function<CommandValidation::CommandState()> provider)
{
    m_stateProvider = std::move(provider);
    validateVisibleItems();
}

void MainToolbar::validateVisibleItems()
{
    if (!m_stateProvider)
        return;
    // The snapshot is taken when the first item needs it and shared by the rest, so all items are
    // judged by the same state and an empty toolbar asks for none.
    std::optional<CommandValidation::CommandState> state;
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        const QString identifier = it.key();
        it.value()->setEnabled(CommandValidation::validateSafely([&] {
            if (!state)
                state = m_stateProvider();
            return CommandValidation::validateToolbarItem(identifier, *state);
        }));
    }
}

void MainToolbar::setPaused(bool paused)
{
    m_paused = paused;
    applyPauseState();
}

// Does nothing before the toolbar exists; m_paused is kept, and rebuild() applies it later.
void MainToolbar::applyPauseState()
{
    if (!m_toolbar)
        return;
    // Goes through the toolbar's actions by object name rather than m_items, so a repeated Pause
    // item changes too.
    for (QAction* action : m_toolbar->actions()) {
        if (action->objectName() != ToolbarItems::pause)
            continue;
        action->setText(Localization::text(ToolbarItems::pauseLabelKey(m_paused)));
        action->setIcon(imageNamed(ToolbarItems::pauseImage(m_paused)));
    }
}

// One palette at a time: a second request raises the open one. The dialog deletes itself on
// closing, which clears the QPointer. Cancelling leaves the arrangement alone.
void MainToolbar::runCustomizationPalette()
{
    if (m_dialog) {
        m_dialog->raise();
        return;
    }
    m_dialog = new ToolbarCustomizationDialog(m_identifiers, m_window);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &QDialog::accepted, this, [this] {
        if (m_dialog)
            setItemIdentifiers(m_dialog->itemIdentifiers());
    });
    m_dialog->open();
}
