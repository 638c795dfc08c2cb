/*
 * Builds the agent's tray menu and taskbar window, wires their items to the controller and plays
 * the scanning animation. A watching round runs from addToMenu, which shows the waiting state,
 * through setReady, which counts folders until the number given to setNumItemsToWatch is reached,
 * to clearMenu, which goes back to idle. mainLoop sleeps between frames, so it belongs on a thread
 * other than the one that owns the widgets. It hands its widget changes to onMainThread and shares
 * the watching, updating and shutdown flags with the methods that set them.
 */
#include "Throbber.h"

#include "Localization.h"
#include "MyMenuItem.h"
#include "Paths.h"
#include "QuorvexSentry.h"
#include "Sound.h"
#include "StatusImages.h"
#include "Workspace.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <thread>

namespace {

// The first image is for the tray, the second for the taskbar window.
Throbber::ImagePair pairNamed(const QString& bar, const QString& dock)
{
    return { StatusImages::image(bar), StatusImages::image(dock) };
}

// Blocks the calling thread, so calling it on the GUI thread would freeze the menu.
void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

Throbber::Throbber(QuorvexSentry* controller)
    : m_controller(controller)
{
    // Lower case lets "TRUE", or a stored boolean that reads as "true", match the comparisons
    // below.
    m_showDockPref = controller->preference(QStringLiteral("ShowDockIcon")).toString().toLower();
    setupImages();

    theMenu = new QMenu;
    auto item = [this](const QString& key, QMenu* menu) {
        auto* action = new MyMenuItem(Localization::text(key), this);
        menu->addAction(action);
        return action;
    };
    // This order is the order in the menu, since each call appends its item.
    startMenuItem = item(QStringLiteral("SENTRY_START_WATCHING"), theMenu);
    stopMenuItem = item(QStringLiteral("SENTRY_STOP_WATCHING"), theMenu);
    restartMenuItem = item(QStringLiteral("SENTRY_RESTART_WATCHING"), theMenu);
    theSubMenu = new QMenu(Localization::text(QStringLiteral("SENTRY_FOLDERS_WATCHED")), theMenu);
    foldersWatchedMenuItem = new MyMenuItem(theSubMenu->title(), this);
    foldersWatchedMenuItem->setMenu(theSubMenu);
    theMenu->addAction(foldersWatchedMenuItem);
    theMenu->addSeparator();
    auto* abortMenu = new QMenu(theMenu);
    abortMenuItem = new MyMenuItem(Localization::text(QStringLiteral("SENTRY_ABORT_SCANS")), this);
    abortMenuItem->setMenu(abortMenu);
    theMenu->addAction(abortMenuItem);
    abortConfirmMenuItem = item(QStringLiteral("SENTRY_ABORT_CONFIRM"), abortMenu);
    updateDefsMenuItem = item(QStringLiteral("SENTRY_UPDATE_DEFINITIONS"), theMenu);
    theMenu->addSeparator();
    auto* openApp = item(QStringLiteral("SENTRY_OPEN_QUORVEX"), theMenu);
    auto* openPrefs = item(QStringLiteral("SENTRY_PREFERENCES"), theMenu);
    openScanLogMenuItem = item(QStringLiteral("SENTRY_OPEN_SCAN_LOG"), theMenu);
    openUpdateLogMenuItem = item(QStringLiteral("SENTRY_OPEN_UPDATE_LOG"), theMenu);
    openSentryConsoleLogMenuItem = item(QStringLiteral("SENTRY_OPEN_CONSOLE_LOG"), theMenu);
    theMenu->addSeparator();
    helpMenuItem = item(QStringLiteral("SENTRY_HELP"), theMenu);
    theMenu->addSeparator();
    quitMenuItem = item(QStringLiteral("SENTRY_QUIT"), theMenu);
    // Kept because addToMenu replaces this text with the waiting text and setReady has to restore
    // it.
    m_startWatchingMenuItemText = startMenuItem->text();

    // Lambdas fix the argument where a method takes one; otherwise the signal's own checked flag
    // would be passed.
    connect(
        startMenuItem, &QAction::triggered, controller, [controller] { controller->startWatcher(false); });
    connect(stopMenuItem, &QAction::triggered, controller, &QuorvexSentry::stopWatcher);
    connect(restartMenuItem, &QAction::triggered, controller, &QuorvexSentry::restartWatcher);
    connect(abortConfirmMenuItem, &QAction::triggered, controller, &QuorvexSentry::abortScans);
    connect(updateDefsMenuItem, &QAction::triggered, controller,
        [controller] { controller->updateVirusDefs(true); });
    connect(openApp, &QAction::triggered, controller, &QuorvexSentry::openApp);
    connect(openPrefs, &QAction::triggered, controller, [controller] { controller->openPrefs(false); });
    connect(quitMenuItem, &QAction::triggered, controller, &QuorvexSentry::quit);
    connect(helpMenuItem, &QAction::triggered, controller, &QuorvexSentry::showHelp);
    for (MyMenuItem* log : { openScanLogMenuItem, openUpdateLogMenuItem, openSentryConsoleLogMenuItem }) {
        // The keyboard is asked at the moment of the click, so Alt counts even if it was pressed
        // after the menu opened.
        connect(log, &QAction::triggered, this,
            [this, log] { openLog(log, QApplication::queryKeyboardModifiers() & Qt::AltModifier); });
    }

    // "true": a taskbar window with the icon and no tray item (Quit then
    // lives in the window's menu only as the window's own close); "both":
    // both; anything else: the tray item only.
    const bool dockOnly = m_showDockPref == QLatin1String("true");
    // In this mode statusItem is never created, which is why later code tests it before use.
    if (dockOnly) {
        theMenu->removeAction(quitMenuItem);
    } else {
        statusItem = new QSystemTrayIcon(this);
        statusItem->setContextMenu(theMenu);
        statusItem->setToolTip(QStringLiteral("Quorvex Sentry II"));
        // The alternate image while the menu is open.
        connect(theMenu, &QMenu::aboutToShow, this, [this] { statusItem->setIcon(QIcon(m_alternateImage)); });
        connect(theMenu, &QMenu::aboutToHide, this, [this] { statusItem->setIcon(QIcon(m_currentImage)); });
        // An ordinary click opens the menu too, not just the platform's context menu gesture.
        connect(
            statusItem, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    theMenu->popup(QCursor::pos());
            });
    }
    if (dockOnly || m_showDockPref == QLatin1String("both")) {
        auto* window = new QWidget;
        window->setWindowTitle(QStringLiteral("Quorvex Sentry II"));
        auto* layout = new QVBoxLayout(window);
        auto* button = new QToolButton(window);
        button->setText(Localization::text(QStringLiteral("SENTRY_MENU")));
        button->setPopupMode(QToolButton::InstantPopup);
        button->setMenu(theMenu);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setIconSize(QSize(48, 48));
        button->setObjectName(QStringLiteral("dockButton"));
        layout->addWidget(button);
        dockWindow = window;
        // main switches off Qt's own quitting on the last closed window, so closing this one has
        // to be connected to quit by hand.
        if (dockOnly)
            connect(qApp, &QApplication::lastWindowClosed, controller, &QuorvexSentry::quit);
    }
    // The icon is set before the tray item is shown, because Qt complains about a tray item shown
    // without one.
    setMenuAndDockTile(defaultImage);
    m_imageName = QStringLiteral("default");
    m_alternateImage = altImage.first;
    if (statusItem)
        statusItem->show();
}

