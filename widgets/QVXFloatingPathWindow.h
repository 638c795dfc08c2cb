#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class QAbstractItemView;

// A small callout showing a full path: a frameless window with an arrow on
// its left pointing at a point of the main window, following that window as
// it moves. It is a child window of the main window.
class QVXFloatingPathWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int distance = 10;
    static constexpr int arrowBaseWidth = 20;
    static constexpr int arrowHeight = 16;
    static constexpr int cornerRadius = 6;
    static constexpr int margin = 8;
    static constexpr int textWidth = 300;

    explicit QVXFloatingPathWindow(QWidget* mainWindow);

    QString text() const { return m_text; }
    // Sets the text and the height it needs within the text width.
    void setText(const QString& text);
    // The point (in the main window's coordinates) the arrow points at; the
    // callout lies to its right, centred on it vertically.
    void attachToPoint(const QPoint& pointInWindow);
    QPoint attachedPoint() const { return m_point; }
    QWidget* mainWindow() const { return m_mainWindow; }
    QRect textRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    // The bubble with its arrow, in the window's coordinates.
    QPainterPath calloutShape() const;

    QPointer<QWidget> m_mainWindow;
    QString m_text;
    QPoint m_point;
};

// Keeps at most one path callout for a main window: showing a new one closes
// the one before.
class QVXFloatingPathPopup : public QObject {
    Q_OBJECT

public:
    explicit QVXFloatingPathPopup(QWidget* mainWindow, QObject* parent = nullptr);
    ~QVXFloatingPathPopup() override;

    // The point a callout for the first selected row of `table` points at:
    // halfway across `placeholder`, level with the row's cell in column 1.
    static QPoint anchorPoint(QWidget* placeholder, QAbstractItemView* table, QWidget* window);

    // Shows `path` pointing at the first selected row of `table`.
    void showPath(const QString& path, QWidget* placeholder, QAbstractItemView* table);
    void showPathAtPoint(const QString& path, const QPoint& pointInWindow);
    void hideFloatingPathWindow();
    QVXFloatingPathWindow* attachedWindow() const { return m_attachedWindow; }

private:
    QPointer<QWidget> m_mainWindow;
    QPointer<QVXFloatingPathWindow> m_attachedWindow;
};
