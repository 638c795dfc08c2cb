// SPDX-License-Identifier: GPL-3.0-or-later
// gfslogger-repair: the root side of the agents' "let gfslogger watch every
// file system" step, run through pkexec with its own polkit action. It makes
// one installed gfslogger set-user-ID root, and nothing else.
//
// It trusts nothing from its caller. The one argument is only a question:
// the file is reached one folder at a time from "/" without following a
// link, every folder on the way must be root's and writable by nobody else,
// and the file must be a regular file of root's named "gfslogger" with one
// link. Only then are owner and mode set, exactly (root:root, 4755), through
// the descriptor that was checked. A copy in a folder that someone other
// than root can change (a build tree, a home folder) is refused, since its
// owner could put any program there.
//
// "--check PATH" answers the same question without changing anything; the
// agents ask it before they prompt, so that a refusal asks for no password.
//
// Exit status: 0 done (or, with --check, it would be done), 2 wrong usage,
// 3 not run as root, 4 refused (the reason on standard error). pkexec keeps
// 126 and 127 for a dismissed or refused prompt.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDone = 0;
constexpr int kUsage = 2;
constexpr int kNotRoot = 3;
constexpr int kRefused = 4;

int refuse(const std::string& path, const char* reason)
{
    std::fprintf(stderr, "gfslogger-repair: %s: %s; not made set-user-ID\n", path.c_str(), reason);
    return kRefused;
}

// Root's and writable by root alone.
bool safeFolder(const struct stat& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == 0 && (info.st_mode & 022) == 0;
}

std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

int repair(const std::string& path, bool checkOnly)
{
    if (path.empty() || path[0] != '/')
        return refuse(path, "the path is not absolute");
    const std::vector<std::string> parts = componentsOf(path);
    if (parts.empty() || parts.back() != "gfslogger")
        return refuse(path, "only a program named gfslogger is made set-user-ID");
    for (const std::string& part : parts)
        if (part == "." || part == "..")
            return refuse(path, "the path has \".\" or \"..\" in it");

    int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat info { };
    if (folder < 0 || fstat(folder, &info) != 0 || !safeFolder(info))
        return refuse(path, "\"/\" is not root's alone");
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        const int next = openat(folder, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(folder);
        folder = next;
        if (folder < 0)
            return refuse(path,
                errno == ELOOP || errno == ENOTDIR ? "a folder on the way is a link or no folder"
                                                   : std::strerror(errno));
        if (fstat(folder, &info) != 0 || !safeFolder(info))
            return refuse(path, "a folder on the way is not root's alone (another user can change it)");
    }
    // Looked at before it is opened, so that no device or pipe is opened.
    if (fstatat(folder, parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        close(folder);
        return refuse(path, std::strerror(error));
    }
    if (!S_ISREG(info.st_mode)) {
        close(folder);
        return refuse(path, S_ISLNK(info.st_mode) ? "it is a symbolic link" : "it is no regular file");
    }
    const int file = openat(folder, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = errno;
    close(folder);
    if (file < 0)
        return refuse(path, std::strerror(openError));
    struct stat opened { };
    const char* reason = nullptr;
    if (fstat(file, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
        reason = "it changed while it was looked at";
    else if (!S_ISREG(opened.st_mode))
        reason = "it is no regular file";
    else if (opened.st_uid != 0)
        reason = "it is not root's (its owner could put any program in its place)";
    else if (opened.st_nlink != 1)
        reason = "it has other names (hard links)";
    if (reason) {
        close(file);
        return refuse(path, reason);
    }
    if (checkOnly) {
        close(file);
        return kDone;
    }
    // chown clears the set-ID bits, so the mode comes after it.
    if (fchown(file, 0, 0) != 0 || fchmod(file, 04755) != 0) {
        const int error = errno;
        close(file);
        return refuse(path, std::strerror(error));
    }
    close(file);
    return kDone;
}

} // namespace

int main(int argc, char* argv[])
{
    clearenv();
    umask(022);
    const bool checkOnly = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (argc != 2 && !checkOnly) {
        std::fprintf(stderr, "usage: gfslogger-repair [--check] /absolute/path/to/gfslogger\n");
        return kUsage;
    }
    if (!checkOnly && (geteuid() != 0 || getuid() != 0)) {
        std::fprintf(stderr, "gfslogger-repair: only root may run this (through pkexec)\n");
        return kNotRoot;
    }
    return repair(argv[argc - 1], checkOnly);
}
