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

} // namespace PathBytes
