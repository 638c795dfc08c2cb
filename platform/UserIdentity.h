#pragma once

#include <QString>
#include <QtGlobal>

// The running process's real user and group, as numbers.
namespace UserIdentity {

qint64 realUserId();
qint64 realGroupId();

// Whether the folder's permission bits let this user create files in it
// (owner, one of the user's groups, or anyone). Read from the bits, not
// asked of the kernel, so that root too is told the folder belongs to
// someone else; false for a folder that is not there.
bool permissionBitsLetWrite(const QString& folder);

} // namespace UserIdentity
