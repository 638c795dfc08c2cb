#pragma once

#include <QString>
#include <QStringList>

// What a scan covered: the items it was given and everything below them.
// A path the scanner reports is only acted on when it lies there, so that a
// finding misread from the tool's output never names another file.
namespace QVScanScope {

// True when `path` is absolute, has no "." or ".." component, and is one of
// `items` or lies below one of them. Trailing slashes of an item do not
// count; "/" holds every absolute path.
bool contains(const QStringList& items, const QString& path);

} // namespace QVScanScope
