/*
 * Builds the surroundings a test runs in and takes them down again: a home folder, an engine, a
 * log listener, a second user, a small disk and malformed or deeply nested property lists. The
 * fixtures acquire in their constructor and release in their destructor, so declaring one in a
 * test is enough, and its scope decides how long it lasts. Environment variables, the log sink,
 * users and mounts belong to the process or the machine, not to the object, which is why each of
 * those destructors undoes its change. Constructors do not throw or skip; a test asks isValid(),
 * made() or mounted() before relying on the engine, user or disk.
 */
#include "TestEnvironment.h"

#include "SystemLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <sys/statvfs.h>

namespace TestEnvironment {

QByteArray eicar()
{
    // The doubled backslash is C++ escaping for a single byte, and no line end follows the last
    // character, which gives the exact length.
    return QByteArrayLiteral("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*");
}

// The old values are read in the initialiser list, before the body overwrites them. Programs
// started later inherit the changed environment, so they see the same home as the test itself.
TempHome::TempHome()
    : m_oldHome(qgetenv("HOME"))
    , m_oldConfig(qgetenv("XDG_CONFIG_HOME"))
    , m_oldData(qgetenv("XDG_DATA_HOME"))
    , m_oldCache(qgetenv("XDG_CACHE_HOME"))
    , m_oldState(qgetenv("XDG_STATE_HOME"))
{
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configFolder()));
    // The data folder follows the home (~/.local/share), as the user's own
    // engine does.
    qunsetenv("XDG_DATA_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/.cache")));
    // The logs follow the home too (~/.local/state), as the programs a test
    // starts see them.
    qunsetenv("XDG_STATE_HOME");
}

TempHome::~TempHome()
{
    // The variables are restored here in the body, before m_dir is destroyed and removes the
    // folder they pointed into.
    qputenv("HOME", m_oldHome);
    if (m_oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
    // The constructor left this one unset, so there is something to do only if it had a value. The
    // same holds for XDG_STATE_HOME below.
    if (!m_oldData.isEmpty())
        qputenv("XDG_DATA_HOME", m_oldData);
    if (m_oldCache.isEmpty())
        qunsetenv("XDG_CACHE_HOME");
    else
        qputenv("XDG_CACHE_HOME", m_oldCache);
    if (!m_oldState.isEmpty())
        qputenv("XDG_STATE_HOME", m_oldState);
}

QString TempHome::configFolder() const
{
    return m_dir.path() + QStringLiteral("/.config");
}

QString buildDir()
{
    // Empty when the variable is unset; paths built from it then begin at "/".
    return qEnvironmentVariable("QUORVEX_BUILD_DIR");
}

EnginePrefix::EnginePrefix(const EngineOptions& options)
    // A short path keeps the daemon's socket name within the platform limit.
    : m_dir(QStringLiteral("/tmp/qve-XXXXXX"))
{
    QString script = qEnvironmentVariable("QUORVEX_INSTALL_ENGINE");
    QStringList arguments { QStringLiteral("--prefix"), m_dir.path(), QStringLiteral("--no-packages") };
    if (options.eicar)
        arguments << QStringLiteral("--eicar");
    if (options.record)
        arguments << QStringLiteral("--record");
    if (!options.runFreshclam)
        arguments << QStringLiteral("--no-runfreshclam");
    QProcess process;
    process.start(QStringLiteral("/bin/sh"), QStringList { script } + arguments);
    // No time limit: the default of 30 seconds could cut an installation short.
    process.waitForFinished(-1);
    m_valid = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!m_valid)
        m_error = QString::fromUtf8(process.readAllStandardError());
}

