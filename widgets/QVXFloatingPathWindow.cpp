/*
 * Shows a path in a small callout beside a point of a main window. The popup works out that point
 * from a table's selection, closes the callout it showed before and creates a new one. The callout
 * sizes itself to its text, keeps the point in the main window's coordinates and places itself
 * again whenever that window moves or changes size. Painting and the window mask both use the same
 * outline, so they agree on the shape. A callout deletes itself when closed, which is why the
 * popup holds it through a QPointer.
 */
#include "QVXFloatingPathWindow.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPainterPath>

QVXFloatingPathWindow::QVXFloatingPathWindow(QWidget* mainWindow)
    : QWidget(mainWindow, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus)
    , m_mainWindow(mainWindow)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    // The filter brings the main window's move and resize events to eventFilter(), which keeps the
    // callout in place.
    if (mainWindow)
        mainWindow->installEventFilter(this);
    // Gives the window a valid size of one empty line before any text is set.
    setText(QString());
}

QRect QVXFloatingPathWindow::textRect() const
{
    return QRect(arrowHeight + margin, margin, textWidth, height() - 2 * margin);
}

void QVXFloatingPathWindow::setText(const QString& text)
{
    m_text = text;
    // Wraps at any character because a path may have no spaces. The height of 10000 is just a
    // generous limit for measuring.
    const QRect needed = fontMetrics().boundingRect(
        QRect(0, 0, textWidth, 10000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, text);
    const int textHeight = std::max(needed.height(), fontMetrics().height());
    // The height is at least 20 + 2 * 6 = 32, so the arrow's base fits on the straight part of the
    // left edge between the rounded corners. A text 17 high needs 17 + 2 * 8 = 33 and decides the
    // height itself.
    setFixedSize(arrowHeight + textWidth + 2 * margin,
        std::max(textHeight + 2 * margin, arrowBaseWidth + 2 * cornerRadius));
    // Must follow the resize, since place() centres the callout by its height.
    place();
    update();
}

void QVXFloatingPathWindow::attachToPoint(const QPoint& pointInWindow)
{
    m_point = pointInWindow;
    place();
}

void QVXFloatingPathWindow::place()
{
    if (!m_mainWindow)
        return;
    const QPoint global = m_mainWindow->mapToGlobal(m_point);
    // The arrow's tip is at the left edge, halfway down. For a point at (500, 400) and a height of
    // 33 the window goes to (510, 384).
    move(global.x() + distance, global.y() - height() / 2);
}

bool QVXFloatingPathWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_mainWindow && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        place();
    // The event is passed on, so the main window still handles its own move or resize.
    return QWidget::eventFilter(watched, event);
}

QPainterPath QVXFloatingPathWindow::calloutShape() const
{
    // The half-pixel inset puts the one-pixel outline on pixel centres and keeps it inside the
    // window.
    const QRectF body(arrowHeight + 0.5, 0.5, width() - arrowHeight - 1.0, height() - 1.0);
    const qreal middle = height() / 2.0;
    QPainterPath bubble;
    bubble.addRoundedRect(body, cornerRadius, cornerRadius);
    QPainterPath arrow;
    // The arrow's base reaches one pixel into the bubble, so that united() yields a single outline
    // without a line between the two.
    arrow.moveTo(body.left() + 1, middle - arrowBaseWidth / 2.0);
    arrow.lineTo(0.5, middle);
    arrow.lineTo(body.left() + 1, middle + arrowBaseWidth / 2.0);
    arrow.closeSubpath();
    return bubble.united(arrow);
}

void QVXFloatingPathWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Without a compositing window manager a translucent window is drawn on
    // black: the window takes the callout's own shape instead of its box.
    setMask(QRegion(calloutShape().toFillPolygon().toPolygon(), Qt::WindingFill));
}

void QVXFloatingPathWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = calloutShape();
    painter.fillPath(shape, QColor(20, 20, 20, 225));
    painter.setPen(QColor(255, 255, 255, 200));
    painter.drawPath(shape);
    painter.setPen(Qt::white);
    // Uses the width and flags that setText() measured with; if they differed, the lines could
    // break elsewhere and overrun the height.
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, m_text);
}

QVXFloatingPathPopup::QVXFloatingPathPopup(QWidget* mainWindow, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
{
}

QVXFloatingPathPopup::~QVXFloatingPathPopup()
{
    hideFloatingPathWindow();
}

QPoint QVXFloatingPathPopup::anchorPoint(QWidget* placeholder, QAbstractItemView* table, QWidget* window)
{
    // The null point (0, 0) stands for "no anchor"; showPath() passes it on, and the callout then
    // points at the window's top left corner.
    if (!placeholder || !table || !window || !table->model() || !table->selectionModel())
        return {};
    int row = -1;
    // The selected indexes come in no promised order, so the smallest row is searched for.
    for (const QModelIndex& index : table->selectionModel()->selectedIndexes())
        row = row < 0 ? index.row() : std::min(row, index.row());
    if (row < 0)
        return {};
    // Falls back to column 0 in a table with a single column.
    const int column = std::min(1, table->model()->columnCount() - 1);
    const QRect cell = table->visualRect(table->model()->index(row, column));
    const QPoint placeholderOrigin = placeholder->mapTo(window, QPoint(0, 0));
    // visualRect() answers in the viewport's coordinates, which differ from the table's by the
    // headers. mapTo() needs `window` to be an ancestor of both widgets.
    const QPoint cellMiddle = table->viewport()->mapTo(window, cell.center());
    return QPoint(placeholderOrigin.x() + placeholder->width() / 2, cellMiddle.y());
}

void QVXFloatingPathPopup::showPath(const QString& path, QWidget* placeholder, QAbstractItemView* table)
{
    showPathAtPoint(path, anchorPoint(placeholder, table, m_mainWindow));
}

void QVXFloatingPathPopup::showPathAtPoint(const QString& path, const QPoint& pointInWindow)
{
    hideFloatingPathWindow();
    if (!m_mainWindow)
        return;
    auto* window = new QVXFloatingPathWindow(m_mainWindow);
    window->setText(path);
    window->attachToPoint(pointInWindow);
    window->show();
    window->raise();
    m_attachedWindow = window;
}

void QVXFloatingPathPopup::hideFloatingPathWindow()
{
    if (m_attachedWindow) {
        QVXFloatingPathWindow* window = m_attachedWindow;
        // Cleared before close(), because the deletion may come later and attachedWindow() must
        // not give out a closing callout.
        m_attachedWindow = nullptr;
        window->close();
    }
}
