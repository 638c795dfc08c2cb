#include "QVEngineChecker.h"

#include "ClamdSession.h"

#include "Bundle.h"
#include "InputFile.h"
#include "Paths.h"
#include "ProcessList.h"
#include "QVDaemonScanner.h"
#include "QVMainThread.h"
#include "QVNumberText.h"
#include "QVUpdater.h"
#include "RootPath.h"
#include "SystemLog.h"
#include "UnixSocket.h"
#include "UserIdentity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QStringDecoder>

#include <algorithm>
#include <cstdio>

namespace {

// How long a daemon gets to answer a command before the reply is given up.
constexpr int ReplyTimeoutMs = 5000;
constexpr int ReplyLimit = 20;
// How often a waiting check looks at the error stream.
constexpr int ReadSliceMs = 100;
// A daemon that started answers once its definitions are loaded.
constexpr int ClamdStartWaits = 150;
constexpr int ClamdStartWaitMs = 200;
constexpr int ClamdFailedWaits = 5;

// The polling loops call this on every slice, so an empty read must leave no line in the log.
void logErrorBlock(const QByteArray& block)
{
    if (!block.isEmpty())
        SystemLog::write(QStringLiteral("error:%1").arg(QString::fromUtf8(block)));
}

// Text of unknown encoding: a byte-order mark or UTF-16/32 pattern says
// which; otherwise UTF-8, and Latin-1 when the bytes are not valid UTF-8.
QString decodeDetectingEncoding(const QByteArray& data)
{
    const std::optional<QStringConverter::Encoding> detected = QStringConverter::encodingForData(data);
    QStringDecoder decoder(detected.value_or(QStringConverter::Utf8));
    // The QString type matters: decode() returns a lazy object, and converting it to QString does
    // the decoding. With auto, hasError() below would be asked before any byte was looked at.
    QString text = decoder.decode(data);
    // A lone byte 0xE9 is invalid UTF-8, so without a detected encoding the data is read again as
    // Latin-1, where every byte is a character. With a detected encoding the text stays as
    // decoded, replacement characters included.
    if (decoder.hasError() && !detected)
        return QString::fromLatin1(data);
    return text;
}

// `stdoutFormat` must hold exactly one %s, which takes `filler`; the cause of the failure goes to
// the error stream.
void printFailure(const char* stdoutFormat, const QByteArray& filler, const UnixSocket::Result& result)
{
    std::fprintf(stdout, stdoutFormat, filler.constData());
    // Flushed before the error stream is written, so the two lines keep their order when both
    // streams end in the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", result.call.toLocal8Bit().constData(),
        result.errorText.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

// m_receiver is valid either way. Its initializer reads m_ownReceiver, so m_ownReceiver must stay
// declared before it in the class.
QVEngineChecker::QVEngineChecker(QVEngineCheckerDelegate* delegate, QVCallQueue* receiver)
    : delegate(delegate)
    , m_ownReceiver(receiver ? nullptr : std::make_unique<QVCallQueue>())
    , m_receiver(receiver ? receiver : m_ownReceiver.get())
    , m_jobs(new QVCallQueue(this))
{
}

QVEngineChecker::~QVEngineChecker() = default;

QString QVEngineChecker::versionString() const
{
    return m_versionString;
}

// Returns a copy made under the lock. The mutex is not recursive, so code that already holds
// m_socketLock must not call this.
QString QVEngineChecker::clamdSocketPath() const
{
    QMutexLocker locker(&m_socketLock);
    return clamdSocket;
}

// Both pointers are written on every path and must not be null. The pair suits threshold tests but
// not ordering: as decimals, 1.4.10 and 1.4.1 have the same minor.
void QVEngineChecker::splitVersion(const QString& version, int* major, double* minor)
{
    const qsizetype dot = version.indexOf(QLatin1Char('.'));
    if (dot < 0) {
        *major = QVNumberText::integerValue(version);
        *minor = 0;
        return;
    }
    *major = QVNumberText::integerValue(QStringView(version).left(dot));
    *minor = QVNumberText::decimalValue(QStringView(version).mid(dot + 1));
}

int QVEngineChecker::compareVersions(const QString& left, const QString& right)
{
    const QStringList a = left.split(QLatin1Char('.'));
    const QStringList b = right.split(QLatin1Char('.'));
    // Runs to the end of the longer version and takes missing parts as 0, so 1.4 equals 1.4.0. The
    // first differing part decides: 1.4.10 against 1.4.6 comes down to 10 against 6 and gives 1.
    for (qsizetype i = 0; i < qMax(a.size(), b.size()); ++i) {
        const int x = i < a.size() ? QVNumberText::integerValue(a.at(i)) : 0;
        const int y = i < b.size() ? QVNumberText::integerValue(b.at(i)) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<QVEngineChecker::VersionLine> QVEngineChecker::readVersionLine(const QString& line)
{
    if (line.size() < 9 || !line.startsWith(QLatin1String("ClamAV")))
        return std::nullopt;
    VersionLine parsed;
    const qsizetype slash = line.indexOf(QLatin1Char('/'));
    parsed.dbNeedsUpdate = slash < 0;
    parsed.version = line.mid(7, slash < 0 ? -1 : slash - 7).trimmed();
    if (slash >= 0) {
        const QString rest = line.mid(slash + 1);
        const qsizetype second = rest.indexOf(QLatin1Char('/'));
        parsed.definitionsVersion = rest.left(second).trimmed();
        parsed.definitionsDate = second < 0 ? QString() : rest.mid(second + 1).trimmed();
    }
    if (parsed.version.contains(QLatin1String("devel"))) {
        parsed.devel = true;
        parsed.fileListFlag = true;
        return parsed;
    }
    splitVersion(parsed.version, &parsed.major, &parsed.minor);
    // Every 1.x and later engine has both features; before that the minor
    // number tells (EXIT_1 from 0.96, the file list after 0.95.1).
    parsed.exit1Flag = parsed.major > 0 || parsed.minor >= 96.0;
    parsed.fileListFlag = parsed.major > 0 || parsed.minor > 95.1;
    return parsed;
}

QString QVEngineChecker::bundledEngineVersion()
{
    const QString package = Paths::join(Bundle::resourcePath(), QStringLiteral("clamavEngineInstaller.pkg"));
    return Bundle::infoDictionaryOfBundle(package)
        .value(QStringLiteral("CFBundleShortVersionString"))
        .toString();
}

void QVEngineChecker::takeVersionLine(const QString& line, const VersionLine& parsed)
{
    // What the engine can do belongs to the owner, on the owner's thread;
    // these arrive before the report that follows the check.
    QVEngineCheckerDelegate* const owner = delegate;
    engineFound = true;
    m_lastVersionLine = parsed;
    m_versionString
        = QStringLiteral("%1 v%2 - %3").arg(Bundle::executableName(), Bundle::shortVersionString(), line);
    dbNeedsUpdated = parsed.dbNeedsUpdate;
    if (parsed.devel) {
        m_receiver->post([owner] { owner->setEngineSupportsFileListFlag(true); });
        return;
    }
    m_receiver->post([owner, version = parsed.version] { owner->setEngineShortVersionString(version); });
    SystemLog::write(QString::asprintf("installed major %d minor %f", parsed.major, parsed.minor));
    m_receiver->post([owner, needs = parsed.exit1Flag] { owner->setUpdaterNeedsExit1FreshclamFlag(needs); });

    int bundledMajor = 0;
    double bundledMinor = 0;
    splitVersion(bundledEngineVersion(), &bundledMajor, &bundledMinor);
    SystemLog::write(QString::asprintf("bundled major %d minor %f", bundledMajor, bundledMinor));
    // Compared part by part as whole numbers: read as one decimal, 1.4.10
    // would look older than 1.4.6.
    if (compareVersions(bundledEngineVersion(), parsed.version) > 0)
        engineNeedsUpdated = true;

    m_receiver->post(
        [owner, supports = parsed.fileListFlag] { owner->setEngineSupportsFileListFlag(supports); });
}

void QVEngineChecker::readVersionOutput(const QByteArray& block)
{
    // The first version line settles the check; whatever clamscan prints after it is ignored.
    if (m_versionLineSeen)
        return;
    const QStringList lines = QString::fromUtf8(block).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const std::optional<VersionLine> parsed = readVersionLine(line);
        if (!parsed)
            continue;
        m_versionLineSeen = true;
        takeVersionLine(line, *parsed);
        return;
    }
}

void QVEngineChecker::runCheck()
{
    const QString clamscan = Paths::join(delegate->enginePath(), QStringLiteral("bin/clamscan"));
    if (!QFileInfo::exists(clamscan)) {
        QVEngineCheckerDelegate* owner = delegate;
        m_receiver->post([owner] { owner->engineNotFound(); });
        return;
    }

    m_versionLineSeen = false;
    QProcess process;
    unixTask = &process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(clamscan, { QStringLiteral("-V") });
    if (!process.waitForStarted(-1)) {
        SystemLog::write(QStringLiteral("error:%1").arg(process.errorString()));
    } else {
        // Lines are taken whole: a version line split between two reads
        // would otherwise be read from its first half.
        QByteArray pending;
        auto take = [this, &pending, &process] {
            pending += process.readAllStandardOutput();
            const qsizetype end = pending.lastIndexOf('\n');
            if (end >= 0) {
                readVersionOutput(pending.left(end + 1));
                pending.remove(0, end + 1);
            }
            logErrorBlock(process.readAllStandardError());
        };
        while (process.state() != QProcess::NotRunning) {
            // A closed output stream answers at once; then wait for the end.
            if (!process.waitForReadyRead(ReadSliceMs))
                process.waitForFinished(ReadSliceMs);
            take();
        }
        take();
        if (!pending.isEmpty())
            readVersionOutput(pending);
    }
    unixTask = nullptr;

    QVEngineCheckerDelegate* owner = delegate;
    // Definitions are whatever the engine loads: without a definitions
    // version on its line, signature files of the user's (or the company's)
    // own serve as well, as long as the engine accepts them.
    QVDefinitions found;
    found.folder = QVDefinitions::folderOf(delegate->enginePath());
    found.signatureFiles = int(QVDefinitions::signatureFilesIn(found.folder).size());
    if (engineFound && dbNeedsUpdated && engineLoadsSignatures(delegate->enginePath()))
        dbNeedsUpdated = false;
    else if (engineFound && !dbNeedsUpdated) {
        found.official = true;
        found.version = m_lastVersionLine.definitionsVersion;
        found.date = m_lastVersionLine.definitionsDate;
    }
    m_definitions = found;
    if (engineFound)
        m_receiver->post([owner, found] { owner->setDefinitions(found); });
    if (!engineFound) {
        m_receiver->post([owner] { owner->engineCheckFailedTryAgain(); });
    } else if (dbNeedsUpdated) {
        m_receiver->post([owner] { owner->needToUpdateDB(); });
    } else if (engineNeedsUpdated) {
        m_receiver->post([owner] { owner->needToUpdateEngine(); });
    } else {
        const QString version = m_versionString;
        m_receiver->postAndWait([owner, version] { owner->engineFoundWithVersionString(version); });
    }
}

bool QVEngineChecker::engineLoadsSignatures(const QString& enginePath, qint64* signatures)
{
    // "-" with nothing on the standard input: the engine loads its
    // definitions, scans an empty stream and tells what it knew.
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(Paths::join(enginePath, QStringLiteral("bin/clamscan")), { QStringLiteral("-") });
    if (!process.waitForStarted(-1))
        return false;
    process.waitForFinished(-1);
    logErrorBlock(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    qint64 known = 0;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (line.startsWith("Known viruses:"))
            known = line.mid(14).trimmed().toLongLong();
    if (signatures)
        *signatures = known;
    return known > 0;
}

bool QVEngineChecker::isDistributionEngine(const QString& enginePath)
{
    // cleanPath makes "/usr/" and "/usr" compare equal.
    return !enginePath.isEmpty() && QDir::cleanPath(enginePath) == RootPath::resolve(QStringLiteral("/usr"));
}

QString QVEngineChecker::distributionDefinitionsFolder()
{
    return RootPath::resolve(QStringLiteral("/var/lib/clamav"));
}

QString QVEngineChecker::distributionUpdateLog()
{
    return RootPath::resolve(QStringLiteral("/var/log/clamav/freshclam.log"));
}

QString QVEngineChecker::distributionUpdaterSettings()
{
    return RootPath::resolve(QStringLiteral("/etc/clamav/freshclam.conf"));
}

bool QVEngineChecker::distributionDefinitionsAreReadOnly(const QString& enginePath)
{
    return isDistributionEngine(enginePath)
        && !UserIdentity::permissionBitsLetWrite(distributionDefinitionsFolder());
}

QString QVEngineChecker::distributionUpdaterProblem()
{
    // The end of the log is enough for its last run.
    constexpr qint64 TailBytes = 16 * 1024;
    QFile log(distributionUpdateLog());
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // A log of 20000 bytes is read from offset 3616, a shorter one than the tail from its start.
    // The first line of the tail can therefore be cut.
    log.seek(std::max<qint64>(0, log.size() - TailBytes));
    return QVUpdater::lastProblemLine(QString::fromUtf8(log.readAll()));
}

QString QVEngineChecker::clamdConfPath() const
{
    const QString enginePath = delegate->enginePath();
    // An engine's own file wins, even under /usr. This path is also the answer when no file
    // exists, so callers must cope with a failed read.
    const QString own = Paths::join(enginePath, QStringLiteral("etc/clamd.conf"));
    // The distribution's engine under /usr keeps its configuration in
    // /etc/clamav.
    if (!QFileInfo::exists(own) && QDir::cleanPath(enginePath) == RootPath::resolve(QStringLiteral("/usr")))
        return RootPath::resolve(QStringLiteral("/etc/clamav/clamd.conf"));
    return own;
}

// An unreadable file or one that names no socket leaves the known path as it was. The lock is
// taken after reading and parsing, so other threads never wait for the disk.
void QVEngineChecker::discernClamdSocketLocation()
{
    QByteArray conf;
    if (!InputFile::read(clamdConfPath(), InputFile::clamdConfigurationLimit, &conf))
        return;
    const QString found = socketInClamdConf(conf);
    if (found.isEmpty())
        return;
    QMutexLocker locker(&m_socketLock);
    clamdSocket = found;
}

QString QVEngineChecker::socketInClamdConf(const QByteArray& contents)
{
    const QString text = decodeDetectingEncoding(contents);
    const QLatin1String key("LocalSocket ");
    QString found;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // clamd reads a line that starts with "#" as a comment, and so do we.
        if (line.size() < 13 || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        const qsizetype first = line.indexOf(key);
        if (first < 0)
            continue;
        const qsizetype start = first + key.size();
        const qsizetype second = line.indexOf(key, start);
        // Blanks and a CR around the name are the file's layout, not the name.
        found = line.mid(start, second < 0 ? -1 : second - start).trimmed();
    }
    // An engine path shared by several users keeps each one's socket in
    // their own runtime folder.
    return Paths::expandRuntimeFolder(found);
}

QString QVEngineChecker::clamdRefusal() const
{
    QMutexLocker locker(&m_socketLock);
    return m_clamdRefusal;
}

ClamdAddress QVEngineChecker::clamdAddress()
{
    if (clamdSocketPath().isEmpty())
        discernClamdSocketLocation();
    return QVDaemonConfiguration::read(clamdConfPath()).address(clamdSocketPath());
}

bool QVEngineChecker::talkToClamdWithCommand(const QString& command)
{
    const ClamdAddress address = clamdAddress();
    auto noteRefusal = [this](const QString& reason) {
        QMutexLocker locker(&m_socketLock);
        m_clamdRefusal = reason;
    };
    if (address.isTcp()) {
        // A daemon reached over TCP (no LocalSocket) is asked there.
        QString error;
        DaemonPeer::Check peer;
        const bool told = ClamdSession::tell(address, command.toLatin1(), ReplyLimit, ReplyTimeoutMs, &error, &peer);
        noteRefusal(told || peer.reason.isEmpty() ? QString() : peer.reason);
        if (!peer.reason.isEmpty())
            SystemLog::write(QStringLiteral("clamd not used: %1").arg(peer.reason));
        if (told)
            m_clamdUserId = peer.userId;
        return told;
    }
    const QString socket = address.socketPath;
    if (socket.isEmpty()) {
        SystemLog::write(QStringLiteral("no clamd socket named in %1").arg(clamdConfPath()));
        return false;
    }

    QByteArray message = command.toLatin1();
    message.append('\0');
    const UnixSocket::Result result
        = UnixSocket::sendIgnoringReply(socket, message, ReplyLimit, ReplyTimeoutMs, address.daemonUser);
    const QByteArray name = QFile::encodeName(socket);
    noteRefusal(result.failure == UnixSocket::Failure::Refused ? result.errorText : QString());
    switch (result.failure) {
    case UnixSocket::Failure::None:
        m_clamdUserId = result.peerUserId;
        return true;
    case UnixSocket::Failure::Refused:
        SystemLog::write(QStringLiteral("clamd not used: %1").arg(result.errorText));
        return false;
    case UnixSocket::Failure::PathTooLong:
        SystemLog::write(QStringLiteral("clamd socket path is longer than %1 bytes, not used: %2")
                             .arg(QString::number(UnixSocket::maximumPathLength()), socket));
        return false;
    case UnixSocket::Failure::Socket:
        printFailure("Error, can't create socket endpoint for %s.\n", name, result);
        return false;
    case UnixSocket::Failure::Connect:
        printFailure("Error, can't connect to clamd through %s.\n", name, result);
        return false;
    case UnixSocket::Failure::Write:
        printFailure("Error, could not write to %s socket\n", QByteArrayLiteral("UNIX"), result);
        return false;
    }
    return false;
}

bool QVEngineChecker::clamdResponding()
{
    return talkToClamdWithCommand(QStringLiteral("PING"));
}

void QVEngineChecker::quitClamd()
{
    talkToClamdWithCommand(QStringLiteral("QUIT"));
}

// Looks at process paths and asks no socket, so true does not mean that a daemon answers;
// clamdResponding tests that.
bool QVEngineChecker::clamdRunning()
{
    const QStringList executables = ProcessList::executablePaths();
    for (const QString& executable : executables)
        if (executable.contains(QLatin1String("clamd")))
            return true;
    return false;
}

std::unique_lock<std::mutex> QVEngineChecker::lockClamdStart()
{
    static std::mutex starting;
    return std::unique_lock<std::mutex>(starting);
}

void QVEngineChecker::startClamd()
{
    const QString clamd = Paths::join(delegate->enginePath(), QStringLiteral("sbin/clamd"));
    QVEngineCheckerDelegate* owner = delegate;
    // Another user's daemon on this engine's address is never replaced by a
    // start of ours (which could not listen there anyway).
    if (!clamdRefusal().isEmpty()) {
        m_receiver->post([owner] { owner->clamdFailedToStart(); });
        return;
    }
    // A scan through the daemon may be starting it at the same moment; a
    // second daemon on the same socket and log only fails.
    const auto starting = lockClamdStart();
    if (clamdResponding()) {
        m_receiver->post([owner] { owner->clamdStarted(); });
        return;
    }
    SystemLog::write(QStringLiteral("starting clamd..."));
    bool started = false;
    {
        QProcess process;
        unixTask = &process;
        process.setStandardInputFile(QProcess::nullDevice());
        // The daemon keeps what it inherits; nothing of ours stays open in it.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(clamd, QStringList());
        if (process.waitForStarted(-1)) {
            while (process.state() != QProcess::NotRunning) {
                process.waitForFinished(ReadSliceMs);
                logErrorBlock(process.readAllStandardError());
            }
            logErrorBlock(process.readAllStandardError());
            started = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        } else {
            SystemLog::write(QStringLiteral("error:%1").arg(process.errorString()));
        }
        unixTask = nullptr;
    }
    // Started means answering on this engine's address: another daemon on
    // the machine is no sign that ours came up. The daemon may still be
    // loading its definitions when the command returns; one that said it
    // failed is given a moment only.
    const ClamdAddress address = clamdAddress();
    const int waits = started ? ClamdStartWaits : ClamdFailedWaits;
    for (int attempt = 0; address.isValid() && attempt < waits; ++attempt) {
        QString quiet;
        if (!ClamdSession::ask(address, "PING", ReplyTimeoutMs, &quiet).isNull())
            break;
        QThread::msleep(ClamdStartWaitMs);
    }
    if (clamdResponding())
        m_receiver->post([owner] { owner->clamdStarted(); });
    else
        m_receiver->post([owner] { owner->clamdFailedToStart(); });
}
