/*
 * Builds the main window's widgets: a split view with the source pane on the left and, on the
 * right, a notice, the console above the infected table, a status row and a progress bar. The
 * constructor creates them with their parents in its initializer list, then configures them and
 * puts them into layouts. It sets no texts and connects no buttons; other code does that through
 * the accessors. The source panel comes later, through setSourcePanel(). The status field is a
 * label that shortens its own text while painting.
 */
#include "MainWindow.h"

#include "QVXSplitView.h"
#include "QVXTableView.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The status field: a text longer than the room it has (a long path while
// scanning, a long reason in German or at a large text size) is drawn
// shortened in the middle with "…" rather than cut off, and the whole text
// is its tool tip. text() stays the whole text.
class StatusField : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // The choice is made anew at each paint, so a new text, width or font needs no handling of its
    // own. A text 400 pixels wide in a room of 300 is shortened and gets the tool tip; once the
    // field is 400 wide, it is drawn whole and the tool tip goes. A tool tip set from outside does
    // not last, since painting clears or replaces it.
    void paintEvent(QPaintEvent* event) override
    {
        const QRect room = contentsRect();
        const QString whole = text();
        // Rich text is left to QLabel, because shortening it could cut through its markup.
        if (textFormat() == Qt::RichText || fontMetrics().horizontalAdvance(whole) <= room.width()) {
            if (!toolTip().isEmpty())
                setToolTip(QString());
            QLabel::paintEvent(event);
            return;
        }
        // Set only when it differs, as setToolTip() sends the widget a change event that would
        // otherwise come with each paint.
        if (toolTip() != whole)
            setToolTip(whole);
        QPainter painter(this);
        // Drawn through the style with the label's own alignment, palette and enabled state, so
        // the shortened text looks like the whole one.
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(),
            fontMetrics().elidedText(whole, Qt::ElideMiddle, room.width()), foregroundRole());
    }
};

} // namespace

