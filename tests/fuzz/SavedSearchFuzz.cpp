// Saved search files, as the file counter and the scanner read them.

#include "QVSavedSearch.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QVSavedSearch::fromData(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
