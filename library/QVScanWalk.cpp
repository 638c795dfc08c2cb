// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVScanWalk.h"

#include "ClamdSession.h"
#include "EngineRegex.h"
#include "ParallelDirectoryWalker.h"
#include "PathBytes.h"
#include "Paths.h"
#include "QVDaemonScanner.h"
#include "QVEngineChecker.h"

#include <QFile>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

namespace QVScanWalk {

// Other arguments are ignored. The "=" in each prefix keeps the two apart: "--exclude-dir=x" does
// not start with "--exclude=".
Exclusions::Exclusions(const QStringList& arguments)
{
    const QLatin1String file("--exclude="), folder("--exclude-dir=");
    for (const QString& argument : arguments) {
        if (argument.startsWith(file))
            files.push_back(std::make_unique<EngineRegex>(argument.mid(file.size())));
        else if (argument.startsWith(folder))
            folders.push_back(std::make_unique<EngineRegex>(argument.mid(folder.size())));
    }
}

Exclusions::~Exclusions() = default;

bool Exclusions::excludes(const QString& path, bool isFolder) const
{
    // The expressions are matched against the file name's encoded bytes, not against the QString.
    const QByteArray encoded = QFile::encodeName(path);
    for (const auto& regex : isFolder ? folders : files)
        if (regex->matches(encoded))
            return true;
    return false;
}

namespace {

// A file to scan, or one the record says was found clean as it is.
Found fileToScan(const QString& path, const QVCleanFileRecord* record, bool followLink)
{
    // Scan is the starting answer and stays when the look fails or finds no regular file, so the
    // scanner still gets the path and can report on it.
    Found found { Found::Scan, path };
    struct stat info;
    const QByteArray encoded = PathBytes::fromEscapedText(path);
    // A link named as an item is followed to its target. For an entry below a folder, lstat keeps
    // a file swapped for a link since the listing from being taken for its target.
    if ((followLink ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info)) == 0
        && S_ISREG(info.st_mode)) {
        found.state = QVCleanFileRecord::stateOf(info);
        found.regular = true;
        // Remembered needs a record that keeps this volume and holds this very state as clean.
        // Without a record, each file remains Scan.
        if (record && record->keepsVolume(found.state.device) && record->isClean(found.state))
            found.kind = Found::Remembered;
    }
    return found;
}

// clamscan -r says so of a folder it cannot list; the walk passes such a
// folder over quietly.
bool cannotOpen(const QString& folder)
{
    // Listing a folder needs read permission and reaching its entries needs search permission, so
    // lacking either counts as unreadable.
    return ::access(PathBytes::fromEscapedText(folder).constData(), R_OK | X_OK) != 0;
}

} // namespace

// Handles the items in order, walking each folder with several workers before the next item
// begins. The sink is called from this thread and from the workers. `stopped` is read without a
// null check, so it must be given; `record` may be null.
void walk(const QStringList& items, const QStringList& exclusionArguments, const Sink& sink,
    const std::atomic<bool>* stopped, const QVCleanFileRecord* record)
{
    const int threads = std::min(ParallelDirectoryWalker::defaultThreads(), 4);
    std::vector<std::unique_ptr<Exclusions>> perThread;
    for (int i = 0; i < threads; ++i)
        perThread.push_back(std::make_unique<Exclusions>(exclusionArguments));
    // This is also worker 0's set. The loop below uses it only outside the folder walk, so the two
    // uses do not overlap.
    const Exclusions& first = *perThread.front();
    using ParallelDirectoryWalker::Action;
    using ParallelDirectoryWalker::Kind;
    for (const QString& item : items) {
        if (*stopped)
            break;
        struct stat info;
        const QByteArray encoded = QFile::encodeName(item);
        const bool exists = ::stat(encoded.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            // Exclusion is tested before access, so an excluded folder that cannot be opened is
            // told once, as Excluded. A false answer from the sink ends the whole walk, while
            // `continue` only passes over this item.
            if (first.excludes(item, true)) {
                if (!sink({ Found::Excluded, item }))
                    break;
                continue;
            }
            if (cannotOpen(item)) {
                if (!sink({ Found::UnreadableFolder, item }))
                    break;
                continue;
            }
            const bool finished = ParallelDirectoryWalker::walk(
                item, threads, [&](const ParallelDirectoryWalker::Entry& entry, int worker) {
                    if (*stopped)
                        return Action::Stop;
                    // Each worker indexes its own compiled set, so no lock is needed around
                    // matching.
                    const Exclusions& exclusions = *perThread[size_t(worker)];
                    switch (entry.kind) {
                    case Kind::Folder:
                        // Skip instead of Descend leaves out everything below the folder, so one
                        // finding stands for the whole subtree.
                        if (exclusions.excludes(entry.fullPath, true))
                            return sink({ Found::Excluded, entry.fullPath }) ? Action::Skip : Action::Stop;
                        if (cannotOpen(entry.fullPath))
                            return sink({ Found::UnreadableFolder, entry.fullPath }) ? Action::Skip
                                                                                     : Action::Stop;
                        return Action::Descend;
                    case Kind::File:
                        // An excluded file is told without being looked at. Otherwise the worker
                        // looks it up itself, and only the sink's answer decides whether the walk
                        // goes on.
                        return sink(exclusions.excludes(entry.fullPath, false)
                                   ? Found { Found::Excluded, entry.fullPath }
                                   : fileToScan(entry.fullPath, record, false))
                            ? Action::Skip
                            : Action::Stop;
                    case Kind::Link:
                        return sink({ Found::SymbolicLink, entry.fullPath }) ? Action::Skip : Action::Stop;
                    case Kind::Other:
                        return Action::Skip;
                    }
                    return Action::Skip;
                });
            // A walk ended early, by the sink or by `stopped`, must not go on to the remaining
            // items.
            if (!finished)
                break;
        } else {
            // A file, or nothing at all: the scan says which.
            if (!sink(first.excludes(item, false) ? Found { Found::Excluded, item }
                                                  : fileToScan(item, record, true)))
                break;
        }
    }
}

