// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVScanOptions.h"

#include "QVConfigurationBlock.h"

#include "AnchoredFiles.h"
#include "Paths.h"
#include "QVEngineChecker.h"
#include "QVPreferenceKeys.h"

#include <QDir>
#include <QFile>

namespace {

const QByteArray BlockStart = "# Scan options of Quorvex's preferences (rewritten by Quorvex)";
const QByteArray BlockEnd = "# End of Quorvex's scan options";

QString yesNo(bool value)
{
    return value ? QStringLiteral("yes") : QStringLiteral("no");
}

} // namespace

QVScanOptions QVScanOptions::fromPreferences(const std::function<QVariant(const QString&)>& read)
{
    QVScanOptions options;
    options.detectPUA = QVPrefs::boolValue(read(QVPrefs::DetectPUA));
    options.scanLargeFiles = QVPrefs::boolValue(read(QVPrefs::ScanLargeFiles));
    const QVariant archives = read(QVPrefs::ScanArchives);
    options.scanArchives = !archives.isValid() || QVPrefs::boolValue(archives);
    options.alertBrokenFiles = QVPrefs::boolValue(read(QVPrefs::AlertBrokenFiles));
    options.alertEncrypted = QVPrefs::boolValue(read(QVPrefs::AlertEncrypted));
    return options;
}

QStringList QVScanOptions::clamscanArguments() const
{
    // Only what differs from the engine's defaults, so that a scan with the
    // default options has the command line it always had.
    QStringList arguments;
    if (detectPUA)
        arguments << QStringLiteral("--detect-pua=yes");
    if (scanLargeFiles)
        arguments << QStringLiteral("--max-filesize=%1M").arg(LargeFileLimitMB)
                  << QStringLiteral("--max-scansize=%1M").arg(LargeScanLimitMB);
    if (!scanArchives)
        arguments << QStringLiteral("--scan-archive=no");
    if (alertBrokenFiles)
        arguments << QStringLiteral("--alert-broken=yes") << QStringLiteral("--alert-broken-media=yes");
    if (alertEncrypted)
        arguments << QStringLiteral("--alert-encrypted=yes");
    return arguments;
}

QStringList QVScanOptions::clamdDirectives() const
{
    QStringList lines { QStringLiteral("DetectPUA ") + yesNo(detectPUA),
        QStringLiteral("ScanArchive ") + yesNo(scanArchives) };
    if (scanLargeFiles)
        lines << QStringLiteral("MaxFileSize %1M").arg(LargeFileLimitMB)
              << QStringLiteral("MaxScanSize %1M").arg(LargeScanLimitMB)
              << QStringLiteral("StreamMaxLength %1M").arg(LargeFileLimitMB);
    lines << QStringLiteral("AlertBrokenExecutables ") + yesNo(alertBrokenFiles)
          << QStringLiteral("AlertBrokenMedia ") + yesNo(alertBrokenFiles)
          << QStringLiteral("AlertEncrypted ") + yesNo(alertEncrypted);
    return lines;
}

QByteArray QVScanOptions::contextText() const
{
    return clamscanArguments().join(QLatin1Char(' ')).toUtf8();
}

QByteArray QVScanOptions::withOptions(const QByteArray& configuration, const QVScanOptions& options)
{
    // With the engine's defaults there is no block, and the configuration
    // is as it was laid out (a daemon running with it need not restart).
    // Otherwise lines setting what the block sets, outside it, would
    // contradict it; the rest of the configuration is the user's and stays.
    const bool defaults = options == QVScanOptions();
    QList<QByteArray> directives;
    if (!defaults)
        for (const QString& directive : options.clamdDirectives())
            directives << QVConfigurationBlock::directiveOf(directive.toUtf8());
    return QVConfigurationBlock::withBlock(
        configuration, BlockStart, BlockEnd, directives, defaults ? QStringList() : options.clamdDirectives());
}

namespace {

AnchoredFiles::Descriptor ownConfigurationFolder(const QString& enginePath, const QString& clamdConf)
{
    if (enginePath.isEmpty() || clamdConf.isEmpty() || QVEngineChecker::isDistributionEngine(enginePath))
        return {};
    const QString own = Paths::join(enginePath, QStringLiteral("etc/clamd.conf"));
    if (QDir::cleanPath(clamdConf) != QDir::cleanPath(own))
        return {};
    return AnchoredFiles::openFolder(QFile::encodeName(Paths::parent(own)));
}

} // namespace

bool QVScanOptions::daemonIsOurs(const QString& enginePath, const QString& clamdConf)
{
    const AnchoredFiles::Descriptor folder = ownConfigurationFolder(enginePath, clamdConf);
    QByteArray contents;
    return folder.isOpen() && AnchoredFiles::readOwnFile(folder, "clamd.conf", 1024 * 1024, &contents);
}

QVScanOptions::DaemonFollows QVScanOptions::applyToDaemonConfiguration(
    const QVScanOptions& options, const QString& enginePath, const QString& clamdConf, QString* error)
{
    QString why;
    const AnchoredFiles::Descriptor folder = ownConfigurationFolder(enginePath, clamdConf);
    if (!folder.isOpen())
        return DaemonFollows::NotOurs;
    QByteArray contents;
    // Only a configuration that is this user's own file is ours to change
    // (one an administrator laid out for the user stays theirs).
    if (!AnchoredFiles::readOwnFile(folder, "clamd.conf", 1024 * 1024, &contents))
        return DaemonFollows::NotOurs;
    const QByteArray updated = withOptions(contents, options);
    if (updated == contents)
        return DaemonFollows::Yes;
    if (!AnchoredFiles::replace(folder, "clamd.conf", updated, &why)) {
        if (error)
            *error = why;
        return DaemonFollows::Failed;
    }
    return DaemonFollows::Changed;
}
