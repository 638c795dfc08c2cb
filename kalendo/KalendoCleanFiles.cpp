/*
 * Cuts an engine run down to the files that are not already recorded as clean, then updates that
 * record from the result. choose() walks the path in the last argument and writes two temporary
 * files: a list for the engine and a parallel file of states. The caller runs the engine and
 * passes its status and log to finish(), which reads the states back and saves the record. The
 * object must outlive the engine run, because its destructor deletes both files.
 */
#include "KalendoCleanFiles.h"

#include "PathBytes.h"
#include "QVCleanFileRecord.h"
#include "QVScanWalk.h"
#include "SystemLog.h"
#include "TemporaryFiles.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <cstring>
#include <mutex>

namespace {

QString privateFile(const QString& prefix)
{
    const QString folder = TemporaryFiles::folder();
    if (folder.isEmpty())
        return QString();
    return folder + QLatin1Char('/') + prefix + QLatin1Char('-')
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// An empty name, which privateFile() gives when there is no temporary folder, fails here and sends
// choose() back to the plain scan.
bool openNew(QFile* file)
{
    return !file->fileName().isEmpty() && TemporaryFiles::createExclusively(file->fileName(), QByteArray())
        && file->open(QIODevice::WriteOnly | QIODevice::Append);
}

// One listed file as the states file keeps it: its state, whether it may go
// into the record, and its path's length and bytes.
struct StateRecord {
    // Written and read back as raw memory within one run, followed by `length` bytes of path.
    QVCleanFileRecord::State state;
    quint32 recordable;
    quint32 length;
};

// Every path a line of the scan log could name: the text before each ": ".
void addNamedPaths(const QByteArray& line, QSet<QByteArray>* named)
{
    // A path may itself contain ": ", so each prefix counts: "/a: b: X FOUND" gives "/a" and "/a:
    // b". A prefix too many only keeps a clean file out of the record.
    for (qsizetype at = line.indexOf(": "); at > 0; at = line.indexOf(": ", at + 1))
        named->insert(line.left(at));
}

} // namespace

KalendoCleanFiles::KalendoCleanFiles(
    const QString& enginePath, const QString& recordPath, bool scanMail, const QString& extraWords)
    : m_enginePath(enginePath)
    , m_recordPath(recordPath)
    , m_scanMail(scanMail)
    , m_extraWords(extraWords)
{
}

KalendoCleanFiles::~KalendoCleanFiles()
{
    if (!m_listPath.isEmpty())
        QFile::remove(m_listPath);
    if (!m_statesPath.isEmpty())
        QFile::remove(m_statesPath);
}

// Answers whether the engine must run. Every early way out returns true with the arguments
// untouched, so the engine then scans the whole path.
bool KalendoCleanFiles::choose(QStringList* arguments)
{
    if (m_recordPath.isEmpty() || arguments->isEmpty())
        return true;
    const QByteArray context = QVScanWalk::clamscanContext(m_enginePath, m_scanMail, m_extraWords);
    if (context.isEmpty())
        return true;
    const qint64 scanStartNs = QVCleanFileRecord::nowNs();
    const QString path = arguments->last();
    QStringList exclusions;
    for (const QString& argument : std::as_const(*arguments))
        if (argument.startsWith(QLatin1String("--exclude="))
            || argument.startsWith(QLatin1String("--exclude-dir=")))
            exclusions << argument;

    auto record = std::make_unique<QVCleanFileRecord>(m_recordPath);
    record->load(context);
    QFile list(privateFile(QStringLiteral("Kalendo")));
    QFile states(privateFile(QStringLiteral("Kalendo-states")));
    // Kept before opening, so that the destructor also removes the first file when the second
    // cannot be made.
    m_listPath = list.fileName();
    m_statesPath = states.fileName();
    if (!openNew(&list) || !openNew(&states)) {
        SystemLog::write(QStringLiteral("Kalendo cannot write its scan list: %1").arg(list.errorString()));
        return true;
    }

    std::mutex mutex;
    // Looked up once for each device, with the first regular file listed from it.
    QHash<quint64, qint64> granularity; // per device
    bool usable = true;
    const std::atomic<bool> stopped { false };
    QVScanWalk::walk(
        { path }, exclusions,
        [&](QVScanWalk::Found&& found) {
            std::lock_guard lock(mutex);
            if (found.kind == QVScanWalk::Found::Remembered) {
                ++m_remembered;
                record->taken(found.state);
                return true;
            }
            // Folders the engine cannot open, links and excluded files are
            // passed over by the engine itself when it is given the folder;
            // given a list, it is not told about them.
            if (found.kind != QVScanWalk::Found::Scan)
                return true;
            const QByteArray bytes = PathBytes::fromEscapedText(found.path);
            // A name with a line feed cannot be a line of the list: the
            // engine then walks the folder itself.
            if (bytes.contains('\n')) {
                usable = false;
                return false;
            }
            StateRecord entry { found.state, 0, quint32(bytes.size()) };
            if (found.regular) {
                auto known = granularity.constFind(found.state.device);
                if (known == granularity.cend())
                    known
                        = granularity.insert(found.state.device, QVCleanFileRecord::timeGranularityNs(bytes));
                // A file with 0 here is still listed and scanned; it just never enters the record.
                entry.recordable = record->keepsVolume(found.state.device)
                        && QVCleanFileRecord::mayRecord(found.state, *known, scanStartNs)
                    ? 1
                    : 0;
            }
            list.write(bytes + '\n');
            states.write(reinterpret_cast<const char*>(&entry), sizeof entry);
            states.write(bytes);
            ++m_listed;
            return true;
        },
        &stopped, record.get());
    // Closing flushes buffered data, so a failure to write it out can still show in the check
    // below.
    list.close();
    states.close();
    if (!usable || list.error() != QFileDevice::NoError || states.error() != QFileDevice::NoError) {
        // The engine will read everything after all, so no file counts as skipped.
        m_remembered = 0;
        return true;
    }
    // finish() works only once this is set.
    m_record = std::move(record);
    m_used = true;
    arguments->last() = QStringLiteral("--file-list=") + m_listPath;
    // With five files remembered and none listed this is false, and the caller takes status 0
    // without starting the engine.
    return m_listed > 0;
}

void KalendoCleanFiles::finish(int status, const QByteArray& logText)
{
    if (!m_record)
        return;
    // Any other status proves nothing about the listed files, so none is added or forgotten.
    if (status == 0 || status == 1) {
        QSet<QByteArray> named;
        for (const QByteArray& line : logText.split('\n'))
            addNamedPaths(line, &named);
        QFile states(m_statesPath);
        if (states.open(QIODevice::ReadOnly)) {
            StateRecord entry;
            while (states.read(reinterpret_cast<char*>(&entry), sizeof entry) == qint64(sizeof entry)) {
                const QByteArray path = states.read(entry.length);
                if (path.size() != qsizetype(entry.length))
                    break;
                // Being named in the log outweighs `recordable`, whatever the line says about the
                // file.
                if (named.contains(path))
                    m_record->forget(entry.state);
                else if (entry.recordable)
                    m_record->add(entry.state);
            }
        }
    }
    QString error;
    if (!m_record->save(&error))
        SystemLog::write(QStringLiteral("The record of clean files could not be saved: %1").arg(error));
    m_record.reset();
}
