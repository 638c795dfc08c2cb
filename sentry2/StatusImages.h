#pragma once

#include <QPixmap>
#include <QString>

// The agent's status images, drawn here rather than loaded: "default",
// "alt", "alt2", "watching", "scanning1" … "scanning8" for the tray and the
// same names with "dock_" in front for the taskbar window.
namespace StatusImages {
QPixmap image(const QString& name);
} // namespace StatusImages
