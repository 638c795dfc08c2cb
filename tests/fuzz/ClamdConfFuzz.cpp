// clamd.conf, read for the daemon's "LocalSocket".

#include "QVEngineChecker.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVEngineChecker::socketInClamdConf(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
