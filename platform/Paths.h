#pragma once

#include <QString>

// Path helpers: the home folder, "~" expansion and abbreviation, and joining
// two paths as components with exactly one "/" between them.
namespace Paths {

QString home();
QString expandTilde(const QString& path);
QString abbreviateWithTilde(const QString& path);
QString join(const QString& path, const QString& relative);
QString lastComponent(const QString& path);
QString parent(const QString& path);
bool isFolder(const QString& path);
// Also true for a dangling symbolic link, which still occupies its name.
bool exists(const QString& path);

// The user's runtime folder: $XDG_RUNTIME_DIR, else /run/user/<uid> when
// that is there; "" when the user has none.
QString runtimeFolder();
// A path of a daemon's configuration that begins with "$XDG_RUNTIME_DIR/"
// (the layout of an engine path shared by several users: each user's daemon
// keeps its socket and pid file in their own runtime folder), with that
// folder put in; "" when the user has none. Other paths as they are.
QString expandRuntimeFolder(const QString& path);

} // namespace Paths
