#pragma once

#include <QString>

// The agent's windows and dialogs are built in code; each has the name of
// the interface resource it stands for ("WarningDialog",
// "QuarantinedDialog"). A resource can be marked missing, so that the
// reaction to a dialog that cannot be loaded can be seen.
namespace InterfaceResources {
bool isAvailable(const QString& name);
void setAvailable(const QString& name, bool available);
} // namespace InterfaceResources
