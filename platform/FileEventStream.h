#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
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
    void setExcludedPaths(const QStringList& paths);
    QStringList excludedPaths() const { return m_excluded; }
    // Seconds from a path's first change to the delivery of its event.
    void setLatency(double seconds) { m_latencyMs = int(seconds * 1000); }
    double latency() const { return m_latencyMs / 1000.0; }

    // Watches every folder below each root (absolute paths). Answers false
    // when inotify could not be set up at all; folders beyond the kernel's
    // watch limit are left unwatched and reported once (watchLimitReached).
    bool startWatching(const QStringList& roots);
    void stopWatching();
    bool isWatching() const { return m_fd >= 0; }
    QStringList roots() const { return m_roots; }
    qsizetype watchCount() const { return m_watches.size(); }

    // Whether inotify can serve these roots: it can be set up, and the
    // folders below them do not outnumber the watches the kernel grants.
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

private:
    void readEvents();
    void deliver();
    void note(const QString& path, quint32 flags);
    void watchTree(const QByteArray& folder, bool reportContents, bool isRoot);
    int addWatch(const QByteArray& folder, bool follow);
    void forgetTree(const QString& folder);
    bool excludedBytes(const QByteArray& path) const;

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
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
