#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The files earlier versions kept in ~/Library (their logs in Logs, the
// scheduled jobs' files in LaunchAgents), brought to where the files are
// kept now (Paths) the first time a program of this version starts, so that
// nothing of them is lost. Every move is written to the system log.
namespace EarlierPlaces {

struct Move {
    QString from;
    QString to;
};

// The logs, each with its rotated archives: quorVex-scan.log becomes
// scan.log, QuorvexSentry-scan.log sentry.log, QuorvexSentryConsole.log
// sentry-console.log; and the update log of the user's own engine, which
// lay among its definitions (engine/share/clamav/freshclam.log), becomes
// update.log. A log that exists in both places is joined, the
// earlier lines first. Then the earlier folders are removed when empty.
// Every program calls it at start; once the files are moved it finds
// nothing and only looks.
QList<Move> moveLogs();

// Moves one file: renamed, or copied and removed when the two places lie
// on different file systems. With `joinExisting`, a file already at `to`
// keeps its content after `from`'s; without, an existing `to` is left as it
// is and the move refused. Only a regular file moves.
bool moveFile(const QString& from, const QString& to, bool joinExisting, QString* error = nullptr);

// Where the user's own engine kept its update log before.
QString earlierUserEngineUpdateLog();

// The job file an earlier version wrote for `label`, when it is still
// there: ~/Library/LaunchAgents/<label>.plist.
QString earlierJobFile(const QString& label);

// Removes ~/Library/Logs and ~/Library/LaunchAgents when they are empty,
// then ~/Library when emptying them left it empty (a Library folder with
// anything else in it, or that never held ours, stays). Answers the
// folders removed.
QStringList removeEmptyFolders();

} // namespace EarlierPlaces
