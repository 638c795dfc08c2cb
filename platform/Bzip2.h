// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// The bzip2 archives the log rotation leaves, read and written whole.
namespace Bzip2 {

// Uncompresses `data` (one or more bzip2 streams, one after another) into
// `text`, at most `limit` bytes. False, with the reason, for data that is
// not bzip2 or too large.
bool decompress(const QByteArray& data, QByteArray* text, qint64 limit, QString* error = nullptr);
QByteArray compress(const QByteArray& text);

} // namespace Bzip2