QString logLine(const Found& found)
{
    // Files to scan and remembered ones give a null string, since they were not passed over.
    switch (found.kind) {
    case Found::Excluded:
        return found.path + QStringLiteral(": Excluded");
    case Found::SymbolicLink:
        return found.path + QStringLiteral(": Symbolic link");
    case Found::UnreadableFolder:
        return found.path + QStringLiteral(": Can't open directory.");
    case Found::Scan:
    case Found::Remembered:
        break;
    }
    return QString();
}

QByteArray daemonContext(const ClamdAddress& address, const QVDaemonConfiguration& configuration,
    const QString& enginePath, bool scanMail)
{
    QString error;
    // Without a version the verdicts cannot be tied to an engine, so the empty context makes
    // chooseFilesWithRecord do without the record.
    const QByteArray version = ClamdSession::ask(address, "VERSION", 10000, &error);
    if (version.isEmpty())
        return QByteArray();
    const QString database = configuration.databaseDirectory.isEmpty()
        ? Paths::join(enginePath, QStringLiteral("share/clamav"))
        : configuration.databaseDirectory;
    // The leading word keeps the daemon's contexts apart from clamscan's. The configuration goes
    // in as its full contents, not as selected settings.
    return QVCleanFileRecord::contextOf({ "clamd", version, configuration.contents,
        QVCleanFileRecord::definitionsFingerprint(database), scanMail ? "mail" : "no mail" });
}

QByteArray clamscanContext(const QString& enginePath, bool scanMail, const QString& additionalArguments)
{
    // The definitions clamscan loads: those a "--database=" among the added
    // words names, else the engine's own folder.
    const QStringList words = additionalArguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString database = QVEngineChecker::isDistributionEngine(enginePath)
        ? QVEngineChecker::distributionDefinitionsFolder()
        : Paths::join(enginePath, QStringLiteral("share/clamav"));
    // The version clamscan prints covers its definitions as well, so it must be asked with the
    // same "--database=" words as the scan.
    QStringList versionArguments { QStringLiteral("--version") };
    for (const QString& word : words) {
        if (word.startsWith(QLatin1String("--database="))) {
            // The prefix has 11 characters, so "--database=/d" gives "/d". With several such
            // words, all go to the version call, but the last one names the folder that is
            // fingerprinted.
            database = word.mid(11);
            versionArguments << word;
        }
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Warnings on the error stream stay out of the version text, where they would change the
    // context.
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(Paths::join(enginePath, QStringLiteral("bin/clamscan")), versionArguments);
    // Also false when the program could not be started. After 30 seconds the child is killed and
    // then waited for without a limit, so that it is gone before `process` is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(-1);
        return QByteArray();
    }
    const QByteArray version = process.readAllStandardOutput().trimmed();
    // Output from a crashed or failed run is not taken as a version, even when there is some.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || version.isEmpty())
        return QByteArray();
    // The added words go in whole. The caller joins the scan options to them, so turning on PUA
    // detection gives another context, and files found clean without it are read again.
    return QVCleanFileRecord::contextOf({ "clamscan", version, additionalArguments.toUtf8(),
        QVCleanFileRecord::definitionsFingerprint(database), scanMail ? "mail" : "no mail" });
}

} // namespace QVScanWalk
