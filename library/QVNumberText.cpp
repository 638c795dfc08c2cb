/*
 * Cuts the leading number out of a text as a view, then lets Qt convert just that part, so
 * trailing text such as the "rc1" in "12rc1" cannot make the conversion fail.
 */
#include "QVNumberText.h"

#include <QString>

#include <climits>

namespace {

// The length of the leading number (after blanks) and where it starts.
QStringView leadingNumber(QStringView text, bool allowFraction)
{
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace())
        ++start;
    qsizetype end = start;
    if (end < text.size() && (text[end] == u'-' || text[end] == u'+'))
        ++end;
    const qsizetype digitsStart = end;
    // isDigit also accepts digits of other scripts; the ASCII test makes those end the number.
    while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
        ++end;
    if (allowFraction && end < text.size() && text[end] == u'.') {
        qsizetype fraction = end + 1;
        while (fraction < text.size() && text[fraction].isDigit() && text[fraction].unicode() < 128)
            ++fraction;
        // The point needs a digit on at least one side: "5." and ".5" are taken whole, a lone "."
        // is not.
        if (fraction > end + 1 || end > digitsStart)
            end = fraction;
    }
    return text.mid(start, end - start);
}

} // namespace

namespace QVNumberText {

int integerValue(QStringView text)
{
    bool ok = false;
    const qlonglong value = leadingNumber(text, false).toLongLong(&ok);
    if (!ok)
        return 0;
    // Bounded before the cast, so 3000000000 gives 2147483647 instead of wrapping.
    return int(qBound(qlonglong(INT_MIN), value, qlonglong(INT_MAX)));
}

double decimalValue(QStringView text)
{
    QString number = leadingNumber(text, true).toString();
    if (number.endsWith(u'.'))
        number.chop(1);
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

} // namespace QVNumberText
