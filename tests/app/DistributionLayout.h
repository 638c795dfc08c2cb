#pragma once

#include "FeedServer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <utility>

// The distribution's engine as a first start finds it, under a throw-away
// root: for the start-up tests and the start-up pictures.
namespace DistributionLayout {

using TestEnvironment::writeFile;

// What the real clamscan -V reads from a definitions folder: the header of
// daily.cld, here of a made-up version (official definitions cannot be
// downloaded here; a header is all -V looks at).
inline void writeDefinitionsHeader(const QString& folder)
{
    QByteArray header = "ClamAV-VDB:14 Dec 2026 09-00 +0000:27000:2000000:90:X:X:tester:1796979600";
    header.append(QByteArray(512 - header.size(), ' '));
    writeFile(folder + QStringLiteral("/daily.cld"), header);
}

// The distribution's layout under a throw-away root: its tools (the real
// ones, told this root's configuration and definitions folder), a
// definitions folder that only the system's updater may write, and that
// updater's log, ending in an error.
inline void makeDistributionLayout(const QString& root, const QString& mirror)
{
    const QByteArray r = QFile::encodeName(root);
    for (const auto& [tool, line] : {
             std::pair { "usr/bin/clamscan", "exec /usr/bin/clamscan --database='" + r + "/var/lib/clamav' \"$@\"" },
             std::pair { "usr/bin/freshclam",
                 "exec /usr/bin/freshclam --config-file='" + r + "/etc/clamav/freshclam.conf' \"$@\"" },
         }) {
        const QString path = root + QLatin1Char('/') + QLatin1String(tool);
        writeFile(path, "#!/bin/sh\n" + line + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    }
    writeFile(root + QStringLiteral("/etc/clamav/freshclam.conf"),
        "DatabaseDirectory " + r + "/var/lib/clamav\nUpdateLogFile " + r
            + "/var/log/clamav/freshclam.log\nDatabaseOwner clamav\nPrivateMirror " + mirror.toUtf8()
            + "\nMaxAttempts 1\nConnectTimeout 5\n");
    writeFile(root + QStringLiteral("/var/log/clamav/freshclam.log"),
        "Mon Dec 21 04:00:00 2026 -> ClamAV update process started at Mon Dec 21 04:00:00 2026\n"
        "Mon Dec 21 04:00:01 2026 -> WARNING: Can't query current.cvd.clamav.net\n"
        "Mon Dec 21 04:00:02 2026 -> ERROR: Can't download daily.cvd from database.clamav.net\n"
        "Mon Dec 21 04:00:02 2026 -> ERROR: Update failed.\n");
    const QString definitions = root + QStringLiteral("/var/lib/clamav");
    QDir().mkpath(definitions);
    // r-xr-xr-x: nobody's to write, whoever runs the test (root too).
    QFile::setPermissions(definitions,
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
}

inline QString mirrorOf(const FeedServer& server)
{
    return QUrl(server.url()).adjusted(QUrl::RemovePath).toString();
}

} // namespace DistributionLayout
