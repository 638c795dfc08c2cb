#include "QVFSEventStreamWatcher.h"

#include "Administrator.h"
#include "ChildProcess.h"
#include "SystemLog.h"
#include "Trash.h"
#include "Volumes.h"

#include <QFileInfo>
#include <QProcess>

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
    return info.st_uid == 0 && (info.st_mode & 07777) == 06755;
}

void QVFSEventStreamWatcher::repairPermissionsOnGfslogger()
{
    const int status = Administrator::makeRootOwnedWithSetId(m_toolPath);
    if (status < 0) {
        // No way to ask for the rights: the watcher is still used.
        SystemLog::write(QStringLiteral("error: %1").arg(status));
        return;
    }
    if (status != 0) {
        SystemLog::write(QStringLiteral("Authentication failed (%1). Sorry!").arg(status));
        m_authorizationFailed = true;
        emit authorizationFailedTerminate();
        return;
    }
    SystemLog::write(QStringLiteral("Authentication succeeded and permissions set accordingly"));
}

void QVFSEventStreamWatcher::startWatching(const QStringList& folders)
{
    QMetaObject::invokeMethod(
        &m_worker, [this, folders] { runTool(folders); }, Qt::QueuedConnection);
}

void QVFSEventStreamWatcher::stopWatching()
{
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
    QStringList accepted;
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        for (const QString& folder : m_watchedFolderList) {
            // A plain prefix test, as the tool's lines are plain paths.
            if (!line.startsWith(folder))
                continue;
            if (!isTrashedFileAtPath(line))
                accepted << line;
            break;
        }
    }
    return accepted;
}

void QVFSEventStreamWatcher::runTool(const QStringList& folders)
{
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
        const qsizetype end = partial.lastIndexOf('\n');
        if (end >= 0) {
            const QStringList lines = QString::fromUtf8(partial.left(end)).split(QLatin1Char('\n'));
            partial.remove(0, end + 1);
            for (const QString& line : acceptedLines(lines)) {
                SystemLog::write(QStringLiteral("gfslogger found: %1").arg(line));
                // Posted to the watcher itself, so a line still queued when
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
}
