#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the file system says of one item, without following a final symbolic
// link (a link's own size, not its target's).
namespace FileAttributes {

std::optional<qint64> itemSize(const QString& path);

// For a name given as its bytes (see ByteNames): the item's own size, and
// what a final link leads to (nothing, for a dangling link).
struct Item {
    qint64 size = 0; // the item's own, a link's not its target's
    bool isFolder = false; // following a final link
};
std::optional<Item> itemAt(const QByteArray& path);

} // namespace FileAttributes
