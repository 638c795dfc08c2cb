// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuarantineRecords.h"

#include "AnchoredFiles.h"
#include "PathBytes.h"
#include "Paths.h"
#include "PropertyList.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMutex>
#include <QSet>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores one property list for each quarantined file in the user's data folder, and keeps in
// memory those that could not be written. write() first tries the waiting records, then its own; a
// failed one joins the pending list, which a timer retries until it is empty. readAll() joins that
// list with the files on disk, and remove() clears a path from both. The pending list is shared
// under one mutex that cannot be locked twice by a thread, so functions that take it call each
// other only with it released.
const QString QuarantinedPathKey = QStringLiteral("QuarantinedPath");
const QString FileIdentityKey = QStringLiteral("FileIdentity");
const QString OriginalPathKey = QStringLiteral("OriginalPath");
const QString OriginalAnchorKey = QStringLiteral("OriginalAnchor");
const QString OriginalFolderIdentityKey = QStringLiteral("OriginalFolderIdentity");
const QString InfectionNameKey = QStringLiteral("InfectionName");
const QString DateKey = QStringLiteral("DateQuarantined");
// The same to the millisecond (the property list's dates keep seconds), so
// that files quarantined in one second still sort in their order.
const QString MillisecondsKey = QStringLiteral("DateQuarantinedMilliseconds");
const QString SizeKey = QStringLiteral("Size");
const QString VersionKey = QStringLiteral("Version");

const QByteArray recordSuffix = ".plist";
// 65536 bytes, the limit readAll() hands to readSmallFile().
constexpr qint64 largestRecord = 64 * 1024;

// The data folder's base, opened as named, and our folders below it.
struct RecordsPlace {
    QByteArray base;
    QList<QByteArray> below;
};

// With XDG_DATA_HOME=/data the records are in /data/quorvex/quarantine. Unset or empty, it fails
// the test for a leading slash as a relative one does, and .local/share below the home folder is
// used.
RecordsPlace recordsPlace()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base
    // directory rules ask.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.startsWith('/'))
        return { data, { "quorvex", "quarantine" } };
    return { PathBytes::fromText(Paths::home()), { ".local", "share", "quorvex", "quarantine" } };
}

// Reading and removing pass create as false, so that looking for records makes no folders;
// writeOne() and makeFolder() pass true.
AnchoredFiles::Descriptor openRecords(bool create, QString* error)
{
    const RecordsPlace where = recordsPlace();
    // A data folder named but not made yet is made, as every writer of the
    // user's data folder does (0700, as the base-directory rules ask).
    if (create && ::access(where.base.constData(), F_OK) != 0 && errno == ENOENT) {
        // Grows from the root: /a/b is tried as /a, then /a/b. A component that exists is passed
        // over with EEXIST; another error ends the loop, and the caller's answer comes from
        // openOwnFolder() below.
        QByteArray partial;
        for (const QByteArray& component : where.base.split('/')) {
            // The leading slash gives an empty first component, as doubled slashes do further on.
            if (component.isEmpty())
                continue;
            partial += '/' + component;
            if (::mkdir(partial.constData(), 0700) != 0 && errno != EEXIST)
                break;
        }
    }
    return AnchoredFiles::openOwnFolder(where.base, where.below, create, error);
}

// Records that could not be written yet (a full disk, a folder that cannot
// be made), kept in memory and written at the next chance.
struct Pending {
    // Guards both fields below.
    QMutex mutex;
    QList<QuarantineRecord> records;
    bool retryScheduled = false;
};

Pending& pending()
{
    static Pending value;
    return value;
}

// Opens the folder anew on each call, making it if it is gone. The name follows from the path, so
// a second record for the same path replaces the first.
bool writeOne(const QuarantineRecord& record, QString* error)
{
    const AnchoredFiles::Descriptor folder = openRecords(true, error);
    if (!folder.isOpen())
        return false;
    return AnchoredFiles::replace(
        folder, QuarantineRecords::recordNameFor(record.quarantinedPath), PropertyList::toXml(record.toMap()), error);
}

constexpr int RetryIntervalMs = 10000;

void logDamagedOnce(const QByteArray& name, const QString& why)
{
    // Its own lock, apart from the pending list's. A name is logged once in the life of the
    // process, however often readAll() comes by it.
    static QMutex mutex;
    static QSet<QByteArray> logged;
    QMutexLocker lock(&mutex);
    if (logged.contains(name))
        return;
    logged.insert(name);
    SystemLog::write(QStringLiteral("ignored the damaged quarantine record %1: %2")
                         .arg(PathBytes::display(PathBytes::join(QuarantineRecords::folderPath(), name)), why));
}

} // namespace

