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
class QAction;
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
    void setupToolbar();

    CommandValidation::CommandState commandState() const;
    bool validateCommand(const QString& action) const;
    void revalidateCommands();
    void updatePauseItems();

    QAction* command(const QString& action) const { return m_commands.value(action); }
    MainToolbar* toolbar() const { return m_toolbar; }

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
    ScanHistoryWindow* historyWindow() const;

private:
    QAction* addCommand(QMenu* menu, const QString& action, const QString& titleKey,
        std::function<void()> handler, const QKeySequence& shortcut = QKeySequence());

    AppController& m_app;
    QHash<QString, QAction*> m_commands;
    MainToolbar* m_toolbar = nullptr;
    QPointer<QuarantineWindow> m_quarantineWindow;
    QPointer<ScanHistoryWindow> m_historyWindow;
};
