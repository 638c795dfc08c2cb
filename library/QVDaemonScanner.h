#pragma once

#include "QVMainThread.h"
#include "QVScannerDelegate.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <memory>

class QVScanLog;
#include "ClamdSession.h"

class QFile;
class QVScanner;

// What a scan needs of the daemon's configuration file.
struct QVDaemonConfiguration {
    QByteArray contents;
    int maxThreads = 10;
    int maxQueue = 100;
    qint64 streamMaxLength = 100 * 1024 * 1024;
    // TCPSocket and TCPAddr (empty: every address of the machine).
    quint16 tcpPort = 0;
    QString tcpAddress;
    QString databaseDirectory;
    QString pidFile;
    // The user the daemon runs as ("User"), believed only from a file that
    // no other user can change; a daemon of that user is trusted.
    QString daemonUser;
    // The daemon's own limit on one file's scan (MaxScanTime; 0: none).
    qint64 maxScanTimeMs = 120000;

    static QVDaemonConfiguration read(const QString& clamdConfPath);
    // Where the daemon listens: the socket, else the TCP address named here.
    ClamdAddress address(const QString& socketPath) const;
    // The pid its PidFile holds; 0 when it names none or holds no pid.
    qint64 pidInPidFile() const;
};

// What one scan through the daemon needs of its owner, taken on the owner's
// thread when the scan is asked for: the scan's settings, and the daemon's
// socket and configuration.
struct QVDaemonScanSettings {
    QVScanSettings scan;
    QString clamdSocketPath;
    QString clamdConfigurationPath;
    // A daemon that cannot be reached or started hands the scan to clamscan.
    bool mayFallBack = false;
    // Other daemons the files may go to besides the engine's own (entries
    // as QVDaemonPool reads them).
    QStringList daemonPool;

    static QVDaemonScanSettings of(QVScannerDelegate* owner)
    {
        return { QVScanSettings::of(owner), owner->clamdSocketPath(), owner->clamdConfigurationPath(),
            owner->clamdMayFallBack(), owner->clamdPool() };
    }
};

// Runs one scan at a time through the running clamd, on the scanner's own
// thread, for an owner that scans with the daemon: our own walk picks the
// files (with the exclusions exactly as clamscan applies them, since the
// daemon knows nothing of ours) and hands each one's descriptor to the
// daemon (or, to a daemon reached over TCP, its contents) over several
// sessions at once, the largest files first. Files found clean before and
// unchanged since are passed over when the owner remembers clean files. The owner hears what it hears from a
// clamscan scan: the start, a "Scanning" message and a progress step per scanned file, each finding as the
// engine's line, the end with clamscan's statuses; the scan log reads as a clamscan scan's. Other daemons the
// owner names (a pool, QVDaemonPool) share the files with the engine's own, each by its MaxThreads; one that
// goes away mid-scan hands what it had not answered to the others. When none is left the scan ends with
// scanInterrupted, naming every file that was not scanned, before the end. pause and stop may be called from
// any thread.
class QVDaemonScanner : public QObject {
    Q_OBJECT

public:
    // The status of a scan that the daemon's failure cut short.
    static constexpr int DaemonFailedStatus = 3;

    // Reports go to `receiver` (the owner's); without one the scanner keeps
    // a receiver of its own on the thread that makes it.
    explicit QVDaemonScanner(QVScannerDelegate* delegate, QVCallQueue* receiver = nullptr);
    ~QVDaemonScanner() override;

    // Where the owner posts this worker's jobs; it moves with the worker to
    // the worker's thread.
    QVCallQueue* jobs() const { return m_jobs; }

    // `settings` are the owner's, taken when the scan was asked for. A
    // daemon that does not answer on the socket is started once, from the
    // settings' engine path.
    void runScanOnFiles(const QStringList& paths, const QVDaemonScanSettings& settings);

    // Toggles; answers the new paused state. A paused scan hands over no
    // more files; those already with the daemon are finished.
    bool pause();
    void stop();
    bool paused() const { return m_paused; }

    // The daemon's MaxThreads (its default, 10, when the configuration does
    // not say).
    static int maxThreadsInConfiguration(const QString& clamdConfPath);
    // The sessions a scan may open with the daemon: as many as it runs
    // scans at once (MaxThreads), within what its queue (MaxQueue) holds.
    static int connectionsFor(const QVDaemonConfiguration& configuration);
    // The benchmarks measure other counts with this; 0 goes back to the
    // configuration's.
    static void setConnectionsForBenchmarks(int connections);

    // The sessions the last scan ended with: it starts with a few and opens
    // more while they are all busy, up to connectionsFor().
    int sessionsUsed() const { return m_sessionsUsed; }

    // What each daemon of the last scan did: the engine's own first, then
    // those of the pool.
    struct DaemonUse {
        QString address;
        int sessions = 0;
        qint64 files = 0;
        bool reached = false;
        bool failed = false;
    };
    QList<DaemonUse> daemonsUsed() const
    {
        std::lock_guard lock(m_usesMutex);
        return m_daemonsUsed;
    }

    // The pid of the daemon a scan started (as its PidFile names it), 0
    // when no scan started one.
    qint64 startedDaemonPid() const { return m_startedDaemonPid; }

private:
    struct Run;
    void writeToLog(const QString& text);
    void postProgress(Run& run, bool evenIfOneIsQueued);
    bool startDaemonAndWait(const QVDaemonScanSettings& settings, const ClamdAddress& address, QString* failure);

    QVScannerDelegate* delegate;
    std::unique_ptr<QVCallQueue> m_ownReceiver;
    QVCallQueue* m_receiver;
    QVCallQueue* m_jobs;
    bool delegateWantsUpdates = false;
    bool logScans = false;
    QVScanLog* loggerFileHandle = nullptr;
    std::atomic<bool> m_paused { false };
    std::atomic<bool> m_stopRequested { false };
    std::atomic<int> m_sessionsUsed { 0 };
    mutable std::mutex m_usesMutex;
    QList<DaemonUse> m_daemonsUsed;
    std::atomic<qint64> m_startedDaemonPid { 0 };
    // The clamscan scan a scan fell back to, while it runs.
    std::mutex m_fallbackMutex;
    QVScanner* m_fallback = nullptr;
    std::shared_ptr<std::atomic<bool>> m_progressQueued = std::make_shared<std::atomic<bool>>(false);
};
