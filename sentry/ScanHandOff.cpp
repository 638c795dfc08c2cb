#include "ScanHandOff.h"

#include "Localization.h"
#include "PathBytes.h"
#include "Paths.h"
#include "QVUtils.h"
#include "QuorvexSentry_AppDelegate.h"
#include "SentryInfectedItems.h"
#include "SentryStatusMenu.h"
#include "SystemLog.h"

#include <QSet>

#include <sys/stat.h>

ScanHandOff::ScanHandOff(QuorvexSentry_AppDelegate& agent)
    : m_agent(agent)
{
}

void ScanHandOff::startScan()
{
    QVUtils* utils = m_agent.utils();
    m_readyToScan = false;
    if (!utils->scanning()) {
        const QStringList itemsToScan
            = withoutScannedFiles(withoutCoveredItems(m_agent.dispatcher()->grabItemsToScan()));
        if (!itemsToScan.isEmpty()) {
            SystemLog::write(QStringLiteral("itemsToScan.count: %1").arg(itemsToScan.size()));
            utils->setScanning(true);
            utils->determineQuarantineSettings();
            utils->determineWhatToExcludeFromThisScan();
            utils->scanFiles(itemsToScan);
            return;
        }
    }
    // Nothing was handed over: no end of a scan will make the agent ready.
    if (!utils->scanning() && !utils->updating())
        m_readyToScan = true;
}

QStringList ScanHandOff::withoutScannedFiles(const QStringList& items)
{
    // Events that arrive late (a writer closing the file, the latency of the
    // watch) bring back a file that was scanned since: one that is still the
    // same file in the same state needs no second scan, nor a second line in
    // the scan log.
    m_batchStates.clear();
    QStringList kept;
    for (const QString& item : items) {
        struct stat info;
        if (::lstat(PathBytes::fromText(item).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
            kept << item;
            continue;
        }
        const QVCleanFileRecord::State state = QVCleanFileRecord::stateOf(info);
        const auto scanned = m_scannedStates.constFind(item);
        if (scanned != m_scannedStates.cend() && *scanned == state) {
            SystemLog::write(QStringLiteral("%1 is unchanged since it was scanned").arg(item));
            continue;
        }
        m_batchStates.insert(item, state);
        kept << item;
    }
    return kept;
}

QStringList ScanHandOff::withoutCoveredItems(const QStringList& items)
{
    // A path listed twice, or lying in a folder the same scan goes through,
    // would be scanned, and a finding in it reported, twice.
    const QSet<QString> all(items.cbegin(), items.cend());
    // Example: /a/b, /a/b/c.txt, /a/b, /d gives /a/b, /d. The second falls to its parent /a/b, the
    // third to this set. The first occurrence keeps its place in the order.
    QSet<QString> taken;
    QStringList kept;
    for (const QString& item : items) {
        if (taken.contains(item))
            continue;
        bool covered = false;
        // Starts at the parent, since the item itself is in the set and would otherwise cover
        // itself.
        for (QString folder = Paths::parent(item); folder.size() > 1 && !covered;
             folder = Paths::parent(folder))
            covered = all.contains(folder);
        if (covered)
            continue;
        taken.insert(item);
        kept << item;
    }
    return kept;
}

void ScanHandOff::scanStarted()
{
    m_batchNotification.restart();
    m_batchFindings = 0;
    m_agent.statusMenu()->startAnimation(true, 0);
}

void ScanHandOff::scanFinishedWithStatus(int status)
{
    // Only a scan that ended well (clean, or findings) vouches for what it
    // was handed; the files of one that failed are scanned when they come
    // back.
    if (status == 0 || status == 1) {
        if (m_scannedStates.size() > scannedStatesKept)
            m_scannedStates.clear();
        m_scannedStates.insert(m_batchStates);
    }
    m_batchStates.clear();
    SentryStatusMenu* menu = m_agent.statusMenu();
    menu->stopAnimation();
    menu->showWatchingImage();
    m_agent.utils()->setScanning(false);
    m_readyToScan = true;
}

void ScanHandOff::scanCrashed(const QString& reason)
{
    SystemLog::write(QStringLiteral("scanCrashed:%1").arg(reason));
    m_batchStates.clear();
    SentryStatusMenu* menu = m_agent.statusMenu();
    menu->stopAnimation();
    menu->showWatchingImage();
    m_agent.utils()->setScanning(false);
    m_readyToScan = true;
}

void ScanHandOff::infectionFound(const QString& signature, const QString& path)
{
    infectionFoundInFile(signature, m_agent.utils()->foundFile(PathBytes::fromText(path)));
}

void ScanHandOff::infectionFoundInFile(const QString& signature, const FoundFile& file)
{
    const QString path = file.displayPath();
    const QString fileName = Paths::lastComponent(path);
    m_agent.infectedItems()->addToInfectedListTheFoundFile(file, signature);
    SentryStatusMenu* menu = m_agent.statusMenu();
    menu->setWatchingImage(QStringLiteral("watchingWithAlert"));
    menu->showWatchingImage();
    if (file.identity.known) {
        const auto announced = m_announced.constFind(file.path);
        if (announced != m_announced.cend() && announced->sameFile(file.identity)) {
            SystemLog::write(QStringLiteral("%1 is unchanged since it was announced").arg(file.displayPath()));
            return;
        }
        m_announced.insert(file.path, file.identity);
    }
    ++m_batchFindings;
    const QString message = m_batchFindings > 1
        ? Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(m_batchFindings).arg(fileName)
        : Localization::text(QStringLiteral("NOTIFY_INFECTED_WITH")).arg(fileName, signature);
    m_batchNotification.show(Localization::text(QStringLiteral("NOTIFY_INFECTION_FOUND")), message, UserNotifications::warningIcon(),
        Localization::text(QStringLiteral("NOTIFY_SHOW_INFECTED_ITEMS")));
}