// A record's file name is a time in nanoseconds, a process number and the tool, joined by hyphens.
// Sorting by name therefore sorts by time. A missing record folder gives an empty list.
QList<EnginePrefix::Run> EnginePrefix::recordedRuns() const
{
    QList<Run> runs;
    QDir record(path() + QStringLiteral("/record"));
    for (const QString& name : record.entryList(QDir::Files, QDir::Name)) {
        QFile file(record.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Run run;
        // Everything from the third field on, so a hyphen in the tool's own name survives:
        // "17-42-my-tool" gives "my-tool".
        run.tool = name.section(QLatin1Char('-'), 2);
        const QByteArray data = file.readAll();
        // Each argument ends with a NUL, so "a", NUL, "b", NUL splits into "a", "b" and an empty
        // rest, which is dropped below.
        for (const QByteArray& argument : data.split('\0'))
            run.arguments << QString::fromUtf8(argument);
        if (!run.arguments.isEmpty())
            run.arguments.removeLast(); // after the last NUL
        runs.append(run);
    }
    return runs;
}

void EnginePrefix::clearRecord() const
{
    QDir(path() + QStringLiteral("/record")).removeRecursively();
}

void EnginePrefix::replaceTool(const QString& relativePath, const QByteArray& script) const
{
    const QString file = path() + QLatin1Char('/') + relativePath;
    writeFile(file, script);
    // A newly written file is not executable. Everyone gets read and execute rights, so another
    // user can run the tool as well.
    QFile::setPermissions(file,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup
            | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

// The script finds the prefix from its own location and names its record the way recordedRuns()
// takes it apart. printf repeats its format for each argument, which puts a NUL after every one.
void EnginePrefix::replaceFreshclamWithFailingStandIn(int status) const
{
    replaceTool(QStringLiteral("bin/freshclam"),
        "#!/bin/sh\n"
        "# Stand-in for freshclam without a network: no mirror answers.\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "mkdir -p \"$PREFIX/record\"\n"
        "printf '%s\\0' \"$@\" > \"$PREFIX/record/$(date +%s%N)-$$-$(basename \"$0\")\"\n"
        "echo \"ClamAV update process started at $(date)\"\n"
        "echo \"ERROR: Can't query current.cvd.clamav.net\"\n"
        "echo \"ERROR: Update failed.\"\n"
        "exit "
            + QByteArray::number(status) + "\n");
}

// Shared by the LogCapture and the sink's lambda. Lines may arrive from several threads, so the
// mutex guards the list.
struct LogCapture::State {
    QMutex mutex;
    QStringList lines;
};

LogCapture::LogCapture()
    : m_state(std::make_shared<State>())
{
    // The lambda holds its own reference, so a line still being delivered while the LogCapture
    // goes away is appended to a live list.
    auto state = m_state;
    SystemLog::setSink([state](const QString& line) {
        QMutexLocker locker(&state->mutex);
        state->lines.append(line);
    });
}

LogCapture::~LogCapture()
{
    // The sink is emptied, not set back to an earlier one, so use one capture at a time.
    SystemLog::setSink({});
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_state->mutex);
    // A copy made under the lock: callers such as contains() can walk it while new lines arrive.
    return m_state->lines;
}

bool LogCapture::contains(const QString& text) const
{
    for (const QString& line : lines())
        if (line.contains(text))
            return true;
    return false;
}

// Makes the parent folders first and replaces old contents. The path comes back so that a call can
// stand inside an expression; the file is closed by then.
QString writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(contents);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray binaryDictionary(const QString& key, const QString& value)
{
    // Objects: the dictionary, its key, its value; both texts as UTF-16
    // strings (marker 0x6n, n units big-endian), which may hold any
    // character.
    const auto utf16 = [](const QString& text) {
        // The low half of the marker holds the length, and 15 there would announce a separate
        // length object, hence the limit of 14.
        QByteArray object(1, char(0x60 | text.size()));
        for (QChar c : text)
            object.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
        return object;
    };
    QByteArray data("bplist00");
    const int dictionary = data.size();
    data.append("\xD1\x01\x02", 3);
    const int keyObject = data.size();
    data.append(utf16(key));
    const int valueObject = data.size();
    data.append(utf16(value));
    const int offsets = data.size();
    // One byte per offset is enough: two texts of 14 characters end at 8 + 3 + 29 + 29 = 69. For
    // "ab" and "c" the offsets are 8, 11 and 16, and the table starts at 19.
    data.append(char(dictionary)).append(char(keyObject)).append(char(valueObject));
    QByteArray trailer(32, '\0');
    trailer[6] = 1; // offset size
    trailer[7] = 1; // object reference size
    trailer[15] = 3; // objects
    trailer[31] = char(offsets);
    return data + trailer;
}

QByteArray nestedArrays(int depth)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n")
        + QByteArray("<array>").repeated(depth) + QByteArray("</array>").repeated(depth)
        + QByteArray("\n</plist>\n");
}

// Three levels of width 2 give A2 01 01, A2 02 02 and A0 at offsets 8, 11 and 14, with the table
// at 15. The file grows with levels times width, while the values it stands for multiply at each
// level.
QByteArray binaryNestedArrays(int levels, int width, bool cycle, const QByteArray& leaf)
{
    // Object i is an array naming object i + 1 `width` times; the last one
    // is empty, or names the first.
    const int refSize = levels < 0x100 ? 1 : levels < 0x10000 ? 2 : 4;
    auto bigEndian = [](quint64 value, int size) {
        QByteArray bytes(size, '\0');
        for (int i = size - 1; i >= 0; --i, value >>= 8)
            bytes[i] = char(value & 0xFF);
        return bytes;
    };
    QByteArray data("bplist00");
    QList<quint64> offsets;
    for (int i = 0; i < levels; ++i) {
        offsets << quint64(data.size());
        const bool last = i == levels - 1;
        // With `cycle` the last array is written like the others but names object 0, and `leaf` is
        // ignored.
        if (last && !cycle) {
            data.append(leaf.isEmpty() ? QByteArray(1, char(0xA0)) : leaf);
            continue;
        }
        data.append(char(0xA0 | width));
        for (int n = 0; n < width; ++n)
            data.append(bigEndian(last ? 0 : quint64(i + 1), refSize));
    }
    const quint64 table = quint64(data.size());
    // The table lies behind all objects, so a size that can hold its position can hold every
    // offset in it.
    const int offsetSize = table < 0x100 ? 1 : table < 0x10000 ? 2 : 4;
    for (quint64 offset : std::as_const(offsets))
        data.append(bigEndian(offset, offsetSize));
    QByteArray trailer(6, '\0');
    trailer.append(char(offsetSize)).append(char(refSize));
    trailer.append(bigEndian(quint64(levels), 8)).append(bigEndian(0, 8)).append(bigEndian(table, 8));
    return data + trailer;
}

// At most five digits of the process number keep the name short: "qv" in process 1234567 becomes
// "qv34567". A user of that name left by an aborted run is removed first; that call's failure is
// the normal case and is ignored.
OtherUser::OtherUser(const QByteArray& prefix)
    : m_name(prefix + QByteArray::number(QCoreApplication::applicationPid() % 100000))
{
    const QString name = QString::fromLatin1(m_name);
    QProcess::execute(QStringLiteral("userdel"), { name });
    m_made = QProcess::execute(QStringLiteral("useradd"),
                 { QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-s"), QStringLiteral("/bin/sh"), name })
        == 0;
}

OtherUser::~OtherUser()
{
    if (!m_made)
        return;
    const QString name = QString::fromLatin1(m_name);
    // A process still running as her (a daemon a test started, killed just
    // before and not yet gone) keeps userdel from removing her.
    for (int tries = 0; tries < 50; ++tries) {
        // pkill returns 0 as long as it finds a process to signal, so the loop ends once none is
        // left, or after about five seconds of waiting.
        if (QProcess::execute(QStringLiteral("pkill"), { QStringLiteral("-KILL"), QStringLiteral("-u"), name }) != 0)
            break;
        QThread::msleep(100);
    }
    QProcess::execute(QStringLiteral("userdel"), { name });
}

bool OtherUser::run(const QByteArray& command) const
{
    QProcess shell;
    shell.start(QStringLiteral("runuser"),
        { QStringLiteral("-u"), QString::fromLatin1(m_name), QStringLiteral("--"), QStringLiteral("sh"),
            QStringLiteral("-c"), QString::fromLocal8Bit(command) });
    // A command that runs longer than 30 seconds counts as failed.
    return shell.waitForFinished(30000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

SmallDisk::SmallDisk(const QString& folder, const QString& size)
    : m_folder(folder)
{
    QDir().mkpath(folder);
    QProcess mount;
    mount.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mount.start(QStringLiteral("mount"),
        { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
            QStringLiteral("size=%1,mode=0700").arg(size), QStringLiteral("tmpfs"), folder });
    m_mounted = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit
        && mount.exitCode() == 0;
}

SmallDisk::~SmallDisk()
{
    // A lazy unmount detaches the disk even while a file on it is still open.
    if (m_mounted)
        QProcess::execute(QStringLiteral("umount"), { QStringLiteral("-l"), m_folder });
}

void SmallDisk::fill(qint64 leave) const
{
    QFile filler(m_folder + QStringLiteral("/.filler"));
    // Unbuffered, so that each write reaches the disk before the free space is measured again.
    // Appending lets a second call continue the same filler.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    const auto freeBytes = [this] {
        struct statvfs info;
        return ::statvfs(QFile::encodeName(m_folder).constData(), &info) == 0
            ? qint64(info.f_bavail) * qint64(info.f_frsize)
            : 0;
    };
    const QByteArray block(4096, 'f');
    while (freeBytes() > leave + block.size() && filler.write(block) == block.size()) { }
    const QByteArray byte(1, 'f');
    // Single bytes close the gap that whole blocks would overshoot. On a tmpfs with 4096-byte
    // pages, 12288 free and `leave` 5000: one block leaves 8192, then one byte takes a whole page
    // and leaves 4096. A failed statvfs counts as 0 free and ends both loops.
    while (freeBytes() > leave && filler.write(byte) == 1) { }
}

} // namespace TestEnvironment
