// The updater's reading of freshclam's output: the "Downloading … [nn%]"
// lines of older engines, the 1.x download bar redrawn after carriage
// returns, and every other line as a message.
//
// Input: the first byte chooses the size of each read; the rest is the
// output.

#include "QVUpdater.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray output(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype readSize = 1 + data[0] % 64;
    QVUpdater::ProgressParser parser;
    for (qsizetype at = 0; at == 0 || at < output.size(); at += readSize) {
        const bool atEnd = at + readSize >= output.size();
        for (const QVUpdater::Progress& report : parser.take(output.mid(at, readSize), atEnd)) {
            // Each report tells something: a message or a percentage.
            if (report.message.isNull() && report.percent < 0)
                std::abort();
            if (std::isnan(report.percent))
                std::abort();
        }
    }
    return 0;
}
