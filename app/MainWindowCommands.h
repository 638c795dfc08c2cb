#pragma once

#include "CommandValidation.h"

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class AppController;
class MainToolbar;
class QAbstractItemView;
class QAction;
class QPoint;
class QMenu;
class QuarantineWindow;
class ScanHistoryWindow;

// The main window's menus and toolbar: building them, sending their actions
// to the controller, and enabling each command from one snapshot of the
// state the rules read.
class MainWindowCommands : public QObject {
    Q_OBJECT

public:
    explicit MainWindowCommands(AppController& app);

    void setupMenus();
    // The source list's and the infected list's context menus; after
    // setupMenus, whose commands they share.
    void setupContextMenus();
    void setupToolbar();

    CommandValidation::CommandState commandState() const;
    bool validateCommand(const QString& action) const;
    void revalidateCommands();
    void updatePauseItems();

    QAction* command(const QString& action) const { return m_commands.value(action); }
    MainToolbar* toolbar() const { return m_toolbar; }
    QMenu* sourceContextMenu() const { return m_sourceContextMenu; }
    QMenu* infectedContextMenu() const { return m_infectedContextMenu; }

    void openScanLog();
    void openUpdateLog();
    static QKeySequence preferencesShortcut();
    // Opens a log and says in the status field where it went, or why not.
    void openLog(const QString& path);
    void addToSourceList();
    void removeFromSourceList();
    bool selectedSourceRowsExist() const;
    // Opens the quarantine window (made on first use).
    void showQuarantine();
    QuarantineWindow* quarantineWindow() const;
    // Scan > History…
    void showScanHistory();
    // The infected list's "Look Up Online" item.
    void addLookUpOnline(QMenu* menu);
    ScanHistoryWindow* historyWindow() const;

protected:
    // Tells a context menu asked for with the menu key from a right click.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Carries out a command the way the toolbar sends it: under the
    // toolbar's own rules, not the menu item's.
    void performToolbarAction(const QString& action);
    // A right click on a row outside the selection selects that row first.
    void popUpContextMenu(QMenu* menu, QAbstractItemView* table, const QPoint& position);
    QAction* addCommand(QMenu* menu, const QString& action, const QString& titleKey,
        std::function<void()> handler, const QKeySequence& shortcut = QKeySequence());

    AppController& m_app;
    QHash<QString, QAction*> m_commands;
    QHash<QString, std::function<void()>> m_handlers;
    MainToolbar* m_toolbar = nullptr;
    QMenu* m_sourceContextMenu = nullptr;
    QMenu* m_infectedContextMenu = nullptr;
    bool m_contextMenuFromKeyboard = false;
    QPointer<QuarantineWindow> m_quarantineWindow;
    QPointer<ScanHistoryWindow> m_historyWindow;
};
