// SPDX-License-Identifier: GPL-3.0-or-later
#include "AnchoredFiles.h"

#include "InputFile.h"
#include "OwnFolders.h"
#include "PathBytes.h"

#include <QList>
#include <QPair>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace AnchoredFiles {

namespace {

// Reads errno at the moment of the call, so it has to come before any further system call, a
// cleanup included, that could overwrite the code of the failure being told.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Answers false whatever happens, so a caller can leave with `return fail(...)` and set the
// message in one step. A null `error` means the caller does not want the text.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The counterpart of fail for functions that answer a MoveResult: it passes `result` straight
// through, with the text set on the way.
MoveResult failWith(QString* error, MoveResult result, const QString& text)
{
    if (error)
        *error = text;
    return result;
}

// The names in an open folder (any descriptor of it, an O_PATH one too),
// "." and ".." left out; false with errno set when it cannot be read.
bool readNames(int folder, QList<QByteArray>* names)
{
    // An O_PATH descriptor cannot be listed, so "." is opened anew for reading. The new descriptor
    // also has a reading position of its own, which leaves that of `folder` alone.
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        // Once fdopendir succeeds the stream owns the descriptor and closedir closes it. It is
        // closed by hand only here, where no stream was made to take it over.
        if (listing >= 0)
            ::close(listing);
        return false;
    }
    // The names are gathered completely before anything is done with them, so that callers can
    // remove or add entries without disturbing a listing in progress.
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    return true;
}

// Describes the entry itself: for a link, the link and not what it points at. The type, owner and
// identity checks that use it rely on this.
bool statEntry(int folder, const QByteArray& name, struct stat* info)
{
    return ::fstatat(folder, name.constData(), info, AT_SYMLINK_NOFOLLOW) == 0;
}

// The kernel checks for an existing target and renames in one step, so no name can appear in
// between. It fails with EEXIST when the target is there; file systems that lack the flag answer
// EINVAL, which move and deleteEntry handle on their own.
int renameNoReplace(int fromFolder, const QByteArray& from, int toFolder, const QByteArray& to)
{
    return ::renameat2(fromFolder, from.constData(), toFolder, to.constData(), RENAME_NOREPLACE);
}

// Declared ahead because copyFolder and copyEntry call each other, once per level of the tree. The
// default arguments belong to this declaration and are not repeated at the definition.
bool copyEntry(int fromFolder, const QByteArray& name, const struct stat& info, int toFolder,
    const QByteArray& toName, QString* error, bool* created = nullptr, const CopyProgress* progress = nullptr);

// The source file of a copy, opened without following a link, and checked to
// be the entry that was looked at.
Descriptor openCopySource(int fromFolder, const QByteArray& name, const struct stat& info, QString* error)
{
    // The entry may have been exchanged since it was looked at. O_NONBLOCK keeps the open from
    // waiting for a writer should a named pipe be there now, and O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    Descriptor source(::openat(fromFolder, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat opened;
    if (!source.isOpen() || ::fstat(source.fd(), &opened) != 0) {
        fail(error, systemError());
        return Descriptor();
    }
    // Device and inode together name one file on a running system, so a different pair means that
    // the name now leads to another file than the one `info` describes.
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
        fail(error, QStringLiteral("the file changed while it was copied"));
        return Descriptor();
    }
    return source;
}

// Copies every byte, the times and the mode from one open file to another,
// and puts the copy on disk. `progress` may stop it.
bool copyBytes(int source, int target, const struct stat& info, const CopyProgress* progress, QString* error)
{
    // One MiB (1 << 20 = 1048576 bytes) per round. It may stay uninitialised because only the
    // `got` bytes that read filled in are written out.
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        // Asked before each read, and so also before the one that finds the end. With full reads a
        // file of 2.5 MiB reports 0, 1, 2 and 2.5 MiB. An answer of false ends the copy as an
        // error, and the caller clears away what was written.
        if (progress && progress->report && !progress->report(copied, qint64(info.st_size)))
            return fail(error, QStringLiteral("the move was cancelled"));
        const ssize_t got = ::read(source, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(error, systemError());
        if (got == 0)
            break;
        // write may take fewer bytes than it was offered. If it takes 600 of 1000, `done` is 600
        // and the next round offers the remaining 400. An interrupted call is repeated from the
        // same place.
        for (ssize_t done = 0; done < got;) {
            const ssize_t wrote = ::write(target, buffer.constData() + done, size_t(got - done));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return fail(error, systemError());
            done += wrote;
        }
        copied += got;
    }
    // Set after the last write, which would otherwise move the modification time to now. The mode
    // follows the contents too, because a write by an ordinary user clears the set-user-ID bit.
    // fsync comes last so that it covers all of this.
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    ::futimens(target, times);
    if (::fchmod(target, info.st_mode & 07777) != 0 || ::fsync(target) != 0)
        return fail(error, systemError());
    return true;
}

