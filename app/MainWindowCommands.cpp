/*
 * Builds the main window's menus, context menus and toolbar, and enables their commands to match
 * the application's state. addCommand() registers each action, and its handler if it has one,
 * under the command's name; the toolbar finds its handlers by that name. setupMenus() has to run
 * before setupContextMenus(), which fetches some of its actions by name. commandState() takes a
 * snapshot of the state, and revalidateCommands() applies it to the registered actions and the
 * toolbar. Other methods open the logs and create the history and quarantine windows when first
 * needed.
 */
#include "MainWindowCommands.h"

#include "AboutBox.h"

#include "AppController.h"
#include "DefinitionsFromFolder.h"
#include "Localization.h"
#include "LogOpening.h"
#include "MainToolbar.h"
#include "MainWindow.h"
#include "PreferencesController.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXTableView.h"
#include "QVXSourceViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineWindow.h"
#include "ScanHistoryWindow.h"
#include "SourcePanel.h"
#include "StartupFlow.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

namespace {

QString tr_(const char* key)
{
    return Localization::text(QLatin1String(key));
}

} // namespace

MainWindowCommands::MainWindowCommands(AppController& app)
    : QObject(&app)
    , m_app(app)
{
}

// The desktop's own Preferences key where it has one; where the platform
// binds none, Ctrl+Comma, as most desktop applications use.
QKeySequence MainWindowCommands::preferencesShortcut()
{
    const QList<QKeySequence> bound = QKeySequence::keyBindings(QKeySequence::Preferences);
    return bound.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : bound.first();
}

// The main window owns the action. Without a menu it is registered but shown in none; without a
// handler nothing is connected and the toolbar finds nothing to call, so the caller has to connect
// it. The name is the key in both maps: a second command of the same name would take the first
// one's place, and the first would no longer be revalidated.
QAction* MainWindowCommands::addCommand(QMenu* menu, const QString& action, const QString& titleKey,
    std::function<void()> handler, const QKeySequence& shortcut)
{
    auto* item = new QAction(Localization::text(titleKey), m_app.window());
    item->setObjectName(action);
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    if (handler) {
        // Copied into the map before the connection below moves the handler away.
        m_handlers.insert(action, handler);
        connect(item, &QAction::triggered, this, std::move(handler));
    }
    if (menu)
        menu->addAction(item);
    m_commands.insert(action, item);
    return item;
}

