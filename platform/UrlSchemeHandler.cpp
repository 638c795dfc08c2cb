/*
 * Installs a desktop entry for this bundle and makes it the default for a URL scheme through
 * xdg-mime. Registration checks both names, then sees to the entry, and runs the tool last, so the
 * entry is in place before it is named as the default. The entry is built from a template among
 * the resources, and a mark line in it tells later runs that the file may be rewritten.
 */
#include "UrlSchemeHandler.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "Paths.h"
#include "SystemLog.h"
#include "Workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// Marks a desktop entry we wrote ourselves, so that we only ever rewrite
// our own and never one the user or a package put there.
const QString installedMark = QStringLiteral("X-Quorvex-Installed=true");

QString applicationsFolder()
{
    return Paths::join(Paths::dataHome(), QStringLiteral("applications"));
}

// A program path as one Exec argument: quoted, with the characters the
// quoting reserves escaped, then the string escapes of the file format.
QString execArgument(const QString& path)
{
    // The order matters: the loop adds the escapes of the quoting, and the replacement after it
    // doubles every backslash for the file format. A dollar sign thus gets one backslash in the
    // loop and ends with two; a backslash ends as four. A percent sign is doubled because it would
    // otherwise start a field code such as %U.
    QString quoted;
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The bundle's desktop entry, pointed at this bundle's program and icon.
QString entryForThisBundle(const QString& templateText, const QString& identifier)
{
    const QString bundle = Bundle::mainBundlePath();
    const QString program = Paths::join(bundle, QStringLiteral("Contents/MacOS/") + Bundle::executableName());
    const QString icon = Paths::join(Bundle::resourcePath(), identifier + QStringLiteral(".svg"));
    QStringList lines;
    bool inGroup = false;
    for (const QString& line : templateText.split(QLatin1Char('\n'))) {
        // A new group header closes the previous group, so the mark goes in just before it and
        // stays within [Desktop Entry]. When that group is the last one, the mark is added after
        // the loop.
        if (line.startsWith(QLatin1Char('['))) {
            if (inGroup)
                lines << installedMark;
            inGroup = line.trimmed() == QLatin1String("[Desktop Entry]");
        }
        // Keys are replaced only inside [Desktop Entry], so action groups keep theirs. An Icon
        // line stays as the template has it when the bundle has no such file, and a mark already
        // in the template is dropped to avoid a double.
        if (inGroup && line.startsWith(QLatin1String("Exec=")))
            lines << QStringLiteral("Exec=") + execArgument(program) + QStringLiteral(" %U");
        else if (inGroup && line.startsWith(QLatin1String("TryExec=")))
            lines << QStringLiteral("TryExec=") + program;
        else if (inGroup && line.startsWith(QLatin1String("Icon=")) && QFileInfo::exists(icon))
            lines << QStringLiteral("Icon=") + icon;
        else if (line != installedMark)
            lines << line;
    }
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (inGroup)
        lines << installedMark;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// True means that an entry is available, not that one was written.
bool installDesktopEntry(const QString& identifier)
{
    const QString name = identifier + QStringLiteral(".desktop");
    const QString local = Paths::join(applicationsFolder(), name);
    const QString found = Workspace::desktopEntryPath(identifier);
    // One the system carries (or the user wrote) is theirs to keep.
    if (!found.isEmpty() && found != local)
        return true;
    QString current;
    QFile existing(local);
    if (existing.open(QIODevice::ReadOnly)) {
        current = QString::fromUtf8(existing.readAll());
        // Without the mark the file is not ours, so it stays as it is and still serves for the
        // registration.
        if (!current.contains(installedMark))
            return true;
    }
    QFile source(Paths::join(Bundle::resourcePath(), name));
    if (!source.open(QIODevice::ReadOnly)) {
        SystemLog::write(QStringLiteral("No desktop entry %1 among the resources").arg(name));
        // An entry of ours from an earlier run is enough to go on with.
        return !current.isEmpty();
    }
    const QString wanted = entryForThisBundle(QString::fromUtf8(source.readAll()), identifier);
    if (wanted == current)
        return true;
    QDir().mkpath(applicationsFolder());
    // QSaveFile replaces the file only on commit, so a failed write leaves the earlier entry
    // whole.
    QSaveFile out(local);
    if (!out.open(QIODevice::WriteOnly) || out.write(wanted.toUtf8()) < 0 || !out.commit()) {
        SystemLog::write(QStringLiteral("Could not write %1: %2").arg(local, out.errorString()));
        return false;
    }
    return true;
}

bool isSchemeName(const QString& scheme)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9+.-]*$"));
    return pattern.match(scheme).hasMatch();
}

} // namespace

namespace UrlSchemeHandler {

bool registerDefaultHandler(const QString& scheme, const QString& identifier)
{
    // The identifier becomes a file name, and a slash in it would lead out of the applications
    // folder.
    if (!isSchemeName(scheme) || identifier.isEmpty() || identifier.contains(QLatin1Char('/')))
        return false;
    if (!installDesktopEntry(identifier))
        return false;
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (tool.isEmpty()) {
        SystemLog::write(
            QStringLiteral("xdg-mime is missing: cannot register the %1 URL scheme").arg(scheme));
        return false;
    }
    return ChildProcess::run(tool,
               { QStringLiteral("default"), identifier + QStringLiteral(".desktop"),
                   QStringLiteral("x-scheme-handler/") + scheme })
        == 0;
}

QString defaultHandler(const QString& scheme)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // An empty answer can also mean a malformed scheme, a missing tool or a failed query.
    if (!isSchemeName(scheme) || tool.isEmpty())
        return {};
    QByteArray output;
    if (ChildProcess::runCapturing(tool,
            { QStringLiteral("query"), QStringLiteral("default"),
                QStringLiteral("x-scheme-handler/") + scheme },
            &output)
        != 0)
        return {};
    return QString::fromUtf8(output).trimmed();
}

} // namespace UrlSchemeHandler
