#pragma once

#include <QWidget>

class QVXSplitView;

// The source panel's view. Its lower right corner is a handle for dragging
// the panel's width; the split view's limits hold while dragging.
class DBSourceView : public QWidget {
    Q_OBJECT

public:
    static constexpr int handleWidth = 17;
    static constexpr int handleHeight = 23;

    explicit DBSourceView(QWidget* parent = nullptr);

    // The handle's rectangle in the view's own coordinates.
    QRect handleRect() const;
    QWidget* handle() const { return m_handle; }

    // The panel width for a drag from grabX to currentX (both in the view's
    // coordinates) of a view grabbed at grabWidth, in a split view of the
    // given width.
    static int draggedWidth(
        int grabWidth, int grabX, int currentX, int splitViewWidth, int dividerThickness = 1);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    friend class DBSourceViewHandle;
    QVXSplitView* splitView() const;
    void beginDrag(const QPoint& viewPosition);
    void dragTo(const QPoint& viewPosition);
    void placeHandle();

    QWidget* m_handle;
    int m_grabX = 0;
    int m_grabWidth = 0;
};
