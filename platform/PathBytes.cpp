// SPDX-License-Identifier: GPL-3.0-or-later
#include "PathBytes.h"

#include <QFile>

namespace PathBytes {

QString display(const QByteArray& path)
{
    return QString::fromUtf8(path);
}

QByteArray fromText(const QString& path)
{
    return QFile::encodeName(path);
}

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0.
qsizetype sequenceAt(const QByteArray& bytes, qsizetype at)
{
    // Bytes are compared as uchar because char may be signed, and 0xE2 would then be negative and
    // pass for ASCII.
    const auto byte = [&bytes](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length;
    // Only the second byte's range depends on the lead byte; later bytes take the full 0x80 to
    // 0xBF.
    uint low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // no overlong forms
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut short by the end of the
    // path gives 0 without reading past it.
    if (at + length > bytes.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

} // namespace

QString toEscapedText(const QByteArray& path)
{
    if (path.isValidUtf8())
        return QString::fromUtf8(path);
    QString text;
    qsizetype runStart = 0;
    qsizetype at = 0;
    while (at < path.size()) {
        const qsizetype length = sequenceAt(path, at);
        if (length > 0) {
            at += length;
            continue;
        }
        // Valid bytes gather in a run that is converted in one go when a bad byte ends it. For the
        // bytes 61 FF 62, the run "a" is added here, then U+DCFF, and "b" is added after the loop.
        text += QString::fromUtf8(path.mid(runStart, at - runStart));
        text += QChar(ushort(0xDC00 + uchar(path.at(at))));
        runStart = ++at;
    }
    text += QString::fromUtf8(path.mid(runStart));
    return text;
}

QByteArray fromEscapedText(const QString& path)
{
    QByteArray bytes;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const ushort unit = path.at(i).unicode();
        // A low surrogate right after a high one belongs to an ordinary character beyond U+FFFF
        // and stays in its run; only a lone one stands for a byte.
        const bool escaped = unit >= 0xDC80 && unit <= 0xDCFF && (i == 0 || !path.at(i - 1).isHighSurrogate());
        if (!escaped)
            continue;
        bytes += QStringView(path).mid(runStart, i - runStart).toUtf8();
        bytes += char(unit - 0xDC00);
        runStart = i + 1;
    }
    if (runStart == 0)
        return path.toUtf8();
    bytes += QStringView(path).mid(runStart).toUtf8();
    return bytes;
}

QByteArray trimmed(const QByteArray& path)
{
    QByteArray result = path;
    // Stops at one byte, so "///" becomes "/" and not an empty path.
    while (result.size() > 1 && result.endsWith('/'))
        result.chop(1);
    return result;
}

QByteArray lastComponent(const QByteArray& path)
{
    const QByteArray clean = trimmed(path);
    if (clean == "/")
        return clean;
    return clean.mid(clean.lastIndexOf('/') + 1);
}

QByteArray parent(const QByteArray& path)
{
    const QByteArray clean = trimmed(path);
    const qsizetype slash = clean.lastIndexOf('/');
    if (slash < 0)
        return QByteArray();
    // A slash at 0 means the root is the parent, so both "/a" and "/" give "/"; left(0) would give
    // an empty path.
    return slash == 0 ? QByteArray("/") : clean.left(slash);
}

QByteArray join(const QByteArray& folder, const QByteArray& name)
{
    const QByteArray clean = trimmed(folder);
    if (clean.endsWith('/'))
        return clean + name;
    return clean + '/' + name;
}

bool isAtOrBelow(const QByteArray& path, const QByteArray& folder)
{
    const QByteArray base = trimmed(folder);
    if (base.isEmpty() || path.isEmpty())
        return false;
    if (base == "/")
        return path.startsWith('/');
    // The added slash keeps siblings out: "/home/ab" is not below "/home/a".
    return path == base || path.startsWith(base + '/');
}

QByteArray extension(const QByteArray& name)
{
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 ? name.mid(dot + 1) : QByteArray();
}

QByteArray withAddition(const QByteArray& name, const QByteArray& added, qsizetype limit)
{
    QByteArray tail = extension(name);
    if (!tail.isEmpty())
        tail.prepend('.');
    QByteArray base = name.left(name.size() - tail.size());
    if (added.size() + tail.size() >= limit) {
        base = name;
        tail.clear();
    }
    // The bytes left for the base. With "report.txt", " 2" and a limit of 10, room is 10 - 2 - 4 =
    // 4 and the result is "repo 2.txt".
    const qsizetype room = limit - added.size() - tail.size();
    if (room < 0)
        return {};
    if (base.size() > room) {
        qsizetype cut = room;
        // Not inside a character: continuation bytes are 10xxxxxx.
        while (cut > 0 && (uchar(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        // When the walk back reaches 0, no character boundary was found (or room is 0), and the
        // cut falls at room itself.
        base.truncate(cut > 0 ? cut : room);
    }
    return base + added + tail;
}

} // namespace PathBytes
