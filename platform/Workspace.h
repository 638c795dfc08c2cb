#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The desktop workspace: opening files and URLs with the user's default
// applications, starting our bundles and other desktop applications, and
// showing files in the file manager.
namespace Workspace {

// Opens the file with the default application for it (xdg-open). Answers
// whether the opener accepted it.
bool openFile(const QString& path);

// Whether the desktop names a default application for the file's type
// (xdg-mime); where none is named, opening it shows nothing.
bool hasDefaultApplicationFor(const QString& path);

// Opens the URL with the user's handler for its scheme (xdg-open), without
// waiting for it. Answers whether the opener was started.
bool openUrl(const QUrl& url);

// Starts the bundle at `bundlePath` (<Name>.app): its
// Contents/MacOS/<CFBundleExecutable>, detached, with `arguments`. Answers
// whether it was started.
bool launchApplicationAtPath(const QString& bundlePath, const QStringList& arguments = {});

// Starts the desktop application whose desktop entry is
// "<identifier>.desktop" in the XDG data folders (applications/), running its
// Exec line without file arguments. Answers whether it was started.
bool launchApplicationWithIdentifier(const QString& identifier);

// Where that desktop entry lies, or an empty string.
QString desktopEntryPath(const QString& identifier);

// Shows the files selected in the file manager
// (org.freedesktop.FileManager1.ShowItems); when no file manager answers,
// opens each enclosing folder with the desktop's program for folders, or,
// when that is Quorvex itself (which would scan the folder), with another
// installed program for folders. When there is none, `noFileManager` is
// called (on the main thread). Answers false when none of the paths exists.
bool revealFiles(const QStringList& paths, const std::function<void()>& noFileManager = {});
bool revealFile(const QString& path, const std::function<void()>& noFileManager = {});
// Opens the folder in that same program for folders (never in Quorvex).
bool showFolder(const QString& folder, const std::function<void()>& noFileManager = {});

} // namespace Workspace
