/*
 * Turns the text of a preference into daemon addresses and finds out how many threads a daemon
 * runs. The text is split into entries, and each entry becomes a member with either an address or
 * a problem. That step looks at the file system but connects to nothing. A scan asks the daemon
 * for its thread count only when the member is not `configured`.
 */
#include "QVDaemonPool.h"

#include "Paths.h"

#include <QRegularExpression>

#include <sys/stat.h>

namespace QVDaemonPool {

QStringList entriesIn(const QString& text)
{
    QStringList entries;
    static const QRegularExpression separators(QStringLiteral("[,\\n]"));
    // "a, ,b\na" gives "a" and "b": the blank part is dropped and a repeated entry keeps its first
    // place.
    for (const QString& part : text.split(separators, Qt::SkipEmptyParts)) {
        const QString entry = part.trimmed();
        if (!entry.isEmpty() && !entries.contains(entry))
            entries << entry;
    }
    return entries;
}

// The first character, after "~/" is expanded, picks the form: '/' for a path, '[' for a bracketed
// address, else a host. Callers look at `problem` before they use the address.
QVDaemonPoolMember member(const QString& entry)
{
    QVDaemonPoolMember found;
    found.entry = entry;
    QString text = entry;
    if (text.startsWith(QLatin1String("~/")))
        text = Paths::expandTilde(text);
    if (text.startsWith(QLatin1Char('/'))) {
        struct stat info;
        const QByteArray encoded = text.toLocal8Bit();
        if (::stat(encoded.constData(), &info) == 0 && S_ISREG(info.st_mode)) {
            // A daemon's configuration: where it listens and what it runs.
            found.configuration = QVDaemonConfiguration::read(text);
            found.configured = !found.configuration.contents.isEmpty();
            QString socket;
            // simplified() turns tabs and runs of blanks into one blank, so the value starts at
            // 12, right after "LocalSocket ". The last such line wins.
            for (const QByteArray& raw : found.configuration.contents.split('\n')) {
                const QByteArray line = raw.simplified();
                if (line.startsWith("LocalSocket "))
                    socket = Paths::expandRuntimeFolder(QString::fromUtf8(line.mid(12)));
            }
            found.address = found.configuration.address(socket);
            // A TCPAddr of another host in the daemon's configuration
            // counts as named, as the engine's own configuration does.
            if (!found.configured)
                found.problem = QStringLiteral("%1 cannot be read").arg(entry);
            else if (!found.address.isValid())
                found.problem = QStringLiteral("%1 names neither a LocalSocket nor a TCPSocket").arg(entry);
            return found;
        }
        // A socket (or nothing yet: connecting will tell).
        found.address.socketPath = text;
        return found;
    }
    // host:port, [address]:port, or a host alone.
    QString host = text;
    QString port;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            found.problem = QStringLiteral("%1 is not an address").arg(entry);
            return found;
        }
        // For "[fd00::5]:3310" the bracket closes at 8: the host is the 7 characters from 1, the
        // rest ":3310".
        host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            port = rest.mid(1);
        else if (!rest.isEmpty()) {
            found.problem = QStringLiteral("%1 is not an address").arg(entry);
            return found;
        }
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon sets off a port; a bare "fd00::5" has two and stays whole as the host.
        host = text.section(QLatin1Char(':'), 0, 0);
        port = text.section(QLatin1Char(':'), 1);
    }
    bool ok = true;
    const uint number = port.isEmpty() ? defaultTcpPort : port.toUInt(&ok);
    // The upper bound keeps the cast to quint16 below from wrapping: 70000 would become 4464.
    if (host.isEmpty() || host.contains(QLatin1Char(' ')) || !ok || number == 0 || number > 65535) {
        found.problem = QStringLiteral("%1 is not an address").arg(entry);
        return found;
    }
    found.address.host = host;
    found.address.port = quint16(number);
    return found;
}

int maxThreadsInStats(const QByteArray& reply)
{
    for (const QByteArray& raw : reply.split('\n')) {
        const QList<QByteArray> words = raw.simplified().split(' ');
        if (words.value(0) != "THREADS:")
            continue;
        // The bound leaves a word after "max" to read. In "THREADS: live 1 idle 0 max 12" it is
        // found at 5 and the 12 at 6.
        for (qsizetype i = 1; i + 1 < words.size(); ++i) {
            if (words[i] == "max") {
                bool ok = false;
                const int threads = words[i + 1].toInt(&ok);
                return ok && threads > 0 ? threads : -1;
            }
        }
    }
    return -1;
}

int askMaxThreads(const ClamdAddress& address, int timeoutMs, QString* error, bool* refused)
{
    // `error` must not be null, since it is written below when an answer came but held no usable
    // count.
    const QByteArray reply = ClamdSession::ask(address, "STATS", timeoutMs, error, refused);
    if (reply.isNull())
        return -1;
    const int threads = maxThreadsInStats(reply);
    if (threads < 0)
        *error = QStringLiteral("its answer to STATS names no MaxThreads");
    return threads;
}

} // namespace QVDaemonPool
