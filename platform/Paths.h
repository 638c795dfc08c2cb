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

} // namespace Paths
