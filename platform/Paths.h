#pragma once

#include <QString>

// Path helpers: the home folder, "~" expansion and abbreviation, and joining
// two paths as components with exactly one "/" between them.
namespace Paths {

QString home();
QString expandTilde(const QString& path);
QString abbreviateWithTilde(const QString& path);
QString join(const QString& path, const QString& relative);
QString lastComponent(const QString& path);
QString parent(const QString& path);
bool isFolder(const QString& path);
// Also true for a dangling symbolic link, which still occupies its name.
bool exists(const QString& path);

// The XDG base folders: the variable's value when it is an absolute path
// (a relative one is invalid and ignored, as the base-directory rules ask),
// otherwise the default below the home folder.
QString configHome(); // $XDG_CONFIG_HOME, ~/.config
QString dataHome(); // $XDG_DATA_HOME, ~/.local/share
QString stateHome(); // $XDG_STATE_HOME, ~/.local/state
QString cacheHome(); // $XDG_CACHE_HOME, ~/.cache

// The user's Documents and Desktop folders, as the XDG user folders name
// them (translated names included); by default ~/Documents and ~/Desktop.
QString documentsFolder();
QString desktopFolder();

// Every file Quorvex keeps, one function per place. Callers create a folder
// they write into (ensureFolder); nothing here touches the file system.

// Preferences, one property list per domain: $XDG_CONFIG_HOME/quorvex.
QString preferencesFolder();
// The scheduled scan's and update's job files: $XDG_CONFIG_HOME/quorvex/jobs.
QString jobsFolder();
// Our data: $XDG_DATA_HOME/quorvex.
QString dataFolder();
// The engine path of the user's own engine: $XDG_DATA_HOME/quorvex/engine.
QString userEngine();
// Where each quarantined file came from: $XDG_DATA_HOME/quorvex/quarantine.
QString quarantineRecordsFolder();
// Our caches: $XDG_CACHE_HOME/quorvex.
QString cacheFolder();
// The record of files found clean: $XDG_CACHE_HOME/quorvex/clean-files.db.
QString cleanFileRecord();
// Our logs: $XDG_STATE_HOME/quorvex.
QString logsFolder();
// The scan log of the main application and the scheduled scans: scan.log.
QString scanLog();
// The watching agents' scan log: sentry.log.
QString sentryLog();
// The earlier agent's console, its status lines: sentry-console.log.
QString sentryConsoleLog();
// The definitions update log of the user's own engine: update.log.
QString userEngineUpdateLog();

// Creates `folder` with its missing parents, the ones made here readable by
// the user only (0700, as the base-directory rules ask). True when it is a
// folder afterwards.
bool ensureFolder(const QString& folder);

// Where earlier versions kept their files (read only to move them away):
// ~/Library/Logs and ~/Library/LaunchAgents below the home folder.
QString earlierLibraryFolder();
QString earlierLogsFolder();
QString earlierJobsFolder();
// The user's runtime folder: $XDG_RUNTIME_DIR, else /run/user/<uid> when
// that is there; "" when the user has none.
QString runtimeFolder();
// A path of a daemon's configuration that begins with "$XDG_RUNTIME_DIR/"
// (the layout of an engine path shared by several users: each user's daemon
// keeps its socket and pid file in their own runtime folder), with that
// folder put in; "" when the user has none. Other paths as they are.
QString expandRuntimeFolder(const QString& path);

} // namespace Paths
