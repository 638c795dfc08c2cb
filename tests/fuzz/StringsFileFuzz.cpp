// "Localizable.strings" files ("KEY" = "text";), our texts and a user's
// override folder.

#include "Localization.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Localization::parseStrings(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    return 0;
}
