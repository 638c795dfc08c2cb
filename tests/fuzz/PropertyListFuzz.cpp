// Property lists as the preferences, bundles and saved searches read them.

#include "PropertyList.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QVariant value;
    QString error;
    if (PropertyList::fromData(bytes, &value, &error)) {
        // What was read can be written and read back.
        QVariant again;
        PropertyList::fromData(PropertyList::toXml(value), &again);
    }
    return 0;
}
