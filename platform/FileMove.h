#pragma once

#include <QString>

// Moving a file or folder to a new name, also onto another volume. Within a
// volume it is one rename; across volumes the item is copied (folders with
// everything in them, links as links), and the original is removed only once
// the whole copy is in place. A copy that fails is removed again and the
// original left where it was; an original that cannot be removed after a
// complete copy is reported, with both left in place.
namespace FileMove {

bool move(const QString& from, const QString& to, QString* error = nullptr);

} // namespace FileMove
