/*
 * Opens files, links, folders and applications by starting other programs: the desktop's opener,
 * the program named in a desktop entry, or the executable inside a bundle. Desktop entries are
 * searched through an ordered list of data folders, read into a hash of keys, and expanded into an
 * argument list whose first word is the program. Showing files in their folder asks the file
 * manager over D-Bus first and falls back to a folder handler chosen from those entries. No lookup
 * is remembered between calls, so a newly installed program is found without a restart.
 */
#include "Workspace.h"

#include "Bundle.h"
#include "ChildProcess.h"
#include "DesktopEntry.h"
#include "Paths.h"
#include "RootPath.h"
#include "SystemLog.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextStream>

namespace {

QString findOpener()
{
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

// Success means that the opener process started, not that it could open the target: it runs
// detached and nobody waits for its status.
bool startOpener(const QString& target)
{
    const QString opener = findOpener();
    if (opener.isEmpty())
        return false;
    return QProcess::startDetached(opener, { target }, Paths::home());
}

// The order is the precedence: the user's own folder comes first, so an entry there shadows a
// system entry of the same file name.
QStringList dataFolders()
{
    QStringList folders { Paths::dataHome() };
    const QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dirs.isEmpty()) {
        folders << RootPath::resolve(QStringLiteral("/usr/local/share"))
                << RootPath::resolve(QStringLiteral("/usr/share"));
    } else {
        for (const QString& folder : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            // A relative folder would depend on the current directory, so it is dropped:
            // "/opt/share:share" adds only /opt/share.
            if (folder.startsWith(QLatin1Char('/')))
                folders << folder;
        }
    }
    return folders;
}

// Splits an Exec value into arguments (double quotes group, and inside them
// a backslash escapes ", `, $ and \) and expands the field codes for a start
// without files: %i, %c and %k as defined, %% a percent sign, the file and
// URL codes dropped, or, with `file`, given that file (its URL for %u, %U).
QStringList execArguments(const QHash<QString, QString>& entry, const QString& entryPath, const QString& file = QString())
{
    const QStringList words = DesktopEntry::execWords(entry.value(QStringLiteral("Exec")));

    QStringList arguments;
    for (const QString& w : std::as_const(words)) {
        // Handled only as a whole word, because it turns into two arguments. Inside a longer word
        // %i counts as a dropped code below.
        if (w == QLatin1String("%i")) {
            const QString icon = entry.value(QStringLiteral("Icon"));
            if (!icon.isEmpty())
                arguments << QStringLiteral("--icon") << icon;
            continue;
        }
        QString expanded;
        // Tells a word emptied by a removed code from one that is empty for another reason: a lone
        // %U without a file disappears, while %c with no Name stays as an empty argument.
        bool dropped = false;
        for (qsizetype i = 0; i < w.size(); ++i) {
            // A percent sign at the very end of a word has no code after it and is kept as it is.
            if (w[i] != QLatin1Char('%') || i + 1 >= w.size()) {
                expanded += w[i];
                continue;
            }
            // Stepping over the code here keeps it from being read twice: "%%f" gives the text
            // "%f", not a percent sign and the file.
            const QChar code = w[++i];
            if (code == QLatin1Char('%'))
                expanded += QLatin1Char('%');
            else if (code == QLatin1Char('c'))
                expanded += entry.value(QStringLiteral("Name"));
            else if (code == QLatin1Char('k'))
                expanded += entryPath;
            else if (!file.isEmpty() && (code == QLatin1Char('f') || code == QLatin1Char('F')))
                expanded += file;
            else if (!file.isEmpty() && (code == QLatin1Char('u') || code == QLatin1Char('U')))
                expanded += QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded);
            else
                dropped = true;
        }
        // A word that was only a file or URL code goes away entirely.
        if (!(dropped && expanded.isEmpty()))
            arguments << expanded;
    }
    return arguments;
}

// Whether a desktop entry is one of ours: handing a folder to it would scan
// the folder rather than show it.
bool isOurEntry(const QString& name, const QHash<QString, QString>& entry)
{
    // `name` is the entry's file name, suffix included. An entry under another name is still
    // recognised below by the program it starts.
    if (name.startsWith(QLatin1String("org.quorvex.")))
        return true;
    const QStringList words = DesktopEntry::execWords(entry.value(QStringLiteral("Exec")));
    if (words.isEmpty())
        return false;
    const QString program = words.first();
    return Paths::lastComponent(program).compare(QLatin1String("quorvex"), Qt::CaseInsensitive) == 0
        || program.contains(QLatin1String("/Quorvex.app/"));
}

// Hidden=true marks an entry as deleted, and one without Exec has nothing to start. An empty hash
// is refused as well.
bool usableEntry(const QHash<QString, QString>& entry)
{
    return !entry.isEmpty() && entry.value(QStringLiteral("Hidden")) != QLatin1String("true")
        && !entry.value(QStringLiteral("Exec")).isEmpty();
}