QByteArray QuarantineRecord::quarantineFolder() const
{
    return PathBytes::parent(quarantinedPath);
}

QByteArray QuarantineRecord::quarantinedName() const
{
    return PathBytes::lastComponent(quarantinedPath);
}

// Paths go in as bytes, not text, so a file name that is not valid UTF-8 comes back unchanged;
// fromMap() insists on that type.
QVariantMap QuarantineRecord::toMap() const
{
    return {
        { VersionKey, 1 },
        { QuarantinedPathKey, quarantinedPath },
        { FileIdentityKey, fileIdentity.toMap() },
        { OriginalPathKey, originalPath },
        { OriginalAnchorKey, originalAnchor },
        { OriginalFolderIdentityKey, originalFolderIdentity.toMap() },
        { InfectionNameKey, infectionName },
        { DateKey, dateQuarantined.toUTC() },
        { MillisecondsKey, dateQuarantined.toMSecsSinceEpoch() },
        { SizeKey, size },
    };
}

// Needs two absolute paths, an anchor stored as bytes and a known file identity; the other values
// fall back to defaults when absent. *record is assigned only at the end, so on false the caller's
// record is untouched.
bool QuarantineRecord::fromMap(const QVariant& value, QuarantineRecord* record)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    const auto bytes = [&map](const QString& key, QByteArray* into) {
        const QVariant v = map.value(key);
        // The type is checked because toByteArray() would also convert a string or a number.
        if (v.typeId() != QMetaType::QByteArray)
            return false;
        *into = v.toByteArray();
        return true;
    };
    QuarantineRecord read;
    if (!bytes(QuarantinedPathKey, &read.quarantinedPath) || !read.quarantinedPath.startsWith('/')
        || !bytes(OriginalPathKey, &read.originalPath) || !read.originalPath.startsWith('/')
        || !bytes(OriginalAnchorKey, &read.originalAnchor))
        return false;
    read.fileIdentity = FileIdentity::fromMap(map.value(FileIdentityKey));
    read.originalFolderIdentity = FileIdentity::fromMap(map.value(OriginalFolderIdentityKey));
    // The actions compare the file with this identity before they touch it, so a record without
    // one is of no use to them. The original folder's identity may be unknown.
    if (!read.fileIdentity.known)
        return false;
    read.infectionName = map.value(InfectionNameKey).toString();
    read.dateQuarantined = map.value(DateKey).toDateTime();
    const QVariant milliseconds = map.value(MillisecondsKey);
    // Taken only when it agrees with the date: 12:00:05 with milliseconds for 12:00:05.250 differs
    // by 250 and becomes the finer time, while a difference of 1000 or more leaves the date in
    // seconds.
    if (milliseconds.isValid() && read.dateQuarantined.isValid()
        && qAbs(milliseconds.toLongLong() - read.dateQuarantined.toMSecsSinceEpoch()) < 1000)
        read.dateQuarantined = QDateTime::fromMSecsSinceEpoch(milliseconds.toLongLong(), QTimeZone::utc());
    read.size = map.value(SizeKey).toLongLong();
    *record = read;
    return true;
}

QByteArray QuarantineRecords::folderPath()
{
    const RecordsPlace where = recordsPlace();
    QByteArray path = where.base;
    for (const QByteArray& component : where.below)
        path = PathBytes::join(path, component);
    return path;
}

// 64 hex digits and the suffix, so 70 bytes for a path of any length, with no slash in it. The
// hash cannot be turned back, which is why the record holds the path as well.
QByteArray QuarantineRecords::recordNameFor(const QByteArray& quarantinedPath)
{
    return QCryptographicHash::hash(quarantinedPath, QCryptographicHash::Sha256).toHex() + recordSuffix;
}

bool QuarantineRecords::makeFolder(QString* error)
{
    return openRecords(true, error).isOpen();
}

// False means not on disk yet: the record is kept in memory, counts in readAll() and is tried
// again later.
bool QuarantineRecords::write(const QuarantineRecord& record, QString* error)
{
    writePending();
    if (writeOne(record, error))
        return true;
    Pending& kept = pending();
    {
        QMutexLocker lock(&kept.mutex);
        // One pending record for a path at most, the newest.
        kept.records.removeIf([&](const QuarantineRecord& other) { return other.quarantinedPath == record.quarantinedPath; });
        kept.records.append(record);
    }
    // Called after the block has released the mutex, which retryLater() locks itself.
    retryLater();
    return false;
}

