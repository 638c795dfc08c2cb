#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

class QSocketNotifier;

// A stream of changes below a set of folders, with the item-level flags
// FSEvents uses, served by inotify: a watch on every folder below each root
// (new folders are watched as they appear, and what they already hold is
// reported, so that nothing written before their watch existed is missed),
// the changes to one path within the latency merged into one event whose
// flags are OR-ed, excluded paths dropped, and each event handed over on the
// thread the stream lives on (the main thread), in increasing id order.
//
// The folders are walked and watched on a thread of the stream's own, so a
// tree of any size never holds up the thread the stream lives on: the roots
// are watched from the moment startWatching returns, their folders as the
// walk reaches them (watchesEstablished says when all are), and a new
// folder's contents are reported once its walk has listed them.
class FileEventStream : public QObject {
    Q_OBJECT

public:
    enum Flag : quint32 {
        MustScanSubDirs = 0x00000001,
        KernelDropped = 0x00000004,
        RootChanged = 0x00000020,
        ItemCreated = 0x00000100,
        ItemRemoved = 0x00000200,
        ItemInodeMetaMod = 0x00000400,
        ItemRenamed = 0x00000800,
        ItemModified = 0x00001000,
        ItemChangeOwner = 0x00004000,
        ItemXattrMod = 0x00008000,
        ItemIsFile = 0x00010000,
        ItemIsDir = 0x00020000,
        ItemIsSymlink = 0x00040000,
    };

    // The id that asks for no past events.
    static constexpr quint64 SinceNow = ~quint64(0);

    struct Event {
        quint64 id = 0;
        QDateTime received;
        QString path;
        quint32 flags = 0;
    };

    explicit FileEventStream(QObject* parent = nullptr);
    ~FileEventStream() override;

    // inotify keeps no history, so only SinceNow has a meaning: changes made
    // before the stream starts are never reported.
    void setSinceWhen(quint64 eventId) { m_sinceWhen = eventId; }
    quint64 sinceWhen() const { return m_sinceWhen; }
    // Set before startWatching: the walk reads them.
    void setExcludedPaths(const QStringList& paths);
    QStringList excludedPaths() const { return m_excluded; }
    // Seconds from a path's first change to the delivery of its event.
    void setLatency(double seconds) { m_latencyMs = int(seconds * 1000); }
    double latency() const { return m_latencyMs / 1000.0; }

    // Starts watching every folder below each root (absolute paths); the
    // walk goes on after this returns. Answers false when inotify could not
    // be set up at all; folders beyond the kernel's watch limit are left
    // unwatched and reported once (watchLimitReached).
    bool startWatching(const QStringList& roots);
    void stopWatching();
    bool isWatching() const { return m_fd >= 0; }
    // The walk of the roots has not finished yet.
    bool settingUp() const { return m_settingUp; }
    QStringList roots() const { return m_roots; }
    qsizetype watchCount() const;

    // Whether inotify can be set up at all. Whether the kernel grants
    // watches enough for a tree is learnt by watching it (watchLimitReached),
    // so that the tree is walked once.
    static bool canServe(const QStringList& roots, const QStringList& excluded = {});
    static qint64 maximumWatches();

    // Whether `path` is `excluded` or lies below it.
    static bool isExcluded(const QString& path, const QStringList& excluded);
    // The FSEvents flags for one inotify mask.
    static quint32 flagsForMask(quint32 mask);

    // Pretends the kernel grants only this many more watches (tests).
    void setWatchBudgetForTests(qsizetype budget) { m_watchBudget = budget; }

signals:
    void eventArrived(const FileEventStream::Event& event);
    // The kernel granted no more watches: `folder` and what lies below it
    // are not watched fully. Said once per stream.
    void watchLimitReached(const QString& folder);
    // Every folder below the roots that can be watched is.
    void watchesEstablished();

private:
    struct Walker;
    friend struct Walker;

    void readEvents();
    void deliver();
    void note(const QString& path, quint32 flags);
    // On the walker's thread.
    void watchTree(const QByteArray& folder, bool reportContents, bool isRoot);
    int addWatch(const QByteArray& folder, bool follow);
    void forgetTree(const QString& folder);
    bool excludedBytes(const QByteArray& path) const;
    // Back on the stream's thread, from a walk of start number `generation`.
    void takeWalkReports(quint64 generation, const QList<QPair<QString, quint32>>& reports);
    void takeLimitReached(quint64 generation, const QString& folder);
    void takeRootsWatched(quint64 generation);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<Walker> m_walker;
    quint64 m_generation = 0;
    bool m_settingUp = false;
    // Written by the walker, read and pruned on the stream's thread.
    mutable QMutex m_watchesLock;
    QHash<int, QByteArray> m_watches; // watch descriptor -> folder path
    QStringList m_roots;
    QStringList m_excluded;
    QList<QByteArray> m_excludedBytes;
    quint64 m_sinceWhen = SinceNow;
    int m_latencyMs = 3000;
    QTimer m_latencyTimer;
    QList<QString> m_pendingOrder;
    QHash<QString, quint32> m_pending;
    bool m_limitReported = false;
    qsizetype m_watchBudget = -1;
};

Q_DECLARE_METATYPE(FileEventStream::Event)
