#pragma once

#include <QString>

// The quarantine folder every program uses when the user has chosen none:
// one of the user's own in the XDG data folder,
// $XDG_DATA_HOME/quorvex/quarantine-files (~/.local/share when unset).
namespace DefaultQuarantine {

QString path();
// Makes it when missing: each folder below the data folder mode 0700 and
// reached without following links. False, with a reason, when a link or a
// file stands in its way or it cannot be made.
bool make(QString* error = nullptr);

} // namespace DefaultQuarantine
