// Our launchctl, used where the system has none: "load [-w] FILE..." registers
// each job file's calendar entries with the user's scheduler, "unload [-w]
// FILE..." takes away what load registered. The scheduler is the systemd user
// instance when one answers, the user's crontab otherwise
// (QUORVEX_JOB_SCHEDULER=systemd or crontab chooses one).
#include "JobRegistration.h"
#include "Localization.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>

using namespace JobRegistration;

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "launchctl: %s\n", text.toLocal8Bit().constData());
}

struct Result {
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

Result run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    Result result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted())
        return result;
    if (!input.isNull())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    result.output = process.readAllStandardOutput();
    result.errors = process.readAllStandardError();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

QString tool(const char* name)
{
    return QStandardPaths::findExecutable(QLatin1String(name));
}

// systemd ------------------------------------------------------------------

bool systemdAnswers()
{
    const QString systemctl = tool("systemctl");
    if (systemctl.isEmpty())
        return false;
    const Result result = run(systemctl,
        { QStringLiteral("--user"), QStringLiteral("show"), QStringLiteral("--property=Version"),
            QStringLiteral("--value") });
    return result.status == 0 && !result.output.trimmed().isEmpty();
}

QString unitFolder()
{
    return Paths::join(Paths::configHome(), QStringLiteral("systemd/user"));
}

bool ourUnit(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray first = file.readLine();
    return first.startsWith(systemdMarker().toUtf8()) || first.startsWith(earlierSystemdMarker().toUtf8());
}

bool systemctl(const QStringList& arguments)
{
    const Result result = run(tool("systemctl"), QStringList { QStringLiteral("--user") } + arguments);
    if (result.status != 0)
        say(Localization::text(QStringLiteral("LAUNCHCTL_SYSTEMCTL_FAILED"))
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(result.errors).trimmed()));
    return result.status == 0;
}

// Takes away the timer and service of the label, when we wrote them.
bool systemdUnload(const QString& label)
{
    const QString timer = Paths::join(unitFolder(), label + QStringLiteral(".timer"));
    const QString service = Paths::join(unitFolder(), label + QStringLiteral(".service"));
    const bool haveTimer = ourUnit(timer), haveService = ourUnit(service);
    if (!haveTimer && !haveService)
        return true;
    bool ok = true;
    if (haveTimer && !tool("systemctl").isEmpty())
        systemctl({ QStringLiteral("disable"), QStringLiteral("--now"), label + QStringLiteral(".timer") });
    if (haveTimer)
        ok = QFile::remove(timer) && ok;
    if (haveService)
        ok = QFile::remove(service) && ok;
    if (!tool("systemctl").isEmpty())
        systemctl({ QStringLiteral("daemon-reload") });
    return ok;
}

bool writeText(const QString& path, const QString& text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0 && file.commit();
}

bool systemdLoad(const Job& job, const QString& jobFile)
{
    const QString folder = unitFolder();
    if (!QDir().mkpath(folder)) {
        say(Localization::text(QStringLiteral("LAUNCHCTL_CANNOT_MAKE")).arg(folder));
        return false;
    }
    const QString timer = Paths::join(folder, job.label + QStringLiteral(".timer"));
    const QString service = Paths::join(folder, job.label + QStringLiteral(".service"));
    for (const QString& unit : { timer, service }) {
        if (QFileInfo::exists(unit) && !ourUnit(unit)) {
            say(Localization::text(QStringLiteral("LAUNCHCTL_UNIT_NOT_OURS")).arg(unit));
            return false;
        }
    }
    if (!writeText(service, systemdServiceText(job, jobFile, currentEnvironment()))
        || !writeText(timer, systemdTimerText(job, jobFile))) {
        say(Localization::text(QStringLiteral("LAUNCHCTL_CANNOT_WRITE_UNITS")).arg(job.label, folder));
        return false;
    }
    return systemctl({ QStringLiteral("daemon-reload") })
        && systemctl(
            { QStringLiteral("enable"), QStringLiteral("--now"), job.label + QStringLiteral(".timer") });
}

// crontab ------------------------------------------------------------------

// The user's crontab as it stands; false when it cannot be read (an absent
// crontab reads as empty).
bool readCrontab(QByteArray* crontab)
{
    const QString crontabTool = tool("crontab");
    if (crontabTool.isEmpty())
        return false;
    const Result result = run(crontabTool, { QStringLiteral("-l") });
    if (result.status == 0) {
        *crontab = result.output;
        return true;
    }
    if (result.status == 1 && result.errors.contains("no crontab for")) {
        crontab->clear();
        return true;
    }
    say(Localization::text(QStringLiteral("LAUNCHCTL_CRONTAB_LIST_FAILED")).arg(QString::fromLocal8Bit(result.errors).trimmed()));
    return false;
}

