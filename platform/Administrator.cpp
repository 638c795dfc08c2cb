/*
 * Runs the package's privileged helpers through pkexec and turns their exit statuses into results
 * a caller can tell apart. Both the set-user-ID repair and the engine installation look for their
 * helper first, then test whether the step may go ahead, and only then call run(), whose negative
 * result means that nothing could be launched. The repair's test is the helper's own unprivileged
 * --check; the installer's test is made here, on the file and its folder. Nothing is kept between
 * calls.
 */
#include "Administrator.h"

#include "AnchoredFiles.h"
#include "ChildProcess.h"
#include "PathBytes.h"
#include "RootPath.h"
#include "SystemLog.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace Administrator {

namespace {

// The helper's exit statuses.
constexpr int HelperRefused = 4;

} // namespace

int run(const QString& program, const QStringList& arguments)
{
    const QString pkexec = RootPath::resolve(QStringLiteral("/usr/bin/pkexec"));
    if (!QFileInfo(pkexec).isExecutable()) {
        SystemLog::write(
            QStringLiteral("pkexec is missing: cannot run %1 with administrator rights").arg(program));
        return -1;
    }
    // pkexec runs programs by absolute path only.
    const QString absolute
        = program.startsWith(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (absolute.isEmpty())
        return -1;
    // The resolved program goes first, so pkexec takes it as the command and the rest as that
    // command's arguments.
    return ChildProcess::run(pkexec, QStringList { absolute } + arguments);
}

bool wasRefused(int status)
{
    // pkexec itself exits with 126 when the user dismisses the authentication dialog and 127 when
    // authorization is not obtained or an error occurs; otherwise it passes on the program's own
    // status, so a helper's 4 arrives as 4.
    return status == 126 || status == 127;
}

QString setUserIdHelper()
{
    return RootPath::resolve(QStringLiteral("/usr/libexec/quorvex/gfslogger-repair"));
}

// Asks the helper without administrator rights, so no password dialog appears. Done here means
// only that the repair is possible; the file is still unchanged.
SetUserIdRepair canMakeSetUserIdRoot(const QString& path, QString* reason)
{
    const QString helper = setUserIdHelper();
    if (!QFileInfo(helper).isExecutable()) {
        SystemLog::write(QStringLiteral("%1 is missing: only the installed package can make gfslogger "
                                        "set-user-ID")
                             .arg(helper));
        return SetUserIdRepair::NotInstalled;
    }
    QProcess check;
    check.setStandardInputFile(QProcess::nullDevice());
    check.start(helper, { QStringLiteral("--check"), path });
    // Blocks the caller for up to 10 seconds. A helper that never started also lands here, and one
    // still running is killed when `check` is destroyed on return.
    if (!check.waitForFinished(10000) || check.exitStatus() != QProcess::NormalExit)
        return SetUserIdRepair::Failed;
    if (check.exitCode() == HelperRefused) {
        const QString why = QString::fromLocal8Bit(check.readAllStandardError()).trimmed();
        SystemLog::write(why);
        if (reason)
            *reason = why;
        return SetUserIdRepair::Unsafe;
    }
    return check.exitCode() == 0 ? SetUserIdRepair::Done : SetUserIdRepair::Failed;
}

SetUserIdRepair makeSetUserIdRoot(const QString& path, QString* reason, int* status)
{
    const SetUserIdRepair possible = canMakeSetUserIdRoot(path, reason);
    if (possible != SetUserIdRepair::Done)
        return possible;
    const int ran = run(setUserIdHelper(), { path });
    // Written only once the launch was tried, so after an earlier return the caller's variable
    // keeps its old value.
    if (status)
        *status = ran;
    if (ran == 0)
        return SetUserIdRepair::Done;
    if (ran < 0)
        return SetUserIdRepair::NotInstalled;
    if (wasRefused(ran))
        return SetUserIdRepair::Refused;
    if (ran == HelperRefused)
        return SetUserIdRepair::Unsafe; // it changed between the check and the change
    return SetUserIdRepair::Failed;
}

QString engineInstaller()
{
    return RootPath::resolve(QStringLiteral("/usr/libexec/quorvex/install-engine"));
}

bool isRootsAlone(const QString& path, QString* reason)
{
    const QByteArray bytes = QFile::encodeName(path);
    QString why;
    const AnchoredFiles::Descriptor folder
        = AnchoredFiles::openKept(PathBytes::parent(bytes), AnchoredFiles::Keeper::Root, false, &why);
    // The file is looked up relative to the open folder descriptor, so both tests concern the same
    // folder even if its path is changed meanwhile.
    if (folder.isOpen() && AnchoredFiles::isRootsFile(folder, PathBytes::lastComponent(bytes), &why))
        return true;
    if (reason)
        *reason = folder.isOpen() ? QStringLiteral("%1: %2").arg(path, why) : why;
    return false;
}

EngineInstall installEngine(QString* reason, int* status)
{
    const QString installer = engineInstaller();
    if (!QFileInfo::exists(installer)) {
        SystemLog::write(QStringLiteral("%1 is missing: only the installed package can install the engine").arg(installer));
        return EngineInstall::NotInstalled;
    }
    QString why;
    // This must come before run(), which would start whatever file is at that path as root.
    if (!isRootsAlone(installer, &why)) {
        SystemLog::write(QStringLiteral("not running %1 with administrator rights: %2").arg(installer, why));
        if (reason)
            *reason = why;
        return EngineInstall::Unsafe;
    }
    const int ran = run(installer, {});
    if (status)
        *status = ran;
    if (ran == 0)
        return EngineInstall::Done;
    if (ran < 0)
        return EngineInstall::NotInstalled;
    if (wasRefused(ran))
        return EngineInstall::Refused;
    return EngineInstall::Failed;
}

} // namespace Administrator
