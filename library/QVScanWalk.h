// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "QVCleanFileRecord.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class EngineRegex;
struct ClamdAddress;
struct QVDaemonConfiguration;

// Our own walk over a scan's items, for the scans that choose their files
// themselves: through the daemon's sessions, and clamscan or clamdscan with
// only the files the record of clean files cannot vouch for.
namespace QVScanWalk {

// The exclusions as clamscan applies them: "--exclude=" to files,
// "--exclude-dir=" to folders, each an unanchored POSIX extended expression.
// One set per walking thread, since a compiled expression is not shared.
struct Exclusions {
    std::vector<std::unique_ptr<EngineRegex>> files;
    std::vector<std::unique_ptr<EngineRegex>> folders;

    explicit Exclusions(const QStringList& arguments);
    ~Exclusions();
    bool excludes(const QString& path, bool isFolder) const;
};

// What the walk found, in the order found: files to scan, and the lines the
// scan log gets for what is passed over.
struct Found {
    enum Kind { Scan, Excluded, SymbolicLink, Remembered, UnreadableFolder };
    Kind kind;
    QString path;
    // What the walk saw of a file (size 0 and no identity when it could not
    // look); a file found clean before keeps the state it was found in.
    QVCleanFileRecord::State state = {};
    // Whether the walk saw a regular file (and so `state` is its own).
    bool regular = false;
    bool operator<(const Found& other) const { return state.size < other.state.size; }
};

// Takes one finding; answers false to end the walk. Called from several
// threads at once.
using Sink = std::function<bool(Found&&)>;

// Walks the items as clamscan -r does: a named item is followed when it is a
// link; below it links are passed over, and so are files that are neither
// regular files nor folders. A folder the user cannot open is told as
// clamscan tells it. Files the record holds as they are come as Remembered.
void walk(const QStringList& items, const QStringList& exclusionArguments, const Sink& sink,
    const std::atomic<bool>* stopped, const QVCleanFileRecord* record);

// The line clamscan prints for what the walk passed over ("/x: Excluded").
QString logLine(const Found& found);

// The context of a clamd's verdicts: its version (with its definitions'),
// its configuration, the definitions folder on this machine, the mail
// setting. Empty when the daemon does not tell its version.
QByteArray daemonContext(const ClamdAddress& address, const QVDaemonConfiguration& configuration,
    const QString& enginePath, bool scanMail);

// The context of clamscan's verdicts: the engine's version (with its
// definitions'), the definitions folder, the mail setting and the words
// added to every command line. Empty when the engine does not answer.
QByteArray clamscanContext(const QString& enginePath, bool scanMail, const QString& additionalArguments);

} // namespace QVScanWalk
