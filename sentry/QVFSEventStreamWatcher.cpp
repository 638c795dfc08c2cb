#include "QVFSEventStreamWatcher.h"

#include "Administrator.h"
#include "ByteNames.h"
#include "ChildProcess.h"
#include "SystemLog.h"
#include "Trash.h"
#include "Volumes.h"

#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>

namespace {

constexpr int ReadSliceMs = 250;

} // namespace

QVFSEventStreamWatcher::QVFSEventStreamWatcher(
    QVFSEventStreamWatcherDelegate* delegate, const QString& toolPath)
    : m_delegate(delegate)
    , m_toolPath(toolPath)
{
    m_thread.setObjectName(QStringLiteral("gfslogger watcher"));
    m_worker.moveToThread(&m_thread);
    if (permissionsLookGood()) {
        SystemLog::write(QStringLiteral("permissions look good..."));
        return;
    }
    const QFileInfo info(m_toolPath);
    SystemLog::write(QStringLiteral("must repair attributes: {owner = %1; permissions = %2; path = %3}")
                         .arg(info.owner(), QString::number(info.permissions(), 8), m_toolPath));
    repairPermissionsOnGfslogger();
}

QVFSEventStreamWatcher::~QVFSEventStreamWatcher()
{
    stopWatching();
    m_thread.quit();
    m_thread.wait();
}

void QVFSEventStreamWatcher::start()
{
    m_thread.start();
}

bool QVFSEventStreamWatcher::permissionsLookGood() const
{
    struct stat info;
    if (stat(QFile::encodeName(m_toolPath).constData(), &info) != 0)
        return false;
    return info.st_uid == 0 && info.st_gid == 0 && (info.st_mode & 07777) == 04755;
}

void QVFSEventStreamWatcher::repairPermissionsOnGfslogger()
{
    using Administrator::SetUserIdRepair;
    QString reason;
    int status = 0;
    switch (Administrator::makeSetUserIdRoot(m_toolPath, &reason, &status)) {
    case SetUserIdRepair::Done:
        SystemLog::write(QStringLiteral("Authentication succeeded and permissions set accordingly"));
        return;
    case SetUserIdRepair::Refused:
        SystemLog::write(QStringLiteral("Authentication failed (%1). Sorry!").arg(status));
        m_authorizationFailed = true;
        m_whyNotUsable = QStringLiteral("GFSLOGGER_REFUSED");
        break;
    case SetUserIdRepair::NotInstalled:
    case SetUserIdRepair::Unsafe:
        // A copy in a folder that someone other than root can change is never
        // made set-user-ID: only the installed package's is.
        SystemLog::write(QStringLiteral("gfslogger at %1 cannot be given the rights to watch every file system; "
                                        "install the Quorvex package for that")
                             .arg(m_toolPath));
        m_whyNotUsable = QStringLiteral("GFSLOGGER_NEEDS_PACKAGE");
        break;
    case SetUserIdRepair::Failed:
        SystemLog::write(QStringLiteral("error: %1").arg(status));
        m_whyNotUsable = QStringLiteral("GFSLOGGER_NEEDS_PACKAGE");
        break;
    }
    emit authorizationFailedTerminate();
}

void QVFSEventStreamWatcher::startWatching(const QStringList& folders)
{
    const int run = ++m_run;
    QMetaObject::invokeMethod(
        &m_worker, [this, folders, run] { runTool(folders, run); }, Qt::QueuedConnection);
}

void QVFSEventStreamWatcher::stopWatching()
{
    ++m_run; // a later try, if one is pending, is not made
    const qint64 pid = m_pid;
    if (pid <= 0)
        return;
    SystemLog::write(QStringLiteral("attempting to terminate gfslogger"));
    ChildProcess::terminate(pid);
}

QStringList QVFSEventStreamWatcher::watchedFolderList() const
{
    return m_watchedFolderList;
}

bool QVFSEventStreamWatcher::isTrashedFileAtPath(const QString& path) const
{
    for (const QString& trash : m_trashFolders)
        if (path.startsWith(trash + QLatin1Char('/')))
            return true;
    return false;
}

QStringList QVFSEventStreamWatcher::acceptedLines(const QStringList& lines) const
{
    // A plain prefix test, as the tool's records are plain paths.
    QStringList accepted;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        for (const QString& folder : m_watchedFolderList) {
            if (!line.startsWith(folder))
                continue;
            if (!isTrashedFileAtPath(line))
                accepted << line;
            break;
        }
    }
    return accepted;
}

void QVFSEventStreamWatcher::runTool(const QStringList& folders, int run)
{
    if (run != m_run)
        return; // stopped, or started again, since
    m_watchedFolderList = folders;
    m_trashFolders.clear();
    for (const QString& volume : Volumes::mountedVolumes()) {
        const QString trash = Trash::trashFolderForVolume(volume);
        if (!trash.isEmpty())
            m_trashFolders << trash;
    }
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(m_toolPath, QStringList());
    if (!process.waitForStarted(-1)) {
        SystemLog::write(QStringLiteral("error:%1").arg(process.errorString()));
        return;
    }
    m_pid = process.processId();
    QByteArray partial;
    QVFSEventStreamWatcherDelegate* const delegate = m_delegate;
    const auto handle = [&] {
        partial += process.readAllStandardOutput();
        // Each path ends with a NUL byte, the one byte no name can hold.
        const qsizetype end = partial.lastIndexOf('\0');
        if (end >= 0) {
            QStringList records;
            for (const QByteArray& record : partial.left(end).split('\0'))
                records << ByteNames::decode(record);
            partial.remove(0, end + 1);
            for (const QString& line : acceptedLines(records)) {
                SystemLog::write(QStringLiteral("gfslogger found: %1").arg(ByteNames::display(line)));
                // Posted to the watcher itself, so a path still queued when
                // the watcher is destroyed is dropped rather than handed to
                // an owner on its way out.
                QMetaObject::invokeMethod(
                    this, [delegate, line] { delegate->addToWaitingList(line); }, Qt::QueuedConnection);
            }
        }
        const QByteArray error = process.readAllStandardError();
        if (!error.trimmed().isEmpty())
            SystemLog::write(QStringLiteral("error:%1").arg(QString::fromUtf8(error).trimmed()));
    };
    while (process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(ReadSliceMs);
        handle();
    }
    handle();
    m_pid = 0;
    if (process.exitStatus() != QProcess::NormalExit
        || (process.exitCode() != NoGroupNow && process.exitCode() != TooManyInstances) || run != m_run)
        return;
    // The kernel has no watch to give now, or this user runs as many
    // gfsloggers as one may: not a matter of rights, so nothing is asked.
    // The user is told once, and it is tried again later.
    if (!m_toldUnavailable) {
        m_toldUnavailable = true;
        QMetaObject::invokeMethod(
            this, [delegate] { delegate->gfsloggerUnavailable(); }, Qt::QueuedConnection);
    }
    QTimer::singleShot(m_retryInterval, &m_worker, [this, folders, run] { runTool(folders, run); });
}
