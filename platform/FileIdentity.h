// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>
#include <QtGlobal>

struct stat;

// Which file an entry is: its device and inode, with the size and change
// time that tell whether it is still the file as it was seen, and its owner
// (for folders, which a put-back must find again). Unknown until read.
struct FileIdentity {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;
    quint32 owner = 0;

    static FileIdentity of(const struct stat& info);

    // The same file, unchanged: device, inode, size and change time.
    bool sameFile(const FileIdentity& other) const;
    // The same folder: device, inode and owner (its contents may change).
    bool sameFolder(const FileIdentity& other) const;

    // Stored form: numbers under "device", "inode", "size", "changeTime",
    // "changeTimeNanoseconds", "owner"; empty when unknown.
    QVariantMap toMap() const;
    static FileIdentity fromMap(const QVariant& value);

    bool operator==(const FileIdentity&) const = default;
};
