/*
 * Carries file names between bytes and text. decode() copies runs of valid UTF-8 as characters and
 * turns each byte outside them into a lone low surrogate, which encode() turns back into that
 * byte. display() goes through encode() to make such bytes visible.
 */
#include "ByteNames.h"

namespace ByteNames {

namespace {

constexpr char16_t EscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at `at`, or 0.
int validSequenceAt(const QByteArray& bytes, qsizetype at)
{
    // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the
    // end is found invalid without further checks.
    const auto byte = [&](qsizetype i) { return i < bytes.size() ? uchar(bytes.at(i)) : 0u; };
    const uint lead = byte(at);
    const auto continuation = [&](qsizetype i) { return (byte(i) & 0xC0) == 0x80; };
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, so two-byte leads start at 0xC2.
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        const uint second = byte(at + 1);
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F)) // overlong, surrogates
            return 0;
        return continuation(at + 1) && continuation(at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const uint second = byte(at + 1);
        if ((lead == 0xF0 && second < 0x90) || (lead == 0xF4 && second > 0x8F)) // overlong, past U+10FFFF
            return 0;
        return continuation(at + 1) && continuation(at + 2) && continuation(at + 3) ? 4 : 0;
    }
    return 0;
}

} // namespace

QString decode(const QByteArray& bytes)
{
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        qsizetype run = at;
        int length = 0;
        while (run < bytes.size() && (length = validSequenceAt(bytes, run)) > 0)
            run += length;
        if (run > at)
            text += QString::fromUtf8(bytes.constData() + at, run - at);
        if (run < bytes.size()) {
            // Only bytes from 0x80 up get here, as ASCII is always valid: 0xFF becomes U+DCFF.
            text += QChar(char16_t(EscapeBase + uchar(bytes.at(run))));
            ++run;
        }
        at = run;
    }
    return text;
}

QByteArray encode(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A low surrogate after a high one is half of a real character and stays in the run. In
        // D83D DE00 DCFF, only DCFF is an escaped byte.
        if (!c.isLowSurrogate() || (i > 0 && text.at(i - 1).isHighSurrogate()))
            continue;
        bytes += QStringView(text).mid(start, i - start).toUtf8();
        const char16_t unit = c.unicode();
        if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF)
            bytes += char(unit - EscapeBase);
        else
            bytes += QStringLiteral("\uFFFD").toUtf8();
        start = i + 1;
    }
    bytes += QStringView(text).mid(start).toUtf8();
    return bytes;
}

QString display(const QString& text)
{
    return QString::fromUtf8(encode(text));
}

} // namespace ByteNames