bool QuarantineRecords::writePending()
{
    Pending& kept = pending();
    // Held through the disk writes too: a record appended by another thread meanwhile would be
    // lost when the list is replaced by what is left.
    QMutexLocker lock(&kept.mutex);
    QList<QuarantineRecord> left;
    for (const QuarantineRecord& record : std::as_const(kept.records)) {
        // A file gone from quarantine meanwhile needs no record.
        struct stat info;
        // Only ENOENT drops the record; after another error, such as a refused permission, the
        // file may still be there. lstat() looks at the entry itself, so a link whose target is
        // gone still counts.
        if (::lstat(record.quarantinedPath.constData(), &info) != 0 && errno == ENOENT)
            continue;
        QString error;
        if (!writeOne(record, &error))
            left.append(record);
        else
            SystemLog::write(QStringLiteral("wrote the quarantine record of %1 kept until now")
                                 .arg(PathBytes::display(record.quarantinedPath)));
    }
    kept.records = left;
    return left.isEmpty();
}

// Drops records of vanished files from the list itself, by the same test as writePending(), and
// returns a copy that can be used without the lock.
QList<QuarantineRecord> QuarantineRecords::pendingRecords()
{
    Pending& kept = pending();
    QMutexLocker lock(&kept.mutex);
    kept.records.removeIf([](const QuarantineRecord& record) {
        struct stat info;
        return ::lstat(record.quarantinedPath.constData(), &info) != 0 && errno == ENOENT;
    });
    return kept.records;
}

void QuarantineRecords::retryLater()
{
    Pending& kept = pending();
    {
        QMutexLocker lock(&kept.mutex);
        // One timer at a time, however many writes fail. Without an application object no timer is
        // set, and the records wait for the next write().
        if (kept.retryScheduled || !QCoreApplication::instance())
            return;
        kept.retryScheduled = true;
    }
    // With the application as context, the timer fires in its thread, whichever thread asked for
    // the retry.
    QTimer::singleShot(RetryIntervalMs, QCoreApplication::instance(), [] {
        {
            Pending& kept = pending();
            QMutexLocker lock(&kept.mutex);
            // Cleared before the attempt, or the retryLater() below would take this timer for one
            // still waiting and return.
            kept.retryScheduled = false;
        }
        if (!writePending())
            retryLater();
    });
}

bool QuarantineRecords::remove(const QByteArray& quarantinedPath)
{
    {
        Pending& kept = pending();
        QMutexLocker lock(&kept.mutex);
        // Dropped from memory as well, or the next retry could write the record back.
        kept.records.removeIf([&](const QuarantineRecord& other) { return other.quarantinedPath == quarantinedPath; });
    }
    const AnchoredFiles::Descriptor folder = openRecords(false, nullptr);
    // A folder that does not open counts as success, with nothing removed from disk.
    return !folder.isOpen() || AnchoredFiles::remove(folder, recordNameFor(quarantinedPath));
}

QList<QuarantineRecord> QuarantineRecords::readAll()
{
    // Those not written yet count as well: the file is in quarantine.
    QList<QuarantineRecord> records = pendingRecords();
    const AnchoredFiles::Descriptor folder = openRecords(false, nullptr);
    QList<QByteArray> names;
    if (!folder.isOpen() || !AnchoredFiles::entryNames(folder, &names))
        return records;
    for (const QByteArray& name : std::as_const(names)) {
        if (!name.endsWith(recordSuffix) || AnchoredFiles::isPassingEntry(folder, name))
            continue;
        QByteArray data;
        QString why;
        QVariant value;
        QuarantineRecord record;
        if (!AnchoredFiles::readSmallFile(folder, name, largestRecord, &data, &why)) {
            // A file that cannot be used is logged and skipped, but left on disk; the others are
            // still read.
            logDamagedOnce(name, why);
            continue;
        }
        if (!PropertyList::fromData(data, &value, &why)) {
            logDamagedOnce(name, why.isEmpty() ? QStringLiteral("not a property list") : why);
            continue;
        }
        if (!QuarantineRecord::fromMap(value, &record)) {
            logDamagedOnce(name, QStringLiteral("not a whole record"));
            continue;
        }
        // A record stored under another place's name is not this place's.
        if (recordNameFor(record.quarantinedPath) != name) {
            logDamagedOnce(name, QStringLiteral("it names another file"));
            continue;
        }
        // Two files here cannot share a path, since the name must match its hash, so a double can
        // only be a pending record. That one came first and wins over the file on disk.
        const bool kept = std::any_of(records.cbegin(), records.cend(),
            [&](const QuarantineRecord& other) { return other.quarantinedPath == record.quarantinedPath; });
        if (!kept)
            records.append(record);
    }
    return records;
}
