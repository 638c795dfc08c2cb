#pragma once

#include <QString>

#include <optional>

// What the file system says of one item, without following a final symbolic
// link (a link's own size, not its target's).
namespace FileAttributes {

std::optional<qint64> itemSize(const QString& path);

} // namespace FileAttributes
