/*
 * Builds the preference values used before the user sets any, and turns stored variants into typed
 * ones. The readers test a value's stored type before using it, so a setting of an unexpected
 * shape yields false, a null string or an empty list instead of an error. The list readers apply
 * the same test to the list, then to each entry, and exclusionRecords leaves the single fields to
 * boolValue and stringValue. No call here depends on an earlier one.
 */
#include "QVPreferenceKeys.h"

#include "Clock.h"
#include "Localization.h"
#include "Paths.h"

namespace QVPrefs {

QVariantMap registeredDefaults()
{
    auto source = [](const QString& path) { return QVariantMap { { SourceName, path } }; };
    // The home folder, then its Documents and Desktop where they exist: a
    // place to scan that is not there would only fail.
    QVariantList sources { source(QStringLiteral("~")) };
    // The folders are looked up on every call, so the list follows what exists at that moment. A
    // folder that resolves to the home itself is left out, since "~" already stands for it.
    for (const QString& folder : { Paths::documentsFolder(), Paths::desktopFolder() }) {
        if (Paths::isFolder(folder) && folder != Paths::home())
            sources << source(Paths::abbreviateWithTilde(folder));
    }
    const QDateTime scheduleTime = Clock::parse(QStringLiteral("2001-03-24 15:45:00 +0000"));
    return QVariantMap {
        { SourceContents, sources },
        { AlertOnDetect, true },
        { ExcludePatterns, QVariantList {} },
        { LogScans, true },
        { LogUpdates, true },
        { QuarantineInfected, false },
        { ScanEmail, true },
        { UpdateDefsOnLaunch, false },
        { AlertOnCompletion, true },
        { ScheduleUpdateTime, scheduleTime },
        { ScheduleScanTime, scheduleTime },
        { RememberCleanFiles, true },
        // Through the engine's clamd, falling back to clamscan once where
        // it cannot be started (unless the user chose the daemon).
        { ScanWithDaemon, true },
        { ScanArchives, true },
        { LookUpAddress, DefaultLookUpAddress },
        { ProxyMode, QStringLiteral("system") },
    };
}

QList<QVariantMap> exclusionPresets()
{
    // The comment argument is a localization key and is translated when the preset is built, while
    // the pattern is stored exactly as written.
    auto preset = [](const char* comment, const char* pattern, bool regEx) {
        return QVariantMap {
            { ExcludeComments, Localization::text(QString::fromLatin1(comment)) },
            { ExcludePattern, QString::fromLatin1(pattern) },
            { ExcludeEnabled, true },
            { ExcludeRegEx, regEx },
        };
    };
    // The "$" ties the last two patterns to the end of a path: "disk.vdi" fits, "disk.vdi.bak"
    // does not.
    return {
        preset("EXCLUDE_PRESET_CACHE", "~/.cache", false),
        preset("EXCLUDE_PRESET_TRASH", "~/.local/share/Trash", false),
        preset("EXCLUDE_PRESET_DISC_IMAGES", "\\.iso$", true),
        preset("EXCLUDE_PRESET_VM_DISKS", "\\.(qcow2|vdi|vmdk)$", true),
    };
}

bool boolValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    case QMetaType::QString: {
        // As the platform's boolean read of a string: "YES", "true" or a
        // non-zero number.
        const QString text = value.toString().trimmed();
        // toInt gives 0 for text it cannot parse, so "no" and an empty string read as false, while
        // " 1 " is true once trimmed.
        return text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text.toInt() != 0;
    }
    default:
        return false;
    }
}

QString stringValue(const QVariant& value)
{
    // The type is checked first because QVariant::toString would also turn a number or a boolean
    // into text.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QList<ExclusionRecord> exclusionRecords(const QVariant& value)
{
    QList<ExclusionRecord> records;
    if (value.typeId() != QMetaType::QVariantList)
        return records;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap map = item.toMap();
        ExclusionRecord record;
        // A missing key gives an invalid variant, which the readers turn into null or false, so an
        // incomplete record is kept, not dropped.
        record.pattern = stringValue(map.value(ExcludePattern));
        record.enabled = boolValue(map.value(ExcludeEnabled));
        record.regEx = boolValue(map.value(ExcludeRegEx));
        record.comments = stringValue(map.value(ExcludeComments));
        records.append(record);
    }
    return records;
}

QStringList pathsOfRecords(const QVariant& value, const QString& field)
{
    QStringList paths;
    if (value.typeId() != QMetaType::QVariantList)
        return paths;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariant path = item.toMap().value(field);
        // Only the type is tested: empty strings and duplicates stay in the list.
        if (path.typeId() == QMetaType::QString)
            paths.append(path.toString());
    }
    return paths;
}

QString quarantineFolderPath(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return stringValue(value.toMap().value(QuarantinePath));
    return stringValue(value);
}

QString escapePlainPattern(const QString& pattern)
{
    QString text = pattern;
    text.remove(QLatin1Char('~'));
    // The backslash goes first so that the backslashes added for the other
    // characters are not doubled again.
    static const QString special = QStringLiteral("\\[^$.|?*+()");
    // Relies on the backslash being first in the list: "~/.cache" has become "/.cache" and ends as
    // "/\.cache", with a single backslash.
    for (const QChar c : special)
        text.replace(c, QStringLiteral("\\") + c);
    return text;
}

} // namespace QVPrefs
