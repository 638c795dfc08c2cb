#pragma once

#include <QSplitter>
#include <QSplitterHandle>

// What the main split view asks of the application: whether a scan or a
// definitions update runs, which refuses drops.
class QVXSplitViewDelegate {
public:
    virtual ~QVXSplitViewDelegate() = default;
    virtual bool scanning() const = 0;
    virtual bool updating() const = 0;
};

// The main window's split view: the source panel on the left (at least 185
// wide, keeping its width as the window resizes), the results panel on the
// right (at least 136), a one-pixel light grey divider. Files dropped on it
// outside the source table are scanned at once.
class QVXSplitView : public QSplitter {
    Q_OBJECT

public:
    static constexpr int minimumLeftWidth = 185;
    static constexpr int minimumRightWidth = 136;

    explicit QVXSplitView(QWidget* parent = nullptr);

    void setDelegate(QVXSplitViewDelegate* delegate) { m_delegate = delegate; }
    // Puts the two panes in place (subviews 0 and 1).
    void setPanes(QWidget* leftPane, QWidget* rightPane);
    QWidget* leftPane() const { return widget(0); }
    QWidget* rightPane() const { return widget(1); }

    int dividerThickness() const { return handleWidth(); }
    static QColor dividerColor();
    // Where the divider may go for a proposed left width in a split view of
    // the given width.
    static int constrainedLeftWidth(int proposedLeftWidth, int splitViewWidth, int dividerThickness = 1);
    // Gives the left pane the width, within the limits.
    void setLeftPaneWidth(int width);

signals:
    // Files dropped outside the source table, to be scanned as if the file
    // manager had opened them with the application.
    void filesDropped(const QStringList& paths);

protected:
    QSplitterHandle* createHandle() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool busy() const;

    QVXSplitViewDelegate* m_delegate = nullptr;
};
