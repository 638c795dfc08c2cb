#pragma once

#include <QList>
#include <QString>

#include <functional>

// Takes official definitions files that a user brought (on a stick, from
// another machine) into an engine path's definitions folder: only files the
// engine itself verified, and never over a newer version of the same
// database. Runs on any thread; it blocks while the engine verifies.
class QVDefinitionsImport {
public:
    struct Outcome {
        enum class Kind { Taken, Refused, NotNewer, Failed };
        QString file; // the file's name in the folder it came from
        Kind kind = Kind::Failed;
        int version = 0; // the file's version, 0 when unknown
        int installedVersion = 0; // what the engine had of it before
        QString reason; // the engine's words for a refusal, or why it failed
    };

    // Every .cvd, .cld and .cud file of `source`, by name.
    static QList<Outcome> importFolder(const QString& source, const QString& enginePath,
        const QString& definitionsFolder);
    // The same, with the folder made only once a file has passed the
    // engine's check (the user's own engine path is laid out only then);
    // `destination` answers the folder, or "" with the reason.
    static QList<Outcome> importFolder(const QString& source, const QString& enginePath,
        const std::function<QString(QString* error)>& destination);
    // Whether the engine accepts the file; `reason` gets its words when not.
    // A .cvd is checked with the engine's sigtool (which verifies its
    // digital signature), the others by loading them with clamscan.
    static bool verify(const QString& file, const QString& enginePath, QString* reason);
};
