#pragma once

#include <QString>

// The program's entry in docks and task managers: a count badge, a progress
// bar and an attention flag, sent as the com.canonical.Unity.LauncherEntry
// Update signal that Plasma, Dash to Dock, Plank and others read. The entry
// is named by the bundle identifier's desktop entry
// ("application://org.quorvex.Quorvex.desktop"). Without a session bus
// nothing is sent.
namespace LauncherEntry {

// Whether a dock could hear us (there is a session bus).
bool available();

void setCount(qint64 count);
void clearCount();
// 0.0 to 1.0; values outside are clamped.
void setProgress(double progress);
void clearProgress();
void setUrgent(bool urgent);

// The application URI the signal names; "application://" + desktop entry.
QString applicationUri();

} // namespace LauncherEntry
