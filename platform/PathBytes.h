// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Paths as the bytes the kernel knows them by. File names need not be
// UTF-8, so a path that something is done to stays in bytes; its text is
// only for showing (invalid bytes show as replacement characters there, and
// two different names may show alike).
namespace PathBytes {

QString display(const QByteArray& path);
// The bytes a path typed or stored as text names.
QByteArray fromText(const QString& path);

// A text that carries the bytes without loss, for paths that must travel as
// text for a while (a folder walk's findings): bytes that are not UTF-8
// become the lone surrogates U+DC80 to U+DCFF, which valid UTF-8 never
// yields, and come back as the same bytes.
QString toEscapedText(const QByteArray& path);
QByteArray fromEscapedText(const QString& path);

QByteArray lastComponent(const QByteArray& path);
QByteArray parent(const QByteArray& path);
QByteArray join(const QByteArray& folder, const QByteArray& name);
// Without trailing slashes ("/" stays "/").
QByteArray trimmed(const QByteArray& path);
// Whether `path` is `folder` or lies below it, compared byte for byte.
bool isAtOrBelow(const QByteArray& path, const QByteArray& folder);

// The longest a file name may be on Linux file systems.
constexpr qsizetype nameLimit = 255;
// A name's extension: what follows its last dot (a leading dot starts none).
QByteArray extension(const QByteArray& name);
// `name` with `added` put before its extension, in at most `limit` bytes.
// What is added and the extension stay whole; where the whole is too long,
// the rest of the name is cut, at a character boundary. A name whose
// extension leaves no room counts as having none. Empty when `added` alone
// does not fit.
QByteArray withAddition(const QByteArray& name, const QByteArray& added, qsizetype limit = nameLimit);

} // namespace PathBytes