void MainWindowCommands::setupMenus()
{
    AppController& app = m_app;
    QMenuBar* bar = app.window()->menuBar();
    QMenu* file = bar->addMenu(tr_("MENU_FILE"));
    addCommand(
        file, QStringLiteral("open:"), QStringLiteral("MENU_ADD_SOURCE"), [this] { addToSourceList(); },
        QKeySequence::Open);
    addCommand(file, QStringLiteral("removeFromSourceList:"), QStringLiteral("MENU_REMOVE_SOURCE"),
        [this] { removeFromSourceList(); });
    file->addSeparator();
    addCommand(
        file, QStringLiteral("openScanLog:"), QStringLiteral("MENU_OPEN_SCANLOG"), [this] { openScanLog(); });
    addCommand(file, QStringLiteral("openUpdateLog:"), QStringLiteral("MENU_OPEN_UPDATELOG"),
        [this] { openUpdateLog(); });
    file->addSeparator();
    addCommand(
        file, QStringLiteral("quit:"), QStringLiteral("MENU_QUIT"), [&app] { app.quit(); },
        QKeySequence::Quit);

    QMenu* scan = bar->addMenu(tr_("MENU_SCAN"));
    // No handler is given, because startScan() needs the action itself as its sender and that
    // exists only once addCommand() has returned.
    QAction* start = addCommand(scan, QStringLiteral("startScan:"), QStringLiteral("TOOLBAR_START_SCAN"),
        nullptr, QKeySequence(Qt::CTRL | Qt::Key_R));
    // The menu item is not the controller: a scan from it needs a selected
    // source.
    connect(start, &QAction::triggered, this, [&app, start] { app.startScan(start); });
    addCommand(
        scan, QStringLiteral("stopProcess:"), QStringLiteral("TOOLBAR_STOP"), [&app] { app.stopProcess(); },
        QKeySequence(Qt::Key_Escape));
    addCommand(
        scan, QStringLiteral("pauseCurrentProcess:"), QStringLiteral("TOOLBAR_PAUSE"),
        [&app] { app.pauseCurrentProcess(); }, QKeySequence(Qt::CTRL | Qt::Key_P));
    // The next scans read every file again, found clean before or not.
    addCommand(scan, QStringLiteral("scanEverythingAgain:"), QStringLiteral("MENU_SCAN_EVERYTHING_AGAIN"),
        [&app] { app.utils()->forgetCleanFiles(); });
    addCommand(
        scan, QStringLiteral("showScanHistory:"), QStringLiteral("MENU_SCAN_HISTORY"),
        [this] { showScanHistory(); }, QKeySequence(Qt::CTRL | Qt::Key_H));
    scan->addSeparator();
    addCommand(
        scan, QStringLiteral("updateDefs:"), QStringLiteral("TOOLBAR_UPDATE"), [&app] { app.updateDefs(); },
        QKeySequence(Qt::CTRL | Qt::Key_U));
    // With false, a cancelled chooser leaves the engine unchecked. Definitions that were taken
    // still lead to a check.
    addCommand(scan, QStringLiteral("useDefinitionsFromFolder:"), QStringLiteral("MENU_USE_DEFS_FROM_FOLDER"),
        [&app] { app.startup()->definitionsFromFolder()->chooseFolder(false); });
    addCommand(
        scan, QStringLiteral("clearConsole:"), QStringLiteral("TOOLBAR_CONSOLE"),
        [&app] { app.clearConsole(); }, QKeySequence(Qt::CTRL | Qt::Key_K));

    QMenu* items = bar->addMenu(tr_("MENU_ITEMS"));
    addCommand(items, QStringLiteral("quarantineFile:"), QStringLiteral("TOOLBAR_QUARANTINE"),
        [&app] { app.quarantineFile(); });
    addCommand(
        items, QStringLiteral("deleteFile:"), QStringLiteral("TOOLBAR_DELETE"), [&app] { app.deleteFile(); });
    addCommand(items, QStringLiteral("putBack:"), QStringLiteral("MENU_PUT_BACK"), [&app] { app.putBack(); });
    addCommand(items, QStringLiteral("excludeFilesFromFutureScans:"), QStringLiteral("MENU_EXCLUDE"),
        [&app] { app.excludeFilesFromFutureScans(); });
    addCommand(items, QStringLiteral("revealInFinder:"), QStringLiteral("TOOLBAR_REVEAL"),
        [&app] { app.revealInFinder(); });
    items->addSeparator();
    addCommand(items, QStringLiteral("showQuarantine:"), QStringLiteral("MENU_SHOW_QUARANTINE"),
        [this] { showQuarantine(); });
    items->addSeparator();
    addCommand(items, QStringLiteral("removeSelectedFromInfectedList:"),
        QStringLiteral("MENU_REMOVE_FROM_LIST"), [&app] { app.removeSelectedFromInfectedList(); });
    addCommand(items, QStringLiteral("clearInfectedList:"), QStringLiteral("TOOLBAR_INFECTIONLIST"),
        [&app] { app.clearInfectedList(); });

    QMenu* tools = bar->addMenu(tr_("MENU_TOOLS"));
    addCommand(
        tools, QStringLiteral("openPrefs:"), QStringLiteral("TOOLBAR_PREFS"), [&app] { app.openPrefs(); },
        preferencesShortcut());
    addCommand(tools, QStringLiteral("openSentry:"), QStringLiteral("MENU_OPEN_SENTRY"),
        [&app] { app.openSentry(); });

    QMenu* help = bar->addMenu(tr_("MENU_HELP"));
    addCommand(
        help, QStringLiteral("showHelp:"), QStringLiteral("MENU_HELP_CONTENTS"), [&app] { app.showHelp(); },
        QKeySequence::HelpContents);
    help->addSeparator();
    // The versions are asked for at each click, so the box tells of the engine and definitions in
    // use at that moment.
    addCommand(help, QStringLiteral("orderFrontStandardAboutPanel:"), QStringLiteral("MENU_ABOUT"),
        [&app] {
            AboutBox::show(app.window(), app.utils()->engineShortVersionString(), QString(),
                app.utils()->definitionsDescription());
        });

    // Some of the state changes without a signal to this class, such as a log file appearing on
    // disk, so it is read again as a menu opens. A shortcut opens no menu and goes by the last
    // revalidation.
    for (QMenu* menu : { file, scan, items, tools, help })
        connect(menu, &QMenu::aboutToShow, this, &MainWindowCommands::revalidateCommands);
}

