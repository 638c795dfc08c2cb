#include "SavedCrontab.h"

#include <QDateTime>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

QByteArray SavedCrontab::current(bool* exists)
{
    QProcess process;
    process.start(QStringLiteral("crontab"), { QStringLiteral("-l") });
    process.waitForFinished(-1);
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (exists)
        *exists = ok;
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
    m_saved = current(&m_existed);
}

SavedCrontab::~SavedCrontab()
{
    // cron sees changes by its spool folder's time in whole seconds; the next
    // change (another test's) must not share this one's second.
    const auto separate = qScopeGuard(
        [] { QThread::msleep(quint64(1000 - QDateTime::currentMSecsSinceEpoch() % 1000 + 20)); });
    if (m_existed) {
        install(m_saved);
    } else {
        QProcess process;
        process.start(QStringLiteral("crontab"), { QStringLiteral("-r") });
        process.waitForFinished(-1);
    }
}
