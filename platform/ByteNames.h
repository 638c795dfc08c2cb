#pragma once

#include <QByteArray>
#include <QString>

// File names are bytes, and need not be UTF-8. Where a name must travel as
// text (a list, a table key, a queued call) it is carried in a form that
// gives back every byte: valid UTF-8 becomes its characters, and each byte
// that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte
// (Python's "surrogateescape"). Such text is never shown as it is: display()
// makes the odd bytes visible as U+FFFD.
namespace ByteNames {

QString decode(const QByteArray& bytes);
QByteArray encode(const QString& text);
QString display(const QString& text);

} // namespace ByteNames
