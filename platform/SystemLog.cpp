/*
 * Passes each message to the installed sink or else to syslog, with a copy to a capture file when
 * one is named. The sink and the program name are function statics, made on first use, and one
 * mutex taken by the public functions guards them.
 */
#include "SystemLog.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMutex>

#include <syslog.h>

namespace {

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString&)>& sink()
{
    static std::function<void(const QString&)> function;
    return function;
}

// openlog keeps the pointer it is given, so the bytes must outlive the call.
QByteArray& ident()
{
    static QByteArray name;
    return name;
}

void ensureOpen()
{
    if (!ident().isEmpty())
        return;
    QString name = QCoreApplication::applicationName();
    ident() = (name.isEmpty() ? QStringLiteral("Quorvex") : name).toUtf8();
    openlog(ident().constData(), LOG_PID, LOG_USER);
}

} // namespace

namespace SystemLog {

void setProgramName(const QString& name)
{
    QMutexLocker locker(&lock());
    // Closed first, because the assignment below may free the bytes syslog still points to.
    if (!ident().isEmpty())
        closelog();
    ident() = name.toUtf8();
    openlog(ident().constData(), LOG_PID, LOG_USER);
}

void write(const QString& line)
{
    QMutexLocker locker(&lock());
    // One message, one line: embedded line ends would split it in the journal.
    QString text = line;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The sink runs with the non-recursive mutex held, so it must not call back into this
    // namespace.
    if (sink()) {
        sink()(text);
        return;
    }
    ensureOpen();
    const QByteArray bytes = text.toUtf8();
    syslog(LOG_NOTICE, "%s", bytes.constData());
    static const QString capture = qEnvironmentVariable("QUORVEX_LOG_CAPTURE");
    if (!capture.isEmpty()) {
        QFile file(capture);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append))
            file.write(bytes + '\n');
    }
}

void setSink(std::function<void(const QString&)> function)
{
    QMutexLocker locker(&lock());
    sink() = std::move(function);
}

} // namespace SystemLog