// Besides setupMenus(), this needs the source panel to be in place: without one the source menu is
// built but attached to no table.
void MainWindowCommands::setupContextMenus()
{
    AppController& app = m_app;
    MainWindow* window = app.window();
    m_sourceContextMenu = new QMenu(window);
    m_sourceContextMenu->setObjectName(QStringLiteral("sourceContextMenu"));
    addCommand(m_sourceContextMenu, QStringLiteral("startScanFromCM:"), QStringLiteral("MENU_SCAN_SOURCE"),
        [this, &app] { app.startScanFromCM(m_sourceContextMenu); });
    m_sourceContextMenu->addSeparator();
    addCommand(m_sourceContextMenu, QStringLiteral("showSourceItemPath:"), QStringLiteral("MENU_SHOW_PATH"),
        [&app] { app.showSourceItemPath(); });
    addCommand(m_sourceContextMenu, QStringLiteral("revealSourceInFinder:"), QStringLiteral("MENU_SHOW_IN_FOLDER"),
        [&app] { app.revealSourceInFinder(); });
    m_sourceContextMenu->addSeparator();
    // These are the menu bar's own actions, not copies, so enabling one or changing its title
    // shows in both places.
    for (const char* action : { "open:", "removeFromSourceList:" })
        m_sourceContextMenu->addAction(command(QLatin1String(action)));

    m_infectedContextMenu = new QMenu(window);
    m_infectedContextMenu->setObjectName(QStringLiteral("infectedContextMenu"));
    addCommand(m_infectedContextMenu, QStringLiteral("showInfectedPath:"), QStringLiteral("MENU_SHOW_PATH"),
        [&app] { app.showInfectedPath(); });
    // Named in full here, where the toolbar's short label would not tell.
    QAction* reveal = m_infectedContextMenu->addAction(Localization::text(QStringLiteral("MENU_SHOW_IN_FOLDER")));
    // It has the same name as the action in the Items menu but is kept out of m_commands, where it
    // would displace that one. popUpContextMenu() validates it through the menu's list of actions
    // instead.
    reveal->setObjectName(QStringLiteral("revealInFinder:"));
    connect(reveal, &QAction::triggered, this, [&app] { app.revealInFinder(); });
    addLookUpOnline(m_infectedContextMenu);
    m_infectedContextMenu->addSeparator();
    for (const char* action : { "quarantineFile:", "deleteFile:", "putBack:", "excludeFilesFromFutureScans:" })
        m_infectedContextMenu->addAction(command(QLatin1String(action)));
    m_infectedContextMenu->addSeparator();
    m_infectedContextMenu->addAction(command(QStringLiteral("removeSelectedFromInfectedList:")));

    if (SourcePanel* panel = app.sourcePanel()) {
        QTableView* table = panel->tableView();
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        table->viewport()->installEventFilter(this);
        connect(table, &QWidget::customContextMenuRequested, this,
            [this, table](const QPoint& position) { popUpContextMenu(m_sourceContextMenu, table, position); });
    }
    QTableView* infected = window->infectedListTableView();
    infected->setContextMenuPolicy(Qt::CustomContextMenu);
    infected->viewport()->installEventFilter(this);
    connect(infected, &QWidget::customContextMenuRequested, this,
        [this, infected](const QPoint& position) { popUpContextMenu(m_infectedContextMenu, infected, position); });
}

void MainWindowCommands::addLookUpOnline(QMenu* menu)
{
    QAction* item = addCommand(menu, QStringLiteral("lookUpOnline:"), QStringLiteral("MENU_LOOK_UP_ONLINE"),
        [&app = m_app] { app.lookUpSelectedOnline(); });
    item->setToolTip(Localization::text(QStringLiteral("MENU_LOOK_UP_ONLINE_TOOLTIP")));
}

// Only notes how the event came about, since customContextMenuRequested carries nothing but a
// position. The event is not consumed, so the table still handles it and emits that signal.
bool MainWindowCommands::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ContextMenu)
        m_contextMenuFromKeyboard = static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
    return QObject::eventFilter(watched, event);
}

// The order matters: first the selection is settled, then the state is read from it, then the menu
// opens. Validating earlier would enable commands for the rows selected before the click.
void MainWindowCommands::popUpContextMenu(QMenu* menu, QAbstractItemView* table, const QPoint& position)
{
    QPoint at = position;
    QItemSelectionModel* selection = table->selectionModel();
    if (m_contextMenuFromKeyboard) {
        // The menu key acts on the selection as it is, beside its row.
        if (selection && selection->currentIndex().isValid())
            at = table->visualRect(selection->currentIndex()).center();
    } else {
        // A click inside the selection keeps it whole, one outside replaces it. With rows 2 to 4
        // selected, a click on row 3 leaves all three, while a click on row 7 selects that row
        // alone. Below the last row the index is invalid and the selection stays.
        const QModelIndex index = table->indexAt(position);
        if (index.isValid() && selection && !selection->isRowSelected(index.row(), index.parent()))
            selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // This reaches the registered actions and the toolbar. The loop below also covers an action
    // that belongs to this menu alone, with one snapshot for all.
    revalidateCommands();
    const CommandValidation::CommandState state = commandState();
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator())
            CommandValidation::validateMenuAction(action, [&state] { return state; });
    }
    // The position counts from the viewport; mapping it from the table itself would shift the menu
    // by the size of the headers.
    menu->popup(table->viewport()->mapToGlobal(at));
}

