// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// A block of directives we write into an engine configuration file, between
// a start and an end line of ours, rewritten whole each time; the rest of
// the file is the user's and stays as it is.
namespace QVConfigurationBlock {

// The directive a configuration line sets ("" for a comment or an empty line).
QByteArray directiveOf(const QByteArray& line);

// `configuration` without the earlier block and without the lines outside it
// that set one of `replaced` (they would contradict the block), followed by
// the new block of `directives` (none when they are empty).
QByteArray withBlock(const QByteArray& configuration, const QByteArray& start, const QByteArray& end,
    const QList<QByteArray>& replaced, const QStringList& directives);

} // namespace QVConfigurationBlock
