#pragma once

#include "AnchoredFiles.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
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
// The record lives in one small file of ours (mode 0600, in a folder of mode
// 0700), replaced whole and atomically, shared by every program of the user:
// a save takes a lock, reads what another program saved meanwhile, adds this
// scan's files and writes the lot. A damaged file, or one of another version,
// is ignored and rebuilt. It holds at most `limit` files; the ones not found
// clean or taken for the longest time are dropped first, and so are the files
// of the oldest verdict contexts.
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

    static constexpr qsizetype defaultLimit = 400000;
    // Verdict contexts kept at once (the main application's daemon scans and
    // Kalendo's clamscan scans, for instance).
    static constexpr int contextLimit = 4;

    // $XDG_CACHE_HOME/quorvex/clean-files (~/.cache when unset).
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

    explicit QVCleanFileRecord(const QString& file = defaultLocation(), qsizetype limit = defaultLimit);

    // Reads the record for scans in `context`. Answers false when there was
    // none or it was unusable (it then starts empty and is rebuilt).
    bool load(const QByteArray& context);

    // Whether files of the volume with this device number (st_dev) may be
    // taken from the record and go into it: only those of volumes whose
    // contents cannot change behind the kernel's back, as they were mounted
    // at load() (Volumes::devicesChangedOnlyHere). Files of any other volume
    // (a loop device, a stick, another user's image) are scanned every time.
    bool keepsVolume(quint64 device) const;

    // Whether the file was found clean in this context in that state. Safe
    // to call from several threads at once while nothing is added.
    bool isClean(const State& state) const;

    // This scan's news, kept until save(): files found clean, files taken
    // from the record (they are kept longer), files found otherwise (their
    // entries go). Safe from any thread.
    void add(const State& state);
    void taken(const State& state);
    void forget(const State& state);
    // Drops this scan's files found clean and taken (a daemon that went
    // away), keeping those to forget.
    void discardClean();

    // Writes this scan's news into the record on disk. Answers false, with
    // the reason, when it could not: among others when another program
    // holds the record's lock longer than AnchoredFiles::Lock waits, or
    // `stop`, when given, turns true while it waits.
    bool save(QString* error = nullptr, const std::atomic<bool>* stop = nullptr);

    // Empties the record of `file` ("Scan Everything Again").
    static bool clear(const QString& file = defaultLocation(), QString* error = nullptr);

    QString file() const { return m_file; }
    qsizetype size() const { return m_entries.size(); }

    struct Key {
        quint32 context;
        quint64 device;
        quint64 inode;
        bool operator==(const Key&) const = default;
    };
    struct Value {
        qint64 size;
        qint64 modifiedNs;
        qint64 changedNs;
        quint64 generation;
    };

private:
    struct Contents {
        quint64 generation = 0;
        QList<QByteArray> contexts; // index -> context
        QList<quint64> contextGenerations;
        QHash<Key, Value> entries;
    };
    static bool read(const QString& file, Contents* contents);
    static bool write(const QString& file, const Contents& contents, QString* error);
    // Removes what saves that never finished left beside the record; with
    // the record's lock held.
    static void removeLeftovers(const AnchoredFiles::Descriptor& folder, const QByteArray& name);

    QString m_file;
    qsizetype m_limit;
    QByteArray m_context;
    quint32 m_contextIndex = 0;
    bool m_hasContext = false;
    QHash<Key, Value> m_entries;
    QSet<quint64> m_volumesKept;
    std::mutex m_newsMutex;
    std::vector<State> m_added;
    std::vector<State> m_taken;
    std::vector<State> m_forgotten;
};

size_t qHash(const QVCleanFileRecord::Key& key, size_t seed = 0) noexcept;
