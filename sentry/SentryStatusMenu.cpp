/*
 * Runs the tray icon and its menus: the icon's image and animation, the main menu, the action menu
 * shared with the list of findings, and the submenu of watched folders. Each command item carries
 * an action name as its data, and validateMenuItem() decides by that name whether the item is
 * enabled when its menu opens. The name of the image due on the icon is kept apart from the icon
 * itself, because an open menu shows another image until it closes. setupSentryMenus() must run
 * before the menus are used; folders added earlier are dropped.
 */
#include "SentryStatusMenu.h"

#include "Bundle.h"
#include "InfectedItemCommands.h"
#include "InfectedItemsWindow.h"
#include "Localization.h"
#include "Paths.h"
#include "QVUtils.h"
#include "QVXInfectedViewArrayController.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryInfectedItems.h"
#include "Sound.h"
#include "Workspace.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Shows the main application's scan log item in place of the agent's while
// Alt is held with the menu open.
class AlternateItemFilter : public QObject {
public:
    AlternateItemFilter(QAction* normal, QAction* alternate, QObject* parent)
        : QObject(parent)
        , m_normal(normal)
        , m_alternate(alternate)
    {
    }
    // The two actions are switched together, so that exactly one of them shows.
    void show(bool alternate)
    {
        m_normal->setVisible(!alternate);
        m_alternate->setVisible(alternate);
    }

protected:
    // The event is only observed: the base class returns false, so the menu still handles the key
    // itself.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Alt)
                show(event->type() == QEvent::KeyPress);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QAction* m_normal;
    QAction* m_alternate;
};

} // namespace

SentryStatusMenu::SentryStatusMenu(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
    m_throbberStatusItem = new QSystemTrayIcon(this);
    // Frames are kept by name and looked up when shown; the names run from animationFrame0 to the
    // number FrameCount - 1.
    for (int frame = 0; frame < FrameCount; ++frame)
        m_throbberAnimationFrames << QStringLiteral("animationFrame%1").arg(frame);
    m_throbberAnimationCurrentFrame = 0;
    // One timer serves both directions; startAnimation() sets the flag that chooses between them.
    connect(&m_throbberAnimationTimer, &QTimer::timeout, this, [this] {
        if (m_animateForward)
            forwardAnimation();
        else
            reverseAnimation();
    });
}

SentryStatusMenu::~SentryStatusMenu()
{
    // The menus have no parent: a tray icon does not own its menu.
    delete m_mainMenu;
    // This menu merely hangs under an item of the main menu, which doesn't make it a child, so it
    // needs its own delete. The folders submenu and the key filter are children of the main menu
    // and go with it.
    delete m_actionMenu;
}

// A file in the bundle's resource folder takes precedence over the image of the same name compiled
// into the program. The name comes without its suffix.
QIcon SentryStatusMenu::image(const QString& name)
{
    const QString inBundle = Paths::join(Bundle::resourcePath(), name + QStringLiteral(".svg"));
    if (QFileInfo::exists(inBundle))
        return QIcon(inBundle);
    return QIcon(QStringLiteral(":/sentry/%1.svg").arg(name));
}

// While the menu is open only the name is recorded; closing the menu then shows the latest one.
// Animation frames take this path too, so they don't disturb the open menu's image.
void SentryStatusMenu::showImage(const QString& name)
{
    m_shownImageName = name;
    if (!m_menuOpen)
        m_throbberStatusItem->setIcon(image(name));
}

// The first frame appears one interval after the call, not at once. Calling it during an animation
// restarts the timer with the new frame and direction. The frame should lie between 0 and
// FrameCount - 1.
void SentryStatusMenu::startAnimation(bool forward, int fromFrame)
{
    m_throbberAnimationCurrentFrame = fromFrame;
    m_animateForward = forward;
    m_throbberAnimationTimer.start(AnimationIntervalMs);
}

// Leaves the last frame on the icon; the caller shows the watching image afterwards.
void SentryStatusMenu::stopAnimation()
{
    m_throbberAnimationTimer.stop();
}

void SentryStatusMenu::forwardAnimation()
{
    showImage(m_throbberAnimationFrames.value(m_throbberAnimationCurrentFrame));
    // The frame is shown first and the index moved afterwards, back to 0 past the end: with 4
    // frames, a start at 2 shows 2, 3, 0, 1.
    if (++m_throbberAnimationCurrentFrame >= m_throbberAnimationFrames.size())
        m_throbberAnimationCurrentFrame = 0;
}

