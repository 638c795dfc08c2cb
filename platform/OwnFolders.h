// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Telling the user of a folder of ours (data, cache, configuration, state,
// runtime) that is not used because someone else made it or may change it.
// Each folder is told once per program run: a system-log line and a desktop
// notification, which say which folder and why.
namespace OwnFolders {

void tellUnusable(const QByteArray& path, const QString& why);

// Who is told instead of the desktop (tests), with the folder and the
// reason; empty: the desktop.
void setTeller(std::function<void(const QString& folder, const QString& why)> teller);

} // namespace OwnFolders
