#pragma once

#include <QtGlobal>

// The running process's real user and group, as numbers.
namespace UserIdentity {

qint64 realUserId();
qint64 realGroupId();

} // namespace UserIdentity
