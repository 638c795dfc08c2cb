/*
 * Turns a listed infected file into a string-keyed map and back, and answers which bytes name the
 * file now and before its last move. toMap leaves out the optional parts that are empty or
 * unknown, and fromMap reads a missing or wrongly typed value as empty, so a map without those
 * keys still loads. The path helpers prefer the kept bytes and fall back to the text, and
 * canBePutBack compares the two answers.
 */
#include "QVInfectedItem.h"

#include "PathBytes.h"

// These strings are both what toMap writes and what fromMap looks up. Changing the text of one
// makes maps written earlier lose that field without any error.
const QString QVInfectedItem::FileName = QStringLiteral("fileName");
const QString QVInfectedItem::FilePath = QStringLiteral("filePath");
const QString QVInfectedItem::InfectionName = QStringLiteral("infectionName");
const QString QVInfectedItem::Status = QStringLiteral("status");
const QString QVInfectedItem::OriginalFilePath = QStringLiteral("originalFilePath");
const QString QVInfectedItem::FilePathBytes = QStringLiteral("filePathBytes");
const QString QVInfectedItem::FileAnchor = QStringLiteral("fileAnchorBytes");
const QString QVInfectedItem::FileIdentityKey = QStringLiteral("fileIdentity");
const QString QVInfectedItem::FileAnchorIdentity = QStringLiteral("fileAnchorIdentity");
const QString QVInfectedItem::OriginalAnchorIdentity = QStringLiteral("originalAnchorIdentity");
const QString QVInfectedItem::OriginalFilePathBytes = QStringLiteral("originalFilePathBytes");
const QString QVInfectedItem::OriginalAnchor = QStringLiteral("originalAnchorBytes");
const QString QVInfectedItem::OriginalFolderIdentity = QStringLiteral("originalFolderIdentity");
const QString QVInfectedItem::RemedyNote = QStringLiteral("remedyNote");

QByteArray QVInfectedItem::pathBytes() const
{
    return filePathBytes.isEmpty() ? PathBytes::fromText(filePath) : filePathBytes;
}

// The text decides whether there is an original place at all: while it is absent or "", the answer
// is empty even if bytes were kept.
QByteArray QVInfectedItem::originalPathBytes() const
{
    if (!originalFilePath || originalFilePath->isEmpty())
        return QByteArray();
    return originalFilePathBytes.isEmpty() ? PathBytes::fromText(*originalFilePath) : originalFilePathBytes;
}

bool QVInfectedItem::canBePutBack() const
{
    // Two names may show alike; the bytes tell them apart.
    return originalFilePath && !originalFilePath->isEmpty() && originalPathBytes() != pathBytes();
}

QVariantMap QVInfectedItem::toMap() const
{
    QVariantMap record {
        { FileName, fileName },
        { FilePath, filePath },
        { InfectionName, infectionName },
        { Status, status },
    };
    // A present but empty original path is written too, so that a file that was put back still
    // differs from one that was never moved.
    if (originalFilePath)
        record.insert(OriginalFilePath, *originalFilePath);
    const auto bytes = [&record](const QString& key, const QByteArray& value) {
        if (!value.isEmpty())
            record.insert(key, value);
    };
    bytes(FilePathBytes, filePathBytes);
    bytes(FileAnchor, fileAnchor);
    bytes(OriginalFilePathBytes, originalFilePathBytes);
    bytes(OriginalAnchor, originalAnchor);
    // An unknown identity gets no key, so fromMap later hands FileIdentity::fromMap an invalid
    // QVariant for it.
    if (fileIdentity.known)
        record.insert(FileIdentityKey, fileIdentity.toMap());
    if (fileAnchorIdentity.known)
        record.insert(FileAnchorIdentity, fileAnchorIdentity.toMap());
    if (originalAnchorIdentity.known)
        record.insert(OriginalAnchorIdentity, originalAnchorIdentity.toMap());
    if (originalFolderIdentity.known)
        record.insert(OriginalFolderIdentity, originalFolderIdentity.toMap());
    if (!remedyNote.isEmpty())
        record.insert(RemedyNote, remedyNote);
    return record;
}

QVInfectedItem QVInfectedItem::fromMap(const QVariantMap& record)
{
    // Nothing is converted: a number 42 stored under a text key reads as "", not as "42".
    const auto text = [&record](const QString& key) {
        const QVariant value = record.value(key);
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    QVInfectedItem item;
    item.fileName = text(FileName);
    item.filePath = text(FilePath);
    item.infectionName = text(InfectionName);
    item.status = text(Status);
    // Presence is judged apart from type: a missing key leaves the original path absent, while a
    // value of the wrong type makes it present but "". canBePutBack refuses both.
    const QVariant original = record.value(OriginalFilePath);
    if (original.isValid() && !original.isNull())
        item.originalFilePath = text(OriginalFilePath);
    const auto bytes = [&record](const QString& key) {
        const QVariant value = record.value(key);
        return value.typeId() == QMetaType::QByteArray ? value.toByteArray() : QByteArray();
    };
    item.filePathBytes = bytes(FilePathBytes);
    item.fileAnchor = bytes(FileAnchor);
    item.originalFilePathBytes = bytes(OriginalFilePathBytes);
    item.originalAnchor = bytes(OriginalAnchor);
    item.fileIdentity = FileIdentity::fromMap(record.value(FileIdentityKey));
    item.fileAnchorIdentity = FileIdentity::fromMap(record.value(FileAnchorIdentity));
    item.originalAnchorIdentity = FileIdentity::fromMap(record.value(OriginalAnchorIdentity));
    item.originalFolderIdentity = FileIdentity::fromMap(record.value(OriginalFolderIdentity));
    item.remedyNote = text(RemedyNote);
    return item;
}
