#pragma once

#include "AnchoredFiles.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct stat;

// The files found clean, per user, so that a scan reads only what changed
// since. A file is passed over only when its identity and state (device,
// inode, size, modification and change times to the nanosecond) are those it
// had when it was found clean, under the same verdict context: the
// definitions (a fingerprint of the database folder), the engine's version
// and the options that change a verdict. The change time cannot be set back
// by a user, so a content change is always seen.
//
// The record is an SQLite database of ours (mode 0600, in a folder of mode
// 0700), shared by every program of the user: each writes in short
// transactions of its own (write-ahead log, a bounded wait for another
// writer) and reads without a lock, so nothing of it is held in memory and
// it has no size limit. Each file carries the day it was last vouched for
// (found clean or found unchanged); files nobody vouched for in a long time
// (gone, or never scanned again) are dropped through an index, and so are
// the files of the oldest verdict contexts. A damaged database, or one of
// another version, is ignored and rebuilt.
class QVCleanFileRecord {
public:
    struct State {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const State&) const = default;
    };
    static State stateOf(const struct stat& info);

    // Verdict contexts kept at once (the main application's daemon scans and
    // Kalendo's clamscan scans, for instance).
    static constexpr int contextLimit = 4;
    // A file's stamp is renewed when it is this many days old (plus up to as
    // many again, spread by inode so that a tree's renewals do not fall on
    // one scan), and the file dropped when nobody vouched for it that long.
    static constexpr int vouchAfterDays = 7;
    static constexpr int staleAfterDays = 60;
    // News kept in memory before it goes to the scan's spool file.
    static constexpr std::size_t newsBatch = 4096;
    // Files written or dropped in one transaction.
    static constexpr int writeBatch = 20000;

    // $XDG_CACHE_HOME/quorvex/clean-files.db (~/.cache when unset).
    static QString defaultLocation();

    // A fingerprint over the signature files of the database folder: each
    // file's name, size and modification time, the header of each .cvd/.cld
    // and the whole of every other signature file. Empty when the folder
    // cannot be read.
    static QByteArray definitionsFingerprint(const QString& databaseFolder);
    // The context a scan's verdicts hold in, from its parts (the
    // definitions fingerprint, the engine's version, the options).
    static QByteArray contextOf(const QList<QByteArray>& parts);

    // Whether a file found clean in a scan that started at `scanStartNs`
    // (real time) may go into the record: its file system keeps stable
    // identities (not a network or FUSE one), and neither of its times lies
    // within that file system's time granularity of the scan's start or
    // after it. `fd` is the file, open.
    static bool mayRecord(int fd, const State& state, qint64 scanStartNs);
    // The same in parts: the file system's time granularity (negative for
    // one whose identities are not stable), of an open file or of a path.
    static qint64 timeGranularityNs(int fd);
    static qint64 timeGranularityNs(const QByteArray& path);
    static bool mayRecord(const State& state, qint64 granularityNs, qint64 scanStartNs);
    static qint64 nowNs();

    explicit QVCleanFileRecord(const QString& file = defaultLocation());
    ~QVCleanFileRecord();
    QVCleanFileRecord(const QVCleanFileRecord&) = delete;
    QVCleanFileRecord& operator=(const QVCleanFileRecord&) = delete;

    // Opens the record for scans in `context`. Answers false when there was
    // none or it was unusable (a damaged one is rebuilt empty).
    bool load(const QByteArray& context);

    // Whether files of the volume with this device number (st_dev) may be
    // taken from the record and go into it: only those of volumes whose
    // contents cannot change behind the kernel's back, as they were mounted
    // at load() (Volumes::devicesChangedOnlyHere). Files of any other volume
    // (a loop device, a stick, another user's image) are scanned every time.
    bool keepsVolume(quint64 device) const;

    // Whether the file was found clean in this context in that state. Safe
    // to call from several threads at once (each reads through a connection
    // of its own), also while news is added, though not while save() runs.
    // A file found clean whose stamp is due is vouched for at the next save.
    bool isClean(const State& state) const;

    // This scan's news, kept until save() (beyond a batch, in a private
    // unnamed spool file, so memory stays flat): files found clean, files
    // taken from the record, files found otherwise (their entries go in
    // every context). Safe from any thread.
    void add(const State& state);
    void taken(const State& state);
    void forget(const State& state);
    // Drops this scan's files found clean and taken (a daemon that went
    // away), keeping those to forget.
    void discardClean();

    // Writes this scan's news into the record, a batch of files per
    // transaction, then drops stale files and old contexts. Answers false,
    // with the reason, when it could not: among others when another program
    // writes longer than AnchoredFiles::Lock::defaultWaitMs, or `stop`,
    // when given, turns true while it waits.
    bool save(QString* error = nullptr, const std::atomic<bool>* stop = nullptr);

    // Empties the record of `file` ("Scan Everything Again").
    static bool clear(const QString& file = defaultLocation(), QString* error = nullptr);

    QString file() const { return m_file; }
    // The files recorded in this context (a count over the database).
    qsizetype size() const;

    struct Connection;
    // Ends the read transaction of the calling thread, which is ending, in
    // the record of that serial.
    static void threadEnded(quint64 serial);
    // One file of a scan's news.
    struct News {
        enum Kind : quint32 { Clean = 1, Vouched = 2 };
        quint32 kind;
        quint32 reserved;
        State state;
    };

private:
    struct Reader;
    Reader* reader() const;
    void closeReaders();
    void renumber();
    void spool() const;

    QString m_file;
    QByteArray m_databasePath; // the folder's real path, no link on the way
    QByteArray m_context;
    bool m_hasContext = false;
    std::atomic<qint64> m_contextId { -1 };
    mutable std::atomic<bool> m_damaged { false };
    quint64 m_serial = 0;
    QSet<quint64> m_volumesKept;
    mutable std::mutex m_readersMutex;
    mutable std::vector<std::pair<std::thread::id, std::unique_ptr<Reader>>> m_readers;
    mutable std::mutex m_newsMutex;
    mutable std::vector<News> m_news;
    std::vector<State> m_forgotten;
    mutable int m_spool = -1;
    mutable quint64 m_spooled = 0;
    mutable bool m_spoolFailed = false;
};