// Members are initialized in the order of their declaration in the class, and many take an earlier
// one as parent. Moving a pane or the splitter below its children there would hand them an
// uninitialized pointer.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_splitView(new QVXSplitView(this))
    , m_leftPanelPlaceholder(new QWidget(m_splitView))
    , m_rightPanelPlaceholder(new QWidget(m_splitView))
    , m_resultsSplitView(new QSplitter(Qt::Vertical, m_rightPanelPlaceholder))
    , m_console(new QPlainTextEdit(m_resultsSplitView))
    , m_infectedTable(new QVXTableView(m_resultsSplitView))
    , m_statusField(new StatusField(m_rightPanelPlaceholder))
    , m_progressBar(new QProgressBar(m_rightPanelPlaceholder))
    , m_updateLogButton(new QPushButton(m_rightPanelPlaceholder))
    , m_definitionsNotice(new QFrame(m_rightPanelPlaceholder))
    , m_definitionsNoticeText(new QLabel(m_definitionsNotice))
    , m_definitionsNoticeUpdate(new QPushButton(m_definitionsNotice))
    , m_definitionsNoticeFolder(new QPushButton(m_definitionsNotice))
    , m_definitionsNoticeClose(new QToolButton(m_definitionsNotice))
{
    setObjectName(QStringLiteral("mainWindow"));
    resize(900, 620);

    auto* leftLayout = new QVBoxLayout(m_leftPanelPlaceholder);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_leftPanelPlaceholder->setMinimumWidth(185);

    m_console->setReadOnly(true);
    m_console->setAcceptDrops(false);
    m_console->setObjectName(QStringLiteral("consoleTextView"));
    // The console keeps room for a few lines; the list for a row or two.
    m_console->setMinimumHeight(150);
    m_infectedTable->setMinimumHeight(50);
    // Without this, dragging the handle far enough would hide the console or the table despite
    // their minimum heights.
    m_resultsSplitView->setChildrenCollapsible(false);
    // Index 0 is the console and 1 the table, after the order in which they were created. Extra
    // height is shared 3 to 2, so of 100 more pixels about 60 go to the console.
    m_resultsSplitView->setStretchFactor(0, 3);
    m_resultsSplitView->setStretchFactor(1, 2);

    m_statusField->setObjectName(QStringLiteral("statusField"));
    m_statusField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name must not widen the window.
    m_statusField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setTextVisible(false);
    // An empty bar at rest. A range of 0 to 0 would make Qt show its busy animation instead.
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);

    // The note wraps its text and puts its buttons below it, so that it
    // reads whole in any language and at any text size.
    m_definitionsNotice->setObjectName(QStringLiteral("definitionsNotice"));
    m_definitionsNotice->setFrameShape(QFrame::StyledPanel);
    m_definitionsNotice->setAutoFillBackground(true);
    m_definitionsNotice->setBackgroundRole(QPalette::ToolTipBase);
    m_definitionsNotice->setForegroundRole(QPalette::ToolTipText);
    m_definitionsNoticeText->setObjectName(QStringLiteral("definitionsNoticeText"));
    m_definitionsNoticeText->setWordWrap(true);
    m_definitionsNoticeText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_definitionsNoticeText->setForegroundRole(QPalette::ToolTipText);
    m_definitionsNoticeUpdate->setObjectName(QStringLiteral("definitionsNoticeUpdate"));
    m_definitionsNoticeFolder->setObjectName(QStringLiteral("definitionsNoticeFolder"));
    m_definitionsNoticeClose->setObjectName(QStringLiteral("definitionsNoticeClose"));
    m_definitionsNoticeClose->setAutoRaise(true);
    m_definitionsNoticeClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    auto* noticeLayout = new QGridLayout(m_definitionsNotice);
    noticeLayout->addWidget(m_definitionsNoticeText, 0, 0);
    noticeLayout->addWidget(m_definitionsNoticeClose, 0, 1, Qt::AlignTop);
    auto* noticeButtons = new QHBoxLayout;
    noticeButtons->addStretch();
    noticeButtons->addWidget(m_definitionsNoticeFolder);
    noticeButtons->addWidget(m_definitionsNoticeUpdate);
    // The buttons' row spans both columns, so it reaches under the close button; the stretch
    // before them keeps them at the right.
    noticeLayout->addLayout(noticeButtons, 1, 0, 1, 2);
    noticeLayout->setColumnStretch(0, 1);
    // A hidden widget takes no room in a layout, so the console starts at the top until the notice
    // is shown.
    m_definitionsNotice->hide();

    auto* rightLayout = new QVBoxLayout(m_rightPanelPlaceholder);
    rightLayout->setContentsMargins(6, 0, 6, 6);
    rightLayout->addWidget(m_definitionsNotice);
    // The only part here with a stretch factor, so added height goes to the console and the table.
    rightLayout->addWidget(m_resultsSplitView, 1);
    m_updateLogButton->setObjectName(QStringLiteral("updateLogButton"));
    m_updateLogButton->setAutoDefault(false);
    m_updateLogButton->hide();
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(m_statusField, 1);
    statusRow->addWidget(m_updateLogButton);
    rightLayout->addLayout(statusRow);
    rightLayout->addWidget(m_progressBar);
    m_rightPanelPlaceholder->setMinimumWidth(136);

    m_splitView->setPanes(m_leftPanelPlaceholder, m_rightPanelPlaceholder);
    m_splitView->setLeftPaneWidth(220);
    setCentralWidget(m_splitView);
}

// The left pane becomes the panel's parent and deletes it with itself. The layout used here is the
// one the constructor made; a second panel would be added below the first, not replace it.
void MainWindow::setSourcePanel(QWidget* panel)
{
    panel->setParent(m_leftPanelPlaceholder);
    m_leftPanelPlaceholder->layout()->addWidget(panel);
}
