// relaunch BUNDLE PID: waits until the process PID has ended, then starts the
// bundle again (its Contents/MacOS/<CFBundleExecutable>). Used after an update
// and when an agent restarts itself to take up new settings.
#include "SystemLog.h"
#include "Workspace.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// pidfd tells us the moment the process ends; where the kernel lacks it,
// ask every tenth of a second.
void waitForEnd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (fd >= 0) {
        pollfd entry { fd, POLLIN, 0 };
        while (::poll(&entry, 1, -1) < 0 && errno == EINTR) { }
        ::close(fd);
        return;
    }
    if (errno == ESRCH)
        return;
#endif
    while (::kill(pid, 0) == 0 || errno == EPERM)
        ::usleep(100000);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    SystemLog::setProgramName(QStringLiteral("relaunch"));
    const QStringList args = application.arguments();
    bool ok = false;
    const qint64 pid = args.value(2).toLongLong(&ok);
    if (args.size() != 3 || !ok || pid <= 0) {
        fprintf(stderr, "usage: relaunch BUNDLE PID\n");
        return 2;
    }
    const QString bundle = QFileInfo(args[1]).absoluteFilePath();
    waitForEnd(pid_t(pid));
    if (!Workspace::launchApplicationAtPath(bundle)) {
        SystemLog::write(QStringLiteral("relaunch: could not start %1").arg(bundle));
        return 1;
    }
    return 0;
}
