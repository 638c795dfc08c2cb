// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVConfigurationBlock.h"

namespace QVConfigurationBlock {

QByteArray directiveOf(const QByteArray& line)
{
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('#'))
        return QByteArray();
    qsizetype end = 0;
    // A blank or a tab ends the name, so "MaxThreads\t12" gives "MaxThreads"; a line without a
    // value is taken whole.
    while (end < trimmed.size() && trimmed.at(end) != ' ' && trimmed.at(end) != '\t')
        ++end;
    return trimmed.left(end);
}

QByteArray withBlock(const QByteArray& configuration, const QByteArray& start, const QByteArray& end,
    const QList<QByteArray>& replaced, const QStringList& directives)
{
    QList<QByteArray> kept;
    bool inBlock = false;
    const QList<QByteArray> lines = configuration.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        // A text that ends in a line feed splits into its lines and one empty piece: "a\n" gives
        // "a" and "". Kept, that piece would add an empty line at each rewrite.
        if (i == lines.size() - 1 && line.isEmpty())
            break; // the final line feed
        if (line == start) {
            inBlock = true;
            continue;
        }
        if (inBlock) {
            if (line == end)
                inBlock = false;
            continue;
        }
        // Comments and empty lines give an empty name, so they stay as long as `replaced` holds no
        // empty one.
        if (replaced.contains(directiveOf(line)))
            continue;
        kept << line;
    }
    QByteArray text = kept.join('\n');
    // With nothing kept, the block starts on the first line.
    if (!text.isEmpty())
        text += '\n';
    if (!directives.isEmpty()) {
        text += start + '\n';
        for (const QString& directive : directives)
            text += directive.toUtf8() + '\n';
        text += end + '\n';
    }
    return text;
}

} // namespace QVConfigurationBlock
