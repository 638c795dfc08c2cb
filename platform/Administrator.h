#pragma once

#include <QString>
#include <QStringList>

// Running programs with administrator rights through polkit's pkexec. Every
// path reaches the privileged program as an argument of its own, never inside
// a shell command line.
namespace Administrator {

// Runs `program` (an absolute path, or a name found on PATH) as the superuser
// and waits for it. Answers its exit status, or -1 when pkexec is missing or
// could not be started. pkexec answers 126 when the user dismissed the prompt
// and 127 when the rights were refused.
int run(const QString& program, const QStringList& arguments);

// Makes `path` owned by root with its set-user-ID and set-group-ID bits, under
// one authorisation prompt. Answers the status as run does.
int makeRootOwnedWithSetId(const QString& path);

// Whether a status from run means the user did not grant the rights.
bool wasRefused(int status);

} // namespace Administrator
