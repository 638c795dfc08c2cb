/*
 * Walks a folder tree by recursion and lets the visitor steer it. walk tidies the root and works
 * out how much of each path belongs to it; Walker then lists one folder at a time through
 * ParallelDirectoryWalker, shows each entry to the visitor and acts on the answer. Two forms of
 * the path go down together: bytes for the file system, decoded text for the visitor.
 */
#include "DirectoryWalker.h"

#include "ParallelDirectoryWalker.h"

#include <QFile>

#include <string>
#include <vector>

namespace {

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
        std::vector<ParallelDirectoryWalker::Listed> entries;
        // A folder that cannot be listed counts as finished, since false would end the whole walk.
        if (!ParallelDirectoryWalker::listFolder(path, followLink, &entries))
            return true;

        const std::string prefix = path.back() == '/' ? path : path + '/';
        const QString displayPrefix
            = displayPath.endsWith(QLatin1Char('/')) ? displayPath : displayPath + QLatin1Char('/');
        for (const ParallelDirectoryWalker::Listed& listed : entries) {
            const bool isFolder = listed.kind == ParallelDirectoryWalker::Kind::Folder;
            DirectoryWalker::Entry entry {
                displayPrefix
                    + QFile::decodeName(
                        QByteArray::fromRawData(listed.name.data(), qsizetype(listed.name.size()))),
                rootLength,
                isFolder,
            };
            const DirectoryWalker::Action action = m_visit(entry);
            if (action == DirectoryWalker::Action::Stop)
                return false;
            if (action == DirectoryWalker::Action::Descend && isFolder) {
                // The name's raw bytes go into the next path, so a name that does not survive
                // decoding can still be opened. A false from below ends the loop of each level
                // above in turn.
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
    // "/home/a/" is cut to "/home/a" and gives 8, so "/home/a/x" has the relative path "x". "/" is
    // its own slash and gives 1.
    const qsizetype rootLength = displayRoot == QLatin1String("/") ? 1 : displayRoot.size() + 1;
    const QByteArray encoded = QFile::encodeName(displayRoot);
    return Walker(visit).walkFolder(
        std::string(encoded.constData(), size_t(encoded.size())), displayRoot, rootLength, true);
}

} // namespace DirectoryWalker
