/*
 * Runs the crontab program to read, replace or remove the user's table. The constructor takes the
 * lock before it reads, and the destructor restores the table before it lets go, so no other
 * holder sees a changed table.
 */
#include "SavedCrontab.h"

#include <QDateTime>
#include <QDir>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QByteArray SavedCrontab::current(bool* exists)
{
    QProcess process;
    process.start(QStringLiteral("crontab"), { QStringLiteral("-l") });
    process.waitForFinished(-1);
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (exists)
        *exists = ok;
    // A failing listing counts as no crontab, which the flag tells apart from an empty one.
    return ok ? process.readAllStandardOutput() : QByteArray();
}

bool SavedCrontab::install(const QByteArray& contents)
{
    QProcess process;
    process.start(QStringLiteral("crontab"), { QStringLiteral("-") });
    process.write(contents);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

SavedCrontab::SavedCrontab()
{
    const QByteArray lock
        = QDir::tempPath().toLocal8Bit() + "/quorvex-crontab-" + QByteArray::number(getuid()) + ".lock";
    m_lock = ::open(lock.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lock >= 0)
        ::flock(m_lock, LOCK_EX);
    m_saved = current(&m_existed);
}

SavedCrontab::~SavedCrontab()
{
    // cron sees changes by its spool folder's time in whole seconds; the next
    // change (another test's) must not share this one's second.
    const auto separate = qScopeGuard([this] {
        // At 300 ms into a second this sleeps 720 ms, ending 20 ms into the next. Closing the
        // descriptor afterwards releases the lock.
        QThread::msleep(quint64(1000 - QDateTime::currentMSecsSinceEpoch() % 1000 + 20));
        if (m_lock >= 0)
            ::close(m_lock);
    });
    // Without an earlier crontab the table is removed, not replaced by an empty one.
    if (m_existed) {
        install(m_saved);
    } else {
        QProcess process;
        process.start(QStringLiteral("crontab"), { QStringLiteral("-r") });
        process.waitForFinished(-1);
    }
}
