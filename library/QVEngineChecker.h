#pragma once

#include "QVDefinitions.h"
#include "QVEngineCheckerDelegate.h"
#include "QVMainThread.h"

#include <QMutex>
#include <QObject>
#include <QString>

#include <mutex>

#include <atomic>
#include <memory>
#include <optional>

class QProcess;
struct ClamdAddress;

// Finds out whether the engine at the facade's current engine path works,
// reads its version, decides whether the definitions or the engine need
// updating and which command-line features the engine has; starts and talks
// to clamd. runCheck and startClamd run on the checker's thread; the daemon
// queries may be called on any thread.
class QVEngineChecker : public QObject {
    Q_OBJECT

public:
    // What one "ClamAV <version>[/<definitions>/<date>]" line says.
    struct VersionLine {
        QString version; // the engine's own version text, e.g. "0.98.1"
        int major = 0;
        double minor = 0; // the rest after the first "." as a decimal: 0.98.1 gives 98.1
        bool exit1Flag = false; // understands "--on-update-execute=EXIT_1"
        bool fileListFlag = false; // understands "--file-list="
        bool dbNeedsUpdate = false; // no definitions were loaded
        bool devel = false; // a development build: only the file-list flag is known
        QString definitionsVersion; // "27500" after the first "/", "" without
        QString definitionsDate; // after the second "/"
    };

    // Reports go to `receiver` (the owner's); without one the checker keeps
    // a receiver of its own on the thread that makes it.
    explicit QVEngineChecker(QVEngineCheckerDelegate* delegate, QVCallQueue* receiver = nullptr);
    ~QVEngineChecker() override;

    // Where the owner posts this worker's jobs; it moves with the worker to
    // the worker's thread.
    QVCallQueue* jobs() const { return m_jobs; }

    void runCheck();
    void startClamd();
    // Held while this process starts a clamd and waits for it to answer, so
    // that it is started once.
    static std::unique_lock<std::mutex> lockClamdStart();

    bool clamdRunning();
    bool clamdResponding();
    void quitClamd();
    bool talkToClamdWithCommand(const QString& command);
    void discernClamdSocketLocation();

    QString versionString() const;
    // What the last check found the engine scans with.
    QVDefinitions definitions() const { return m_definitions; }
    // Whether the engine at `enginePath` loads signatures from its
    // definitions folder (whatever files they are): it is asked to scan
    // nothing and tells how many it knows. `signatures` gets that count.
    static bool engineLoadsSignatures(const QString& enginePath, qint64* signatures = nullptr);
    QString clamdSocketPath() const;
    // The daemon's configuration of the current engine path.
    QString clamdConfPath() const;
    // The user the daemon that last answered runs as; -1 before any answer.
    qint64 clamdUserId() const { return m_clamdUserId; }
    // Why the daemon that listens on this engine's address was last refused
    // (whose it is); "" when it was not.
    QString clamdRefusal() const;
    // Where this engine's daemon listens: the socket its configuration
    // names, else its TCP address; with the user it names.
    ClamdAddress clamdAddress();

    // Negative, zero or positive as `left` is older, the same or newer.
    static int compareVersions(const QString& left, const QString& right);
    // Reads one output line of "clamscan -V"; nothing when it is not the
    // version line.
    static std::optional<VersionLine> readVersionLine(const QString& line);
    // Major = the integer before the first ".", minor = the decimal after it;
    // a version without "." is all major.
    static void splitVersion(const QString& version, int* major, double* minor);
    // The version of the engine installer package the program carries, or
    // "" when it has none.
    static QString bundledEngineVersion();
    // The last "LocalSocket" a clamd.conf names, or "" when it names none.
    static QString socketInClamdConf(const QByteArray& contents);

    // The distribution's engine under "/usr" keeps its definitions in a
    // folder of the system's own updater service, which the user can
    // usually not write: updating them as the user cannot work.
    static bool isDistributionEngine(const QString& enginePath);
    static QString distributionDefinitionsFolder();
    static QString distributionUpdateLog();
    static QString distributionUpdaterSettings();
    static bool distributionDefinitionsAreReadOnly(const QString& enginePath);
    // The system updater's last error (or warning) line from its log, or ""
    // when it has logged none.
    static QString distributionUpdaterProblem();

private:
    void readVersionOutput(const QByteArray& block);
    void takeVersionLine(const QString& line, const VersionLine& parsed);

    QVEngineCheckerDelegate* delegate;
    QVDefinitions m_definitions;
    VersionLine m_lastVersionLine;
    std::unique_ptr<QVCallQueue> m_ownReceiver;
    QVCallQueue* m_receiver;
    QVCallQueue* m_jobs;
    QString m_versionString;
    // Asked from the main thread and the checker's thread alike.
    mutable QMutex m_socketLock;
    QString clamdSocket;
    bool engineFound = false;
    bool dbNeedsUpdated = false;
    bool engineNeedsUpdated = false;
    bool m_versionLineSeen = false;
    QProcess* unixTask = nullptr;
    std::atomic<qint64> m_clamdUserId { -1 };
    QString m_clamdRefusal; // under m_socketLock
};
