/*
 * Checks the official definitions files of a source folder with the engine's own tools and
 * installs the newer ones. importFolder goes over the files twice: first each is verified and its
 * header read, then those that passed are compared with what is installed, copied and renamed into
 * place. The destination is asked for between the two passes, and only if a file passed. Each
 * file's outcome is carried from the first pass to the second, where a provisional Taken can still
 * become NotNewer or Failed. The tools run as child processes without a time limit, so a call
 * lasts as long as they do.
 */
#include "QVDefinitionsImport.h"

#include "Paths.h"
#include "QVDefinitions.h"
#include "SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// The engine's own words: its last "ERROR:" line, without the tool's
// prefixes ("ERROR: cvdinfo: Verification: Can't verify database
// integrity" says "Can't verify database integrity").
QString engineReason(const QByteArray& errors, int status)
{
    // A later "ERROR:" line replaces whatever was found before, while a "LibClamAV Error:" line
    // counts only as long as there is no reason yet.
    QString reason;
    for (const QByteArray& raw : errors.split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("ERROR:")))
            reason = line.mid(6).trimmed();
        else if (reason.isEmpty() && line.startsWith(QLatin1String("LibClamAV Error:")))
            reason = line.mid(16).trimmed();
    }
    // Each prefix is taken off once and in this order, since "Verification:" comes to the front
    // only after "cvdinfo:" has gone.
    for (const char* prefix : { "cvdinfo:", "Verification:" })
        if (reason.startsWith(QLatin1String(prefix)))
            reason = reason.mid(qsizetype(qstrlen(prefix))).trimmed();
    return reason.isEmpty() ? QStringLiteral("status %1").arg(status) : reason;
}

// Answers "" when no sigtool is found; verify then checks a .cvd with clamscan, like the other
// forms.
QString sigtoolOf(const QString& enginePath)
{
    const QString own = Paths::join(enginePath, QStringLiteral("bin/sigtool"));
    if (QFileInfo(own).isExecutable())
        return own;
    // The distribution's tools lie together; a wrapper engine path has
    // none of its own.
    const QString beside = QStandardPaths::findExecutable(QStringLiteral("sigtool"),
        { QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin") });
    return beside;
}

bool runTool(const QString& program, const QStringList& arguments, QString* reason)
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    // Only the error stream is kept, as the reason is read from it. With the null device as input,
    // a clamscan told to scan "-" meets the end of its input at once.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForStarted(-1)) {
        *reason = QStringLiteral("%1: %2").arg(program, process.errorString());
        return false;
    }
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *reason = engineReason(process.readAllStandardError(), process.exitCode());
    return false;
}

} // namespace

// The tool's exit status 0 is the whole answer; `reason` is written only on failure.
bool QVDefinitionsImport::verify(const QString& file, const QString& enginePath, QString* reason)
{
    const QString sigtool = sigtoolOf(enginePath);
    if (file.endsWith(QLatin1String(".cvd"), Qt::CaseInsensitive) && !sigtool.isEmpty())
        return runTool(sigtool, { QStringLiteral("--info"), file }, reason);
    // The engine loads it alone and scans nothing with it.
    return runTool(Paths::join(enginePath, QStringLiteral("bin/clamscan")),
        { QStringLiteral("--database=") + file, QStringLiteral("--no-summary"), QStringLiteral("-") }, reason);
}

QList<QVDefinitionsImport::Outcome> QVDefinitionsImport::importFolder(
    const QString& source, const QString& enginePath, const QString& definitionsFolder)
{
    return importFolder(source, enginePath, [definitionsFolder](QString*) { return definitionsFolder; });
}

QList<QVDefinitionsImport::Outcome> QVDefinitionsImport::importFolder(const QString& source,
    const QString& enginePath, const std::function<QString(QString* error)>& destination)
{
    using Kind = Outcome::Kind;
    QList<Outcome> outcomes;
    QList<QString> accepted;
    // First what the engine says of each file.
    const QFileInfoList entries = QDir(source).entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!QVDefinitions::isOfficialFileName(entry.fileName()))
            continue;
        Outcome outcome;
        outcome.file = entry.fileName();
        const QVDefinitions::Header header = QVDefinitions::readHeader(entry.filePath());
        outcome.version = header.valid ? header.version : 0;
        // The engine is asked before the header is judged, so a file that fails both checks is
        // reported with the engine's reason.
        if (!verify(entry.filePath(), enginePath, &outcome.reason)) {
            outcome.kind = Kind::Refused;
        } else if (!header.valid) {
            outcome.kind = Kind::Refused;
            outcome.reason = QStringLiteral("no definitions header");
        } else {
            outcome.kind = Kind::Taken; // so far
            accepted << entry.filePath();
        }
        if (outcome.kind == Kind::Refused)
            SystemLog::write(QStringLiteral("refused definitions %1: %2").arg(entry.filePath(), outcome.reason));
        outcomes << outcome;
    }
    // Nothing passed, so `destination` is not called and no folder gets made.
    if (accepted.isEmpty())
        return outcomes;

    QString error;
    const QString definitionsFolder = destination(&error);
    for (Outcome& outcome : outcomes) {
        if (outcome.kind != Kind::Taken)
            continue;
        if (definitionsFolder.isEmpty()) {
            outcome.kind = Kind::Failed;
            outcome.reason = error;
            continue;
        }
        // Installed under a lower-case name, as installedVersionIn looks for lower-case
        // extensions: "Daily.CVD" becomes "daily.cvd". The source is still opened by its own
        // spelling.
        const QString name = outcome.file.toLower();
        outcome.installedVersion = QVDefinitions::installedVersionIn(definitionsFolder, name);
        // An equal version is not copied again. A database not yet installed counts as 0, and an
        // accepted header is above 0, so it passes. The folder is read anew for each file, so two
        // forms in one source are settled in name order: after daily.cld 27500 is taken, daily.cvd
        // 27400 is NotNewer, while 27510 would replace it.
        if (outcome.version <= outcome.installedVersion) {
            outcome.kind = Kind::NotNewer;
            continue;
        }
        // Written beside its final name and renamed into place, so the
        // engine never meets half a file.
        QFile in(Paths::join(source, outcome.file));
        QSaveFile out(Paths::join(definitionsFolder, name));
        bool copied = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly);
        // Copied in blocks of 1 MiB, so a large database is not held in memory whole. An empty
        // block before the end means a failed read, and a short write also ends the copy.
        while (copied && !in.atEnd()) {
            const QByteArray block = in.read(1 << 20);
            copied = !block.isEmpty() && out.write(block) == block.size();
        }
        // Set before the commit, so the file has its final rights (0644) from the moment it
        // appears under its name, and an engine run by another user can read it.
        if (copied)
            out.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Without a successful commit the file already under this name stays as it was, and
        // QSaveFile discards what was written so far.
        if (!copied || !out.commit()) {
            outcome.kind = Kind::Failed;
            outcome.reason = !in.errorString().isEmpty() && !in.isOpen() ? in.errorString() : out.errorString();
            continue;
        }
        // The older forms of the same database go, as freshclam leaves
        // only one.
        const QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
        // Done only after the commit, so a failed copy never costs the engine the database it had.
        // A form that does not exist is no error here.
        for (const char* extension : { "cvd", "cld", "cud" }) {
            const QString other = base + QLatin1Char('.') + QLatin1String(extension);
            if (other != name)
                QFile::remove(Paths::join(definitionsFolder, other));
        }
        SystemLog::write(QStringLiteral("took definitions %1 (version %2) from %3")
                             .arg(name, QString::number(outcome.version), source));
    }
    return outcomes;
}
