#pragma once

#include "FileIdentity.h"

#include <QByteArray>
#include <QList>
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

// Whether a remedy (quarantine, the Trash) may move an infected item's file.
// A file a remedy moved before lies where that remedy put it. Otherwise the
// path is the scan's report: it must lie in `scannedItems` (any absolute
// path before the first scan), or be the file package the facade reported
// for a scanned item inside it.
bool remedyMayMove(const QString& path, bool movedByRemedy, const QStringList& scannedItems);

// True when `path` is absolute and has no "." or ".." component.
bool isPlainAbsolutePath(const QByteArray& path);

// The folder a remedy reaches a reported file from (see AnchoredFiles): the
// longest scanned item it lies in, or the file package itself when the
// facade reported one for a scanned item inside it; "/" for any plain
// absolute path before the first scan. Empty when the scan did not cover the
// path, so no remedy may move it.
QByteArray anchorFor(const QStringList& scannedItems, const QByteArray& path);

// What each item is as named, now (see AnchoredFiles::identifyAnchor): taken
// as a scan begins, so that a remedy can tell an item swapped since.
QList<FileIdentity> identifyItems(const QStringList& items);

} // namespace QVScanScope
