/*
 * Owns the list of findings, the remedies that act on it, and the windows that show them, and
 * keeps the tray icon in step with the list. Commands from the menus and the toolbar are passed to
 * the remedies; those that may change the list then call infectedItemsChanged(), which refreshes
 * the toolbar and chooses between the calm and the alert icon. The window is made in two steps,
 * createWindow() and then setupToolbar(), and several methods do nothing while it is absent. The
 * quarantine window is made on demand and shares the remedies' moves.
 */
#include "SentryInfectedItems.h"

#include "InfectedItemRemedies.h"
#include "InfectedItemsWindow.h"
#include "Localization.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXTableView.h"
#include "QuarantineWindow.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryStatusMenu.h"
#include "WindowPlacement.h"

#include <QMenu>

SentryInfectedItems::SentryInfectedItems(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
    // The list is a child of this object, and QObject deletes children after the members are gone.
    // The remedies, which hold a pointer to the list, thus end before it.
    m_infectedList = new QVXInfectedViewArrayController(this);
    m_infectedList->setDelegate(&agent);
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_infectedList, InfectedItemRemedies::facadeOf(agent.utils()), &agent);
}

SentryInfectedItems::~SentryInfectedItems()
{
    // The popup was built on the list window, so it goes first.
    m_popup.reset();
    delete m_infectionListWindow.data();
    // Before the remedies, whose moves it uses.
    delete m_quarantineWindow.data();
}

// Must run before setupToolbar(), which uses the window without checking for it.
void SentryInfectedItems::createWindow()
{
    m_infectionListWindow = new InfectedItemsWindow(&m_agent);
    m_infectionListWindow->setWindowTitle(Localization::text(QStringLiteral("INFECTED_ITEMS_WINDOW_TITLE")));
}

void SentryInfectedItems::setupToolbar()
{
    m_popup = std::make_unique<QVXFloatingPathPopup>(m_infectionListWindow);
    m_infectionListWindow->setupToolbar();
    QVXTableView* table = m_infectionListWindow->table();
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // The table borrows the status menu's action menu, so setupSentryMenus() must have built it
    // before the first right click. The point arrives in the viewport's coordinates, hence the
    // mapping through the viewport and not the table, whose header would shift it.
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& point) {
        SentryStatusMenu* menu = m_agent.statusMenu();
        menu->validateMenu(menu->actionMenu());
        menu->actionMenu()->popup(table->viewport()->mapToGlobal(point));
    });
}

void SentryInfectedItems::showInfectionListWindow()
{
    if (!m_infectionListWindow)
        return;
    m_infectionListWindow->show();
    m_infectionListWindow->raise();
    m_infectionListWindow->activateWindow();
}

QuarantineWindow* SentryInfectedItems::quarantineWindow() const
{
    return m_quarantineWindow;
}

void SentryInfectedItems::showQuarantine()
{
    // The window deletes itself on closing, so a later call builds a new one; while it is open,
    // the same one is brought to the front.
    if (!m_quarantineWindow) {
        QVUtils* utils = m_agent.utils();
        // Its moves are the remedies': the list follows what it puts back,
        // and a move still under way when the agent ends is seen to.
        m_quarantineWindow
            = new QuarantineWindow([utils] { return utils->chosenQuarantineFolder(); }, nullptr, m_remedies->moves());
        // The preference is read at each look-up, so a changed address takes effect in an open
        // window. An address of blanks alone counts as unset and gives the default.
        m_quarantineWindow->setLookUpAddress([utils] {
            const QString address = QVPrefs::stringValue(utils->readPreferenceForKey(QVPrefs::LookUpAddress));
            return address.trimmed().isEmpty() ? QVPrefs::DefaultLookUpAddress : address;
        });
        m_quarantineWindow->setAttribute(Qt::WA_DeleteOnClose);
        WindowPlacement::place(m_quarantineWindow, nullptr);
    }
    m_quarantineWindow->show();
    m_quarantineWindow->raise();
    m_quarantineWindow->activateWindow();
}

void SentryInfectedItems::showInfectedPath()
{
    // With several rows selected, the path of the first one is shown. The old popup is hidden even
    // when nothing is selected, so no path stays up for a row that is no longer chosen.
    const QList<QVInfectedItem> selected = m_infectedList->selectedObjects();
    hideFloatingPathWindow();
    if (selected.isEmpty() || !m_infectionListWindow)
        return;
    QVXTableView* table = m_infectionListWindow->table();
    m_popup->showPath(selected.first().filePath, table, table);
}

