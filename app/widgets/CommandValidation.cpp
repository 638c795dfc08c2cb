/*
 * Decides whether a menu command or toolbar item applies by comparing its name with a CommandState
 * snapshot. Both validators test names in turn, answer at the first match and fall through to true
 * for names they don't list. Questions about the infected list go to InfectedItemCommands, which
 * keeps menu and toolbar on the same rules. Only validateMenuAction touches a QAction; the other
 * functions just read their arguments.
 */
#include "CommandValidation.h"

#include "Localization.h"
#include "ToolbarItems.h"

#include <QAction>

namespace CommandValidation {

namespace {

bool idle(const CommandState& state)
{
    return !state.scanning && !state.updating;
}

InfectedItemCommands::ListState infectedList(const CommandState& state)
{
    // Values are matched by position, so this order has to follow ListState's own.
    return { state.infectedRecords, state.selectedInfected, state.quarantineFolderSet };
}

} // namespace

bool validateMenuItem(const QString& action, const CommandState& state)
{
    // Quitting never waits: a start-up held up by a sheet can always be
    // left from the menu.
    if (action == QLatin1String("quit:"))
        return true;
    // Definitions brought on a stick are what a start-up waiting for
    // definitions may need.
    if (action == QLatin1String("useDefinitionsFromFolder:"))
        return idle(state);
    // Everything below is refused during start-up, unknown names included, so a command that must
    // work then has to be tested above this line.
    if (state.startingUp)
        return false;
    const auto is = [&action](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (action == QLatin1String(name))
                return true;
        }
        return false;
    };
    if (is({ "showSourceItemPath:", "removeFromSourceList:", "revealSourceInFinder:" }))
        return state.selectedSourceRows > 0;
    if (is({ "startScanFromCM:" }))
        return state.selectedSourceRows > 0 && idle(state);
    if (is({ "startScan:", "open:", "updateDefs:" }))
        return idle(state);
    // The exact opposite of the start commands: while only an update runs, Stop is on,
    // "startScan:" is off, and Pause is off too because it needs a scan.
    if (is({ "stopProcess:" }))
        return !idle(state);
    if (is({ "pauseCurrentProcess:" }))
        return state.scanning;
    if (is({ "openScanLog:" }))
        return state.scanLogExists;
    if (is({ "openUpdateLog:" }))
        return state.updateLogExists;
    if (is({ "lookUpOnline:" }))
        return InfectedItemCommands::hasSelection(infectedList(state));
    // An empty optional means the action has no rule there. A contained false is a real answer, so
    // the test is for presence, not for the value.
    if (const std::optional<bool> rule = InfectedItemCommands::validateMenuItem(action, infectedList(state)))
        return *rule;
    return true;
}

bool validateToolbarItem(const QString& identifier, const CommandState& state)
{
    if (identifier == ToolbarItems::startScan || identifier == ToolbarItems::updateDefs)
        return idle(state);
    if (identifier == ToolbarItems::stop)
        return !idle(state);
    if (identifier == ToolbarItems::pause)
        return state.scanning;
    if (identifier == ToolbarItems::viewInFinder)
        return InfectedItemCommands::hasSelection(infectedList(state));
    if (identifier == ToolbarItems::quarantine)
        return InfectedItemCommands::canQuarantine(infectedList(state));
    if (identifier == ToolbarItems::deleteItem)
        return InfectedItemCommands::canDelete(infectedList(state));
    if (identifier == ToolbarItems::openScanlog)
        return state.scanLogExists;
    if (identifier == ToolbarItems::openUpdatelog)
        return state.updateLogExists;
    return true;
}

QString pauseMenuItemTitleKey(const CommandState& state)
{
    return ToolbarItems::pauseLabelKey(state.paused);
}

bool validateMenuAction(QAction* item, const std::function<CommandState()>& state)
{
    if (!item)
        return false;
    // The snapshot is taken inside the lambda so that a failure in state() is handled by
    // validateSafely as well. The title is set before the rule is asked, so a disabled Pause item
    // still gets the right one.
    const bool enabled = validateSafely([&] {
        const CommandState snapshot = state();
        const QString action = item->objectName();
        if (action == QLatin1String("pauseCurrentProcess:"))
            item->setText(Localization::text(pauseMenuItemTitleKey(snapshot)));
        return validateMenuItem(action, snapshot);
    });
    item->setEnabled(enabled);
    return enabled;
}

} // namespace CommandValidation