// `created` turns true only after the exclusive open has made the file. A caller that cleans up
// after a failure can thus tell its own half-written copy from an entry that was there before.
bool copyFileContents(int fromFolder, const QByteArray& name, const struct stat& info, int toFolder,
    const QByteArray& toName, QString* error, bool* created, const CopyProgress* progress)
{
    const Descriptor source = openCopySource(fromFolder, name, info, error);
    if (!source.isOpen())
        return false;
    // Private until it is complete; the mode is put right at the end.
    Descriptor target(
        ::openat(toFolder, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // O_EXCL makes the open fail when the name is taken, even by a dangling link, so nothing that
    // exists is truncated or written through.
    if (!target.isOpen())
        return fail(error, systemError());
    *created = true;
    return copyBytes(source.fd(), target.fd(), info, progress, error);
}

// Works by descriptor on both sides: each child is looked up in the folder that was opened and
// checked, so renaming a parent folder during the copy does not lead it elsewhere.
bool copyFolder(int fromFolder, const QByteArray& name, const struct stat& info, int toFolder,
    const QByteArray& toName, QString* error, bool* created, const CopyProgress* progress)
{
    Descriptor source(::openat(fromFolder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!source.isOpen() || ::fstat(source.fd(), &opened) != 0)
        return fail(error, systemError());
    if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
        return fail(error, QStringLiteral("the folder changed while it was copied"));
    // Made with 0700 whatever the original's mode, since a mode such as 0555 would keep an
    // ordinary user from putting the children in. The real mode is given at the end.
    if (::mkdirat(toFolder, toName.constData(), 0700) != 0)
        return fail(error, systemError());
    *created = true;
    Descriptor target(::openat(toFolder, toName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!target.isOpen())
        return fail(error, systemError());
    QList<QByteArray> names;
    if (!readNames(source.fd(), &names))
        return fail(error, systemError());
    for (const QByteArray& child : std::as_const(names)) {
        struct stat childInfo;
        if (!statEntry(source.fd(), child, &childInfo))
            return fail(error, systemError());
        // Children pass no `created` of their own. When one fails, the partial tree stays and the
        // outermost caller, whose flag was set for the top folder, removes it as a whole.
        if (!copyEntry(source.fd(), child, childInfo, target.fd(), child, error, nullptr, progress))
            return false;
    }
    // Each child added changes the folder's modification time, so the times are put on after the
    // loop.
    const struct timespec times[2] = { info.st_atim, info.st_mtim };
    ::futimens(target.fd(), times);
    if (::fchmod(target.fd(), info.st_mode & 07777) != 0)
        return fail(error, systemError());
    return true;
}

// Chooses by the type in `info`, which must come from a look that does not follow links. Files,
// folders and links are copied; sockets, pipes and devices are refused, which also fails the copy
// of a folder holding one.
bool copyEntry(int fromFolder, const QByteArray& name, const struct stat& info, int toFolder,
    const QByteArray& toName, QString* error, bool* created, const CopyProgress* progress)
{
    bool ignored = false;
    if (!created)
        created = &ignored;
    if (S_ISREG(info.st_mode))
        return copyFileContents(fromFolder, name, info, toFolder, toName, error, created, progress);
    if (S_ISDIR(info.st_mode))
        return copyFolder(fromFolder, name, info, toFolder, toName, error, created, progress);
    if (S_ISLNK(info.st_mode)) {
        // For a link, st_size is the length of its target: "../a" gives 4, so the buffer has 5
        // bytes. readlinkat adds no terminating zero, so the text is cut to the length it answers
        // before it is used as a C string.
        QByteArray target(qsizetype(info.st_size) + 1, '\0');
        const ssize_t length = ::readlinkat(fromFolder, name.constData(), target.data(), size_t(target.size()));
        if (length < 0 || ::symlinkat(target.left(length).constData(), toFolder, toName.constData()) != 0)
            return fail(error, systemError());
        *created = true;
        return true;
    }
    return fail(error, QStringLiteral("%1 is neither a file, a folder nor a link").arg(PathBytes::display(name)));
}

// Removes an entry with everything in it, never following a link.
bool removeEntry(int folder, const QByteArray& name)
{
    // An entry that is already gone counts as removed. Folders are emptied depth first, because
    // unlinkat takes away only an empty one.
    struct stat info;
    if (!statEntry(folder, name, &info))
        return errno == ENOENT;
    if (S_ISDIR(info.st_mode)) {
        // With O_NOFOLLOW, a link put in the folder's place after the look makes the open fail, so
        // the contents of the link's target are not touched.
        Descriptor inner(::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!inner.isOpen())
            return false;
        QList<QByteArray> names;
        if (!readNames(inner.fd(), &names))
            return false;
        bool ok = true;
        // The call stands before `&& ok` on purpose: in the other order the first failure would
        // short-circuit the rest, and the remaining children would not be tried.
        for (const QByteArray& child : std::as_const(names))
            ok = removeEntry(inner.fd(), child) && ok;
        return ok && ::unlinkat(folder, name.constData(), AT_REMOVEDIR) == 0;
    }
    return ::unlinkat(folder, name.constData(), 0) == 0;
}

// A copy under way across volumes lies under a private name of this form
// ("<prefix><pid>-<n>") until it is whole; one whose process has gone was
// interrupted and is removed at the next start.
const QByteArray copyingPrefix = ".quorvex-copying-";

// The first copy of process 1234 is called ".quorvex-copying-1234-1". The process id keeps
// processes apart and the counter keeps the copies of one process apart, threads included.
// removeInterruptedCopies reads the id back, so the two must agree on the form.
QByteArray copyingName()
{
    static std::atomic<quint64> counter { 0 };
    return copyingPrefix + QByteArray::number(qint64(::getpid())) + '-' + QByteArray::number(++counter);
}

// Puts a copy made under a private name in its place, never over another.
MoveResult placeCopy(int toFolder, const QByteArray& privateName, const QByteArray& toName, QString* error)
{
    if (renameNoReplace(toFolder, privateName, toFolder, toName) == 0)
        return MoveResult::Moved;
    // Both the kind of failure and its text are taken from errno here, before removeEntry makes
    // system calls that can change it.
    const bool occupied = errno == EEXIST;
    const QString reason = systemError();
    removeEntry(toFolder, privateName);
    return failWith(error, occupied ? MoveResult::Occupied : MoveResult::Failed,
        occupied ? QStringLiteral("%1 already exists").arg(PathBytes::display(toName)) : reason);
}

// The whole copy of an entry to another volume, seen under `toName` only once
// it is complete: a file is written unnamed (O_TMPFILE) and linked in at the
// end, so that a process killed meanwhile leaves nothing; a folder, or a file
// where the file system has no unnamed files, is built under a private name
// and renamed into place.
MoveResult copyIntoPlace(int fromFolder, const QByteArray& name, const struct stat& info, int toFolder,
    const QByteArray& toName, const CopyProgress* progress, QString* error)
{
    if (S_ISREG(info.st_mode)) {
        const Descriptor source = openCopySource(fromFolder, name, info, error);
        if (!source.isOpen())
            return MoveResult::Failed;
        // Opened through "." because `toFolder` may be an O_PATH descriptor. The mode 0600 keeps
        // the contents private until copyBytes sets that of the original.
        Descriptor unnamed(::openat(toFolder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
        if (unnamed.isOpen()) {
            if (!copyBytes(source.fd(), unnamed.fd(), info, progress, error))
                return MoveResult::Failed;
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(unnamed.fd());
            // Gives the unnamed file its name. The first way follows the link in /proc/self/fd to
            // the open file; the second uses the descriptor itself, for when /proc cannot be used,
            // but may need a privilege. EEXIST skips the second, as the name is taken either way.
            // linkat does not replace an existing entry.
            if (::linkat(AT_FDCWD, self.constData(), toFolder, toName.constData(), AT_SYMLINK_FOLLOW) == 0
                || (errno != EEXIST
                    && ::linkat(unnamed.fd(), "", toFolder, toName.constData(), AT_EMPTY_PATH) == 0))
                return MoveResult::Moved;
            return failWith(error, errno == EEXIST ? MoveResult::Occupied : MoveResult::Failed,
                errno == EEXIST ? QStringLiteral("%1 already exists").arg(PathBytes::display(toName)) : systemError());
        }
        // These codes can mean that the file system or kernel has no unnamed files, so the copy
        // goes on under a private name. Other errors, such as a full disk or a missing write
        // permission, end it here.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return failWith(error, MoveResult::Failed, systemError());
    }
    const QByteArray privateName = copyingName();
    bool created = false;
    // The private name is removed only when this call made it. Had making it failed with EEXIST,
    // the entry would be somebody else's and stays.
    if (!copyEntry(fromFolder, name, info, toFolder, privateName, error, &created, progress)) {
        if (created)
            removeEntry(toFolder, privateName);
        return MoveResult::Failed;
    }
    return placeCopy(toFolder, privateName, toName, error);
}

// Looks at device and inode and nothing else. Both survive a rename within a file system, while
// the change time may not, which is why the checks after a rename use this and not sameFile.
bool sameInode(const struct stat& info, const FileIdentity& identity)
{
    return quint64(info.st_dev) == identity.device && quint64(info.st_ino) == identity.inode;
}

// For messages only. An account without an entry, or with one that does not fit the buffer, is
// shown by its number.
QString ownerName(uid_t uid)
{
    struct passwd entry { };
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Octal with a leading zero and at least three digits after it: 0775 gives "0775", and a sticky
// folder gives "01777".
QString modeText(const struct stat& info)
{
    return QStringLiteral("0%1").arg(info.st_mode & 07777, 3, 8, QLatin1Char('0'));
}

// Why a folder does not pass for `keeper`; empty when it does. `itself`: the
// folder asked for, not one on the way to it.
QString untrusted(const struct stat& info, Keeper keeper, bool itself)
{
    const uid_t me = ::geteuid();
    // The strict rule: the keeper must own the folder, and neither group nor others may write. For
    // Root it holds for every folder on the way, for User for the one asked for. 022 is the two
    // write bits: 0775 & 022 is 020 and fails, 0755 & 022 is 0 and passes.
    if (keeper == Keeper::Root || itself) {
        const uid_t keeperId = keeper == Keeper::Root ? 0 : me;
        if (info.st_uid != keeperId)
            return QStringLiteral("it belongs to %1, not to %2").arg(ownerName(info.st_uid), ownerName(keeperId));
        if (info.st_mode & 022)
            return QStringLiteral("others may change it (mode %1)").arg(modeText(info));
        return {};
    }
    // The milder rule for folders on the way to a user's folder: the user or root may own them.
    // Either could change what lies below in any case.
    if (info.st_uid != me && info.st_uid != 0)
        return QStringLiteral("it belongs to %1").arg(ownerName(info.st_uid));
    // A folder writable by others still passes with the sticky bit, as /tmp with 01777 does:
    // there, users cannot rename or remove entries that belong to someone else.
    if ((info.st_mode & 022) && !(info.st_mode & S_ISVTX))
        return QStringLiteral("others may change it (mode %1)").arg(modeText(info));
    return {};
}

// Nothing but empty and "." components left: the folder reached is the one
// asked for.
bool nothingLeft(const QList<QByteArray>& parts)
{
    // "/home/me/" splits into "", "home", "me" and "". Once "me" is taken, one empty part is left,
    // so "me" counts as the folder asked for despite the closing slash. An empty list answers true
    // as well.
    return std::all_of(parts.cbegin(), parts.cend(), [](const QByteArray& part) { return part.isEmpty() || part == "."; });
}

// openKept, telling apart a folder that is missing or unreadable from one
// that someone else could have made or changed (`refused`).
Descriptor openKept(const QByteArray& path, Keeper keeper, bool create, QString* error, bool* refused)
{
    *refused = false;
    if (!path.startsWith('/')) {
        fail(error, QStringLiteral("%1 is not an absolute path").arg(PathBytes::display(path)));
        return {};
    }
    // A verdict on what was found: it sets `refused`, which callers use to tell the user that the
    // folder is unusable.
    auto refuse = [&](const QByteArray& where, const QString& why) {
        *refused = true;
        fail(error, QStringLiteral("%1: %2").arg(PathBytes::display(where), why));
        return Descriptor();
    };
    // A system call that failed: `refused` stays false and the text comes from errno, so it must
    // be called straight after the failing call.
    auto cannot = [&](const QByteArray& where) {
        fail(error, QStringLiteral("%1: %2").arg(PathBytes::display(where), systemError()));
        return Descriptor();
    };
    QList<QByteArray> parts = path.split('/');
    // The folders reached, "/" first, so that ".." goes back to a folder
    // that was checked.
    std::vector<Descriptor> folders;
    std::vector<QByteArray> names { QByteArray("/") };
    // O_PATH gives a handle to look up names from without needing read permission, which folders
    // on the way may not grant.
    folders.emplace_back(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat info { };
    if (!folders.back().isOpen() || ::fstat(folders.back().fd(), &info) != 0)
        return cannot("/");
    if (const QString why = untrusted(info, keeper, nothingLeft(parts)); !why.isEmpty())
        return refuse("/", why);
    int links = 0;
    // Takes the path apart one name at a time instead of leaving it to the kernel, so that every
    // folder entered is checked. `folders` and `names` grow and shrink together, and their last
    // elements are the folder reached and its path.
    while (!parts.isEmpty()) {
        const QByteArray part = parts.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // At "/" the step up is ignored, as the kernel does, so `folders` is never empty.
            if (folders.size() > 1) {
                folders.pop_back();
                names.pop_back();
            }
            continue;
        }
        const int in = folders.back().fd();
        const QByteArray here = PathBytes::join(names.back(), part);
        if (::fstatat(in, part.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // With `create`, a missing folder is made with 0700. EEXIST is accepted because
            // another process may have made it just then. In both cases the entry is looked at
            // again and passes through the same checks as one that was there all along.
            if (errno != ENOENT || !create)
                return cannot(here);
            if ((::mkdirat(in, part.constData(), 0700) != 0 && errno != EEXIST)
                || ::fstatat(in, part.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return cannot(here);
        }
        if (S_ISLNK(info.st_mode)) {
            // A link in a folder that passed is as safe as that folder.
            if (keeper == Keeper::Root)
                return refuse(here, QStringLiteral("it is a link"));
            // Counted over the whole path, so that links pointing at each other come to an end.
            // errno is set by hand because `cannot` takes its text from there.
            if (++links > 40) {
                errno = ELOOP;
                return cannot(here);
            }
            QByteArray target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(in, part.constData(), target.data(), size_t(target.size()));
            // A target that fills the whole buffer may have been cut short, so it is not followed.
            if (length <= 0 || length >= target.size())
                return cannot(here);
            target.truncate(length);
            // An absolute target starts again from "/", which was checked at the beginning and is
            // kept. A relative one goes on from the folder that holds the link, the last one in
            // `folders`.
            if (target.startsWith('/')) {
                folders.resize(1);
                names.resize(1);
            }
            // The target's parts go before what is left of the path. For /home/me/data/y with
            // `data` pointing to "../x", the parts become "..", "x", "y", and the walk goes on
            // through /home/x to y. The target's folders are thus checked like the rest.
            parts = target.split('/') + parts;
            continue;
        }
        if (!S_ISDIR(info.st_mode))
            return refuse(here, QStringLiteral("it is not a folder"));
        Descriptor next(::openat(in, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened { };
        if (!next.isOpen() || ::fstat(next.fd(), &opened) != 0)
            return cannot(here);
        // The name was looked at first and opened second. Comparing the two shows whether
        // something else was put there in between.
        if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
            return refuse(here, QStringLiteral("it changed while it was looked at"));
        // Judges `opened`, read from the descriptor that is kept, and not the earlier look at the
        // name: the folder that passes is the one handed on.
        if (const QString why = untrusted(opened, keeper, nothingLeft(parts)); !why.isEmpty())
            return refuse(here, why);
        folders.push_back(std::move(next));
        names.push_back(here);
    }
    // The last folder goes to the caller; the others are closed with the vector. The caller should
    // work from this descriptor, since opening the path again would undo the checks.
    return std::move(folders.back());
}

} // namespace

Descriptor openKept(const QByteArray& path, Keeper keeper, bool create, QString* error)
{
    bool refused = false;
    return openKept(path, keeper, create, error, &refused);
}

// Tells about the entry alone. Its answer is worth as much as the folder's: whoever may write to
// the folder could exchange the file afterwards, so `folder` should come from openKept with
// Keeper::Root.
bool isRootsFile(const Descriptor& folder, const QByteArray& name, QString* reason)
{
    struct stat info { };
    if (!folder.isOpen() || !statEntry(folder.fd(), name, &info))
        return fail(reason, systemError());
    if (!S_ISREG(info.st_mode))
        return fail(reason, S_ISLNK(info.st_mode) ? QStringLiteral("it is a link") : QStringLiteral("it is no plain file"));
    if (info.st_uid != 0)
        return fail(reason, QStringLiteral("it belongs to %1, not to root").arg(ownerName(info.st_uid)));
    if (info.st_mode & 022)
        return fail(reason, QStringLiteral("others may change it (mode %1)").arg(modeText(info)));
    return true;
}

// The effective user must own the entry, and neither group nor others may write to it: 0644
// passes, 0664 does not. It does not look at the type, so callers test for a file or a folder
// themselves.
bool isOwnEntry(const struct stat& info, QString* reason)
{
    if (info.st_uid != ::geteuid())
        return fail(reason, QStringLiteral("it belongs to %1, not to you").arg(ownerName(info.st_uid)));
    if (info.st_mode & 022)
        return fail(reason, QStringLiteral("others may change it (mode %1)").arg(modeText(info)));
    return true;
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without this test, assigning a descriptor to itself would close the file it is meant to
    // keep.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        // The other side is left with -1, which its destructor passes over, so each descriptor is
        // closed by one owner.
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

Descriptor::~Descriptor()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Descriptor openOwnFolder(const QByteArray& path, bool create, QString* error)
{
    QString why;
    bool refused = false;
    Descriptor folder = openKept(path, Keeper::User, create, &why, &refused);
    // Only a folder that was refused is reported as unusable. One that is missing or cannot be
    // reached gives the caller an error and nothing more.
    if (refused)
        OwnFolders::tellUnusable(path, why);
    if (!folder.isOpen())
        fail(error, why);
    return folder;
}

// A missing folder answers true, since nothing about it was refused, and `create` is false so that
// asking does not make it. True therefore does not mean that the folder can be opened.
bool mayUseOwnFolder(const QByteArray& path)
{
    QString why;
    bool refused = false;
    openKept(path, Keeper::User, false, &why, &refused);
    if (refused)
        OwnFolders::tellUnusable(path, why);
    return !refused;
}

bool readOwnFile(const Descriptor& folder, const QByteArray& name, std::size_t limit, QByteArray* contents)
{
    // The tests below run on the open descriptor, so the file that passes them is the one that is
    // read, even if the name is exchanged meanwhile. O_NONBLOCK keeps a named pipe from holding up
    // the open.
    const Descriptor file(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info;
    if (!file.isOpen() || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || !isOwnEntry(info))
        return false;
    return InputFile::read(file.fd(), limit, contents);
}

bool replace(const Descriptor& folder, const QByteArray& name, const QByteArray& contents, QString* error)
{
    // Written beside the target and renamed over it only once every byte is
    // on disk: on a full disk the old file stays as it was. The file is the
    // user's alone (0600), whatever the umask.
    QByteArray temporary;
    Descriptor file;
    // A new random name is tried only when the last one was taken. Any other error would come back
    // each time, so it ends the loop with errno still set for the message.
    for (int attempt = 0; attempt < 20 && !file.isOpen(); ++attempt) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".tmp";
        file = Descriptor(::openat(
            folder.fd(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.isOpen() && errno != EEXIST)
            break;
    }
    if (!file.isOpen())
        return fail(error, systemError());
    bool ok = true;
    for (qsizetype done = 0; ok && done < contents.size();) {
        const ssize_t n = ::write(file.fd(), contents.constData() + done, size_t(contents.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that answers 0 counts as a failure too, since repeating it might not end. It may
        // leave errno at 0, for which EIO stands in below.
        ok = n > 0;
        done += n > 0 ? n : 0;
    }
    ok = ok && ::fchmod(file.fd(), 0600) == 0 && ::fsync(file.fd()) == 0;
    // Kept because the close and the unlink below can overwrite errno. The first failure is the
    // one that gets told.
    int savedErrno = ok ? 0 : errno;
    // release takes the descriptor away from `file`, so its destructor does not close it a second
    // time. The result matters because some file systems, NFS among them, report a failed write
    // only on closing.
    if (::close(file.release()) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    // Both names lie in the same folder, so the rename is one step: a reader opening the name
    // finds the whole old contents or the whole new ones.
    if (ok && ::renameat(folder.fd(), temporary.constData(), folder.fd(), name.constData()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlinkat(folder.fd(), temporary.constData(), 0);
        errno = savedErrno ? savedErrno : EIO;
        return fail(error, systemError());
    }
    return true;
}

// A file that is already gone counts as success. With no flags unlinkat does not remove folders,
// and for a link it takes the link and not its target.
bool remove(const Descriptor& folder, const QByteArray& name, QString* error)
{
    if (::unlinkat(folder.fd(), name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    return fail(error, systemError());
}

// Whether the lock was got shows in m_file: open means held, closed means not, with errno telling
// why. EPERM stands for a lock file that could not be opened or is not a plain file of the user's
// own, EWOULDBLOCK for a wait that ran out or was stopped.
Lock::Lock(const Descriptor& folder, const QByteArray& name, int waitMs, const std::atomic<bool>* stop)
    : m_file(::openat(folder.fd(), name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600))
{
    struct stat info;
    if (!m_file.isOpen() || ::fstat(m_file.fd(), &info) != 0 || !S_ISREG(info.st_mode) || !isOwnEntry(info)) {
        m_file = Descriptor();
        errno = EPERM;
        return;
    }
    // Never a wait without an end: whoever holds it may never let go.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(waitMs);
    // The lock is tried before the clock is looked at, so a `waitMs` of 0 still makes one attempt.
    // With 50 the attempts come at about 0, 20, 40 and 60 ms, and the last one gives up. `stop` is
    // looked at once per round, so it takes effect within about 20 ms.
    for (;;) {
        if (::flock(m_file.fd(), LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        if (Clock::now() >= until || (stop && stop->load())) {
            errno = EWOULDBLOCK;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Closing the file can change errno, which the caller needs to tell a busy lock from a broken
    // one.
    const int error = errno;
    m_file = Descriptor();
    errno = error;
}

// Links in `path` are followed here, the last component included. reach uses it for the anchor or
// its parent and goes on from there without following any.
Descriptor openFolder(const QByteArray& path, QString* error)
{
    Descriptor folder(::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isOpen())
        fail(error, QStringLiteral("%1: %2").arg(PathBytes::display(path), systemError()));
    return folder;
}

FileIdentity identifyAnchor(const QByteArray& anchor)
{
    const QByteArray trimmed = PathBytes::trimmed(anchor);
    if (!trimmed.startsWith('/'))
        return {};
    return FileIdentity::ofTarget(AT_FDCWD, trimmed.constData());
}

// Turns a path into an open folder and a name in it. Later calls work from that descriptor, so a
// parent folder exchanged afterwards does not redirect them. The last component is not opened and,
// below the anchor, need not exist. Without a known `anchorWas` the anchor is not compared.
bool reach(const QByteArray& anchorPath, const QByteArray& path, Place* place, QString* error,
    const FileIdentity& anchorWas)
{
    const QByteArray anchor = PathBytes::trimmed(anchorPath);
    if (!anchor.startsWith('/') || !path.startsWith('/') || !PathBytes::isAtOrBelow(path, anchor))
        return fail(error, QStringLiteral("%1 does not lie in %2").arg(PathBytes::display(path), PathBytes::display(anchor)));
    // The scanned item someone else could rename and put a link in place of
    // is held to what it was when the scan began.
    const auto swapped = [&] {
        return fail(error,
            QStringLiteral("%1 is not what was scanned (it was swapped or made anew since)")
                .arg(PathBytes::display(anchor)));
    };
    // The path is the scanned item itself, so the place is its name in its parent folder. "/" has
    // no parent to be moved from and is turned away.
    if (PathBytes::trimmed(path) == anchor) {
        if (anchor == "/")
            return fail(error, QStringLiteral("/ cannot be moved"));
        place->folder = openFolder(PathBytes::parent(anchor), error);
        place->name = PathBytes::lastComponent(anchor);
        if (!place->folder.isOpen())
            return false;
        if (anchorWas.known
            && !FileIdentity::ofTarget(place->folder.fd(), place->name.constData()).sameFolder(anchorWas))
            return swapped();
        return true;
    }
    // Cuts off the anchor and the slash after it: for "/srv/a" and "/srv/a/b/c" it is mid(7),
    // which leaves "b/c". The anchor "/" already ends in its slash, so there one character goes.
    const QByteArray below = path.mid(anchor == "/" ? 1 : anchor.size() + 1);
    QList<QByteArray> components;
    // Doubled slashes give empty parts, which are skipped. "." and ".." are errors, as ".." could
    // lead out of the anchor again.
    for (const QByteArray& component : below.split('/')) {
        if (component.isEmpty())
            continue;
        if (component == "." || component == "..")
            return fail(error, QStringLiteral("%1 is not a plain path").arg(PathBytes::display(path)));
        components.append(component);
    }
    if (components.isEmpty())
        return fail(error, QStringLiteral("%1 names no entry").arg(PathBytes::display(path)));
    Descriptor folder = openFolder(anchor, error);
    if (!folder.isOpen())
        return false;
    // Compared on the opened folder, not on its path, so the folder that was checked is the one
    // the walk starts from.
    if (anchorWas.known && !identityOfFolder(folder).sameFolder(anchorWas))
        return swapped();
    QByteArray reached = anchor;
    // Opens every component but the last, which becomes the name: for "b/c", b is opened and c is
    // named. With a single component the loop does not run, and the place lies directly in the
    // anchor.
    for (qsizetype i = 0; i + 1 < components.size(); ++i) {
        reached = PathBytes::join(reached, components.at(i));
        Descriptor next(::openat(folder.fd(), components.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen()) {
            // A link where a folder was is the case this guards against.
            const QString reason = errno == ENOTDIR || errno == ELOOP
                ? QStringLiteral("%1 is no longer a folder (a link or a file is there now)").arg(PathBytes::display(reached))
                : QStringLiteral("%1: %2").arg(PathBytes::display(reached), systemError());
            return fail(error, reason);
        }
        folder = std::move(next);
    }
    place->folder = std::move(folder);
    place->name = components.last();
    return true;
}

FileIdentity identityOf(const Place& place)
{
    if (!place.folder.isOpen() || place.name.isEmpty())
        return {};
    return FileIdentity::ofEntry(place.folder.fd(), place.name.constData());
}

FileIdentity identityOfFolder(const Descriptor& folder)
{
    if (!folder.isOpen())
        return {};
    return FileIdentity::ofDescriptor(folder.fd());
}

// Stricter than reach: the folder at the path must also be the very one recorded earlier. A folder
// made anew under the same path passes reach but is turned away here.
bool reachInFolder(const QByteArray& anchor, const QByteArray& path, const FileIdentity& folder, Place* place,
    QString* error)
{
    if (!folder.known)
        return fail(error, QStringLiteral("the folder it came from is not known"));
    if (!reach(anchor, path, place, error))
        return false;
    if (!identityOfFolder(place->folder).sameFolder(folder))
        return fail(error,
            QStringLiteral("the folder at %1 is not the folder it came from")
                .arg(PathBytes::display(PathBytes::parent(path))));
    return true;
}

// Keeps nothing open, so the answer holds for the moment of the look. move and deleteEntry
// therefore compare the entry with it again before they act.
FileIdentity identify(const QByteArray& anchor, const QByteArray& path, const FileIdentity& anchorWas)
{
    Place place;
    if (!reach(anchor, path, &place, nullptr, anchorWas))
        return {};
    return identityOf(place);
}

// A dangling link exists in this sense, since the link itself is looked at. An entry that cannot
// be looked at for any reason counts as absent.
bool exists(const Descriptor& folder, const QByteArray& name)
{
    struct stat info;
    return statEntry(folder.fd(), name, &info);
}

// Tells whether a plain rename between the two folders can work. Two bind mounts of one file
// system share the device numbers, yet the kernel refuses a rename between them with EXDEV, so the
// mount identities are compared as well. When statx fails the answer is false.
bool onOneMount(const Descriptor& from, const Descriptor& to)
{
    struct statx one, other;
    const unsigned mask = STATX_BASIC_STATS | STATX_MNT_ID;
    if (::statx(from.fd(), "", AT_EMPTY_PATH, mask, &one) != 0 || ::statx(to.fd(), "", AT_EMPTY_PATH, mask, &other) != 0)
        return false;
    if (one.stx_dev_major != other.stx_dev_major || one.stx_dev_minor != other.stx_dev_minor)
        return false;
    // Without mount identities (kernels before 5.8) the device alone says.
    return !(one.stx_mask & other.stx_mask & STATX_MNT_ID) || one.stx_mnt_id == other.stx_mnt_id;
}

bool isCopyingName(const QByteArray& name)
{
    return name.startsWith(copyingPrefix);
}

void removeInterruptedCopies(const Descriptor& folder)
{
    QList<QByteArray> names;
    if (!folder.isOpen() || !readNames(folder.fd(), &names))
        return;
    for (const QByteArray& name : std::as_const(names)) {
        if (!name.startsWith(copyingPrefix))
            continue;
        const QByteArray rest = name.mid(copyingPrefix.size());
        bool number = false;
        // ".quorvex-copying-1234-7" leaves "1234-7", and the part before the dash gives 1234.
        // Signal 0 sends nothing and only tests for the process; EPERM means that it exists under
        // another user. If the id has been given to a new process, the copy stays until a later
        // call.
        const qint64 pid = rest.left(rest.indexOf('-')).toLongLong(&number);
        // A copy of a process that still runs may be under way.
        if (!number || pid <= 0 || (::kill(pid_t(pid), 0) == 0 || errno == EPERM))
            continue;
        struct stat info;
        // In a folder shared with others, a name of this form may be someone else's. Only the
        // user's own entries are removed.
        if (statEntry(folder.fd(), name, &info) && info.st_uid == ::geteuid())
            removeEntry(folder.fd(), name);
    }
}

// Tries three ways in turn: a no-replace rename; a second link where such renames are missing; a
// full copy when the target is on another mount. Each one compares the entry with `expected` once
// more after acting, because the look beforehand leaves a gap in which it can be exchanged.
MoveResult move(const Place& from, const FileIdentity& expected, const Descriptor& toFolder,
    const QByteArray& toName, FileIdentity* moved, QString* error, const CopyProgress* progress)
{
    const QString shown = PathBytes::display(from.name);
    struct stat now;
    if (!statEntry(from.folder.fd(), from.name, &now))
        return failWith(error, MoveResult::NotTheSameFile, QStringLiteral("%1 is gone: %2").arg(shown, systemError()));
    if (!FileIdentity::of(now).sameFile(expected))
        return failWith(error, MoveResult::NotTheSameFile,
            QStringLiteral("%1 is not the file that was found (it was replaced or changed)").arg(shown));
    // An early answer that spares the work. The guarantee that nothing is replaced comes from the
    // later calls, which fail by themselves when the name is taken.
    if (exists(toFolder, toName))
        return failWith(error, MoveResult::Occupied, QStringLiteral("%1 already exists").arg(PathBytes::display(toName)));

    // Records the identity the entry has at its new place. Moving can alter what an identity is
    // made of, a copy even has another inode, so the caller needs this one to find the file again.
    auto movedTo = [&]() {
        struct stat there;
        if (!statEntry(toFolder.fd(), toName, &there))
            return false;
        if (moved)
            *moved = FileIdentity::of(there);
        return true;
    };

    // The rename acts on the name, whatever lies there by then, so the entry is looked up at the
    // target and its inode compared with the expected one.
    if (renameNoReplace(from.folder.fd(), from.name, toFolder.fd(), toName) == 0) {
        struct stat there;
        if (statEntry(toFolder.fd(), toName, &there) && sameInode(there, expected))
            return movedTo() ? MoveResult::Moved : MoveResult::Failed;
        // Swapped in the moment between the look and the move: what was
        // moved goes back, and the remedy does not count.
        renameNoReplace(toFolder.fd(), toName, from.folder.fd(), from.name);
        return failWith(error, MoveResult::NotTheSameFile,
            QStringLiteral("%1 was replaced while it was moved").arg(shown));
    }
    if (errno == EEXIST)
        return failWith(error, MoveResult::Occupied, QStringLiteral("%1 already exists").arg(PathBytes::display(toName)));
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without no-replace renames: a second name, then the
        // first one goes. Folders cannot take that road.
        if (S_ISDIR(now.st_mode))
            return failWith(error, MoveResult::Failed, QStringLiteral("this file system cannot move %1 safely").arg(shown));
        // Without flags linkat links a symbolic link itself and not its target, and it fails on a
        // name that exists, so this way replaces nothing either.
        if (::linkat(from.folder.fd(), from.name.constData(), toFolder.fd(), toName.constData(), 0) != 0)
            return failWith(error, errno == EEXIST ? MoveResult::Occupied : MoveResult::Failed, systemError());
        struct stat there;
        // Checked before the old name goes. On a mismatch only the new name is taken away, and the
        // file that was found there keeps its own.
        if (!statEntry(toFolder.fd(), toName, &there) || !sameInode(there, expected)) {
            ::unlinkat(toFolder.fd(), toName.constData(), 0);
            return failWith(error, MoveResult::NotTheSameFile, QStringLiteral("%1 was replaced while it was moved").arg(shown));
        }
        ::unlinkat(from.folder.fd(), from.name.constData(), 0);
        return movedTo() ? MoveResult::Moved : MoveResult::Failed;
    }
    // EXDEV means that the target lies on another mount, the one case a copy can solve. Other
    // errors are final.
    if (errno != EXDEV)
        return failWith(error, MoveResult::Failed, systemError());

    QString reason;
    const MoveResult copied = copyIntoPlace(from.folder.fd(), from.name, now, toFolder.fd(), toName, progress, &reason);
    if (copied != MoveResult::Moved)
        // Nothing of the copy is left; a name someone took meanwhile stays.
        return failWith(error, copied, reason);
    // Copying takes time in which the original can be written to. If it no longer matches, the
    // copy may be mixed or out of date, so the copy is removed and the original stays.
    struct stat after;
    if (!statEntry(from.folder.fd(), from.name, &after) || !FileIdentity::of(after).sameFile(expected)) {
        removeEntry(toFolder.fd(), toName);
        return failWith(error, MoveResult::NotTheSameFile,
            QStringLiteral("%1 was replaced or changed while it was copied").arg(shown));
    }
    // Reached only once the copy is complete and the original is unchanged. When the removal fails
    // the result is Failed, yet `moved` is still filled in with the identity of the copy.
    if (!removeEntry(from.folder.fd(), from.name)) {
        // The whole copy is in place; what is left of the original may be
        // partial, so neither is touched further.
        movedTo();
        return failWith(error, MoveResult::Failed,
            QStringLiteral("%1 was copied but could not be removed from where it was").arg(shown));
    }
    return movedTo() ? MoveResult::Moved : MoveResult::Failed;
}

namespace {

// Delete for Good moves the entry into a folder of our own first, made for
// it in the same folder: only a folder this process made and still holds
// counts as passing, so no user's file is ever hidden for its name.
const QByteArray passingPrefix = ".quorvex-passing-";

// The device and inode of each private folder this process has in use, guarded by the mutex.
// Entries are kept by identity and not by name, so a folder that merely carries the prefix does
// not match.
struct PassingFolders {
    std::mutex mutex;
    QSet<QPair<quint64, quint64>> held;
};

PassingFolders& passingFolders()
{
    static PassingFolders folders;
    return folders;
}

// Makes the private folder in `folder`; answers its name, or empty.
QByteArray makePassingFolder(int folder, FileIdentity* made)
{
    // Only a name that is taken leads to another try; any other error ends it at once, with an
    // empty name as the answer.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = passingPrefix + QByteArray::number(qint64(::getpid())) + '-'
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        if (::mkdirat(folder, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        *made = FileIdentity::ofEntry(folder, name.constData());
        // Without an identity the folder could not be entered in `held` or recognised later, so it
        // is removed again at once.
        if (!made->known) {
            ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
            return {};
        }
        std::lock_guard lock(passingFolders().mutex);
        passingFolders().held.insert({ made->device, made->inode });
        return name;
    }
    return {};
}

void letGoOfPassingFolder(int folder, const QByteArray& name, const FileIdentity& made)
{
    // Gone when empty; left where it is, and listed from now on, when
    // something could not be taken out of it.
    ::unlinkat(folder, name.constData(), AT_REMOVEDIR);
    // Inode numbers are given out again after a removal. An entry left in the set could match a
    // later folder that has nothing to do with this one.
    std::lock_guard lock(passingFolders().mutex);
    passingFolders().held.remove({ made.device, made.inode });
}

} // namespace

bool isPassingEntry(const Descriptor& folder, const QByteArray& name)
{
    // The prefix is a cheap first test that spares most names the look at the disk and the lock.
    // The identity then decides.
    if (!name.startsWith(passingPrefix) || !folder.isOpen())
        return false;
    const FileIdentity entry = FileIdentity::ofEntry(folder.fd(), name.constData());
    std::lock_guard lock(passingFolders().mutex);
    return entry.known && passingFolders().held.contains({ entry.device, entry.inode });
}

// Only `base` goes through openKept, and it is not created even when `create` is set. The folders
// below are held to a stricter rule than those on the way to it: no links, and each one must be
// the user's own and writable by nobody else.
Descriptor openOwnFolder(const QByteArray& base, const QList<QByteArray>& below, bool create, QString* error)
{
    QString why;
    bool refused = false;
    Descriptor folder = openKept(base, Keeper::User, false, &why, &refused);
    if (refused)
        OwnFolders::tellUnusable(base, why);
    if (!folder.isOpen()) {
        fail(error, why);
        return folder;
    }
    QByteArray reached = base;
    for (const QByteArray& component : below) {
        reached = PathBytes::join(reached, component);
        // Each element must be a single name. With a slash in it, openat would walk several
        // folders at once, and those in between would go unchecked.
        if (component.isEmpty() || component == "." || component == ".." || component.contains('/')) {
            fail(error, QStringLiteral("%1 is not a plain path").arg(PathBytes::display(reached)));
            return {};
        }
        Descriptor next(::openat(folder.fd(), component.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.isOpen() && errno == ENOENT && create) {
            // EEXIST is accepted, as another process may have made the folder in between. It is
            // then opened without following a link and goes through the same ownership test as any
            // other.
            if (::mkdirat(folder.fd(), component.constData(), 0700) != 0 && errno != EEXIST) {
                fail(error, QStringLiteral("%1: %2").arg(PathBytes::display(reached), systemError()));
                return {};
            }
            next = Descriptor(::openat(folder.fd(), component.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.isOpen()) {
            const QString reason = errno == ENOTDIR || errno == ELOOP
                ? QStringLiteral("%1 is not a folder (a link or a file is there)").arg(PathBytes::display(reached))
                : QStringLiteral("%1: %2").arg(PathBytes::display(reached), systemError());
            fail(error, reason);
            return {};
        }
        struct stat info;
        QString notOurs;
        if (::fstat(next.fd(), &info) != 0 || !isOwnEntry(info, &notOurs)) {
            // An empty text here means that fstat failed before isOwnEntry was asked, so the
            // reason comes from errno.
            if (notOurs.isEmpty())
                notOurs = systemError();
            OwnFolders::tellUnusable(reached, notOurs);
            fail(error, QStringLiteral("%1: %2").arg(PathBytes::display(reached), notOurs));
            return {};
        }
        folder = std::move(next);
    }
    return folder;
}

// The list is emptied first, so old names do not mix with new ones. A closed folder sets EBADF by
// hand, since no system call has run that would explain the failure.
bool entryNames(const Descriptor& folder, QList<QByteArray>* names, QString* error)
{
    names->clear();
    if (!folder.isOpen()) {
        errno = EBADF;
        return fail(error, systemError());
    }
    return readNames(folder.fd(), names) || fail(error, systemError());
}

FileIdentity identityOfEntry(const Descriptor& folder, const QByteArray& name)
{
    if (!folder.isOpen() || name.isEmpty())
        return {};
    return FileIdentity::ofEntry(folder.fd(), name.constData());
}

// A link to a folder answers false, because the entry itself is looked at.
bool isFolderEntry(const Descriptor& folder, const QByteArray& name)
{
    struct stat info;
    return folder.isOpen() && statEntry(folder.fd(), name, &info) && S_ISDIR(info.st_mode);
}

bool readSmallFile(const Descriptor& folder, const QByteArray& name, qint64 maxSize, QByteArray* data, QString* error)
{
    Descriptor file(::openat(folder.fd(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // With O_NOFOLLOW a link shows up as ELOOP, whose system text speaks of too many links, so it
    // gets words of its own.
    if (!file.isOpen())
        return fail(error, errno == ELOOP ? QStringLiteral("a link, not a regular file") : systemError());
    struct stat info;
    QString notOurs;
    if (::fstat(file.fd(), &info) != 0)
        return fail(error, systemError());
    if (S_ISREG(info.st_mode) && !isOwnEntry(info, &notOurs))
        return fail(error, notOurs);
    return InputFile::read(file.fd(), std::size_t(maxSize), data, error);
}

// Moves the entry into a new private folder, checks there that it is the expected one, and only
// then removes it. Other users cannot reach into a folder with mode 0700, so what was checked
// cannot be exchanged by them before it is removed.
MoveResult deleteEntry(const Place& place, const FileIdentity& expected, QString* error)
{
    const QString shown = PathBytes::display(place.name);
    const int from = place.folder.fd();
    struct stat now;
    if (!statEntry(from, place.name, &now))
        return failWith(error, MoveResult::NotTheSameFile, QStringLiteral("%1 is gone: %2").arg(shown, systemError()));
    // An unknown `expected` is turned away as well: without an identity to compare with, nothing
    // is deleted.
    if (!expected.known || !FileIdentity::ofEntry(from, place.name.constData()).sameFile(expected))
        return failWith(error, MoveResult::NotTheSameFile,
            QStringLiteral("%1 is not the file that was quarantined (it was replaced or changed)").arg(shown));
    FileIdentity made;
    const QByteArray aside = makePassingFolder(from, &made);
    if (aside.isEmpty())
        return failWith(error, MoveResult::Failed, systemError());
    Descriptor inner(::openat(from, aside.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Makes sure that the name still leads to the folder just made before the user's file is moved
    // into it.
    if (!inner.isOpen() || !identityOfFolder(inner).sameFolder(made)) {
        const QString reason = systemError();
        letGoOfPassingFolder(from, aside, made);
        return failWith(error, MoveResult::Failed, reason);
    }
    // The folder is new and ours alone (0700), so a plain rename into it
    // replaces nothing where no-replace renames are missing.
    if (renameNoReplace(from, place.name, inner.fd(), place.name) != 0
        && ((errno != EINVAL && errno != ENOSYS)
            || ::renameat(from, place.name.constData(), inner.fd(), place.name.constData()) != 0)) {
        const QString reason = systemError();
        letGoOfPassingFolder(from, aside, made);
        return failWith(error, MoveResult::Failed, reason);
    }
    // What is in the private folder goes back to its name: something put in
    // place of the file in the moment between, or what could not be removed.
    const auto putBack = [&] {
        // The name may have been taken again meanwhile. Where no-replace renames are missing, the
        // plain one is used only if the name is free. An entry that cannot go back stays in the
        // private folder, which then is not empty and so is not removed.
        if (renameNoReplace(inner.fd(), place.name, from, place.name) != 0 && (errno == EINVAL || errno == ENOSYS)
            && !exists(place.folder, place.name))
            ::renameat(inner.fd(), place.name.constData(), from, place.name.constData());
        letGoOfPassingFolder(from, aside, made);
    };
    struct stat there;
    // By inode alone, since the rename may have changed the entry's change time and a full
    // comparison could then fail for the right file.
    if (!statEntry(inner.fd(), place.name, &there) || !sameInode(there, expected)) {
        putBack();
        return failWith(error, MoveResult::NotTheSameFile, QStringLiteral("%1 was replaced while it was deleted").arg(shown));
    }
    if (!removeEntry(inner.fd(), place.name)) {
        // Taken before putBack, whose own system calls would replace errno. For a folder, part of
        // the contents may already be gone; what is left returns under the old name.
        const QString reason = systemError();
        putBack();
        return failWith(error, MoveResult::Failed, QStringLiteral("%1 could not be deleted completely: %2").arg(shown, reason));
    }
    letGoOfPassingFolder(from, aside, made);
    // Moved stands for success here: the entry is gone, and so is the private folder once it could
    // be removed.
    return MoveResult::Moved;
}

} // namespace AnchoredFiles
