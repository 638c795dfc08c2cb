#pragma once

#include <QString>
#include <QStringList>

// Programs the desktop starts at login: the XDG autostart entries in
// $XDG_CONFIG_HOME/autostart (by default ~/.config/autostart).
namespace LoginItem {

QString autostartFolder();

// Writes the autostart entry "<identifier>.desktop" that starts the bundle's
// program (<bundle>/Contents/MacOS/<CFBundleExecutable>). The entry's name
// is fixed by the identifier, so adding the same bundle again replaces its
// entry. Answers whether the entry was written.
bool addBundle(const QString& bundlePath, const QString& identifier, const QString& displayName);

// Removes every autostart entry whose program lies at `bundlePath` or inside
// it; entries with no program, or with a program elsewhere, stay. Answers
// the paths of the entries removed.
QStringList removeEntriesInsideBundle(const QString& bundlePath);

// The program an autostart entry starts, as an absolute path; empty when the
// entry names none or names it by a bare command.
QString programOfEntry(const QString& entryPath);

} // namespace LoginItem
