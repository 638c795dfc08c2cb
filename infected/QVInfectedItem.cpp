#include "QVInfectedItem.h"

const QString QVInfectedItem::FileName = QStringLiteral("fileName");
const QString QVInfectedItem::FilePath = QStringLiteral("filePath");
const QString QVInfectedItem::InfectionName = QStringLiteral("infectionName");
const QString QVInfectedItem::Status = QStringLiteral("status");
const QString QVInfectedItem::OriginalFilePath = QStringLiteral("originalFilePath");

bool QVInfectedItem::canBePutBack() const
{
    return originalFilePath && !originalFilePath->isEmpty() && *originalFilePath != filePath;
}

QVariantMap QVInfectedItem::toMap() const
{
    QVariantMap record {
        { FileName, fileName },
        { FilePath, filePath },
        { InfectionName, infectionName },
        { Status, status },
    };
    if (originalFilePath)
        record.insert(OriginalFilePath, *originalFilePath);
    return record;
}

QVInfectedItem QVInfectedItem::fromMap(const QVariantMap& record)
{
    const auto text = [&record](const QString& key) {
        const QVariant value = record.value(key);
        return value.typeId() == QMetaType::QString ? value.toString() : QString();
    };
    QVInfectedItem item;
    item.fileName = text(FileName);
    item.filePath = text(FilePath);
    item.infectionName = text(InfectionName);
    item.status = text(Status);
    const QVariant original = record.value(OriginalFilePath);
    if (original.isValid() && !original.isNull())
        item.originalFilePath = text(OriginalFilePath);
    return item;
}
