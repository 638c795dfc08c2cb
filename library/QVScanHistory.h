// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The past scans the scan logs tell of: the main application's and
// Kalendo's in their log, the agents' in theirs, each log with its rotated
// parts (newest first, bzip2 or plain). Each scan is the part of a log from
// its header to the next one; what it covered, counted, found and how it
// ended are read from that part as the programs write it.
namespace QVScanHistory {

enum class Program { Quorvex, Kalendo, QuorvexSentry, QuorvexSentryII };

enum class Ending {
    Clean, // the engine's status 0
    Found, // 1
    Errors, // 2: some files could not be scanned
    Stopped, // ended by the user (a termination signal)
    Interrupted, // the daemon failed during it
    Failed, // any other status
    Unknown, // the log does not tell (a scan still running, an older log)
};

struct Entry {
    Program program = Program::Quorvex;
    QDateTime started;
    QDateTime ended; // invalid when the log does not tell
    QStringList places;
    qint64 filesScanned = -1; // -1: the log does not tell
    qint64 infected = -1;
    Ending ending = Ending::Unknown;
    int status = -1;
    double durationSeconds = -1;
    QStringList findings; // the " FOUND" lines
    QString text; // the scan's part of the log

    // Where it lies: the file (a rotated part is named as it is on disk)
    // and the bytes of its text, which for a compressed part count in the
    // uncompressed text.
    QString file;
    qint64 offset = 0;
    qint64 length = 0;
};

// The line a scan's end leaves in its log, after the tool's own output.
QString endLine(const QDateTime& when, int status);

// The scans of one log's text, in the order they were logged.
QList<Entry> parse(const QByteArray& text, const QString& file);

// A log and its rotated parts ("log.0.bz2", "log.1.bz2", ... or without
// ".bz2"), newest first; only those that exist.
QStringList logParts(const QString& log);

// Reads a part, uncompressing it when it ends in ".bz2". False, with the
// reason, when it cannot.
bool readPart(const QString& part, QByteArray* text, QString* error = nullptr);

// Every scan of these logs and their rotated parts, newest first.
QList<Entry> read(const QStringList& logs, QStringList* errors = nullptr);

// Removes the entries' text from their files. A rotated part is written
// anew (compressed again, under the same name); the live log is rewritten
// in place, keeping what was appended to it meanwhile, so that it stays the
// file the programs append to and the rotation keeps its place. Answers
// false with the reasons for the files it could not change.
bool remove(const QList<Entry>& entries, QStringList* errors = nullptr);

} // namespace QVScanHistory
