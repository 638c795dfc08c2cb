#include "UserIdentity.h"

#include <unistd.h>

namespace UserIdentity {

qint64 realUserId()
{
    return qint64(::getuid());
}

qint64 realGroupId()
{
    return qint64(::getgid());
}

} // namespace UserIdentity