// cron notices a new crontab by the modification time of its spool folder,
// in whole seconds: a second change within the second of an earlier one
// that cron has already read would go unseen (an unload and the load that
// follows it would leave the job unloaded). So no change of ours shares its
// second with the next one.
void waitForTheNextSecond()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QThread::msleep(quint64(1000 - now % 1000 + 20));
}

bool installCrontab(const QByteArray& crontab)
{
    const auto separate = qScopeGuard(waitForTheNextSecond);
    const Result result
        = run(tool("crontab"), { QStringLiteral("-") }, crontab.isNull() ? QByteArray("") : crontab);
    if (result.status != 0)
        say(Localization::text(QStringLiteral("LAUNCHCTL_CRONTAB_FAILED")).arg(QString::fromLocal8Bit(result.errors).trimmed()));
    return result.status == 0;
}

bool crontabUnload(const QString& label)
{
    if (tool("crontab").isEmpty())
        return true;
    QByteArray crontab;
    if (!readCrontab(&crontab))
        return false;
    bool found = false;
    const QByteArray rest = removeCronBlock(crontab, label, &found);
    return !found || installCrontab(rest);
}

bool crontabLoad(const Job& job)
{
    QByteArray crontab;
    if (!readCrontab(&crontab))
        return false;
    return installCrontab(
        appendCronBlock(removeCronBlock(crontab, job.label), cronBlock(job, currentEnvironment())));
}

// --------------------------------------------------------------------------

enum class Scheduler { Systemd, Crontab, None };

Scheduler chooseScheduler()
{
    const QString chosen = qEnvironmentVariable("QUORVEX_JOB_SCHEDULER");
    if (chosen == QLatin1String("systemd"))
        return Scheduler::Systemd;
    if (chosen == QLatin1String("crontab"))
        return tool("crontab").isEmpty() ? Scheduler::None : Scheduler::Crontab;
    if (systemdAnswers())
        return Scheduler::Systemd;
    return tool("crontab").isEmpty() ? Scheduler::None : Scheduler::Crontab;
}

// The label of a job file; a file that is gone or damaged is named by its
// file name, so that what it once registered can still be taken away.
QString labelOf(const QString& path)
{
    Job job;
    QString error;
    if (readJob(path, &job, &error))
        return job.label;
    QString name = QFileInfo(path).fileName();
    if (name.endsWith(QLatin1String(".plist")))
        name.chop(6);
    return name;
}

bool unload(const QString& path)
{
    const QString label = labelOf(path);
    if (!isValidLabel(label)) {
        say(Localization::text(QStringLiteral("LAUNCHCTL_NO_JOB")).arg(path));
        return false;
    }
    // Both schedulers: what an earlier load registered goes, wherever it went.
    const bool systemd = systemdUnload(label);
    const bool crontab = crontabUnload(label);
    return systemd && crontab;
}

bool load(const QString& path)
{
    Job job;
    QString error;
    if (!readJob(path, &job, &error)) {
        say(error);
        return false;
    }
    const QString jobFile = QFileInfo(path).absoluteFilePath();
    switch (chooseScheduler()) {
    case Scheduler::Systemd:
        crontabUnload(job.label);
        return systemdLoad(job, jobFile);
    case Scheduler::Crontab:
        systemdUnload(job.label);
        return crontabLoad(job);
    case Scheduler::None:
        break;
    }
    say(Localization::text(QStringLiteral("LAUNCHCTL_NO_SCHEDULER")));
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty()
        || (arguments.first() != QLatin1String("load") && arguments.first() != QLatin1String("unload"))) {
        say(Localization::text(QStringLiteral("LAUNCHCTL_USAGE")).arg(QCoreApplication::applicationName()));
        return 2;
    }
    const bool loading = arguments.takeFirst() == QLatin1String("load");
    // -w changes nothing here: a job we register is never kept disabled.
    arguments.removeAll(QStringLiteral("-w"));
    if (arguments.isEmpty()) {
        say(Localization::text(QStringLiteral("LAUNCHCTL_NO_FILE")));
        return 2;
    }
    bool ok = true;
    for (const QString& path : std::as_const(arguments))
        ok = (loading ? load(path) : unload(path)) && ok;
    return ok ? 0 : 1;
}
