#pragma once

#include <QString>

// Whether a folder is a file package: an application or other bundle that a
// desktop shows and handles as a single file (a folder named *.app,
// *.bundle, *.framework and the like).
namespace FilePackage {

bool isFilePackage(const QString& path);

} // namespace FilePackage
