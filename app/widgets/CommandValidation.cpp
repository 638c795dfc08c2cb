#include "CommandValidation.h"

#include "Localization.h"
#include "Sound.h"
#include "SystemLog.h"
#include "ToolbarItems.h"

#include <QAction>

#include <exception>

namespace CommandValidation {

namespace {

bool hasSelection(const CommandState& state)
{
    return !state.selectedInfected.isEmpty();
}

bool idle(const CommandState& state)
{
    return !state.scanning && !state.updating;
}

bool canQuarantine(const CommandState& state)
{
    if (!hasSelection(state) || !state.quarantineFolderSet)
        return false;
    for (const InfectedItemState& item : state.selectedInfected) {
        if (item.status.isEmpty())
            return true;
    }
    return false;
}

bool canDelete(const CommandState& state)
{
    for (const InfectedItemState& item : state.selectedInfected) {
        if (!item.inTrash)
            return true;
    }
    return false;
}

bool canPutBack(const CommandState& state)
{
    for (const InfectedItemState& item : state.selectedInfected) {
        if (item.hasOriginalFilePath && !item.originalFilePath.isEmpty()
            && item.originalFilePath != item.filePath)
            return true;
    }
    return false;
}

} // namespace

InfectedItemState infectedItemState(
    const QVariantMap& record, const std::function<bool(const QString&)>& isFileInTrash)
{
    InfectedItemState item;
    item.filePath = record.value(QStringLiteral("filePath")).toString();
    item.status = record.value(QStringLiteral("status")).toString();
    const QVariant original = record.value(QStringLiteral("originalFilePath"));
    item.hasOriginalFilePath = original.isValid() && !original.isNull();
    item.originalFilePath = original.toString();
    item.inTrash = isFileInTrash && isFileInTrash(item.filePath);
    return item;
}

bool quarantineFolderIsSet(const QVariant& preference)
{
    if (preference.typeId() == QMetaType::QVariantMap)
        return !preference.toMap().value(QStringLiteral("path")).toString().isEmpty();
    return preference.typeId() == QMetaType::QString && !preference.toString().isEmpty();
}

bool validateMenuItem(const QString& action, const CommandState& state)
{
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
    if (is({ "stopProcess:" }))
        return !idle(state);
    if (is({ "pauseCurrentProcess:" }))
        return state.scanning;
    if (is({ "openScanLog:" }))
        return state.scanLogExists;
    if (is({ "openUpdateLog:" }))
        return state.updateLogExists;
    if (is({ "clearInfectedList:" }))
        return state.infectedRecords > 0;
    if (is({ "revealInFinder:", "showInfectedPath:", "removeSelectedFromInfectedList:",
            "excludeFilesFromFutureScans:" }))
        return hasSelection(state);
    if (is({ "quarantineFile:" }))
        return canQuarantine(state);
    if (is({ "deleteFile:" }))
        return canDelete(state);
    if (is({ "putBack:" }))
        return canPutBack(state);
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
        return hasSelection(state);
    if (identifier == ToolbarItems::quarantine)
        return canQuarantine(state);
    if (identifier == ToolbarItems::deleteItem)
        return canDelete(state);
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

bool validateSafely(const std::function<bool()>& rule)
{
    try {
        return rule();
    } catch (const std::exception& exception) {
        SystemLog::write(QString::fromLocal8Bit(exception.what()));
    } catch (...) {
        SystemLog::write(QStringLiteral("unknown exception while validating a command"));
    }
    for (int i = 0; i < 3; ++i)
        Sound::beep();
    return true;
}

bool validateMenuAction(QAction* item, const std::function<CommandState()>& state)
{
    if (!item)
        return false;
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
