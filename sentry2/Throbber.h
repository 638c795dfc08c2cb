/*
 * Ties a tray menu and its icon to a controller object. One thread spends its life in mainLoop(),
 * while the flags and the ready count it shares with other threads are atomics, so they can be
 * read without a lock. The menu objects are public raw pointers, null until they are assigned, and
 * updateLock() hands callers the mutex itself.
 */
#pragma once

#include <QDialog>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <atomic>
#include <mutex>

// Forward declarations suffice because the header holds pointers to these types and does not look
// inside them.
class MyMenuItem;
class QMenu;
class QSystemTrayIcon;

class QuorvexSentry;

// The agent's status menu and its animation: the tray item (and, when
// "ShowDockIcon" asks for it, a taskbar window), the commands enabled by
// state, the submenu of watched folders, and a thread that animates while
// the controller's running count is above 0.
class Throbber : public QObject {
    Q_OBJECT

public:
    using ImagePair = std::pair<QPixmap, QPixmap>;

    explicit Throbber(QuorvexSentry* controller);
    ~Throbber() override;

    // Thread body; returns only after shutdown().
    void mainLoop(QuorvexSentry* controller);
    void shutdown();

    void setMenuAndDockTile(const ImagePair& pair);
    void enableMenuItems(int state);
    void clearMenu();
    void setNumItemsToWatch(int count);
    void addToMenu(const QString& path, const QString& objectToWatch);
    void setReady();
    void startUpdate();
    void stopUpdate();
    void animateMenuForScan();
    void animateMenuForUpdate();
    void openFolder(QAction* item);
    void openLog(QAction* sender, bool optionHeld);
    QString getQuitMenuName() const;
    void canRestartFromAS();

    // Serialises the start and end of definitions updates.
    std::mutex& updateLock() { return m_updateLock; }
    // The answer is a snapshot: another thread may change the flag right after the load.
    bool currentlyWatching() const { return m_currentlyWatching.load(); }
    bool updating() const { return m_updating.load(); }
    QString showDockPref() const { return m_showDockPref; }
    QString currentImageName() const;

    QMenu* theMenu = nullptr;
    QMenu* theSubMenu = nullptr;
    MyMenuItem* startMenuItem = nullptr;
    MyMenuItem* stopMenuItem = nullptr;
    MyMenuItem* foldersWatchedMenuItem = nullptr;
    MyMenuItem* restartMenuItem = nullptr;
    MyMenuItem* abortMenuItem = nullptr;
    MyMenuItem* abortConfirmMenuItem = nullptr;
    MyMenuItem* quitMenuItem = nullptr;
    MyMenuItem* helpMenuItem = nullptr;
    MyMenuItem* updateDefsMenuItem = nullptr;
    MyMenuItem* openScanLogMenuItem = nullptr;
    MyMenuItem* openSentryConsoleLogMenuItem = nullptr;
    MyMenuItem* openUpdateLogMenuItem = nullptr;
    QSystemTrayIcon* statusItem = nullptr;
    // QPointer turns null by itself when the window is destroyed, so test it before use.
    QPointer<QWidget> dockWindow;

private:
    void setupImages();
    void setImageOnMainThread(const QString& name, const ImagePair& pair, const QPixmap& alternate);
    // Qt keeps widgets and pixmaps to the GUI thread, so the animation thread has to hand such
    // work over as a function.
    void onMainThread(std::function<void()> work);
    void showFrame(int frame, int pauseMs);

    QuorvexSentry* m_controller;
    int m_numItemsToWatch = 0;
    std::atomic<int> m_numReadyToWatch { 0 };
    std::atomic<bool> m_currentlyWatching { false };
    std::atomic<bool> m_updating { false };
    std::atomic<bool> m_shutdown { false };
    ImagePair defaultImage, altImage, altImage2, watchingImage;
    // Valid indexes are 0 to 7; a frame number has to be reduced to that range before it selects a
    // pair.
    ImagePair frames[8];
    QString m_imageName;
    QPixmap m_currentImage, m_alternateImage;
    QString m_startWatchingMenuItemText;
    QString m_showDockPref;
    std::mutex m_updateLock;
};
