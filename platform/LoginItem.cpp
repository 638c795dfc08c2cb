/*
 * Writes, reads and removes the desktop entries that start programs at login. addBundle works out
 * a bundle's program and saves an entry named by the identifier. removeEntriesInsideBundle goes
 * the other way: it lists the same folder, asks programOfEntry what each entry starts, and deletes
 * those whose program path lies in the bundle, whatever the entry's file name.
 */
#include "LoginItem.h"

#include "Bundle.h"
#include "DesktopEntry.h"
#include "Paths.h"
#include "SystemLog.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace LoginItem {

QString autostartFolder()
{
    return Paths::join(Paths::configHome(), QStringLiteral("autostart"));
}

bool addBundle(const QString& bundlePath, const QString& identifier, const QString& displayName)
{
    QString executable
        = Bundle::infoDictionaryOfBundle(bundlePath).value(QStringLiteral("CFBundleExecutable")).toString();
    // A slash could lead out of Contents/MacOS, so such a name is treated like a missing one and
    // the bundle's own name is used: "Foo.app" gives "Foo".
    if (executable.isEmpty() || executable.contains(QLatin1Char('/'))) {
        executable = Paths::lastComponent(bundlePath);
        if (executable.endsWith(QLatin1String(".app")))
            executable.chop(4);
    }
    // The identifier becomes a file name, so a slash would place the entry in another folder. This
    // is refused before anything is created.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/')))
        return false;
    const QString program = Paths::join(bundlePath, QStringLiteral("Contents/MacOS/") + executable);

    const QString folder = autostartFolder();
    if (!QDir().mkpath(folder)) {
        SystemLog::write(QStringLiteral("Cannot make the autostart folder %1").arg(folder));
        return false;
    }
    // Both values go into one arg() call, which fills them in a single pass. With chained calls a
    // display name containing "%2" would itself be replaced by the program.
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Exec=%2\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(DesktopEntry::escapeValue(displayName),
                                 DesktopEntry::escapeValue(DesktopEntry::execLine({ program })));
    QSaveFile file(Paths::join(folder, identifier + QStringLiteral(".desktop")));
    // QSaveFile puts the new text in place only at commit, so a failed write leaves an earlier
    // entry whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit()) {
        SystemLog::write(QStringLiteral("Cannot write the autostart entry %1").arg(file.fileName()));
        return false;
    }
    return true;
}

QString programOfEntry(const QString& entryPath)
{
    const QStringList words
        = DesktopEntry::execWords(DesktopEntry::read(entryPath).value(QStringLiteral("Exec")));
    // "env NAME=value program ..." is a common way to start a program.
    qsizetype first = 0;
    if (!words.isEmpty() && (words[0] == QLatin1String("env") || words[0] == QLatin1String("/usr/bin/env"))) {
        first = 1;
        // For "env LANG=C /opt/A/run" this stops at index 2, the program. An option such as "-i"
        // also stops it, and the answer is then empty because that word is no absolute path.
        while (first < words.size() && words[first].contains(QLatin1Char('='))
            && !words[first].startsWith(QLatin1Char('/')))
            ++first;
    }
    if (first >= words.size() || !words[first].startsWith(QLatin1Char('/')))
        return {};
    // "%%" is how an Exec line writes a percent sign.
    return QDir::cleanPath(QString(words[first]).replace(QLatin1String("%%"), QLatin1String("%")));
}

QStringList removeEntriesInsideBundle(const QString& bundlePath)
{
    QStringList removed;
    const QString bundle = QDir::cleanPath(bundlePath);
    // With an empty path the prefix below would be "/", which every absolute program starts with,
    // and all those entries would be removed.
    if (bundle.isEmpty() || bundle == QLatin1String("/"))
        return removed;
    QDir folder(autostartFolder());
    const QStringList names = folder.entryList({ QStringLiteral("*.desktop") }, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        const QString path = folder.filePath(name);
        const QString program = programOfEntry(path);
        if (program.isEmpty())
            continue;
        // The added slash keeps "/opt/Foo.app" from matching "/opt/Foo.app2/run". The comparison
        // is of text only; links are not resolved.
        if (program != bundle && !program.startsWith(bundle + QLatin1Char('/')))
            continue;
        if (QFile::remove(path))
            removed << path;
        else
            SystemLog::write(QStringLiteral("Cannot remove the autostart entry %1").arg(path));
    }
    return removed;
}

} // namespace LoginItem