void SentryStatusMenu::reverseAnimation()
{
    showImage(m_throbberAnimationFrames.value(m_throbberAnimationCurrentFrame));
    // The mirror of the forward step: with 4 frames, a start at 3 shows 3, 2, 1, 0 and then 3
    // again.
    if (--m_throbberAnimationCurrentFrame < 0)
        m_throbberAnimationCurrentFrame = int(m_throbberAnimationFrames.size()) - 1;
}

void SentryStatusMenu::show()
{
    m_throbberStatusItem->show();
}

// The action name is stored as the item's data and has to match, colon included, the names
// compared in validateMenuItem(); a misspelt one would miss its rule. With a null slot the caller
// connects the item itself.
QAction* SentryStatusMenu::addItem(
    QMenu* menu, const QString& titleKey, const QString& action, void (QuorvexSentry_AppDelegate::*slot)())
{
    QAction* item = menu->addAction(Localization::text(titleKey));
    item->setData(action);
    if (slot)
        connect(item, &QAction::triggered, &m_agent, slot);
    m_items.insert(action, item);
    return item;
}

void SentryStatusMenu::setupSentryMenus()
{
    using D = QuorvexSentry_AppDelegate;
    // Built before the main menu, which hangs it under its own action item further down.
    m_actionMenu = new QMenu();
    addItem(
        m_actionMenu, QStringLiteral("SHOW_PATH"), QStringLiteral("showInfectedPath:"), &D::showInfectedPath);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_REVEAL"), QStringLiteral("revealInFinder:"),
        &D::revealInFinder);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_QUARANTINE"), QStringLiteral("quarantineFile:"),
        &D::quarantineFile);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_DELETE"), QStringLiteral("deleteFile:"), &D::deleteFile);
    m_actionMenu->addSeparator();
    addItem(m_actionMenu, QStringLiteral("PUT_BACK"), QStringLiteral("putBack:"), &D::putBack);
    m_actionMenu->addSeparator();
    addItem(m_actionMenu, QStringLiteral("REMOVE_FROM_LIST"),
        QStringLiteral("removeSelectedFromInfectedList:"), &D::removeSelectedFromInfectedList);
    addItem(m_actionMenu, QStringLiteral("TOOLBAR_INFECTIONLIST"), QStringLiteral("clearInfectedList:"),
        &D::clearInfectedList);
    m_actionMenu->addSeparator();
    // These two go to the findings' table rather than to a slot of the agent, so they are added
    // without one and connected below.
    QAction* selectAll
        = addItem(m_actionMenu, QStringLiteral("SELECT_ALL"), QStringLiteral("selectAll:"), nullptr);
    QAction* copy = addItem(m_actionMenu, QStringLiteral("COPY"), QStringLiteral("copy:"), nullptr);
    connect(selectAll, &QAction::triggered, this, [this] { m_agent.infectedItems()->selectAll(); });
    connect(copy, &QAction::triggered, this, [this] { m_agent.infectedItems()->copy(); });

    m_mainMenu = new QMenu();
    addItem(m_mainMenu, QStringLiteral("ABOUT_MENU_ITEM"), QStringLiteral("about:"), &D::about);
    addItem(m_mainMenu, QStringLiteral("HELP_MENU_ITEM"), QStringLiteral("showHelp:"), &D::showHelp);
    m_mainMenu->addSeparator();
    // A child of the main menu, unlike the action menu, so it is deleted along with it.
    m_foldersBeingWatchedSubmenu = new QMenu(m_mainMenu);
    QAction* folders = addItem(
        m_mainMenu, QStringLiteral("FOLDERS_BEING_WATCHED"), QStringLiteral("doNothing:"), &D::doNothing);
    // Once it carries a submenu the item serves to open it, but its action name still matters:
    // validation disables the whole submenu while nothing is watched.
    folders->setMenu(m_foldersBeingWatchedSubmenu);
    addItem(m_mainMenu, QStringLiteral("ADD_REMOVE_MENU_ITEM"), QStringLiteral("addRemoveFolders:"),
        &D::addRemoveFolders);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("LAUNCH_QUORVEX"), QStringLiteral("launchQuorvex:"), &D::launchQuorvex);
    addItem(m_mainMenu, QStringLiteral("UPDATE_VIRUS_DEFINITIONS"), QStringLiteral("updateDefs:"),
        &D::updateDefs);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("START_WATCHING"), QStringLiteral("startWatching:"), &D::startWatching);
    addItem(m_mainMenu, QStringLiteral("STOP_WATCHING"), QStringLiteral("stopWatching:"), &D::stopWatching);
    addItem(m_mainMenu, QStringLiteral("RESTART_WATCHING"), QStringLiteral("restartWatching:"),
        &D::restartWatching);
    m_mainMenu->addSeparator();
    addItem(m_mainMenu, QStringLiteral("SHOW_INFECTED_ITEMS"), QStringLiteral("showInfectionListWindow:"),
        &D::showInfectionListWindow);
    addItem(m_mainMenu, QStringLiteral("MENU_SHOW_QUARANTINE"), QStringLiteral("showQuarantine:"),
        &D::showQuarantine);
    QAction* action = addItem(m_mainMenu, QStringLiteral("ACTION"), QStringLiteral("doNothingForActionMenu:"),
        &D::doNothingForActionMenu);
    action->setMenu(m_actionMenu);
    m_mainMenu->addSeparator();
    QAction* scanLog = addItem(
        m_mainMenu, QStringLiteral("OPEN_SCAN_LOG"), QStringLiteral("openScanLog:"), &D::openScanLog);
    QAction* quorvexLog = addItem(m_mainMenu, QStringLiteral("OPEN_QUORVEX_SCAN_LOG"),
        QStringLiteral("openQuorvexScanLog:"), &D::openQuorvexScanLog);
    // Starts hidden; the filter below swaps it with the agent's own log item while Alt is held.
    quorvexLog->setVisible(false);
    addItem(
        m_mainMenu, QStringLiteral("OPEN_UPDATE_LOG"), QStringLiteral("openUpdateLog:"), &D::openUpdateLog);
    m_mainMenu->addSeparator();
    addItem(
        m_mainMenu, QStringLiteral("ABORT_SCANS_MENU_ITEM"), QStringLiteral("abortScans:"), &D::abortScans);
    addItem(m_mainMenu, QStringLiteral("QUIT_MENU_ITEM"), QStringLiteral("quit:"), &D::quit);

    auto* alternate = new AlternateItemFilter(scanLog, quorvexLog, m_mainMenu);
    m_mainMenu->installEventFilter(alternate);
    connect(m_mainMenu, &QMenu::aboutToShow, this, [this, alternate] {
        // Set before the icon changes, so that showImage() leaves the open menu's image alone from
        // here on.
        m_menuOpen = true;
        m_throbberStatusItem->setIcon(image(m_throbberAltImage));
        // Alt may have been pressed before the menu opened, in which case the filter sees no key
        // press; the modifiers are therefore read once here. This also resets the items if Alt was
        // released after the menu last closed.
        alternate->show(m_agent.environment().keyboardModifiers() & Qt::AltModifier);
        validateMenu(m_mainMenu);
    });
    connect(m_mainMenu, &QMenu::aboutToHide, this, [this] {
        m_menuOpen = false;
        // Shows what became due in the meantime: if the animation went from animationFrame1 to
        // animationFrame3 while the menu was open, the icon now gets animationFrame3.
        m_throbberStatusItem->setIcon(image(m_shownImageName));
    });
    // Validated on its own opening too, since it also opens from the table, without the main menu.
    connect(m_actionMenu, &QMenu::aboutToShow, this, [this] { validateMenu(m_actionMenu); });
    // These items carry a folder path instead of an action name, so the rules by name don't apply
    // to them; only the starting state disables them.
    connect(m_foldersBeingWatchedSubmenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : m_foldersBeingWatchedSubmenu->actions())
            item->setEnabled(!m_agent.startingUp());
    });
    m_throbberStatusItem->setContextMenu(m_mainMenu);
    connect(m_throbberStatusItem, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            // A plain click opens the same menu as the context click, which Qt handles through
            // setContextMenu(); other kinds of activation are ignored here.
            if (reason == QSystemTrayIcon::Trigger)
                m_mainMenu->popup(QCursor::pos());
        });
}

