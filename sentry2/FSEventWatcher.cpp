#include "FSEventWatcher.h"

#include "Administrator.h"
#include "Bundle.h"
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
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = program();
    child.start(path, {});
    if (!child.waitForStarted(-1)) {
        SentryLog::write(QStringLiteral("NSInvalidArgumentException"));
        SentryLog::write(child.errorString() + QStringLiteral(": ") + path);
        // Not at once again: a missing program would spin.
        for (int i = 0; i < 10 && m_isWatching; ++i)
            QThread::msleep(100);
        return;
    }
    m_childPid = child.processId();
    if (!m_isWatching) // stopped while it started
        child.terminate();
    m_unfinishedLine.clear();
    ChildProcess::readUntilFinished(child, [this](const QByteArray& chunk) { taskDataAvailable(chunk); });
    m_childPid = 0;
    const int status = ChildProcess::exitStatus(child);
    SentryLog::write(QStringLiteral("termination status = %1").arg(status));
    if (child.exitStatus() != QProcess::NormalExit || status != 1)
        return;

    // Not privileged: stop, say so, and ask for the rights to repair it.
    QuorvexSentry* controller = m_controller;
    QMetaObject::invokeMethod(
        controller, [controller] { controller->stopWatcher(); }, Qt::BlockingQueuedConnection);
    controller->displayNotificationWithTitle(6, Localization::text(QStringLiteral("FSEVENT_NOT_SETUID")));
    const int repair = controller->repairPrivileges(path);
    if (repair != 0) {
        SentryLog::write(QStringLiteral("Authentication failed. Sorry!"));
        QMetaObject::invokeMethod(
            controller, [controller] { controller->quit(); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        controller, [controller] { controller->startWatcher(false); }, Qt::QueuedConnection);
}

void FSEventWatcher::taskDataAvailable(const QByteArray& chunk)
{
    // A line cut between two reads is kept until its end arrives.
    const QByteArray text = m_unfinishedLine + chunk;
    qsizetype start = 0;
    for (qsizetype end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', start)) {
        const QString line = QFile::decodeName(text.mid(start, end - start));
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
