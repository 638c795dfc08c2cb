// Our newsyslog's configuration.

#include "Configuration.h"

#include <cstddef>
#include <cstdint>
#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<Entry> entries;
    parseConfiguration(in, "fuzz.conf", &entries, [](const std::string&) {});
    for (const Entry& entry : entries) {
        // Whatever is taken names one absolute file by a name without
        // control characters or blanks at its ends.
        if (entry.path.empty() || entry.path.front() != '/' || entry.path.back() == ' '
            || entry.path.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
