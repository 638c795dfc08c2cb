#pragma once

#include "CommandValidation.h"
#include "ToolbarCustomizationDialog.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class Preferences;
class QAction;
class QMainWindow;
class QToolBar;
class ToolbarCustomizationDialog;

// The main window's customisable toolbar. Each item sends its action to the
// target as a call of the slot of the same name ("startScan:" calls
// startScan()). The user's arrangement is kept in the program's own
// preferences domain and restored at the next start.
class MainToolbar : public QObject {
    Q_OBJECT

public:
    // Where the arrangement is stored.
    static const QString configurationKey;

    MainToolbar(QMainWindow* window, QObject* target, Preferences* preferences, QObject* parent = nullptr);

    // Builds the toolbar with the stored arrangement (or the default set)
    // and attaches it to the window.
    void setupToolbar();
    QToolBar* toolbar() const { return m_toolbar; }

    QStringList itemIdentifiers() const { return m_identifiers; }
    // Shows the arrangement and stores it.
    void setItemIdentifiers(const QStringList& identifiers);
    QAction* itemForIdentifier(const QString& identifier) const { return m_items.value(identifier); }

    // The snapshot the enabling rules read.
    void setStateProvider(std::function<CommandValidation::CommandState()> provider);
    void validateVisibleItems();

    // While paused the Pause item offers to continue.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }

    // Opens the palette where the user arranges the toolbar.
    void runCustomizationPalette();
    ToolbarCustomizationDialog* customizationDialog() const { return m_dialog; }

signals:
    void actionTriggered(const QString& action);

private:
    void rebuild();
    void store();
    QStringList storedIdentifiers() const;
    void applyPauseState();
    void send(const QString& action);

    QMainWindow* m_window;
    QObject* m_target;
    Preferences* m_preferences;
    QToolBar* m_toolbar = nullptr;
    QStringList m_identifiers;
    QHash<QString, QAction*> m_items;
    std::function<CommandValidation::CommandState()> m_stateProvider;
    bool m_paused = false;
    QPointer<ToolbarCustomizationDialog> m_dialog;
};
