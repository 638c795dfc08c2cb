#include "FSEventWatcher.h"

#include "Administrator.h"
#include "Bundle.h"
#include "ByteNames.h"
#include "ChildProcess.h"
#include "Dispatcher.h"
#include "Localization.h"
#include "Paths.h"
#include "QuorvexSentry.h"
#include "SentryLog.h"
#include "Trash.h"

#include <QFile>
#include <QProcess>
#include <QThread>

FSEventWatcher::FSEventWatcher(QuorvexSentry* controller)
    : m_controller(controller)
{
}

FSEventWatcher::~FSEventWatcher()
{
    if (m_isWatching)
        stopWatching();
    if (m_thread.joinable())
        m_thread.join();
}

QString FSEventWatcher::program() const
{
    return m_program.isEmpty() ? Paths::join(Bundle::resourcePath(), QStringLiteral("gfslogger")) : m_program;
}

void FSEventWatcher::start(QuorvexSentry* controller)
{
    if (m_thread.joinable())
        m_thread.join(); // it has left its loop: watching is off
    m_isWatching = true;
    m_thread = std::thread([this, controller] { mainLoop(controller); });
}

void FSEventWatcher::setLists(
    const QStringList& folders, const QHash<QString, bool>& subfolders, const QString& quarantineDir)
{
    m_watchedFolderList = folders;
    m_checkSubDirs = subfolders;
    m_quarantineDir = quarantineDir;
}

void FSEventWatcher::mainLoop(QuorvexSentry* controller)
{
    m_controller = controller;
    // A snapshot, so a rebuild of the controller's lists does not change
    // them under a running filter.
    setLists(controller->getWatchedFolderList(), controller->getCheckSubDirs(),
        QuorvexSentry::quarantineFolderFrom(controller->preference(QStringLiteral("QuarantineFolder"))));
    m_isWatching = true;
    while (m_isWatching)
        startWatching();
}

void FSEventWatcher::stopWatching()
{
    SentryLog::write(QStringLiteral("attempting to terminate gfslogger"));
    m_isWatching = false;
    const qint64 pid = m_childPid.load();
    if (pid > 0)
        ChildProcess::terminate(pid);
}

void FSEventWatcher::startWatching()
{
    QProcess child;
    // Only the records come on standard output; what gfslogger says on
    // standard error is logged, so it can never pass for a path.
    child.setStandardInputFile(QProcess::nullDevice());
    const QString path = program();
    child.start(path, {});
    if (!child.waitForStarted(-1)) {
        SentryLog::write(QStringLiteral("NSInvalidArgumentException"));
        SentryLog::write(child.errorString() + QStringLiteral(": ") + path);
        // Not at once again: a missing program would spin.
        pause(1000);
        return;
    }
    m_childPid = child.processId();
    if (!m_isWatching) // stopped while it started
        child.terminate();
    m_unfinishedLine.clear();
    ChildProcess::readUntilFinished(child, [this](const QByteArray& chunk) { taskDataAvailable(chunk); });
    m_childPid = 0;
    const QString said = QString::fromLocal8Bit(child.readAllStandardError()).trimmed();
    if (!said.isEmpty())
        SentryLog::write(said);
    const int status = ChildProcess::exitStatus(child);
    SentryLog::write(QStringLiteral("termination status = %1").arg(status));
    if (child.exitStatus() != QProcess::NormalExit)
        return;
    if (status == NoGroupNow || status == TooManyInstances) {
        // Watching is not to be had for now: say so once, try again later,
        // and never ask for rights that would not help.
        if (!m_toldUnavailable.exchange(true))
            m_controller->displayNotificationWithTitle(
                6, Localization::text(QStringLiteral("GFSLOGGER_UNAVAILABLE")));
        pause(m_retryInterval);
        return;
    }
    if (status != NotPrivileged)
        return;

    // Not privileged: stop, say so, and ask for the rights to repair it.
    QuorvexSentry* controller = m_controller;
    QMetaObject::invokeMethod(
        controller, [controller] { controller->stopWatcher(); }, Qt::BlockingQueuedConnection);
    using Administrator::SetUserIdRepair;
    const SetUserIdRepair possible = controller->checkPrivilegeRepair(path);
    SetUserIdRepair repair = possible;
    if (possible == SetUserIdRepair::Done) {
        controller->displayNotificationWithTitle(6, Localization::text(QStringLiteral("FSEVENT_NOT_SETUID")));
        repair = controller->repairPrivileges(path);
    }
    if (repair == SetUserIdRepair::NotInstalled || repair == SetUserIdRepair::Unsafe) {
        // A copy someone other than root can change is never made
        // set-user-ID: only the installed package's can be.
        SentryLog::write(QStringLiteral("gfslogger at %1 cannot be given the rights to watch every file system: "
                                        "install the Quorvex package")
                             .arg(path));
        controller->displayNotificationWithTitle(
            6, Localization::text(QStringLiteral("GFSLOGGER_NEEDS_PACKAGE")));
    }
    if (repair != SetUserIdRepair::Done) {
        SentryLog::write(QStringLiteral("Authentication failed. Sorry!"));
        QMetaObject::invokeMethod(
            controller, [controller] { controller->quit(); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        controller, [controller] { controller->startWatcher(false); }, Qt::QueuedConnection);
}

void FSEventWatcher::pause(int milliseconds)
{
    for (int waited = 0; waited < milliseconds && m_isWatching; waited += 100)
        QThread::msleep(100);
}

void FSEventWatcher::taskDataAvailable(const QByteArray& chunk)
{
    // Each path ends with a NUL byte, the one byte no name holds; a record
    // cut between two reads is kept until its end arrives. The name's bytes
    // travel on as they are (ByteNames).
    const QByteArray text = m_unfinishedLine + chunk;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\0'); end >= 0; end = text.indexOf('\0', start)) {
        const QString line = ByteNames::decode(text.mid(start, end - start));
        start = end + 1;
        if (accepts(line))
            m_controller->theDispatcher()->addStringToItemList(line);
    }
    m_unfinishedLine = text.mid(start);
}

bool FSEventWatcher::accepts(const QString& line) const
{
    if (!m_quarantineDir.isEmpty() && line.startsWith(m_quarantineDir))
        return false;
    if (line.endsWith(QLatin1String("/..namedfork/rsrc")))
        return false;
    for (const QString& folder : m_watchedFolderList) {
        if (!line.startsWith(folder))
            continue;
        if (!m_checkSubDirs.value(folder)) {
            QString bare = folder;
            if (bare.endsWith(QLatin1Char('/')) && bare.size() > 1)
                bare.chop(1);
            if (Paths::parent(line) == bare)
                return true;
            continue;
        }
        if (!isTrashedFileAtPath(line))
            return true;
    }
    return false;
}

bool FSEventWatcher::isTrashedFileAtPath(const QString& path)
{
    return Trash::containsPath(path);
}
