#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

// One listed infected file. The status holds display text ("" while the
// file is left alone, else the localised "QUARANTINED" or "TRASHED"), so it
// is only ever compared with "". The original path is absent until the
// first move and "" after a put-back.
struct QVInfectedItem {
    // The record's keys, as the dictionary form spells them.
    static const QString FileName;
    static const QString FilePath;
    static const QString InfectionName;
    static const QString Status;
    static const QString OriginalFilePath;

    QString fileName;
    QString filePath;
    QString infectionName;
    QString status;
    std::optional<QString> originalFilePath;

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
