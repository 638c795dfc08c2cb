#pragma once

#include <QString>

// The user's Trash, as the freedesktop.org Trash standard lays it out:
// $XDG_DATA_HOME/Trash on the home volume, $topdir/.Trash/$uid or
// $topdir/.Trash-$uid on others.
namespace Trash {

// The user's Trash folder for the volume mounted at `volumePath`, without
// creating it; empty when the volume has none.
QString trashFolderForVolume(const QString& volumePath);

// Moves the file or folder to the Trash. Answers its new place, or an empty
// string with `error` filled when it could not be moved.
QString moveToTrash(const QString& path, QString* error = nullptr);

// After an item has been taken back out of the Trash: removes the record the
// Trash kept of it (<trash>/info/<name>.trashinfo), so that the file manager
// shows no entry for a file that is no longer there.
void forgetTrashedItem(const QString& placeInTrash);

} // namespace Trash
