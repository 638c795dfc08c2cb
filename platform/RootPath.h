#pragma once

#include <QString>

// Every fixed absolute path the programs read (engine candidates, system
// files, tools) goes through here, so that a test can move "/" to a folder of
// its own. The root comes from QUORVEX_ROOT, or from setRoot in-process.
namespace RootPath {

QString resolve(const QString& absolutePath);
void setRoot(const QString& root);
QString root();

} // namespace RootPath
