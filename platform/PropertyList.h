#pragma once

#include "InputFile.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Reading and writing property lists (XML or binary in, XML out) with values
// as QVariant: bool, qint64, double, QString, QDateTime, QByteArray,
// QVariantList and QVariantMap.
namespace PropertyList {

// Parses XML or binary property-list bytes. Answers false, with a reason in
// `error`, when the bytes are not a property list, or nest deeper than 512
// or (binary, with shared objects) stand for more than the largest list read
// from a file once every shared object is copied (each value counted at 32
// bytes, and its text or data besides): those are refused before libplist,
// which recurses and copies, sees them.
bool fromData(const QByteArray& data, QVariant* value, QString* error = nullptr);

// Reads a property-list file through InputFile, up to `limit` bytes (the
// limit of the file's kind). Answers false when it is missing, unreadable,
// not a regular file, too large or not a property list.
bool read(const QString& path, QVariant* value, QString* error = nullptr,
    std::size_t limit = InputFile::propertyListLimit);

QByteArray toXml(const QVariant& value);

// Writes the value as an XML property list, atomically: a temporary file
// beside the target that is renamed over it once it is wholly written. The
// file gets mode 0600. On failure the old file is left as it was.
bool write(const QString& path, const QVariant& value, QString* error = nullptr);

} // namespace PropertyList
