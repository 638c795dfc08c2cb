/*
 * Translates between desktop entry text and the strings a program works with, through two separate
 * layers of escaping. For reading, read undoes the value layer and execWords then splits an Exec
 * value into words; for writing, execLine quotes the words first and escapeValue goes over its
 * result second. The functions share no state.
 */
#include "DesktopEntry.h"

#include <QFile>
#include <QTextStream>

namespace DesktopEntry {

QHash<QString, QString> read(const QString& path)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    QTextStream stream(&file);
    bool inGroup = false;
    while (!stream.atEnd()) {
        const QString line = stream.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            // Set anew at each header, so that keys of any other group, before or after, are not
            // mixed in.
            inGroup = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        // Without an "=" the index is -1, and an "=" at position 0 would give an empty key; both
        // lines are dropped.
        if (!inGroup || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString raw = line.mid(equals + 1).trimmed();
        QString value;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            // A lone backslash at the very end has nothing to escape and is kept. Before a
            // character without a meaning of its own the backslash goes and the character stays.
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                value += next == QLatin1Char('s') ? QChar(QLatin1Char(' '))
                    : next == QLatin1Char('n')    ? QChar(QLatin1Char('\n'))
                    : next == QLatin1Char('t')    ? QChar(QLatin1Char('\t'))
                    : next == QLatin1Char('r')    ? QChar(QLatin1Char('\r'))
                                                  : next;
            } else {
                value += raw[i];
            }
        }
        if (!keys.contains(key))
            keys.insert(key, value);
    }
    return keys;
}

QStringList execWords(const QString& exec)
{
    QStringList words;
    QString word;
    // inWord is kept apart from word being empty, so that "" yields an empty argument. Quotes may
    // also open inside a word: a"b c"d is the one word ab cd.
    bool inWord = false, quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = inWord = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inWord)
                words << word;
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words << word;
    return words;
}

QString execLine(const QStringList& words)
{
    QStringList quoted;
    for (const QString& word : words) {
        QString escaped;
        for (const QChar c : word) {
            // The word a$5% comes out as "a\$5%%". execWords takes the backslash away again but
            // leaves both percent signs.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                escaped += QLatin1Char('\\');
            escaped += c;
            if (c == QLatin1Char('%'))
                escaped += QLatin1Char('%');
        }
        quoted << QLatin1Char('"') + escaped + QLatin1Char('"');
    }
    return quoted.join(QLatin1Char(' '));
}

QString escapeValue(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        // The \$ that execLine wrote becomes \\$ here, which read turns back into \$.
        if (c == QLatin1Char('\\'))
            escaped += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            escaped += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            escaped += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            escaped += QLatin1String("\\r");
        else
            escaped += c;
    }
    return escaped;
}

} // namespace DesktopEntry
