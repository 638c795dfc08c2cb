#include "QVUpdater.h"

#include "ChildProcess.h"
#include "Paths.h"
#include "PropertyList.h"
#include "QVMainThread.h"
#include "QVNumberText.h"
#include "RootPath.h"
#include "SystemLog.h"

#include <QFileInfo>
#include <QProcess>

namespace {

// How often a waiting update looks at the error stream.
constexpr int ReadSliceMs = 100;

#ifdef QV_AGENT_BUILD
constexpr char SupportAddress[] = "support@quorvex.org";
#endif

void logErrorBlock(const QByteArray& block)
{
    if (!block.isEmpty())
        SystemLog::write(QStringLiteral("error:%1").arg(QString::fromUtf8(block)));
}

QString productVersion()
{
    QVariant plist;
    if (!PropertyList::read(
            RootPath::resolve(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist")), &plist))
        return QString();
    return plist.toMap().value(QStringLiteral("ProductVersion")).toString();
}

} // namespace

QVUpdater::QVUpdater(QVUpdaterDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
    , m_jobs(new QVCallQueue(this))
    , needsDNSfix(decideDNSfix())
{
}

QVUpdater::~QVUpdater() = default;

bool QVUpdater::decideDNSfix()
{
    const QString version = productVersion();
#ifdef QV_AGENT_BUILD
    if (!version.startsWith(QLatin1String("10.9")))
        return false;
    SystemLog::write(
        QStringLiteral("running on 10.9 - we need the freshclam DNS fix. Booooo! If you see this and "
                       "you're NOT running 10.9, please let me know - ")
        + QLatin1String(SupportAddress));
    return true;
#else
    if (version != QLatin1String("10.9") && version != QLatin1String("10.9.1")
        && version != QLatin1String("10.9.2"))
        return false;
    SystemLog::write(QStringLiteral("running on 10.9-10.9.2 so we need the freshclam DNS fix. Booooo!"));
    return true;
#endif
}

QStringList QVUpdater::arguments() const
{
    QStringList arguments { QStringLiteral("--stdout") };
    if (m_settings.logUpdates)
        arguments << QStringLiteral("--log=") + m_settings.updateLogPath;
    if (needsExit1FreshclamFlag)
        arguments << QStringLiteral("--on-update-execute=EXIT_1");
    if (needsDNSfix)
        arguments << QStringLiteral("--no-dns");
    return arguments;
}

QString QVUpdater::program() const
{
    const QString wrapper = Paths::join(m_settings.enginePath, QStringLiteral("bin/RunFreshclam"));
#ifdef QV_AGENT_BUILD
    return wrapper;
#else
    if (QFileInfo::exists(wrapper))
        return wrapper;
    return Paths::join(m_settings.enginePath, QStringLiteral("bin/freshclam"));
#endif
}

void QVUpdater::readOutput(const QByteArray& block)
{
    QVUpdaterDelegate* owner = delegate;
    const QStringList pieces = QString::fromUtf8(block).split(QLatin1Char('\n'));
    for (const QString& piece : pieces) {
        if (piece.size() < 2)
            continue;
        if (!piece.startsWith(QLatin1String("Downloading"))) {
            m_receiver->postAndWait([owner, piece] { owner->updateProgressWithMessage(piece); });
            continue;
        }
        const qsizetype bracket = piece.indexOf(QLatin1Char('['));
        const QString message = bracket < 0 ? piece : piece.left(bracket);
        m_receiver->postAndWait([owner, message] { owner->updateProgressWithMessage(message); });
        // A piece cut short before its percentage only tells its message.
        if (bracket < 0 || piece.size() - (bracket + 1) < 3)
            continue;
        const double percent = QVNumberText::decimalValue(QStringView(piece).mid(bracket + 1, 3));
        m_receiver->postAndWait([owner, percent] { owner->updateProgressWithPercentDone(percent); });
    }
}

void QVUpdater::runUpdate(const QVUpdateSettings& settings)
{
    m_settings = settings;
    QVUpdaterDelegate* owner = delegate;
    m_child.begin();
    m_receiver->postAndWait([owner] { owner->updateStarted(); });
    needsExit1FreshclamFlag = m_settings.needsExit1FreshclamFlag;
    delegateWantsUpdates = m_settings.wantUpdatePercentages;

    int status = NotStartedStatus;
    {
        QProcess process;
        unixTask = &process;
        process.setStandardInputFile(QProcess::nullDevice());
        // Output nobody reads goes nowhere, so the child never waits on a
        // full pipe.
        if (!delegateWantsUpdates)
            process.setStandardOutputFile(QProcess::nullDevice());
        const QString tool = program();
        process.start(tool, arguments());
        if (process.waitForStarted(-1)) {
            m_child.attach(process.processId());
            while (process.state() != QProcess::NotRunning) {
                if (!delegateWantsUpdates || !process.waitForReadyRead(ReadSliceMs))
                    process.waitForFinished(ReadSliceMs);
                if (delegateWantsUpdates) {
                    const QByteArray block = process.readAllStandardOutput();
                    if (!block.isEmpty())
                        readOutput(block);
                }
                logErrorBlock(process.readAllStandardError());
            }
            m_child.detach();
            if (delegateWantsUpdates) {
                const QByteArray rest = process.readAllStandardOutput();
                if (!rest.isEmpty())
                    readOutput(rest);
            }
            logErrorBlock(process.readAllStandardError());
            status = ChildProcess::exitStatus(process);
        } else {
            SystemLog::write(
                QStringLiteral("could not start the updater %1: %2").arg(tool, process.errorString()));
        }
        unixTask = nullptr;
    }

    if (status != NotStartedStatus && delegateWantsUpdates)
        m_receiver->postAndWait([owner] { owner->updateProgressWithPercentDone(100.0); });
    m_receiver->postAndWait([owner, status] { owner->updateFinishedWithStatus(status); });
}

void QVUpdater::stop()
{
    m_child.stop();
}

bool QVUpdater::pause()
{
    return m_child.toggle();
}

bool QVUpdater::suspendUpdate()
{
    return m_child.suspend();
}

bool QVUpdater::resumeUpdate()
{
    return m_child.resume();
}
