/*
 * Decides which commands on infected items are enabled. infectedItemState copies a record into a
 * snapshot, callers gather these in a ListState, and validateMenuItem picks the rule for an action
 * name. The rules only read the snapshot, so they need neither the list widget nor the disk; the
 * Trash question is answered beforehand by the caller's function. validateSafely can wrap any rule
 * that might throw.
 */
#include "InfectedItemCommands.h"

#include "Sound.h"
#include "SystemLog.h"

#include <exception>

namespace InfectedItemCommands {

namespace {

// A failing rule is told by this many beeps.
constexpr int FailedRuleBeeps = 3;

} // namespace

// Without an isFileInTrash function the item counts as not in the Trash, which leaves deleting
// enabled.
InfectedItemState infectedItemState(
    const QVInfectedItem& item, const std::function<bool(const QString&)>& isFileInTrash)
{
    InfectedItemState state;
    state.filePath = item.filePath;
    state.status = item.status;
    state.hasOriginalFilePath = item.originalFilePath.has_value();
    state.originalFilePath = item.originalFilePath.value_or(QString());
    state.inTrash = isFileInTrash && isFileInTrash(item.filePath);
    return state;
}

// An unset preference, or one of any type but map and string, counts as no folder.
bool quarantineFolderIsSet(const QVariant& preference)
{
    if (preference.typeId() == QMetaType::QVariantMap)
        return !preference.toMap().value(QStringLiteral("path")).toString().isEmpty();
    return preference.typeId() == QMetaType::QString && !preference.toString().isEmpty();
}

bool hasSelection(const ListState& list)
{
    return !list.selected.isEmpty();
}

// One untouched record is enough, so a mixed selection stays enabled and the command itself must
// cope with records that already have a status.
bool canQuarantine(const ListState& list)
{
    if (!hasSelection(list) || !list.quarantineFolderSet)
        return false;
    for (const InfectedItemState& item : list.selected) {
        if (item.status.isEmpty())
            return true;
    }
    return false;
}

// An empty selection needs no test of its own: the loop finds nothing and the answer is false.
bool canDelete(const ListState& list)
{
    for (const InfectedItemState& item : list.selected) {
        if (!item.inTrash)
            return true;
    }
    return false;
}

bool canPutBack(const ListState& list)
{
    for (const InfectedItemState& item : list.selected) {
        // An original path equal to the present one means there is nowhere to move the file.
        if (item.hasOriginalFilePath && !item.originalFilePath.isEmpty()
            && item.originalFilePath != item.filePath)
            return true;
    }
    return false;
}

std::optional<bool> validateMenuItem(const QString& action, const ListState& list)
{
    if (action == QLatin1String("clearInfectedList:"))
        return list.records > 0;
    if (action == QLatin1String("revealInFinder:") || action == QLatin1String("showInfectedPath:")
        || action == QLatin1String("removeSelectedFromInfectedList:")
        || action == QLatin1String("excludeFilesFromFutureScans:"))
        return hasSelection(list);
    if (action == QLatin1String("quarantineFile:"))
        return canQuarantine(list);
    if (action == QLatin1String("deleteFile:"))
        return canDelete(list);
    if (action == QLatin1String("putBack:"))
        return canPutBack(list);
    // Unlike false, which disables a command, this tells the caller that the action is not one of
    // these.
    return std::nullopt;
}

// Only exceptions derived from std::exception are caught; others pass on to the caller. The code
// after the catch runs only for a failed rule.
bool validateSafely(const std::function<bool()>& rule)
{
    try {
        return rule();
    } catch (const std::exception& exception) {
        SystemLog::write(QString::fromLocal8Bit(exception.what()));
    }
    for (int i = 0; i < FailedRuleBeeps; ++i)
        Sound::beep();
    return true;
}

} // namespace InfectedItemCommands
