/*
 * Defines which items a toolbar may hold and the rules for arranging them. The identifiers are the
 * keys that tie everything together: items() describes the application's own items, while the
 * framework's items exist only as identifiers. The default and allowed lists name both kinds, and
 * sanitized() checks an arrangement against the allowed list and mayRepeat(). A new application
 * item therefore needs an identifier, an entry in items() and a place in allowedItemIdentifiers().
 */
#include "ToolbarItems.h"

namespace ToolbarItems {

// Stored arrangements are matched by these exact strings. If one is changed, sanitized() drops
// that item from arrangements saved with the old string.
const QString toolbarIdentifier = QStringLiteral("My Document Toolbar Identifier");
const QString startScan = QStringLiteral("Start Scan Item Identifier");
const QString stop = QStringLiteral("Stop Item Identifier");
const QString pause = QStringLiteral("Pause Item Identifier");
const QString updateDefs = QStringLiteral("Update Defs Item Identifier");
const QString quarantine = QStringLiteral("Quarantine Item Identifier");
const QString deleteItem = QStringLiteral("Delete Item Identifier");
const QString openScanlog = QStringLiteral("Open Scanlog Item Identifier");
const QString openUpdatelog = QStringLiteral("Open Updatelog Item Identifier");
const QString preferences = QStringLiteral("Preferences Item Identifier");
const QString viewInFinder = QStringLiteral("ViewInFinder Item Identifier");
const QString clearConsole = QStringLiteral("Clear Console Item Identifier");
const QString clearList = QStringLiteral("Clear List Item Identifier");
const QString customize = QStringLiteral("NSToolbarCustomizeToolbarItem");
const QString flexibleSpace = QStringLiteral("NSToolbarFlexibleSpaceItem");
const QString space = QStringLiteral("NSToolbarSpaceItem");
const QString separator = QStringLiteral("NSToolbarSeparatorItem");

// The table is built on the first call and copies the identifiers above, so that call must not
// come from a static initialiser in another source file, which may run before they are set.
const QList<ToolbarItemDescription>& items()
{
    static const QList<ToolbarItemDescription> all = [] {
        auto item = [](const QString& identifier, const char* label, const char* toolTip, const char* image,
                        const char* action, const char* paletteLabel = nullptr) {
            // The values must follow the member order of the struct, which differs from the
            // parameter order: the palette label comes third here but last in the call. All
            // members are strings, so a swap would still compile.
            return ToolbarItemDescription { identifier, QLatin1String(label),
                QLatin1String(paletteLabel ? paletteLabel : label), QLatin1String(toolTip),
                QLatin1String(image), QLatin1String(action) };
        };
        return QList<ToolbarItemDescription> {
            item(startScan, "TOOLBAR_START_SCAN", "TOOLBAR_START_TOOLTIP", "StartScan2", "startScan:"),
            item(stop, "TOOLBAR_STOP", "TOOLBAR_STOP_TOOLTIP", "Stop", "stopProcess:"),
            item(pause, "TOOLBAR_PAUSE", "TOOLBAR_PAUSE_TOOLTIP", "Pause", "pauseCurrentProcess:"),
            item(updateDefs, "TOOLBAR_UPDATE", "TOOLBAR_UPDATE_TOOLTIP", "Update", "updateDefs:"),
            item(quarantine, "TOOLBAR_QUARANTINE", "TOOLBAR_QUARANTINE_TOOLTIP", "Quarantine",
                "quarantineFile:"),
            item(deleteItem, "TOOLBAR_DELETE", "TOOLBAR_DELETE_TOOLTIP", "Trash", "deleteFile:"),
            item(openScanlog, "TOOLBAR_SCANLOG", "TOOLBAR_SCANLOG_TOOLTIP", "ScanLog", "openScanLog:"),
            item(openUpdatelog, "TOOLBAR_UPDATELOG", "TOOLBAR_UPDATELOG_TOOLTIP", "UpdateLog",
                "openUpdateLog:"),
            item(preferences, "TOOLBAR_PREFS", "", "GeneralPreferences", "openPrefs:"),
            item(viewInFinder, "TOOLBAR_REVEAL", "TOOLBAR_REVEAL_TOOLTIP", "MoreInFinder",
                "revealInFinder:", "TOOLBAR_REVEAL_FINDER"),
            item(clearConsole, "TOOLBAR_CONSOLE", "TOOLBAR_CONSOLE_TOOLTIP", "ClearConsole", "clearConsole:"),
            item(clearList, "TOOLBAR_INFECTIONLIST", "TOOLBAR_INFECTIONLIST_TOOLTIP", "ClearList",
                "clearInfectedList:"),
        };
    }();
    return all;
}

// Returns a copy of the first entry whose identifier matches exactly, including case.
std::optional<ToolbarItemDescription> itemForIdentifier(const QString& identifier)
{
    for (const ToolbarItemDescription& item : items()) {
        if (item.identifier == identifier)
            return item;
    }
    return std::nullopt;
}

// The flexible spaces share the spare width and so split the items into groups. All entries are in
// the allowed list, so sanitized() returns this set unchanged.
QStringList defaultItemIdentifiers()
{
    return { startScan, stop, pause, flexibleSpace, updateDefs, flexibleSpace, openScanlog, openUpdatelog,
        flexibleSpace, preferences };
}

// The order here is also the order in which the customization dialog lists its palette.
QStringList allowedItemIdentifiers()
{
    return { startScan, stop, pause, viewInFinder, quarantine, deleteItem, openScanlog, openUpdatelog,
        updateDefs, preferences, clearConsole, clearList, customize, flexibleSpace, space, separator };
}

bool isFrameworkItem(const QString& identifier)
{
    return identifier == customize || identifier == flexibleSpace || identifier == space
        || identifier == separator;
}

// These are the framework items without customize, which may appear just once.
bool mayRepeat(const QString& identifier)
{
    return identifier == flexibleSpace || identifier == space || identifier == separator;
}

// The first of several repeats is kept: stop, an unknown one, stop, space, space becomes stop,
// space, space. An empty list stays empty and is not replaced by the default set.
QStringList sanitized(const QStringList& identifiers)
{
    const QStringList allowed = allowedItemIdentifiers();
    QStringList result;
    for (const QString& identifier : identifiers) {
        if (!allowed.contains(identifier))
            continue;
        if (!mayRepeat(identifier) && result.contains(identifier))
            continue;
        result << identifier;
    }
    return result;
}

// The running case repeats the label key that items() gives for pause, so the two must be changed
// together.
QString pauseLabelKey(bool paused)
{
    return paused ? QStringLiteral("TOOLBAR_CONTINUE") : QStringLiteral("TOOLBAR_PAUSE");
}

// While paused the item borrows the start item's image, as a click then continues the work.
QString pauseImage(bool paused)
{
    return paused ? QStringLiteral("StartScan2") : QStringLiteral("Pause");
}

} // namespace ToolbarItems
