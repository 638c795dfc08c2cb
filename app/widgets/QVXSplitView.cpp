/*
 * Holds two panes side by side, keeps the divider within limits and turns file drops into a
 * signal. QSplitter calls createHandle() when setPanes() inserts the panes, which is how the plain
 * divider gets in. The drag and drop handlers ask busy() afresh at each stage, and a drop that
 * passes ends in filesDropped(); nothing is scanned here.
 */
#include "QVXSplitView.h"

#include "QVXSourceViewArrayController.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>

namespace {

class Divider : public QSplitterHandle {
public:
    Divider(Qt::Orientation orientation, QSplitter* parent)
        : QSplitterHandle(orientation, parent)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QVXSplitView::dividerColor());
    }
};

} // namespace

QVXSplitView::QVXSplitView(QWidget* parent)
    : QSplitter(Qt::Horizontal, parent)
{
    setHandleWidth(1);
    setChildrenCollapsible(false);
    setAcceptDrops(true);
}

QColor QVXSplitView::dividerColor()
{
    return QColor(170, 170, 170);
}

void QVXSplitView::setPanes(QWidget* leftPane, QWidget* rightPane)
{
    insertWidget(0, leftPane);
    insertWidget(1, rightPane);
    leftPane->setMinimumWidth(minimumLeftWidth);
    rightPane->setMinimumWidth(minimumRightWidth);
    leftPane->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    rightPane->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The source panel keeps its width; the results panel takes the rest.
    // (The stretch lives in the size policies, so it comes after them.)
    setStretchFactor(0, 0);
    setStretchFactor(1, 1);
}

// The right minimum wins when both cannot fit: 100 proposed in a view 300 wide with a divider of 1
// is first raised to 185, then cut to 300 - 1 - 136 = 163. A view 100 wide would give -37, which
// becomes 0.
int QVXSplitView::constrainedLeftWidth(int proposedLeftWidth, int splitViewWidth, int dividerThickness)
{
    int width = std::max(proposedLeftWidth, minimumLeftWidth);
    if (splitViewWidth - dividerThickness - width < minimumRightWidth)
        width = splitViewWidth - dividerThickness - minimumRightWidth;
    return std::max(width, 0);
}

void QVXSplitView::setLeftPaneWidth(int width)
{
    if (count() < 2)
        return;
    const int left = constrainedLeftWidth(width, this->width(), handleWidth());
    setSizes({ left, std::max(this->width() - handleWidth() - left, 0) });
}

QSplitterHandle* QVXSplitView::createHandle()
{
    return new Divider(orientation(), this);
}

// Without a delegate nothing counts as busy, so drops are taken.
bool QVXSplitView::busy() const
{
    return m_delegate && (m_delegate->scanning() || m_delegate->updating());
}

void QVXSplitView::dragEnterEvent(QDragEnterEvent* event)
{
    if (busy() || QVXSourceViewArrayController::droppedFilePaths(event->mimeData()).isEmpty()) {
        event->ignore();
        return;
    }
    // A link action tells the drag source that its files stay where they are; after a move it
    // might delete them.
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

// The paths were checked on entry, so just the busy state is asked again.
void QVXSplitView::dragMoveEvent(QDragMoveEvent* event)
{
    if (busy()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void QVXSplitView::dropEvent(QDropEvent* event)
{
    // A scan or update may have started while the drag was under way.
    if (busy()) {
        event->ignore();
        return;
    }
    const QStringList paths = QVXSourceViewArrayController::droppedFilePaths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
    emit filesDropped(paths);
}
