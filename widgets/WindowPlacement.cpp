// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowPlacement.h"

#include "Preferences.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

namespace {

// `frame` moved (not resized) so that it lies inside `area` where it fits;
// a frame taller or wider than the area keeps its top left corner in it, so
// that the title bar stays reachable.
QRect movedInside(QRect frame, const QRect& area)
{
    if (area.isEmpty())
        return frame;
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() - frame.width() + 1)));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() - frame.height() + 1)));
    return frame;
}

qint64 overlap(const QRect& a, const QRect& b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

} // namespace

QRect centredOver(const QSize& size, const QRect& parentFrame, const QRect& area)
{
    QRect frame(QPoint(), size);
    frame.moveCenter(parentFrame.center());
    return movedInside(frame, area);
}

QRect centredIn(const QSize& size, const QRect& area)
{
    return centredOver(size, area, area);
}

QRect keptOnScreen(const QRect& frame, const QList<QRect>& areas, const QRect& fallback)
{
    const QRect* best = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect& area : areas) {
        const qint64 shared = overlap(frame, area);
        if (shared > bestOverlap) {
            bestOverlap = shared;
            best = &area;
        }
    }
    if (!best) {
        const QSize size = frame.size().boundedTo(fallback.size());
        return centredIn(size, fallback);
    }
    QRect fitted = frame;
    fitted.setSize(frame.size().boundedTo(best->size()));
    return movedInside(fitted, *best);
}

QRect pointerScreenArea()
{
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QList<QRect> screenAreas()
{
    QList<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}

void place(QWidget* window, const QWidget* parent)
{
    if (!window)
        return;
    const QScreen* parentScreen = parent && parent->isVisible() ? parent->screen() : nullptr;
    const QRect area = parentScreen ? parentScreen->availableGeometry() : pointerScreenArea();
    // A window larger than the screen (a small screen, large text) is made
    // to fit it, as far as its contents let it, so that its edges can be
    // reached; the frame the window manager adds is counted once known.
    const QSize decoration = window->frameGeometry().size() - window->geometry().size();
    QSize size = window->size();
    if (!area.isEmpty()) {
        size = size.boundedTo(area.size() - decoration).expandedTo(window->minimumSizeHint().expandedTo(window->minimumSize()));
        if (size != window->size())
            window->resize(size);
    }
    const QSize frameSize = size + decoration;
    const QRect frame = parentScreen ? centredOver(frameSize, parent->frameGeometry(), area) : centredIn(frameSize, area);
    window->move(frame.topLeft());
}

FrameKeeper::FrameKeeper(QWidget* window, Preferences* preferences, const QString& name)
    : QObject(window)
    , m_window(window)
    , m_preferences(preferences)
    , m_key(keyFor(name))
{
    window->installEventFilter(this);
}

FrameKeeper::~FrameKeeper()
{
    saveFrame();
}

QString FrameKeeper::keyFor(const QString& name)
{
    return QStringLiteral("NSWindow Frame ") + name;
}

void FrameKeeper::saveFrame()
{
    if (!m_preferences || !m_frame.isValid())
        return;
    const QString text = QStringLiteral("%1 %2 %3 %4")
                             .arg(m_frame.x())
                             .arg(m_frame.y())
                             .arg(m_frame.width())
                             .arg(m_frame.height());
    if (m_preferences->storedValue(m_key).toString() != text)
        m_preferences->setValue(m_key, text);
}

void FrameKeeper::restoreFrame()
{
    const QStringList parts = m_preferences
        ? m_preferences->storedValue(m_key).toString().split(QLatin1Char(' '), Qt::SkipEmptyParts)
        : QStringList();
    QList<int> numbers;
    for (const QString& part : parts) {
        bool ok = false;
        const int number = part.toInt(&ok);
        if (!ok)
            break;
        numbers << number;
    }
    if (numbers.size() != 4 || parts.size() != 4 || numbers[2] <= 0 || numbers[3] <= 0) {
        place(m_window, m_window->parentWidget());
        return;
    }
    const QRect stored(numbers[0], numbers[1], numbers[2], numbers[3]);
    const QList<QRect> areas = screenAreas();
    if (std::none_of(areas.begin(), areas.end(), [&stored](const QRect& area) { return area.intersects(stored); })) {
        // Left on a screen that has gone: the size is kept, the place is new.
        m_window->resize(stored.size().boundedTo(pointerScreenArea().size()));
        place(m_window, m_window->parentWidget());
        return;
    }
    const QSize smallest = m_window->minimumSizeHint().expandedTo(m_window->minimumSize());
    QRect frame = keptOnScreen(stored, areas, pointerScreenArea());
    frame.setSize(frame.size().expandedTo(smallest));
    m_window->setGeometry(frame);
}

bool FrameKeeper::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::Show:
        if (!m_placed) {
            m_placed = true;
            restoreFrame();
            // The window manager's frame is known only once the window is
            // on screen: a window that it pushed past the screen's edge
            // (its title bar added to a window as tall as the screen) is
            // placed again with it.
            QTimer::singleShot(200, this, [this] {
                if (!m_window || !m_window->isVisible() || m_window->isMaximized() || m_window->isFullScreen())
                    return;
                const QScreen* screen = m_window->screen();
                if (screen && !screen->availableGeometry().contains(m_window->frameGeometry()))
                    place(m_window, m_window->parentWidget());
            });
        }
        m_frame = m_window->geometry();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (m_window->isVisible() && !m_window->isMinimized() && !m_window->isMaximized()
            && !m_window->isFullScreen())
            m_frame = m_window->geometry();
        break;
    case QEvent::Hide:
    case QEvent::Close:
        saveFrame();
        break;
    default:
        break;
    }
    return false;
}

} // namespace WindowPlacement
