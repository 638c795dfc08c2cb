// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

// The scan options of the preferences, in the engine's own words: the
// arguments clamscan takes for them and the lines of a clamd.conf. clamdscan
// takes none of them; it scans with whatever its daemon was started with, so
// a daemon of our own is given them in its configuration, and one we do not
// configure (the system's) is left as it is.
struct QVScanOptions {
    bool detectPUA = false;
    bool scanLargeFiles = false;
    bool scanArchives = true;
    bool alertBrokenFiles = false;
    bool alertEncrypted = false;

    // The limits "scan larger files" raises the engine's defaults (100 MB
    // per file, 400 MB per container) to: the engine cannot read more than
    // 2 GB of one file.
    static constexpr int LargeFileLimitMB = 2000;
    static constexpr int LargeScanLimitMB = 4000;

    // From preference reads; unset keys read as the defaults above.
    static QVScanOptions fromPreferences(const std::function<QVariant(const QString&)>& read);

    QStringList clamscanArguments() const;
    // The directives of a clamd.conf for these options.
    QStringList clamdDirectives() const;
    // What a verdict depends on, for the record of clean files.
    QByteArray contextText() const;

    bool operator==(const QVScanOptions&) const = default;

    enum class DaemonFollows { Yes, Changed, NotOurs, Failed };
    // Writes the options into the clamd.conf of an engine of our own
    // (`clamdConf` below `enginePath`, a regular file of this user's):
    // Changed when the file was rewritten, Yes when it held them already,
    // NotOurs for any other daemon's configuration (the system's).
    static DaemonFollows applyToDaemonConfiguration(const QVScanOptions& options, const QString& enginePath,
        const QString& clamdConf, QString* error = nullptr);
    // Whether `clamdConf` is the configuration of an engine of our own that
    // this user may change (what applyToDaemonConfiguration changes).
    static bool daemonIsOurs(const QString& enginePath, const QString& clamdConf);
    // The configuration text with the options' block in place of any
    // earlier one and of the same directives set elsewhere in it.
    static QByteArray withOptions(const QByteArray& configuration, const QVScanOptions& options);
};
