#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>

class QAction;
class QToolBar;
class QVXTableView;
class QuorvexSentry_AppDelegate;

// The agent's infected-items window: the infected list's table and a
// toolbar of four items (reveal, quarantine, delete, clear list), each
// aimed at the agent.
class InfectedItemsWindow : public QMainWindow {
    Q_OBJECT

public:
    static const QString ToolbarIdentifier; // "My Document Toolbar Identifier"

    explicit InfectedItemsWindow(QuorvexSentry_AppDelegate* agent);

    QVXTableView* table() const { return m_table; }
    QToolBar* toolbar() const { return m_toolbar; }

    // The toolbar: the allowed and the default items, which are the same.
    static QStringList toolbarAllowedItemIdentifiers();
    static QStringList toolbarDefaultItemIdentifiers();
    // The item for an identifier, or nullptr for any other identifier.
    QAction* itemForItemIdentifier(const QString& identifier);
    void setupToolbar();
    bool validateToolbarItem(const QString& identifier) const;
    void validateToolbar();
    QAction* toolbarItem(const QString& identifier) const { return m_items.value(identifier); }

private:
    QuorvexSentry_AppDelegate* m_agent;
    QVXTableView* m_table;
    QToolBar* m_toolbar = nullptr;
    QHash<QString, QAction*> m_items;
};
