/*
 * Works out where an engine path keeps its virus definitions, which files there count as
 * signatures, and which version an official database has. The folder comes from a fixed path or
 * from the engine's configuration files. Versions come from the text header at the start of the
 * database file, so the engine is never run here. The functions keep no state and read the disk
 * anew on each call, so an answer holds only until the folder changes.
 */
#include "QVDefinitions.h"

#include "InputFile.h"
#include "Paths.h"
#include "RootPath.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cctype>

namespace {

constexpr int HeaderSize = 512;

// What libclamav loads from a database folder as signatures.
const QStringList signatureExtensions {
    QStringLiteral("cvd"), QStringLiteral("cld"), QStringLiteral("cud"), QStringLiteral("db"),
    QStringLiteral("hdb"), QStringLiteral("hdu"), QStringLiteral("hsb"), QStringLiteral("hsu"),
    QStringLiteral("mdb"), QStringLiteral("mdu"), QStringLiteral("msb"), QStringLiteral("msu"),
    QStringLiteral("ndb"), QStringLiteral("ndu"), QStringLiteral("ldb"), QStringLiteral("ldu"),
    QStringLiteral("sdb"), QStringLiteral("zmd"), QStringLiteral("rmd"), QStringLiteral("pdb"),
    QStringLiteral("gdb"), QStringLiteral("wdb"), QStringLiteral("cbc"), QStringLiteral("cdb"),
    QStringLiteral("crb"), QStringLiteral("idb"), QStringLiteral("ioc"), QStringLiteral("yar"),
    QStringLiteral("yara"), QStringLiteral("pwdb"), QStringLiteral("imp"),
};

// A name without a dot, or whose only dot comes first, has no extension: "daily.CVD" gives "cvd",
// ".cvd" gives "".
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1).toLower();
}

// The DatabaseDirectory a clamd.conf or freshclam.conf names, "" for none.
QString databaseDirectoryIn(const QString& conf)
{
    QByteArray contents;
    if (!InputFile::read(conf, InputFile::clamdConfigurationLimit, &contents))
        return QString();
    QString found;
    for (const QByteArray& raw : contents.split('\n')) {
        // The option's name is 17 characters long, so a blank must follow at index 17; a longer
        // option that merely begins the same way is passed over, as is one without a value.
        const QByteArray line = raw.trimmed();
        if (!line.startsWith("DatabaseDirectory") || line.size() <= 17 || !std::isspace(static_cast<unsigned char>(line.at(17))))
            continue;
        // No break here: when the option is repeated, the last line wins.
        found = QFile::decodeName(line.mid(17).trimmed());
        if (found.size() >= 2 && found.startsWith(QLatin1Char('"')) && found.endsWith(QLatin1Char('"')))
            found = found.mid(1, found.size() - 2);
    }
    return found;
}

} // namespace

QString QVDefinitions::folderOf(const QString& enginePath)
{
    if (!enginePath.isEmpty() && QDir::cleanPath(enginePath) == RootPath::resolve(QStringLiteral("/usr")))
        return RootPath::resolve(QStringLiteral("/var/lib/clamav"));
    for (const char* conf : { "etc/clamd.conf", "etc/freshclam.conf" }) {
        const QString folder = databaseDirectoryIn(Paths::join(enginePath, QString::fromLatin1(conf)));
        // Only an absolute path is taken. A relative or missing one lets the next file decide, so
        // clamd.conf goes before freshclam.conf.
        if (folder.startsWith(QLatin1Char('/')))
            return folder;
    }
    return Paths::join(enginePath, QStringLiteral("share/clamav"));
}

QStringList QVDefinitions::signatureFilesIn(const QString& folder)
{
    QStringList files;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries)
        if (signatureExtensions.contains(extensionOf(entry.fileName())))
            files << entry.fileName();
    return files;
}

bool QVDefinitions::isOfficialFileName(const QString& name)
{
    const QString extension = extensionOf(name);
    return extension == QLatin1String("cvd") || extension == QLatin1String("cld")
        || extension == QLatin1String("cud");
}

QVDefinitions::Header QVDefinitions::readHeader(const QString& path)
{
    Header header;
    InputFile::Head head;
    if (!InputFile::readHead(QFile::encodeName(path).constData(), HeaderSize, &head)
        || head.bytes.size() < std::size_t(HeaderSize))
        return header;
    // "ClamAV-VDB:build time:version:signatures:level:md5:signature:builder:stime"
    const QList<QByteArray> fields = QByteArray(head.bytes.data(), HeaderSize).trimmed().split(':');
    // Field 4 is read below, so at least five fields are needed. A file too short or without the
    // mark leaves the header at its defaults, not valid.
    if (fields.size() < 5 || fields.at(0) != "ClamAV-VDB")
        return header;
    bool versionOk = false, levelOk = false;
    header.version = fields.at(2).toInt(&versionOk);
    header.functionalityLevel = fields.at(4).toInt(&levelOk);
    header.buildTime = QString::fromLatin1(fields.at(1));
    // The other fields may be filled even when this is false, so callers must look at valid first.
    // Version 0 is never valid, which leaves 0 free to mean "none" in installedVersionIn.
    header.valid = versionOk && levelOk && header.version > 0;
    return header;
}

int QVDefinitions::installedVersionIn(const QString& folder, const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    int newest = 0;
    // Several forms can lie side by side: with daily.cld at 27500 and daily.cvd at 27400 the
    // answer is 27500. The extensions are tried in lower case only.
    for (const char* extension : { "cld", "cvd", "cud" }) {
        const Header header = readHeader(Paths::join(folder, base + QLatin1Char('.') + QLatin1String(extension)));
        if (header.valid)
            newest = std::max(newest, header.version);
    }
    return newest;
}
