#pragma once

#include "FileIdentity.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

// One listed infected file. The status holds display text ("" while the
// file is left alone, else the localised "QUARANTINED" or "TRASHED"), so it
// is only ever compared with "". The original path is absent until the
// first move and "" after a put-back.
//
// The paths as text are for showing and for the stored record; a remedy acts
// on the bytes (names need not be UTF-8), reaches them from their anchor
// without following links, and moves nothing that is not the file of the
// recorded identity.
struct QVInfectedItem {
    // The record's keys, as the dictionary form spells them.
    static const QString FileName;
    static const QString FilePath;
    static const QString InfectionName;
    static const QString Status;
    static const QString OriginalFilePath;
    static const QString FilePathBytes;
    static const QString FileAnchor;
    static const QString FileIdentityKey;
    static const QString FileAnchorIdentity;
    static const QString OriginalAnchorIdentity;
    static const QString OriginalFilePathBytes;
    static const QString OriginalAnchor;
    static const QString OriginalFolderIdentity;
    static const QString RemedyNote;

    QString fileName;
    QString filePath;
    QString infectionName;
    QString status;
    std::optional<QString> originalFilePath;

    // Where the file is now, as bytes; the folder it is reached from (the
    // scanned item it was found in, or the quarantine or Trash folder a
    // remedy put it in); and which file it is.
    QByteArray filePathBytes;
    QByteArray fileAnchor;
    FileIdentity fileIdentity;
    // What the anchor was when the scan began (or the remedy moved the file
    // there); unknown for records made without one, which reach it as named.
    FileIdentity fileAnchorIdentity;
    // Where it was before the last move, the anchor to reach that place
    // from, and the folder it was in (a put-back goes only into that folder).
    QByteArray originalFilePathBytes;
    QByteArray originalAnchor;
    FileIdentity originalAnchorIdentity;
    FileIdentity originalFolderIdentity;
    // Why the last remedy was refused ("" when none was); shown with the
    // status, but never part of it, so it blocks no later remedy.
    QString remedyNote;

    // The bytes of the current path (from the text where none were kept).
    QByteArray pathBytes() const;
    QByteArray originalPathBytes() const;

    bool untouched() const { return status.isEmpty(); }
    // Whether a put-back has somewhere to go: an original path that is
    // present, not "" and not where the file is now.
    bool canBePutBack() const;

    // The dictionary form (the original path only when present), and back;
    // values of the wrong type read as "".
    QVariantMap toMap() const;
    static QVInfectedItem fromMap(const QVariantMap& record);

    bool operator==(const QVInfectedItem&) const = default;
};
