#pragma once

#include "InfectedItemCommands.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class QAction;

// When each command of the main window applies. The rules are pure
// functions over a snapshot of what they read, so the controller fills a
// CommandState and asks.
namespace CommandValidation {

using InfectedItemCommands::InfectedItemState;
using InfectedItemCommands::infectedItemState;
using InfectedItemCommands::quarantineFolderIsSet;
using InfectedItemCommands::validateSafely;

struct CommandState {
    bool startingUp = false;
    bool scanning = false;
    bool updating = false;
    bool paused = false;
    int selectedSourceRows = 0;
    int infectedRecords = 0;
    QList<InfectedItemState> selectedInfected;
    bool quarantineFolderSet = false;
    bool scanLogExists = false;
    bool updateLogExists = false;
};

// Menu commands, by action ("startScan:", ...). Unknown actions apply always,
// except during start-up, when nothing does.
bool validateMenuItem(const QString& action, const CommandState& state);
// Toolbar items, by identifier; start-up plays no part.
bool validateToolbarItem(const QString& identifier, const CommandState& state);
// The Pause menu item's title key.
QString pauseMenuItemTitleKey(const CommandState& state);

// Validates the menu item whose action is its object name, giving the Pause
// item its title. A failing rule is logged, beeps three times and leaves the
// item enabled.
bool validateMenuAction(QAction* item, const std::function<CommandState()>& state);
} // namespace CommandValidation
