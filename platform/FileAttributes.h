#pragma once

#include <QString>

#include <optional>

// What the file system says of one item, without following a final symbolic
// link (a link's own size, not its target's).
namespace FileAttributes {

std::optional<qint64> itemSize(const QString& path);

// Which file a path names and how large it is: the same file unchanged in
// size keeps the same identity.
struct ItemIdentity {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    bool operator==(const ItemIdentity&) const = default;
};
std::optional<ItemIdentity> itemIdentity(const QString& path);

} // namespace FileAttributes
