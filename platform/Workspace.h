#pragma once

#include <QString>

// The desktop workspace: opening files with the user's default application.
namespace Workspace {

// Opens the file with the default application for it (xdg-open). Answers
// whether the opener accepted it.
bool openFile(const QString& path);

} // namespace Workspace
