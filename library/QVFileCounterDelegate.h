#pragma once

#include "QVPathPredicate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the file counter asks of and tells its owner (the facade). Queries are
// called on the operation queue's thread.
class QVFileCounterDelegate {
public:
    virtual ~QVFileCounterDelegate() = default;

    virtual void fileCounterReturned(qint64 count) = 0;
    virtual std::optional<QStringList> obtainFilesForSavedSearchAtPath(const QString& path) = 0;
    virtual bool quarantineFiles() = 0;
    virtual QList<QVPathPredicate> counterExcludes() = 0;
    virtual QStringList exclusionStringsForRootVolScan() = 0;
    virtual QStringList pathsToScan() = 0;
    virtual QString quarantineLocation() = 0;
};

// What one count needs of its owner's changing settings, taken on the
// owner's thread when the count is asked for.
struct QVCountSettings {
    bool quarantineFiles = false;
    QString quarantineLocation;
    QList<QVPathPredicate> counterExcludes;
};
