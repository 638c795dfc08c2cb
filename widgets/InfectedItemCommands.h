#pragma once

#include "QVInfectedItem.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// When the commands on infected items apply, in every program that lists
// them. The rules are pure functions over a snapshot of what they read.
namespace InfectedItemCommands {

// What the rules need to know of one selected infected record.
struct InfectedItemState {
    QString filePath;
    QString status; // "" while untouched
    bool hasOriginalFilePath = false;
    QString originalFilePath;
    bool inTrash = false;
};

// The infected list as the rules see it.
struct ListState {
    int records = 0;
    QList<InfectedItemState> selected;
    // Whether the preference "QuarantineFolder" names a folder.
    bool quarantineFolderSet = false;
};

InfectedItemState infectedItemState(
    const QVInfectedItem& item, const std::function<bool(const QString&)>& isFileInTrash);
// Whether the preference "QuarantineFolder" names a folder: a dictionary
// with a "path", or a plain path.
bool quarantineFolderIsSet(const QVariant& preference);

bool hasSelection(const ListState& list);
// A selection, a quarantine folder and at least one untouched record.
bool canQuarantine(const ListState& list);
// At least one selected record not already in a Trash folder.
bool canDelete(const ListState& list);
// At least one selected record with somewhere to go back to.
bool canPutBack(const ListState& list);

// The rule for a menu action on infected items ("quarantineFile:", ...);
// nothing for any other action.
std::optional<bool> validateMenuItem(const QString& action, const ListState& list);

// Runs one rule: a rule that fails with an exception is logged, beeps three
// times and answers enabled.
bool validateSafely(const std::function<bool()>& rule);

} // namespace InfectedItemCommands