void SentryStatusMenu::addWatchedFolder(const QString& folder)
{
    if (!m_foldersBeingWatchedSubmenu)
        return;
    // A single ampersand in a menu text marks a shortcut letter, so it is doubled: the folder
    // "R&D" is added as "R&&D" and reads "R&D" in the menu. The data keeps the path unchanged for
    // openFolder().
    QAction* item = m_foldersBeingWatchedSubmenu->addAction(
        QString(folder).replace(QLatin1Char('&'), QStringLiteral("&&")));
    item->setData(folder);
    connect(item, &QAction::triggered, this, [this, item] { openFolder(item); });
}

void SentryStatusMenu::clearWatchedFolders()
{
    // Clearing deletes the actions that belong to the submenu, and their connections with them, so
    // pointers to old folder items must not be kept.
    if (m_foldersBeingWatchedSubmenu)
        m_foldersBeingWatchedSubmenu->clear();
}

void SentryStatusMenu::validateMenu(QMenu* menu) const
{
    // Items that open a submenu are validated like the rest, so a whole submenu can be closed off
    // through its item.
    for (QAction* item : menu->actions())
        if (!item->isSeparator())
            item->setEnabled(validateMenuItem(item));
}

bool SentryStatusMenu::validateMenuItem(const QAction* item) const
{
    // Until start-up has finished, every validated item is disabled, Quit included, and the state
    // below isn't asked for.
    if (m_agent.startingUp())
        return false;
    const QString action = item->data().toString();
    QVUtils* utils = m_agent.utils();
    QVXInfectedViewArrayController* list = m_agent.infectedList();
    InfectedItemsWindow* window = m_agent.infectionListWindow();
    // Read once before the rules, so that starting, stopping and restarting are judged by the same
    // state: starting is offered exactly when the other two aren't.
    const bool watching = m_agent.watching();
    return InfectedItemCommands::validateSafely([&]() -> bool {
        if (action == QLatin1String("doNothing:"))
            return watching;
        // The window may not exist, so it is tested first. The action menu works on the selection
        // in that window and is offered from here only while the window is active.
        if (action == QLatin1String("doNothingForActionMenu:"))
            return window && window->isActiveWindow();
        // An update has to wait for a running scan as well as for a running update.
        if (action == QLatin1String("updateDefs:"))
            return !utils->scanning() && !utils->updating();
        if (action == QLatin1String("startWatching:"))
            return !watching;
        if (action == QLatin1String("stopWatching:") || action == QLatin1String("restartWatching:"))
            return watching;
        if (action == QLatin1String("showInfectionListWindow:"))
            return list->count() > 0;
        if (action == QLatin1String("openScanLog:"))
            return QFileInfo::exists(utils->pathToScanLog());
        if (action == QLatin1String("openQuorvexScanLog:"))
            return QFileInfo::exists(quorvexScanLogPath());
        if (action == QLatin1String("openUpdateLog:"))
            return QFileInfo::exists(utils->updateLogPath());
        if (action == QLatin1String("abortScans:"))
            return utils->scanning();
        if (action == QLatin1String("copy:"))
            return !list->selectionIndexes().isEmpty();
        if (action == QLatin1String("selectAll:"))
            return list->count() > 0;
        // Names without a rule above are put to the rules for the list's commands, with a fresh
        // snapshot of the list. An empty answer means that these have no rule either, and the item
        // stays enabled.
        if (const std::optional<bool> rule
            = InfectedItemCommands::validateMenuItem(action, m_agent.listState()))
            return *rule;
        return true;
    });
}

// Logs.

QString SentryStatusMenu::quorvexScanLogPath() const
{
    return Paths::scanLog();
}

void SentryStatusMenu::openLogFile(const QString& path)
{
    // The tests run from left to right, so nothing is opened for an empty path or a missing file.
    // The file is checked again here because it can vanish after the menu was validated; each
    // failure gives the same beep.
    if (path.isEmpty() || !QFileInfo::exists(path) || !Workspace::openFile(path))
        Sound::beep();
}

void SentryStatusMenu::openScanLog()
{
    openLogFile(m_agent.utils()->pathToScanLog());
}

void SentryStatusMenu::openQuorvexScanLog()
{
    openLogFile(quorvexScanLogPath());
}

void SentryStatusMenu::openUpdateLog()
{
    openLogFile(m_agent.utils()->updateLogPath());
}

void SentryStatusMenu::openFolder(QAction* item)
{
    // The path comes from the data, not from the item's text, in which ampersands are doubled. A
    // leading tilde is expanded here, on opening, while the menu shows the folder as it was given.
    const QString folder = Paths::expandTilde(item->data().toString());
    if (!Workspace::openFile(folder))
        Sound::beep();
}
