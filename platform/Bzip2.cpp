// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bzip2.h"

#include <bzlib.h>

#include <vector>

namespace Bzip2 {

// Each pass of the outer loop uncompresses one stream with a fresh decoder, and all output gathers
// in `text`. Empty data gives empty text and true. On failure `text` keeps what was uncompressed
// so far, so callers must go by the answer.
bool decompress(const QByteArray& data, QByteArray* text, qint64 limit, QString* error)
{
    text->clear();
    qsizetype consumed = 0;
    std::vector<char> buffer(256 * 1024);
    // newsyslog and bzip2 write one stream, but a file of several streams
    // (concatenated archives) is one text too.
    while (consumed < data.size()) {
        bz_stream stream {};
        if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
            if (error)
                *error = QStringLiteral("cannot start uncompressing");
            return false;
        }
        stream.next_in = const_cast<char*>(data.constData() + consumed);
        stream.avail_in = static_cast<unsigned>(data.size() - consumed);
        int result = BZ_OK;
        while (result == BZ_OK) {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<unsigned>(buffer.size());
            result = BZ2_bzDecompress(&stream);
            text->append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
            // Checked after every piece, so a small archive that expands enormously is stopped at
            // most one buffer (256 KiB) past the limit.
            if (text->size() > limit) {
                BZ2_bzDecompressEnd(&stream);
                if (error)
                    *error = QStringLiteral("more than %1 bytes uncompressed").arg(limit);
                return false;
            }
            // With the input used up and room left in the buffer, the decoder has nothing more to
            // give; without this the loop would spin forever on a truncated archive.
            if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0)
                result = BZ_UNEXPECTED_EOF;
        }
        // What the decoder left unread starts the next stream: of 100 bytes with 40 left, consumed
        // becomes 60.
        consumed = data.size() - stream.avail_in;
        BZ2_bzDecompressEnd(&stream);
        if (result != BZ_STREAM_END) {
            if (error)
                *error = result == BZ_UNEXPECTED_EOF ? QStringLiteral("the archive is cut short")
                                                     : QStringLiteral("not a bzip2 archive");
            return false;
        }
    }
    return true;
}

QByteArray compress(const QByteArray& text)
{
    bz_stream stream {};
    if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK)
        return QByteArray();
    QByteArray out;
    std::vector<char> buffer(256 * 1024);
    stream.next_in = const_cast<char*>(text.constData());
    stream.avail_in = static_cast<unsigned>(text.size());
    int result = BZ_RUN_OK;
    do {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<unsigned>(buffer.size());
        // All input is handed over at once, so finishing starts immediately; BZ_FINISH_OK means
        // more output is waiting for an emptied buffer.
        result = BZ2_bzCompress(&stream, BZ_FINISH);
        out.append(buffer.data(), qsizetype(buffer.size() - stream.avail_out));
    } while (result == BZ_FINISH_OK);
    BZ2_bzCompressEnd(&stream);
    return result == BZ_STREAM_END ? out : QByteArray();
}

} // namespace Bzip2
