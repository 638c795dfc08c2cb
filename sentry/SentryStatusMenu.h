#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QuorvexSentry_AppDelegate;

// The agent's tray icon: its images and the scan and update animations, the
// main menu with the watched folders and the action menu, the menus'
// enabling rules, and the logs they open.
class SentryStatusMenu : public QObject {
    Q_OBJECT

public:
    static constexpr int AnimationIntervalMs = 125;
    static constexpr int FrameCount = 9;

    explicit SentryStatusMenu(QuorvexSentry_AppDelegate& agent);
    ~SentryStatusMenu() override;

    // The image of one name, as drawn for the tray.
    static QIcon image(const QString& name);
    void showImage(const QString& name);
    void showDefaultImage() { showImage(m_throbberDefaultImage); }
    void showWatchingImage() { showImage(m_throbberWatchingImage); }
    // The watching image with or without the mark of a finding.
    void setWatchingImage(const QString& name) { m_throbberWatchingImage = name; }
    void startAnimation(bool forward, int fromFrame);
    void stopAnimation();
    void forwardAnimation();
    void reverseAnimation();

    void setupSentryMenus();
    void show();
    void validateMenu(QMenu* menu) const;
    bool validateMenuItem(const QAction* item) const;
    // The watched folders' submenu.
    void addWatchedFolder(const QString& folder);
    void clearWatchedFolders();

    // Logs.
    QString quorvexScanLogPath() const;
    void openLogFile(const QString& path);
    void openScanLog();
    void openQuorvexScanLog();
    void openUpdateLog();
    void openFolder(QAction* item);

    QString shownImageName() const { return m_shownImageName; }
    QString throbberWatchingImageName() const { return m_throbberWatchingImage; }
    int throbberAnimationCurrentFrame() const { return m_throbberAnimationCurrentFrame; }
    bool animating() const { return m_throbberAnimationTimer.isActive(); }
    QMenu* mainMenu() const { return m_mainMenu; }
    QMenu* actionMenu() const { return m_actionMenu; }
    QMenu* foldersBeingWatchedSubmenu() const { return m_foldersBeingWatchedSubmenu; }
    QAction* menuItem(const QString& action) const { return m_items.value(action); }
    QSystemTrayIcon* throbberStatusItem() const { return m_throbberStatusItem; }

private:
    QAction* addItem(QMenu* menu, const QString& titleKey, const QString& action,
        void (QuorvexSentry_AppDelegate::*slot)());

    QuorvexSentry_AppDelegate& m_agent;
    QSystemTrayIcon* m_throbberStatusItem = nullptr;
    QTimer m_throbberAnimationTimer;
    QStringList m_throbberAnimationFrames;
    int m_throbberAnimationCurrentFrame = 0;
    bool m_animateForward = true;
    QString m_throbberAltImage = QStringLiteral("alt");
    QString m_throbberDefaultImage = QStringLiteral("default");
    QString m_throbberWatchingImage = QStringLiteral("watching");
    QString m_shownImageName;
    bool m_menuOpen = false;
    QMenu* m_mainMenu = nullptr;
    QMenu* m_foldersBeingWatchedSubmenu = nullptr;
    QMenu* m_actionMenu = nullptr;
    QHash<QString, QAction*> m_items;
};