void MainWindowCommands::setupToolbar()
{
    m_toolbar = new MainToolbar(m_app.window(), nullptr, m_app.utils()->preferences()->preferences(), this);
    // Given before setupToolbar(), so that it is in place when the items are made. Each call takes
    // a new snapshot.
    m_toolbar->setStateProvider([this] { return commandState(); });
    m_toolbar->setupToolbar();
    connect(m_toolbar, &MainToolbar::actionTriggered, this, &MainWindowCommands::performToolbarAction);
}

void MainWindowCommands::performToolbarAction(const QString& action)
{
    // The toolbar is not the controller: a scan from it needs a selected
    // source.
    if (action == QLatin1String("startScan:")) {
        // startScan: was registered without a handler, so the lookup below would find nothing for
        // it. The toolbar goes along as the sender.
        m_app.startScan(m_toolbar);
        return;
    }
    // Straight to the command: the menu item's rules (none apply during
    // start-up, Clear List not with an empty list) are not the toolbar's,
    // and the item was enabled by its own.
    if (const std::function<void()> handler = m_handlers.value(action))
        handler();
}

void MainWindowCommands::openScanLog()
{
    // Alt held during the click chooses the other of the two logs that showScanHistory() reads
    // together.
    const bool optionHeld = m_app.eventModifiers() & Qt::AltModifier;
    openLog(LogOpening::scanLogPathToOpen(m_app.utils()->pathToScanLog(), optionHeld));
}

void MainWindowCommands::openUpdateLog()
{
    openLog(m_app.utils()->updateLogPath());
}

// Stays silent when the default application took the file, since the user sees it open. In the
// other cases the status field tells what happened; the error text is used for Failed alone.
void MainWindowCommands::openLog(const QString& path)
{
    QString error;
    switch (LogOpening::open(path, m_app.window(), &error)) {
    case LogOpening::Opened::WithDefaultApplication:
        break;
    case LogOpening::Opened::InOwnWindow:
        m_app.setStatus(Localization::text(QStringLiteral("LOG_OPENED_HERE")));
        break;
    case LogOpening::Opened::Missing:
        m_app.setStatus(Localization::text(QStringLiteral("LOG_MISSING")).arg(path));
        break;
    case LogOpening::Opened::Failed:
        m_app.setStatus(Localization::text(QStringLiteral("LOG_CANNOT_OPEN")).arg(path, error));
        break;
    }
}

// Without a source panel the answer is false, the same as with nothing selected.
bool MainWindowCommands::selectedSourceRowsExist() const
{
    SourcePanel* panel = m_app.sourcePanel();
    return panel && panel->hasSelection();
}

void MainWindowCommands::addToSourceList()
{
    if (SourcePanel* panel = m_app.sourcePanel())
        panel->sourceList()->add();
}

void MainWindowCommands::removeFromSourceList()
{
    m_app.hideFloatingPathWindow();
    if (SourcePanel* panel = m_app.sourcePanel())
        panel->sourceList()->remove();
}

// The pause items have no state of their own here: the full revalidation reads whether the scan is
// paused and passes that on to the toolbar.
void MainWindowCommands::updatePauseItems()
{
    revalidateCommands();
}

// Built anew on each call and never cached. It looks at files on disk and goes through the
// selected records, so code that validates several commands should take one snapshot and share it.
// The source panel may be missing, which counts as no selected rows; the infected list must exist.
CommandValidation::CommandState MainWindowCommands::commandState() const
{
    QVUtils* utils = m_app.utils();
    QVXInfectedViewArrayController* list = m_app.infectedList();
    SourcePanel* panel = m_app.sourcePanel();
    CommandValidation::CommandState state;
    state.startingUp = m_app.startingUp();
    state.scanning = m_app.scanning();
    state.updating = m_app.updating();
    // A scan stopped while paused leaves no pause behind for the next.
    state.paused = state.scanning && utils->paused();
    state.selectedSourceRows = panel ? int(panel->sourceList()->selectionIndexes().size()) : 0;
    state.infectedRecords = int(list->count());
    const auto inTrash = [utils](const QString& path) { return utils->isFileInTrash(path); };
    for (const QVInfectedItem& item : list->selectedObjects())
        state.selectedInfected.append(CommandValidation::infectedItemState(item, inTrash));
    // A chosen folder, or the user's default one.
    state.quarantineFolderSet = !utils->chosenQuarantineFolder().isEmpty();
    // Looked up on disk each time, so a log written or removed since the last snapshot is noticed.
    state.scanLogExists = QFileInfo::exists(utils->pathToScanLog());
    state.updateLogExists = QFileInfo::exists(utils->updateLogPath());
    return state;
}