// Both were created without a parent, so nothing else deletes them. The button in the window
// merely refers to the menu and does not own it.
Throbber::~Throbber()
{
    delete dockWindow;
    delete theMenu;
}

void Throbber::setupImages()
{
    defaultImage = pairNamed(QStringLiteral("default"), QStringLiteral("dock_default"));
    altImage = pairNamed(QStringLiteral("alt"), QStringLiteral("dock_alt"));
    // Both alternates share one taskbar picture; they differ in the tray.
    altImage2 = pairNamed(QStringLiteral("alt2"), QStringLiteral("dock_alt"));
    watchingImage = pairNamed(QStringLiteral("watching"), QStringLiteral("dock_watching"));
    // The names count from 1 and the array from 0: frames[0] holds "scanning1" and frames[7]
    // "scanning8". showFrame subtracts the one again.
    for (int i = 0; i < 8; ++i)
        frames[i] = pairNamed(
            QStringLiteral("scanning%1").arg(i + 1), QStringLiteral("dock_scanning%1").arg(i + 1));
}

// Runs the work at once on the object's own thread and queues it from any other. A queued caller
// goes on before the work has run, so the work must capture its values by copy. Work queued from
// one thread keeps its order.
void Throbber::onMainThread(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Names the state, not the frame: it stays "scanning" through a whole animation.
QString Throbber::currentImageName() const
{
    return m_imageName;
}

void Throbber::setMenuAndDockTile(const ImagePair& pair)
{
    onMainThread([this, pair] {
        // Remembered so that closing the menu brings back the latest image rather than the one
        // shown when it opened.
        m_currentImage = pair.first;
        if (statusItem)
            statusItem->setIcon(QIcon(pair.first));
        if (dockWindow) {
            dockWindow->setWindowIcon(QIcon(pair.second));
            if (auto* button = dockWindow->findChild<QToolButton*>())
                button->setIcon(QIcon(pair.second));
        }
    });
}

// The name and the alternate image are handed over before the picture, so from another thread they
// are queued first and are in place when the new icon appears.
void Throbber::setImageOnMainThread(const QString& name, const ImagePair& pair, const QPixmap& alternate)
{
    onMainThread([this, name, alternate] {
        m_imageName = name;
        m_alternateImage = alternate;
    });
    setMenuAndDockTile(pair);
}

// States: 0 while folders are being added, 1 not watching, 2 watching, 3 scanning or updating. An
// item that a state does not mention keeps its earlier setting.
void Throbber::enableMenuItems(int state)
{
    onMainThread([this, state] {
        // Quit follows the state for the tray-only form alone. With "true" it was taken out of the
        // menu, and with "both" it stays as it is.
        const bool quitByState
            = m_showDockPref != QLatin1String("true") && m_showDockPref != QLatin1String("both");
        auto set = [](QAction* item, bool on) { item->setEnabled(on); };
        switch (state) {
        case 0:
            for (QAction* item : { startMenuItem, stopMenuItem, restartMenuItem, abortMenuItem,
                     abortConfirmMenuItem, updateDefsMenuItem, foldersWatchedMenuItem })
                set(item, false);
            if (quitByState)
                set(quitMenuItem, true);
            break;
        // Touches the three watch items and leaves abort, update and Quit as they were.
        case 1:
            set(startMenuItem, true);
            set(stopMenuItem, false);
            set(restartMenuItem, false);
            break;
        case 2:
            set(startMenuItem, false);
            set(stopMenuItem, true);
            set(restartMenuItem, true);
            set(abortMenuItem, false);
            set(abortConfirmMenuItem, false);
            set(updateDefsMenuItem, true);
            if (quitByState)
                set(quitMenuItem, true);
            break;
        // While a scan or update runs the watcher cannot be stopped or restarted; aborting is the
        // one action this state turns on.
        case 3:
            set(startMenuItem, false);
            set(stopMenuItem, false);
            set(restartMenuItem, false);
            set(abortMenuItem, true);
            set(abortConfirmMenuItem, true);
            set(updateDefsMenuItem, false);
            if (quitByState)
                set(quitMenuItem, false);
            break;
        default:
            break;
        }
    });
}

// Resets the count of ready folders, without which the next round would start too high and
// setReady would miss its exact match. Clearing the watching flag sends mainLoop back to its idle
// wait.
void Throbber::clearMenu()
{
    theSubMenu->clear();
    m_numReadyToWatch = 0;
    foldersWatchedMenuItem->setEnabled(false);
    m_currentlyWatching = false;
    enableMenuItems(1);
    setImageOnMainThread(QStringLiteral("default"), defaultImage, altImage2.first);
}

void Throbber::setNumItemsToWatch(int count)
{
    m_numItemsToWatch = count;
}

// The newest folder goes on top: adding A and then B lists B, A. "/Volumes" gets no entry but
// still puts the menu into the waiting state.
void Throbber::addToMenu(const QString& path, const QString&)
{
    if (path != QLatin1String("/Volumes")) {
        foldersWatchedMenuItem->setEnabled(true);
        auto* entry = new QAction(Paths::abbreviateWithTilde(path), theSubMenu);
        connect(entry, &QAction::triggered, this, [this, entry] { openFolder(entry); });
        const QList<QAction*> existing = theSubMenu->actions();
        // A null position appends, which covers the first entry of an empty submenu.
        theSubMenu->insertAction(existing.isEmpty() ? nullptr : existing.first(), entry);
    }
    enableMenuItems(0);
    startMenuItem->setText(Localization::text(QStringLiteral("WAIT")));
    // State 0 has just disabled this item, so it is enabled again afterwards; the order matters.
    foldersWatchedMenuItem->setEnabled(true);
}

void Throbber::setReady()
{
    // With a count of 3, two calls merely add up and the third switches to watching. The test is
    // for equality, so the count must be set before the last folder reports; with a count of 0 it
    // never matches.
    if (++m_numReadyToWatch == m_numItemsToWatch) {
        m_currentlyWatching = true;
        startMenuItem->setText(m_startWatchingMenuItemText);
        enableMenuItems(2);
        setImageOnMainThread(QStringLiteral("watching"), watchingImage, altImage.first);
    }
}

void Throbber::startUpdate()
{
    // Set before the scanner count goes up: mainLoop wakes on the count and then reads this flag
    // to choose its animation.
    m_updating = true;
    m_controller->modifyScannerCountBy(1);
}

void Throbber::stopUpdate()
{
    m_updating = false;
    m_controller->modifyScannerCountBy(-1);
}

void Throbber::showFrame(int frame, int pauseMs)
{
    setMenuAndDockTile(frames[frame - 1]);
    sleepMs(pauseMs);
}

void Throbber::animateMenuForScan()
{
    // Up to frame 7 and back without repeating either end. Frame 1 rests for 200 ms and the other
    // eleven steps for 100 ms, so a round takes 1.3 seconds.
    static const int order[] = { 1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2 };
    for (const int frame : order)
        showFrame(frame, frame == 1 ? 200 : 100);
}

void Throbber::animateMenuForUpdate()
{
    // Runs downwards only, which sets an update apart from a scan; a round takes 0.7 seconds.
    for (int frame = 7; frame >= 1; --frame)
        showFrame(frame, 100);
}

void Throbber::mainLoop(QuorvexSentry* controller)
{
    m_numReadyToWatch = 0;
    m_updating = false;
    onMainThread([this] {
        abortMenuItem->setEnabled(false);
        abortConfirmMenuItem->setEnabled(false);
    });
    while (!m_shutdown) {
        // Polls once a second until setReady reports that watching has begun.
        while (!m_shutdown && !m_currentlyWatching)
            sleepMs(1000);
        {
            QuorvexSentry::Condition& lock = controller->throbberLock();
            // The lock lasts for this block, so it is released before the animation and does not
            // hold up changes to the scanner count.
            std::unique_lock wait(lock.mutex);
            // The half-second limit is needed because shutdown sets its flag without waking this
            // condition.
            while (!m_shutdown && controller->scannerCount() < 1)
                lock.condition.wait_for(wait, std::chrono::milliseconds(500));
        }
        if (m_shutdown)
            return;
        enableMenuItems(3);
        onMainThread([this] { m_imageName = QStringLiteral("scanning"); });
        // The kind of animation is chosen once per busy period. Each loop tests its end between
        // rounds, so a round that has begun is finished.
        if (m_updating) {
            while (m_updating && !m_shutdown)
                animateMenuForUpdate();
        } else {
            while (controller->scannerCount() > 0 && !m_shutdown)
                animateMenuForScan();
        }
        enableMenuItems(2);
        setImageOnMainThread(QStringLiteral("watching"), watchingImage, altImage.first);
    }
}

// Returns without waiting for mainLoop, which may still finish a sleep or an animation round
// before it sees the flag.
void Throbber::shutdown()
{
    m_shutdown = true;
}

void Throbber::openFolder(QAction* item)
{
    // The entry's text is the shortened path, so the tilde is expanded again before opening.
    if (!Workspace::openFile(Paths::expandTilde(item->text())))
        Sound::beep();
}

void Throbber::openLog(QAction* sender, bool optionHeld)
{
    QString file;
    if (sender == openScanLogMenuItem) {
        file = optionHeld ? Paths::scanLog() : QuorvexSentry::scanLogPath();
    } else if (sender == openSentryConsoleLogMenuItem) {
        file = Paths::sentryConsoleLog();
    } else {
        // The last case is the update log. Its first six characters are dropped, so a location
        // shorter than seven would leave no path, and it ends in a beep.
        const QString location = m_controller->freshclamLogLocation();
        if (location.size() < 7) {
            Sound::beep();
            return;
        }
        file = location.mid(6);
    }
    if (!QFile::exists(file) || !Workspace::openFile(file))
        Sound::beep();
}

QString Throbber::getQuitMenuName() const
{
    return quitMenuItem->text();
}

void Throbber::canRestartFromAS()
{
    // The menu item doubles as the condition: it is enabled in state 2, so a request that comes
    // while scanning or not watching is ignored.
    if (restartMenuItem->isEnabled())
        m_controller->restartWatcher();
}
