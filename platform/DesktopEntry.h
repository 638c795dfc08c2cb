#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

// The freedesktop.org desktop entry format: reading the keys of an entry's
// [Desktop Entry] group and the words of its Exec line, and writing an Exec
// line that gives a program its arguments unchanged.
namespace DesktopEntry {

// The keys of the [Desktop Entry] group, values unescaped (\s, \n, \t, \r,
// \\). The first of a repeated key wins. Empty when the file cannot be read.
QHash<QString, QString> read(const QString& path);

// The words of an Exec value: double quotes group, and inside them a
// backslash escapes the next character. Field codes are left as they stand.
QStringList execWords(const QString& exec);

// An Exec value (before the value escaping of the file) that runs the
// program with these arguments: every word quoted, "%" doubled.
QString execLine(const QStringList& words);

// The value escaping of a desktop entry file (backslash, line breaks, tabs).
QString escapeValue(const QString& value);

} // namespace DesktopEntry
