#pragma once

#include <QString>
#include <QStringList>

// The virus definitions an engine path scans with: the official ones
// (daily, main, bytecode as .cvd, .cld or .cud, whose version "clamscan -V"
// names) or only signature files of someone's own (.hdb, .ndb, .yar, ...),
// which the engine loads just the same.
struct QVDefinitions {
    // "clamscan -V" named a definitions version.
    bool official = false;
    QString version; // "27500"
    QString date; // as the engine prints it, "Tue Jan  7 09:30:02 2025"
    // The engine's definitions folder and the signature files in it.
    QString folder;
    int signatureFiles = 0;

    // What a definitions file's 512-byte header says.
    struct Header {
        bool valid = false;
        int version = 0;
        QString buildTime; // "04 Jan 2027 10-00 +0000"
        int functionalityLevel = 0;
    };

    // The folder the engine at `enginePath` loads its definitions from:
    // the distribution's for /usr, else the DatabaseDirectory its clamd.conf
    // or freshclam.conf names, else share/clamav below it.
    static QString folderOf(const QString& enginePath);
    // The files in `folder` the engine reads as signatures, by their
    // extension (lists of what to ignore or allow and settings left out).
    static QStringList signatureFilesIn(const QString& folder);
    // Whether a name is one of the official containers (.cvd .cld .cud).
    static bool isOfficialFileName(const QString& name);
    static Header readHeader(const QString& path);
    // The newest version in `folder` of the database a file named `name`
    // holds (daily.cvd, daily.cld and daily.cud are one database); 0 when
    // the folder has none of it.
    static int installedVersionIn(const QString& folder, const QString& name);
};
