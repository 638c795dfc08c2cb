#include "Volumes.h"

namespace Volumes {

QStringList mountedVolumes()
{
    return { QStringLiteral("/") };
}

} // namespace Volumes
