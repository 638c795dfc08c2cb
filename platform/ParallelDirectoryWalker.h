#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

// A walk of a folder tree by several threads at once: a queue of folders
// that each thread takes from, lists, and adds the subfolders to. The visitor
// is called on all of them at the same time and must be safe for that; the
// worker number (0 to threads - 1) lets it keep what it needs per thread.
// One thread lists a folder and visits its entries in listing order; across
// folders there is no fixed order. Symbolic links are
// reported as what they are and never followed below the root; folders that
// cannot be read are passed over quietly.
namespace ParallelDirectoryWalker {

enum class Action { Descend, Skip, Stop };
enum class Kind { Folder, File, Link, Other };

struct Entry {
    QString fullPath;
    qsizetype rootLength; // characters of fullPath up to and including the root's "/"
    Kind kind;

    bool isFolder() const { return kind == Kind::Folder; }
    QString relativePath() const { return fullPath.mid(rootLength); }
};

using Visitor = std::function<Action(const Entry& entry, int worker)>;

// Walks the folder `root` (a symbolic link given as the root itself is
// followed) with `threads` threads, the calling one among them. Answers false
// when a visitor stopped the walk; the others then stop soon after.
bool walk(const QString& root, int threads, const Visitor& visit);

// One folder's entries (without "." and ".."), in the order the file system
// lists them; the folder is read whole and closed before anything below it is
// opened, so a deep walk holds one descriptor at a time. `path` is in the
// file-system encoding; a link is followed only with `followLink`. Answers
// false when the folder cannot be read.
struct Listed {
    std::string name;
    Kind kind;
};
bool listFolder(const std::string& path, bool followLink, std::vector<Listed>* entries);

// A sensible number of threads for a walk on this machine.
int defaultThreads();

} // namespace ParallelDirectoryWalker