// The file manager to show a folder with: the desktop's choice for folders
// when it is not ours, else the first other entry that opens folders. An
// empty path when there is none.
QString folderHandlerEntry()
{
    const QString folderType = QStringLiteral("inode/directory");
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (!mime.isEmpty()) {
        QByteArray chosen;
        // When the query fails or names something unusable, control drops through to the search of
        // the data folders below.
        if (ChildProcess::runCapturing(mime, { QStringLiteral("query"), QStringLiteral("default"), folderType }, &chosen)
            == 0) {
            const QString name = QString::fromUtf8(chosen.trimmed());
            if (name.endsWith(QLatin1String(".desktop")) && !name.contains(QLatin1Char('/'))) {
                // The suffix ".desktop" has 8 characters and desktopEntryPath() appends it again:
                // "files.desktop" is looked up as "files".
                const QString path = Workspace::desktopEntryPath(name.chopped(8));
                const QHash<QString, QString> entry = DesktopEntry::read(path);
                if (!path.isEmpty() && usableEntry(entry) && !isOurEntry(name, entry))
                    return path;
            }
        }
    }
    QStringList seen;
    for (const QString& folder : dataFolders()) {
        QDir applications(Paths::join(folder, QStringLiteral("applications")));
        for (const QString& name : applications.entryList({ QStringLiteral("*.desktop") }, QDir::Files, QDir::Name)) {
            // The first folder that has a name wins, as for any entry.
            if (seen.contains(name))
                continue;
            // Noted before the entry is judged, so a hidden or unusable entry in an earlier folder
            // also masks its namesake in a later one.
            seen << name;
            const QString path = applications.filePath(name);
            const QHash<QString, QString> entry = DesktopEntry::read(path);
            if (!usableEntry(entry) || isOurEntry(name, entry))
                continue;
            const QStringList types
                = entry.value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
            // Compares whole list items, so a longer type that merely contains the folder type
            // does not match.
            if (types.contains(folderType))
                return path;
        }
    }
    return QString();
}

