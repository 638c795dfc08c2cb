#pragma once

#include "AnchoredFiles.h"

#include <QByteArray>
#include <QString>

// The user's Trash, as the freedesktop.org Trash standard lays it out:
// $XDG_DATA_HOME/Trash on the home volume, $topdir/.Trash/$uid or
// $topdir/.Trash-$uid on others.
namespace Trash {

// The user's Trash folder for the volume mounted at `volumePath`, without
// creating it; empty when the volume has none.
QString trashFolderForVolume(const QString& volumePath);

// Moves the file or folder to the Trash. Answers its new place, or an empty
// string with `error` filled when it could not be moved. The folders on the
// way are opened as named; moveEntryToTrash is for a file found earlier.
QString moveToTrash(const QString& path, QString* error = nullptr);

// Moves an entry reached through descriptors, when it is still `expected`,
// into the Trash of its volume (the home Trash when that volume has none the
// user may use, copying across). The record (<trash>/info/<name>.trashinfo,
// naming `originalPath`) is made first, as the freedesktop.org rules ask,
// and removed again when the move fails. `place` gets the entry's path in
// the Trash's "files" folder, `moved` its identity there.
AnchoredFiles::MoveResult moveEntryToTrash(const AnchoredFiles::Place& from, const FileIdentity& expected,
    const QByteArray& originalPath, QByteArray* place, FileIdentity* moved, QString* error = nullptr);

// The bytes form of forgetTrashedItem.
void forgetTrashedEntry(const QByteArray& placeInTrash);

// After an item has been taken back out of the Trash: removes the record the
// Trash kept of it (<trash>/info/<name>.trashinfo), so that the file manager
// shows no entry for a file that is no longer there.
void forgetTrashedItem(const QString& placeInTrash);

// The home Trash's "files" folder, where a tool that moves files itself
// should put them; with `create`, the Trash is made when missing.
QString homeTrashFilesFolder(bool create);

// After another program moved `originalPath` to `placeInTrash` (inside a
// Trash's "files" folder): writes the record (<trash>/info/<name>.trashinfo)
// through which the file manager lists it and can put it back. Answers
// whether the record was written.
bool recordTrashedItem(const QString& placeInTrash, const QString& originalPath);

// Whether the path lies inside the user's Trash of its own volume.
bool containsPath(const QString& path);

} // namespace Trash
