// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class Preferences;
class QWidget;

// Where a window opens: over the window it belongs to, or, when it belongs
// to none, in the middle of the screen the pointer is on; a frame the
// program remembered from an earlier run is brought back onto a screen.
// Areas are the screens' available areas, so nothing lands under a panel.
namespace WindowPlacement {

// The frame of `size` centred over `parentFrame`, moved inside `area`.
QRect centredOver(const QSize& size, const QRect& parentFrame, const QRect& area);
// The frame of `size` centred in `area`.
QRect centredIn(const QSize& size, const QRect& area);
// `frame` inside the area it overlaps most, shrunk to fit it when larger;
// when it overlaps none (a screen that has gone), centred in `fallback`.
QRect keptOnScreen(const QRect& frame, const QList<QRect>& areas, const QRect& fallback);

// The available area of the screen under the pointer (the primary screen's
// when the pointer's position is unknown).
QRect pointerScreenArea();
QList<QRect> screenAreas();

// Moves `window` (not yet shown, or to be shown again) over `parent`, or
// into the middle of the pointer's screen when `parent` is null or hidden.
void place(QWidget* window, const QWidget* parent = nullptr);

// Remembers a top-level window's frame in the program's own preferences
// under "NSWindow Frame <name>": the window opens where it was left (kept on
// screen), or where place() puts it the first time.
class FrameKeeper : public QObject {
    Q_OBJECT
public:
    FrameKeeper(QWidget* window, Preferences* preferences, const QString& name);
    ~FrameKeeper() override;

    static QString keyFor(const QString& name);
    // Writes the window's frame now (also done when it is hidden or closed).
    void saveFrame();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restoreFrame();

    QPointer<QWidget> m_window;
    Preferences* m_preferences;
    QString m_key;
    QRect m_frame; // the last geometry seen while shown
    bool m_placed = false;
};

} // namespace WindowPlacement
