#include "QVFileCounter.h"

#include "ParallelDirectoryWalker.h"
#include "Paths.h"
#include "QVMainThread.h"
#include "SystemLog.h"

#include <exception>
#include <vector>

namespace {

const QLatin1String supportForumAddress("https://quorvex.org/forum");

void logCrash(const QString& reason)
{
    SystemLog::write(
        QStringLiteral("FileCounter crashed but we should be able to carry on.  If you see this in your "
                       "log file, please post it at ")
        + supportForumAddress + QStringLiteral(" - ") + reason);
}

void logSkipping(const QString& path)
{
    SystemLog::write(QStringLiteral("skipping %1").arg(path));
}

} // namespace

QVFileCounter::QVFileCounter(QVFileCounterDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
{
    // A thread pool would otherwise delete the counter once run returns, while its owner may still
    // hold it.
    setAutoDelete(false);
}

void QVFileCounter::run()
{
    // Only the ordering counts, so the value is dropped: what another thread wrote before a
    // release store to m_handedOver is visible from here on.
    m_handedOver.load(std::memory_order_acquire);
    // Like an operation cancelled while it waited in its queue, a counter
    // cancelled before it starts does nothing and reports nothing.
    if (isCancelled())
        return;
    // An exception in here is logged instead of leaving run, and one thrown while counting means
    // that the owner gets no total.
    try {
        // Settings given beforehand are used as they are; without them the delegate is asked on
        // this thread.
        const QVCountSettings settings = m_settings
            ? *m_settings
            : QVCountSettings { delegate->quarantineFiles(), delegate->quarantineLocation(),
                  delegate->counterExcludes() };
        const bool quarantineOn = settings.quarantineFiles;
        const QString quarantineDir = settings.quarantineLocation;
        const QList<QVPathPredicate>& excludes = settings.counterExcludes;

        qint64 total = 0;
        for (const QString& path : std::as_const(thePathsToScan)) {
            // A cancel from here on ends the counting but not the report: the total so far is
            // still logged and handed over.
            if (isCancelled())
                break;
            if (!path.endsWith(QLatin1String("savedSearch"))) {
                total += countFilesForPath(path, excludes, quarantineOn, quarantineDir);
                continue;
            }
            // A search that yields three plain files adds 3 here and 1 below, 4 in all; one that
            // yields nothing adds just the 1.
            const std::optional<QStringList> found = delegate->obtainFilesForSavedSearchAtPath(path);
            if (found) {
                for (const QString& file : *found) {
                    if (isCancelled())
                        break;
                    total += countFilesForPath(file, excludes, quarantineOn, quarantineDir);
                }
            }
            total += 1; // the scanner receives the saved search file too
        }

        SystemLog::write(QStringLiteral("filecount = %1").arg(total));
        QVFileCounterDelegate* owner = delegate;
        m_receiver->postAndWait([owner, total]() { owner->fileCounterReturned(total); });
    } catch (const std::exception& error) {
        logCrash(QString::fromLocal8Bit(error.what()));
    }
}

qint32 QVFileCounter::countFilesForPath(const QString& path, const QList<QVPathPredicate>& excludeList,
    bool quarantineOn, const QString& quarantineDir)
{
    if (!Paths::isFolder(path))
        return 1;

    const bool countingRoot = path == QLatin1String("/");
    const QStringList rootExclusions
        = countingRoot ? delegate->exclusionStringsForRootVolScan() : QStringList();
    // An empty quarantine path would be a prefix of everything.
    const bool skipQuarantine = quarantineOn && !quarantineDir.isEmpty();

    // Folders are listed by several threads at once, each folder by one, so
    // the "skipping" lines of one folder keep its listing order; the system
    // log takes lines from any thread.
    const int threads = ParallelDirectoryWalker::defaultThreads();
    std::vector<qint64> perThread(static_cast<size_t>(threads), 0);
    using ParallelDirectoryWalker::Action;
    ParallelDirectoryWalker::walk(
        path, threads, [&](const ParallelDirectoryWalker::Entry& entry, int worker) {
            auto skip = [](const QString& text) { logSkipping(text); };
            Action action = Action::Descend;
            bool excluded = false;
            // A file directly under "/" that a system-folder prefix matches
            // is not counted either: the scan's "--exclude=^" with the same
            // prefix skips it, and counting it would leave the bar short.
            if (countingRoot) {
                for (const QString& prefix : rootExclusions) {
                    if (entry.fullPath.startsWith(prefix)) {
                        skip(entry.fullPath);
                        action = Action::Skip;
                        excluded = true;
                        break;
                    }
                }
            }
            for (const QVPathPredicate& predicate : excludeList) {
                if (predicate.evaluate(entry.fullPath)) {
                    skip(entry.relativePath());
                    action = Action::Skip;
                    excluded = true;
                }
            }
            if (entry.isFolder()) {
                if (skipQuarantine && action == Action::Descend && entry.fullPath.startsWith(quarantineDir)) {
                    skip(entry.fullPath);
                    action = Action::Skip;
                }
            } else if (!excluded) {
                ++perThread[size_t(worker)];
            }
            if (isCancelled())
                return Action::Stop;
            return action;
        });

    qint64 count = 0;
    for (const qint64 counted : perThread)
        count += counted;
    return qint32(count);
}
