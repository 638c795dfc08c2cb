#include "DirectoryWalker.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Listed {
    std::string name;
    bool isFolder;
};

// Reads the whole folder and closes it before anything below it is opened,
// so a deep tree holds one descriptor at a time.
bool list(int fd, std::vector<Listed>* entries)
{
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        bool folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            folder = fstatat(dirfd(dir), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        entries->push_back({ std::string(name), folder });
    }
    closedir(dir);
    return true;
}

class Walker {
public:
    Walker(const std::function<DirectoryWalker::Action(const DirectoryWalker::Entry&)>& visit)
        : m_visit(visit)
    {
    }

    // Answers false when the visitor stopped the walk.
    bool walkFolder(
        const std::string& path, const QString& displayPath, qsizetype rootLength, bool followLink)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return true;
        std::vector<Listed> entries;
        if (!list(fd, &entries))
            return true;

        const std::string prefix = path.back() == '/' ? path : path + '/';
        const QString displayPrefix
            = displayPath.endsWith(QLatin1Char('/')) ? displayPath : displayPath + QLatin1Char('/');
        for (const Listed& listed : entries) {
            DirectoryWalker::Entry entry {
                displayPrefix
                    + QFile::decodeName(
                        QByteArray::fromRawData(listed.name.data(), qsizetype(listed.name.size()))),
                rootLength,
                listed.isFolder,
            };
            const DirectoryWalker::Action action = m_visit(entry);
            if (action == DirectoryWalker::Action::Stop)
                return false;
            if (action == DirectoryWalker::Action::Descend && listed.isFolder) {
                if (!walkFolder(prefix + listed.name, entry.fullPath, rootLength, false))
                    return false;
            }
        }
        return true;
    }

private:
    const std::function<DirectoryWalker::Action(const DirectoryWalker::Entry&)>& m_visit;
};

} // namespace

namespace DirectoryWalker {

bool walk(const QString& root, const std::function<Action(const Entry&)>& visit)
{
    if (root.isEmpty())
        return true;
    QString displayRoot = root;
    while (displayRoot.size() > 1 && displayRoot.endsWith(QLatin1Char('/')))
        displayRoot.chop(1);
    const qsizetype rootLength = displayRoot == QLatin1String("/") ? 1 : displayRoot.size() + 1;
    const QByteArray encoded = QFile::encodeName(displayRoot);
    return Walker(visit).walkFolder(
        std::string(encoded.constData(), size_t(encoded.size())), displayRoot, rootLength, true);
}

} // namespace DirectoryWalker
