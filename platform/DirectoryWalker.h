#pragma once

#include <QString>

#include <functional>

// A depth-first walk of a folder tree in the order the file system lists
// it, as the file counter needs it: the visitor sees every entry before its
// contents and decides whether to go into it. Symbolic links are reported as
// what they are and never followed into folders; folders that cannot be read
// are passed over quietly.
namespace DirectoryWalker {

enum class Action { Descend, Skip, Stop };

struct Entry {
    QString fullPath;
    qsizetype rootLength; // characters of fullPath up to and including the root's "/"
    bool isFolder;

    // The entry's path below the walked folder ("sub/file").
    QString relativePath() const { return fullPath.mid(rootLength); }
};

// Walks the folder `root` (a symbolic link given as the root itself is
// followed). Answers false when the walk was stopped by the visitor.
bool walk(const QString& root, const std::function<Action(const Entry&)>& visit);

} // namespace DirectoryWalker
