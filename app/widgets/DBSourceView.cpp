/*
 * Lets the user change the panel's width by dragging a handle in its lower right corner. The
 * handle turns mouse events into the view's coordinates and calls beginDrag, then dragTo for each
 * move. dragTo computes a limited width and gives it to the enclosing split view; the resize that
 * follows brings the handle back to the corner.
 */
#include "DBSourceView.h"

#include "QVXSplitView.h"

#include <QChildEvent>
#include <QMouseEvent>
#include <QPainter>

// The corner handle: a small child kept above the panel's contents, showing
// the left-right resize cursor and a grip.
class DBSourceViewHandle : public QWidget {
public:
    explicit DBSourceViewHandle(DBSourceView* view)
        : QWidget(view)
        , m_view(view)
    {
        setCursor(Qt::SizeHorCursor);
        setFixedSize(DBSourceView::handleWidth, DBSourceView::handleHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(QColor(128, 128, 128));
        // Draws three vertical lines at x = 6, 9 and 12, from y = 7 to 15 in a handle 23 high.
        for (int x = 6; x <= 12; x += 3)
            painter.drawLine(x, 7, x, height() - 8);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton) {
            QWidget::mousePressEvent(event);
            return;
        }
        // The handle moves along with the right edge during a drag, so its own coordinates would
        // not do as a fixed reference.
        m_view->beginDrag(mapTo(m_view, event->position().toPoint()));
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        // A move event reports no single button, so the set of held buttons is tested.
        if (!(event->buttons() & Qt::LeftButton)) {
            QWidget::mouseMoveEvent(event);
            return;
        }
        m_view->dragTo(mapTo(m_view, event->position().toPoint()));
        event->accept();
    }

private:
    DBSourceView* m_view;
};

DBSourceView::DBSourceView(QWidget* parent)
    : QWidget(parent)
    , m_handle(new DBSourceViewHandle(this))
{
    placeHandle();
}

QRect DBSourceView::handleRect() const
{
    return QRect(width() - handleWidth, height() - handleHeight, handleWidth, handleHeight);
}

// Grabbed at width 200 and x 195, then moved to 225, the view asks for 200 - (195 - 225) = 230,
// which the split view's limits may still change.
int DBSourceView::draggedWidth(
    int grabWidth, int grabX, int currentX, int splitViewWidth, int dividerThickness)
{
    return QVXSplitView::constrainedLeftWidth(
        grabWidth - (grabX - currentX), splitViewWidth, dividerThickness);
}

// Finds the nearest split view at any depth above; without one, dragging does nothing.
QVXSplitView* DBSourceView::splitView() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto* split = qobject_cast<QVXSplitView*>(ancestor))
            return split;
    }
    return nullptr;
}

// Each move is measured from these starting values and not from the previous step, so a drag past
// a limit picks up correctly on the way back.
void DBSourceView::beginDrag(const QPoint& viewPosition)
{
    m_grabX = viewPosition.x();
    m_grabWidth = width();
}

void DBSourceView::dragTo(const QPoint& viewPosition)
{
    QVXSplitView* split = splitView();
    if (!split)
        return;
    // The view's left edge stays put, so its own x coordinates stay
    // comparable while it changes width.
    split->setLeftPaneWidth(
        draggedWidth(m_grabWidth, m_grabX, viewPosition.x(), split->width(), split->handleWidth()));
}

void DBSourceView::placeHandle()
{
    m_handle->move(handleRect().topLeft());
    m_handle->raise();
}

void DBSourceView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeHandle();
}

void DBSourceView::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // Contents added later must not cover the handle.
    if (event->type() == QEvent::ChildAdded && m_handle && event->child() != m_handle)
        QMetaObject::invokeMethod(
            this, [this] { placeHandle(); }, Qt::QueuedConnection);
}