// Takes a whole snapshot for a single command; revalidateCommands() is the cheaper way to cover
// them all.
bool MainWindowCommands::validateCommand(const QString& action) const
{
    return CommandValidation::validateMenuItem(action, commandState());
}

void MainWindowCommands::revalidateCommands()
{
    // Without a main window there is nothing to enable, and the state is not even read.
    if (!m_app.window())
        return;
    // One snapshot serves the whole loop, so the commands agree with one another and the disk is
    // not asked again for each of them.
    const CommandValidation::CommandState state = commandState();
    for (auto it = m_commands.cbegin(); it != m_commands.cend(); ++it)
        CommandValidation::validateMenuAction(it.value(), [&state] { return state; });
    // There is no toolbar before setupToolbar(), and a call made by then updates the actions
    // alone. The pause state is set first, so that the items are validated with it already in
    // place.
    if (m_toolbar) {
        m_toolbar->setPaused(state.paused);
        m_toolbar->validateVisibleItems();
    }
}

// Null until showQuarantine() has made the window. Callers should not keep the pointer, because
// closing the window deletes it.
QuarantineWindow* MainWindowCommands::quarantineWindow() const
{
    return m_quarantineWindow;
}

ScanHistoryWindow* MainWindowCommands::historyWindow() const
{
    return m_historyWindow;
}

// Closing the window deletes it, so the next call builds a new one. This relies on m_historyWindow
// turning null by itself when the window goes; a plain pointer would be left dangling.
void MainWindowCommands::showScanHistory()
{
    if (!m_historyWindow) {
        QVUtils* utils = m_app.utils();
        // The main application's and Kalendo's log, and the agents'.
        m_historyWindow = new ScanHistoryWindow(
            [utils] {
                // The paths are worked out whenever the window asks for them, so a changed log
                // path is followed. Passing true gives the log that openScanLog() opens with Alt
                // held.
                const QString log = utils->pathToScanLog();
                return QStringList { log, LogOpening::scanLogPathToOpen(log, true) };
            },
            m_app.window());
        m_historyWindow->setAttribute(Qt::WA_DeleteOnClose);
        // Placed only when created, so a window the user has moved stays where it is on later
        // calls.
        WindowPlacement::place(m_historyWindow, m_app.window());
    } else {
        // A window that is already open read its logs earlier, so it reads them again; a new one
        // has no need of this call.
        m_historyWindow->reload();
    }
    m_historyWindow->show();
    // show() does nothing for a window that is already visible, so raising and activating are what
    // bring it to the front.
    m_historyWindow->raise();
    m_historyWindow->activateWindow();
}

// Makes the window on the first call and again after it was closed, as showScanHistory() does,
// with the same need for a pointer that clears itself.
void MainWindowCommands::showQuarantine()
{
    if (!m_quarantineWindow) {
        QVUtils* utils = m_app.utils();
        InfectedItemRemedies* remedies = m_app.remedies();
        // Its moves are the remedies': the list follows what the window puts
        // back, and a move still under way at the end is seen to.
        m_quarantineWindow = new QuarantineWindow(
            [utils] { return utils->chosenQuarantineFolder(); }, m_app.window(), remedies->moves());
        // Handed over as functions, like the folder above, so the window asks for the current
        // setting when it needs it rather than keeping the one from its creation.
        m_quarantineWindow->setLookUpAddress([app = &m_app] { return app->lookUpAddress(); });
        m_quarantineWindow->setAttribute(Qt::WA_DeleteOnClose);
        // The infected list follows what the window does to its files.
        connect(m_quarantineWindow->model(), &QuarantineModel::fileDeletedForGood, this,
            [remedies](const QByteArray& quarantined) { remedies->quarantinedFileDeleted(quarantined); });
        WindowPlacement::place(m_quarantineWindow, m_app.window());
    }
    m_quarantineWindow->show();
    m_quarantineWindow->raise();
    m_quarantineWindow->activateWindow();
}
