// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QVariantMap>
#include <QtGlobal>

struct stat;

// Which file an entry is: its device and inode, with the size and change
// time that tell whether it is still the file as it was seen, and its owner
// (for folders, which a put-back must find again). Unknown until read.
//
// A file system may hand a freed inode number to the next file made at once
// (ext4 does), so the birth time, where the file system keeps one, tells a
// folder made anew from the one that was there. An identity without it (an
// older record, a file system without birth times) is compared as before.
struct FileIdentity {
    bool known = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 changeSeconds = 0;
    qint64 changeNanoseconds = 0;
    quint32 owner = 0;
    bool hasBirth = false;
    qint64 birthSeconds = 0;
    qint64 birthNanoseconds = 0;

    // Without a birth time: what a struct stat holds.
    static FileIdentity of(const struct stat& info);
    // With the birth time where there is one: the entry `name` in the open
    // folder `folder` (a link is not followed; an empty name is the folder
    // itself), or the file an open descriptor stands for.
    static FileIdentity ofEntry(int folder, const char* name);
    static FileIdentity ofDescriptor(int fd);
    // The same with a link followed: what `name` (a path, with AT_FDCWD)
    // names.
    static FileIdentity ofTarget(int folder, const char* name);

    // The same file, unchanged: device, inode, size and change time (and
    // birth time when both have one).
    bool sameFile(const FileIdentity& other) const;
    // The same folder: device, inode and owner (its contents may change),
    // and birth time when both have one.
    bool sameFolder(const FileIdentity& other) const;

    // Stored form: numbers under "device", "inode", "size", "changeTime",
    // "changeTimeNanoseconds", "owner", and "birthTime" with
    // "birthTimeNanoseconds" when known; empty when unknown.
    QVariantMap toMap() const;
    static FileIdentity fromMap(const QVariant& value);

    bool operator==(const FileIdentity&) const = default;
};
