#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One item the main window's toolbar can carry. Label, palette label and
// tool tip are localisation keys; the image is a resource under
// ":/images/"; the action is the command it sends to the controller.
struct ToolbarItemDescription {
    QString identifier;
    QString labelKey;
    QString paletteLabelKey;
    QString toolTipKey; // empty: no tool tip
    QString image;
    QString action;
};

namespace ToolbarItems {

extern const QString toolbarIdentifier;
extern const QString startScan, stop, pause, updateDefs, quarantine, deleteItem, openScanlog, openUpdatelog,
    preferences, viewInFinder, clearConsole, clearList;
// The framework's own items.
extern const QString customize, flexibleSpace, space, separator;

const QList<ToolbarItemDescription>& items();
// The item for an identifier; nothing for an unknown one (or a framework item).
std::optional<ToolbarItemDescription> itemForIdentifier(const QString& identifier);

QStringList defaultItemIdentifiers();
QStringList allowedItemIdentifiers();
bool isFrameworkItem(const QString& identifier);
// Spaces and separators may appear any number of times; every other item once.
bool mayRepeat(const QString& identifier);

// A stored configuration made fit to show: unknown identifiers and repeats
// of single items dropped, order kept.
QStringList sanitized(const QStringList& identifiers);

// The Pause item's label key and image, running or paused.
QString pauseLabelKey(bool paused);
QString pauseImage(bool paused);

} // namespace ToolbarItems