bool startEntryWithFile(const QString& entryPath, const QString& file)
{
    const QHash<QString, QString> entry = DesktopEntry::read(entryPath);
    QStringList arguments = execArguments(entry, entryPath, file);
    // An Exec line without a file code still gets the folder.
    static const QRegularExpression fileCode(QStringLiteral("%[fFuU]"));
    if (!entry.value(QStringLiteral("Exec")).contains(fileCode))
        arguments << file;
    if (arguments.isEmpty())
        return false;
    QString program = arguments.takeFirst();
    // A bare name is searched in PATH; an absolute path is used as written.
    if (!program.startsWith(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    return !program.isEmpty() && QProcess::startDetached(program, arguments, Paths::home());
}

} // namespace

namespace Workspace {

// Unlike openUrl(), this judges by the opener's result and not merely by whether it could be
// started.
bool openFile(const QString& path)
{
    if (!QFileInfo::exists(path))
        return false;
    const QString opener = findOpener();
    if (opener.isEmpty())
        return false;
    return ChildProcess::run(opener, { path }) == 0;
}

bool hasDefaultApplicationFor(const QString& path)
{
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty() || !QFileInfo::exists(path))
        return false;
    QByteArray type;
    // With no type detected, the question becomes whether anything opens plain text.
    if (ChildProcess::runCapturing(mime, { QStringLiteral("query"), QStringLiteral("filetype"), path }, &type) != 0
        || type.trimmed().isEmpty())
        type = "text/plain";
    QByteArray entry;
    const int status = ChildProcess::runCapturing(
        mime, { QStringLiteral("query"), QStringLiteral("default"), QString::fromUtf8(type.trimmed()) }, &entry);
    // A zero status alone is not enough: the query must also have printed the name of an entry.
    return status == 0 && !entry.trimmed().isEmpty();
}

bool openUrl(const QUrl& url)
{
    // Without a scheme the opener would take the text for a local path.
    if (!url.isValid() || url.scheme().isEmpty())
        return false;
    return startOpener(url.toString(QUrl::FullyEncoded));
}

bool launchApplicationAtPath(const QString& bundlePath, const QStringList& arguments)
{
    const QString executable
        = Bundle::infoDictionaryOfBundle(bundlePath).value(QStringLiteral("CFBundleExecutable")).toString();
    // The name must stay inside Contents/MacOS.
    if (executable.isEmpty() || executable.contains(QLatin1Char('/')) || executable == QLatin1String("..")) {
        SystemLog::write(
            QStringLiteral("Cannot launch %1: its Info.plist names no executable").arg(bundlePath));
        return false;
    }
    const QString program = Paths::join(bundlePath, QStringLiteral("Contents/MacOS/") + executable);
    // Checked before the start so that the log can name the program that is unusable.
    if (!QFileInfo(program).isExecutable()) {
        SystemLog::write(QStringLiteral("Cannot launch %1: %2 is not a program").arg(bundlePath, program));
        return false;
    }
    return QProcess::startDetached(program, arguments, Paths::home());
}

QString desktopEntryPath(const QString& identifier)
{
    // The identifier becomes one file name inside "applications", so a slash or a leading dot is
    // refused.
    if (identifier.isEmpty() || identifier.contains(QLatin1Char('/'))
        || identifier.startsWith(QLatin1Char('.')))
        return {};
    for (const QString& folder : dataFolders()) {
        const QString path
            = Paths::join(folder, QStringLiteral("applications/") + identifier + QStringLiteral(".desktop"));
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool launchApplicationWithIdentifier(const QString& identifier)
{
    const QString path = desktopEntryPath(identifier);
    if (path.isEmpty())
        return false;
    const QHash<QString, QString> entry = DesktopEntry::read(path);
    // The lookup stops at the first folder that has the entry, so a hidden one there disables the
    // application even if a later folder has a usable one.
    if (entry.value(QStringLiteral("Hidden")) == QLatin1String("true"))
        return false;
    QStringList arguments = execArguments(entry, path);
    if (arguments.isEmpty())
        return false;
    QString program = arguments.takeFirst();
    if (!program.startsWith(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty())
        return false;
    // The entry's Path key is the working directory for the program, with the home folder as the
    // default.
    QString folder = entry.value(QStringLiteral("Path"));
    if (folder.isEmpty())
        folder = Paths::home();
    return QProcess::startDetached(program, arguments, folder);
}

// Returns false only when none of the paths exists. True means that showing them was attempted; a
// missing file manager is reported through `noFileManager`, possibly after this function has
// returned.
bool revealFiles(const QStringList& paths, const std::function<void()>& noFileManager)
{
    QStringList existing, uris;
    for (const QString& path : paths) {
        if (Paths::exists(path)) {
            existing << path;
            uris << QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
        }
    }
    if (existing.isEmpty())
        return false;

    // Never through the opener: where Quorvex is the only program for
    // folders, it would hand the folder to Quorvex, which scans it.
    const auto openFolders = [existing, noFileManager] {
        // Works on captured copies, since the D-Bus answer can arrive after the caller's list is
        // gone. Each parent folder is opened once: /a/x, /a/y and /b/z open /a and /b.
        QStringList folders;
        for (const QString& path : existing) {
            const QString folder = Paths::parent(path);
            if (!folders.contains(folder))
                folders << folder;
        }
        const QString handler = folderHandlerEntry();
        bool started = !handler.isEmpty();
        // After the first failed start the remaining folders are skipped, and the failure is
        // logged and reported once for the whole list.
        for (const QString& folder : std::as_const(folders))
            started = started && startEntryWithFile(handler, folder);
        if (!started) {
            SystemLog::write(QStringLiteral("no file manager to show %1 in").arg(folders.join(QStringLiteral(", "))));
            if (noFileManager)
                noFileManager();
        }
    };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolders();
        return true;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("ShowItems"));
    // ShowItems takes the URIs and a startup id. The id is left empty, but the argument must be
    // there to match the method's signature.
    call << uris << QString();
    // Without an application object no event loop would deliver the watcher's signal, so the call
    // blocks for its answer.
    if (!QCoreApplication::instance()) {
        if (bus.call(call).type() != QDBusMessage::ReplyMessage)
            openFolders();
        return true;
    }
    // The application owns the watcher in case it ends before the answer; otherwise the handler
    // deletes it once finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, watcher, [openFolders](QDBusPendingCallWatcher* w) {
            // An error also covers a desktop where no program provides this service.
            if (w->isError())
                openFolders();
            w->deleteLater();
        });
    return true;
}

// Opens the folder itself, where revealFiles() shows an item within its parent. The result is
// false only if it is not a folder; a failed start still returns true and goes to the log and
// `noFileManager`.
bool showFolder(const QString& folder, const std::function<void()>& noFileManager)
{
    if (!QFileInfo(folder).isDir())
        return false;
    const QString handler = folderHandlerEntry();
    if (handler.isEmpty() || !startEntryWithFile(handler, folder)) {
        SystemLog::write(QStringLiteral("no file manager to show %1 in").arg(folder));
        if (noFileManager)
            noFileManager();
    }
    return true;
}

// With a single path, false means that this path does not exist.
bool revealFile(const QString& path, const std::function<void()>& noFileManager)
{
    return revealFiles({ path }, noFileManager);
}

} // namespace Workspace
