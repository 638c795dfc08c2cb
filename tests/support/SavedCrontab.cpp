#include "SavedCrontab.h"

#include <QProcess>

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
    if (m_existed) {
        install(m_saved);
    } else {
        QProcess process;
        process.start(QStringLiteral("crontab"), { QStringLiteral("-r") });
        process.waitForFinished(-1);
    }
}