void SentryInfectedItems::hideFloatingPathWindow()
{
    if (m_popup)
        m_popup->hideFloatingPathWindow();
}

// Takes a fresh snapshot at each call: the number of records, one state for each selected item,
// and whether a quarantine folder is known. Nothing is kept between calls, so it has to be taken
// again after the list or the selection changes.
InfectedItemCommands::ListState SentryInfectedItems::listState() const
{
    InfectedItemCommands::ListState list;
    list.records = int(m_infectedList->count());
    QVUtils* utils = m_agent.utils();
    for (const QVInfectedItem& item : m_infectedList->selectedObjects())
        list.selected << InfectedItemCommands::infectedItemState(
            item, [utils](const QString& path) { return utils->isFileInTrash(path); });
    // A chosen folder, or the user's default one.
    list.quarantineFolderSet = !utils->chosenQuarantineFolder().isEmpty();
    return list;
}

int SentryInfectedItems::addToInfectedListTheFoundFile(const FoundFile& file, const QString& infectionName)
{
    const int added = m_remedies->addToInfectedListTheFoundFile(file, infectionName);
    infectedItemsChanged();
    return added;
}

int SentryInfectedItems::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    const int added = m_remedies->addToInfectedListTheFile(fileName, path, infectionName, status);
    infectedItemsChanged();
    return added;
}

int SentryInfectedItems::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    return m_remedies->checkIfLooksLikeMailAndPromptForFile(path);
}

bool SentryInfectedItems::quarantineFileAtIndex(qsizetype index)
{
    return m_remedies->quarantineFileAtIndex(index);
}

void SentryInfectedItems::infectedItemsChanged()
{
    if (m_infectionListWindow)
        m_infectionListWindow->validateToolbar();
    // The alert stays only while some finding waits for the user: once every
    // one is quarantined, trashed or off the list, the icon calms down (a
    // put-back brings a finding, and the alert, back).
    bool waiting = false;
    // One untouched finding is enough for the alert, so the loop stops at the first; an empty list
    // leaves the icon calm.
    for (qsizetype row = 0; row < m_infectedList->count() && !waiting; ++row)
        waiting = m_infectedList->objectAt(row).untouched();
    SentryStatusMenu* menu = m_agent.statusMenu();
    const QString wanted = waiting ? QStringLiteral("watchingWithAlert") : QStringLiteral("watching");
    if (menu->throbberWatchingImageName() == wanted)
        return;
    // Compared before setWatchingImage() changes the name it is compared with. If the icon shows
    // "watching" and the alert is wanted, this is true and the new image is shown below; if it
    // shows an animation frame, this is false and the new image waits for the next
    // showWatchingImage().
    const bool shown = menu->shownImageName() == menu->throbberWatchingImageName();
    menu->setWatchingImage(wanted);
    if (shown && !menu->animating())
        menu->showWatchingImage();
}

// Unlike infectedItemsChanged(), this shows the calm image without asking what the icon shows at
// the moment.
void SentryInfectedItems::infectedListCleared()
{
    SentryStatusMenu* menu = m_agent.statusMenu();
    menu->setWatchingImage(QStringLiteral("watching"));
    menu->showWatchingImage();
}

void SentryInfectedItems::revealInFinder()
{
    m_remedies->revealInFinder();
}

void SentryInfectedItems::quarantineFile()
{
    m_remedies->quarantineFile();
    infectedItemsChanged();
}

void SentryInfectedItems::deleteFile()
{
    m_remedies->deleteFile();
    infectedItemsChanged();
}

void SentryInfectedItems::putBack()
{
    m_remedies->putBack();
    infectedItemsChanged();
}

void SentryInfectedItems::removeSelectedFromInfectedList()
{
    m_remedies->removeSelectedFromInfectedList();
    infectedItemsChanged();
}

void SentryInfectedItems::clearInfectedList()
{
    m_remedies->clearInfectedList();
    // Comes first, so that infectedItemsChanged() finds the calm image already set and, with no
    // finding waiting, has only the toolbar left to refresh.
    infectedListCleared();
    infectedItemsChanged();
}

void SentryInfectedItems::selectAll()
{
    if (m_infectionListWindow)
        m_infectionListWindow->table()->selectAll();
}

void SentryInfectedItems::copy()
{
    if (m_infectionListWindow)
        m_infectionListWindow->table()->copy();
}

InfectedItemsWindow* SentryInfectedItems::window() const
{
    return m_infectionListWindow;
}
