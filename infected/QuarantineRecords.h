// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "FileIdentity.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

// What a remedy knew about a file when it moved it into quarantine: where
// it came from (as bytes, with the anchor to reach that place from and the
// folder's identity, which a put-back must find again), what it is now in
// quarantine (path and identity), the infection, the date and the size.
struct QuarantineRecord {
    QByteArray quarantinedPath;
    FileIdentity fileIdentity;
    QByteArray originalPath;
    QByteArray originalAnchor;
    FileIdentity originalFolderIdentity;
    QString infectionName;
    QDateTime dateQuarantined;
    qint64 size = 0;

    QByteArray quarantineFolder() const;
    QByteArray quarantinedName() const;

    // The stored form; false for a value that is not a whole record.
    QVariantMap toMap() const;
    static bool fromMap(const QVariant& value, QuarantineRecord* record);

    bool operator==(const QuarantineRecord&) const = default;
};

// The records of quarantined files, one property list per file, in our own
// data folder ($XDG_DATA_HOME/quorvex/quarantine), never in the user's
// quarantine folder. Each is written in one step (a private file renamed into
// place), 0600, in a folder reached without following links.
class QuarantineRecords {
public:
    // The folder's path (for watching it); it may not exist yet.
    static QByteArray folderPath();

    // Makes the folder when it is missing.
    static bool makeFolder(QString* error = nullptr);
    // Writes (or replaces) the record of the file at record.quarantinedPath.
    // One that cannot be written now is kept (readAll() lists it) and
    // written at the next write, or by a retry every few seconds; false
    // then, with the reason.
    static bool write(const QuarantineRecord& record, QString* error = nullptr);
    // Writes the kept records; true when none is left.
    static bool writePending();
    static QList<QuarantineRecord> pendingRecords();
    // Removes the record of the file at that place, if any.
    static bool remove(const QByteArray& quarantinedPath);
    // Every record that reads back whole. A damaged one is left out and
    // logged (once per process), never fatal.
    static QList<QuarantineRecord> readAll();

    // The stored file's name for a place in quarantine.
    static QByteArray recordNameFor(const QByteArray& quarantinedPath);

private:
    static void retryLater();
};
