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

// Whether a status from run means the user did not grant the rights.
bool wasRefused(int status);

// How asking for gfslogger's rights ended.
enum class SetUserIdRepair {
    Done, // it is root:root 4755 now
    Refused, // the user dismissed the prompt or was not given the rights
    NotInstalled, // no helper or no pkexec: only the installed package can do it
    Unsafe, // it lies where someone other than root can change it (a build tree)
    Failed, // the helper could not finish
};

// The root-owned helper of the installed package that does the change, and
// the polkit action it runs under.
QString setUserIdHelper();
constexpr const char* SetUserIdAction = "org.quorvex.gfslogger.repair";

// Asks the helper, without rights and without a prompt, whether it would
// make the gfslogger at `path` set-user-ID: Done when it would, NotInstalled,
// Unsafe (with the helper's words in `reason`) or Failed when not.
SetUserIdRepair canMakeSetUserIdRoot(const QString& path, QString* reason = nullptr);

// Makes the gfslogger at `path` set-user-ID root through the helper, under
// its own authorisation prompt. The check above comes first, so a copy the
// helper would refuse asks for no password. `status` gets pkexec's status.
SetUserIdRepair makeSetUserIdRoot(const QString& path, QString* reason = nullptr, int* status = nullptr);

// How asking for the engine's installation with administrator rights ended.
enum class EngineInstall {
    Done, // the installer ran and ended well
    Refused, // the user dismissed the prompt or was not given the rights
    NotInstalled, // no installed installer or no pkexec: only the installed package can do it
    Unsafe, // the installer lies where someone other than root can change it
    Failed, // the installer ended with an error
};

// The engine installer of the installed package, the one program its polkit
// action names. The bundle's own copy (in a build tree, or a user's copy of
// the bundle) is never run as root: only the user's own engine is laid out
// with it, without rights.
QString engineInstaller();
constexpr const char* EngineInstallAction = "org.quorvex.engine.install";

// Whether the file at `path` is root's alone: reached from "/" one folder at
// a time without following a link, every folder root's and writable by root
// alone, the file a plain file of root's that nobody else may write. The
// reason, when not.
bool isRootsAlone(const QString& path, QString* reason = nullptr);

// Runs the installed engine installer, without arguments, through pkexec.
// An installer that is missing or not root's alone asks for no password and
// is not run (NotInstalled, Unsafe, with the reason). `status` gets pkexec's
// status.
EngineInstall installEngine(QString* reason = nullptr, int* status = nullptr);

} // namespace Administrator
