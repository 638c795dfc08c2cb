// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileIdentity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <utility>

struct stat;

// Reaching and moving a user's file through folder descriptors, so that a
// folder someone else swapped for a link between a scan and a remedy never
// sends the remedy to another file. A path is reached from an anchor (the
// item the user chose to scan, or a folder of our own such as the
// quarantine): the anchor is opened as named, each folder below it without
// following links, and the final entry is looked at, not followed.
namespace AnchoredFiles {

// An open descriptor, closed with the object.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(Descriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int fd() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    // Hands the descriptor over; the object no longer closes it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

// One entry: a name in an open folder.
struct Place {
    Descriptor folder;
    QByteArray name;
};

// What the anchor is as named (a link followed): taken when a scan starts,
// so that the anchor is held to what it was then.
FileIdentity identifyAnchor(const QByteArray& anchor);

// Reaches `path` (the anchor itself or a path below it). An anchor that is
// itself the entry has its parent opened as named. Fails for a folder on
// the way that is a link or not a folder, and for "." and ".." components.
// With `anchorWas` known, it fails too when the anchor is no longer what
// identifyAnchor() saw (swapped for another folder or a link elsewhere).
bool reach(const QByteArray& anchor, const QByteArray& path, Place* place, QString* error = nullptr,
    const FileIdentity& anchorWas = {});
// As reach(), and only when the folder `path` lies in is still `folder` (the
// identity taken when the file left it): a folder re-made, or swapped for
// another or a link meanwhile, is refused, as is an unknown one.
bool reachInFolder(const QByteArray& anchor, const QByteArray& path, const FileIdentity& folder, Place* place,
    QString* error = nullptr);
// A folder of the user's choosing (the quarantine), opened as named.
Descriptor openFolder(const QByteArray& path, QString* error = nullptr);

// Who may have changed a path, for the two kinds of path we trust. Each
// folder from "/" down is reached one at a time and checked as it is.
enum class Keeper {
    // Root alone: every folder root's and writable by root alone, links
    // refused (what may be run as root).
    Root,
    // This user: every folder on the way this user's or root's and writable
    // by nobody else, save a sticky one such as /tmp, where nobody may move
    // or remove another's entry; a link on the way is followed, being as safe
    // as its folder. The folder itself must be this user's alone.
    User,
};
// Opens the folder at `path` (absolute) when only `keeper` could have
// changed it and the folders above it. With `create`, missing folders are
// made (mode 0700) inside folders that passed. The reason names the folder
// that failed and why.
Descriptor openKept(const QByteArray& path, Keeper keeper, bool create = false, QString* error = nullptr);
// Whether the entry `name` in `folder` (a link is not followed) is a
// regular file of root's that only root may change.
bool isRootsFile(const Descriptor& folder, const QByteArray& name, QString* reason = nullptr);
// Whether `info` describes an entry of this user's that nobody else may
// change; the reason when not.
bool isOwnEntry(const struct stat& info, QString* reason = nullptr);

// A folder of our own (a cache of ours): kept by this user all the way (see
// Keeper::User); with `create`, made when missing (its parents too) with
// mode 0700. A folder someone else could have made or changed is not
// opened, and the user is told once which and why.
Descriptor openOwnFolder(const QByteArray& path, bool create, QString* error = nullptr);
// Whether the folder of ours at `path` may be used: false (and the user is
// told once) when it or a folder above it is there but someone else could
// have made or changed it; true when it passes or is not there yet.
bool mayUseOwnFolder(const QByteArray& path);
// Reads `name` in `folder` (a link is not followed), up to `limit` bytes,
// only when it is a regular file that belongs to this user and that nobody
// else may write.
bool readOwnFile(const Descriptor& folder, const QByteArray& name, std::size_t limit, QByteArray* contents);
// Writes `name` in `folder` anew, atomically: a new file beside it (mode
// 0600, created exclusively) renamed over it once wholly written and on
// disk. On failure the old file is left as it was and nothing else stays.
bool replace(const Descriptor& folder, const QByteArray& name, const QByteArray& contents, QString* error = nullptr);
// Removes `name` in `folder`; a name that is not there counts as removed.
bool remove(const Descriptor& folder, const QByteArray& name, QString* error = nullptr);

// Holds an exclusive lock on the file `name` in `folder` (made with mode
// 0600 when missing; only a file of this user's alone is locked) while it
// lives. It waits at most `waitMs` for another holder; `stop`, when set and
// true, ends the wait at once. Not held when the wait ran out or stopped.
class Lock {
public:
    static constexpr int defaultWaitMs = 5000;
    Lock(const Descriptor& folder, const QByteArray& name, int waitMs = defaultWaitMs,
        const std::atomic<bool>* stop = nullptr);
    bool held() const { return m_file.isOpen(); }

private:
    Descriptor m_file;
};

// The entry itself (a link is not followed); unknown when there is none.
FileIdentity identityOf(const Place& place);
FileIdentity identityOfFolder(const Descriptor& folder);
// Reaches and identifies in one: what a finding records.
FileIdentity identify(const QByteArray& anchor, const QByteArray& path, const FileIdentity& anchorWas = {});
// Whether a name is taken in the folder (a dangling link takes it too).
bool exists(const Descriptor& folder, const QByteArray& name);

enum class MoveResult {
    Moved,
    // The entry is not the file it was (or is gone): nothing was moved.
    NotTheSameFile,
    // The new name is taken: nothing was replaced.
    Occupied,
    Failed,
};

// How a copy across volumes is going: called with the bytes of the file
// copied so far and its size, before each piece and from the copying thread;
// answering false stops the copy, which then leaves nothing behind.
struct CopyProgress {
    std::function<bool(qint64 done, qint64 total)> report;
};

// Moves the entry, when it is still `expected`, to `toName` in `toFolder`,
// never over an existing name. Across volumes the entry is copied through
// descriptors (folders with everything in them, links as links, modes and
// times kept), out of sight until it is whole (an unnamed file linked in at
// the end, or a private name renamed into place), and the original removed
// only once the whole copy is in place and the original is still the same
// file. `moved` gets the identity at the new place.
MoveResult move(const Place& from, const FileIdentity& expected, const Descriptor& toFolder,
    const QByteArray& toName, FileIdentity* moved = nullptr, QString* error = nullptr,
    const CopyProgress* progress = nullptr);
// Whether an entry of `from` can be renamed into `to`: both folders on one
// mount. (One file system mounted at two places is two for a rename, which a
// move then has to copy.)
bool onOneMount(const Descriptor& from, const Descriptor& to);
// Removes what copies across volumes into `folder` left when their process
// was killed before they were whole (a folder's copy under a private name).
void removeInterruptedCopies(const Descriptor& folder);
// Whether `name` has the form of a copy under way, which removeInterruptedCopies
// takes away once its process has gone; no file of a user may be kept under it.
bool isCopyingName(const QByteArray& name);

// A folder of our own: `base` (the user's data folder) kept by this user
// all the way (see Keeper::User), then each of `below` without following
// links, this user's alone, made 0700 when missing and `create` is set.
// Fails where a link or a file stands in for a folder, or where someone else
// could have made or changed one; the user is told once which and why.
Descriptor openOwnFolder(const QByteArray& base, const QList<QByteArray>& below, bool create,
    QString* error = nullptr);
// The names in an open folder, "." and ".." left out; false when it cannot
// be read.
bool entryNames(const Descriptor& folder, QList<QByteArray>* names, QString* error = nullptr);
FileIdentity identityOfEntry(const Descriptor& folder, const QByteArray& name);
// Whether the entry is a folder (not a link to one).
bool isFolderEntry(const Descriptor& folder, const QByteArray& name);

// A plain file (never a link) of at most `maxSize` bytes, of this user's
// alone (a file someone else could have written is not read).
bool readSmallFile(const Descriptor& folder, const QByteArray& name, qint64 maxSize, QByteArray* data,
    QString* error = nullptr);

// Deletes the entry for good, a folder with everything in it, when it is
// still `expected`. It is first moved into a private folder made for it in
// its folder and checked there, so that nothing put in its place in the
// meantime goes. What cannot be removed goes back to its name.
MoveResult deleteEntry(const Place& place, const FileIdentity& expected, QString* error = nullptr);
// Whether an entry is the private folder a deleteEntry of this process uses
// for a moment (a name alone never says so).
bool isPassingEntry(const Descriptor& folder, const QByteArray& name);

} // namespace AnchoredFiles
