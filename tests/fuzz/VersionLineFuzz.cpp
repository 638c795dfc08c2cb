// The engine's "ClamAV <version>[/<definitions>/<date>]" line, and what the
// checker makes of the version it names.

#include "QVEngineChecker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const auto parsed = QVEngineChecker::readVersionLine(line)) {
        int major = 0;
        double minor = 0;
        QVEngineChecker::splitVersion(parsed->version, &major, &minor);
        QVEngineChecker::compareVersions(parsed->version, QStringLiteral("0.98.1"));
    }
    return 0;
}
