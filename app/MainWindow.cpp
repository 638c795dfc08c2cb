#include "MainWindow.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QStringList localFiles(const QMimeData* data)
{
    QStringList paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
    , m_splitView(new QSplitter(Qt::Horizontal, this))
    , m_leftPanelPlaceholder(new QWidget(m_splitView))
    , m_rightPanelPlaceholder(new QWidget(m_splitView))
    , m_resultsSplitView(new QSplitter(Qt::Vertical, m_rightPanelPlaceholder))
    , m_console(new QPlainTextEdit(m_resultsSplitView))
    , m_infectedTable(new QTableView(m_resultsSplitView))
    , m_statusField(new QLabel(m_rightPanelPlaceholder))
    , m_progressBar(new QProgressBar(m_rightPanelPlaceholder))
{
    setObjectName(QStringLiteral("mainWindow"));
    resize(900, 620);

    auto* leftLayout = new QVBoxLayout(m_leftPanelPlaceholder);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    m_leftPanelPlaceholder->setMinimumWidth(185);

    m_console->setReadOnly(true);
    m_console->setAcceptDrops(false);
    m_console->setObjectName(QStringLiteral("consoleTextView"));
    m_console->setMinimumHeight(50);
    m_infectedTable->setMinimumHeight(50);
    m_resultsSplitView->setChildrenCollapsible(false);
    m_resultsSplitView->setStretchFactor(0, 3);
    m_resultsSplitView->setStretchFactor(1, 2);

    m_statusField->setObjectName(QStringLiteral("statusField"));
    m_statusField->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long file name must not widen the window.
    m_statusField->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setTextVisible(false);
    m_progressBar->setRange(0, 1);
    m_progressBar->setValue(0);

    auto* rightLayout = new QVBoxLayout(m_rightPanelPlaceholder);
    rightLayout->setContentsMargins(6, 0, 6, 6);
    rightLayout->addWidget(m_resultsSplitView, 1);
    rightLayout->addWidget(m_statusField);
    rightLayout->addWidget(m_progressBar);
    m_rightPanelPlaceholder->setMinimumWidth(136);

    m_splitView->setChildrenCollapsible(false);
    m_splitView->setHandleWidth(1);
    m_splitView->setStretchFactor(0, 0);
    m_splitView->setStretchFactor(1, 1);
    m_splitView->setSizes({ 220, 680 });
    setCentralWidget(m_splitView);
    setAcceptDrops(true);
}

void MainWindow::setSourcePanel(QWidget* panel)
{
    panel->setParent(m_leftPanelPlaceholder);
    m_leftPanelPlaceholder->layout()->addWidget(panel);
}

void MainWindow::setInfectedTable(QTableView* table)
{
    if (table == m_infectedTable)
        return;
    const int index = m_resultsSplitView->indexOf(m_infectedTable);
    m_resultsSplitView->replaceWidget(index, table);
    m_infectedTable->deleteLater();
    m_infectedTable = table;
    m_infectedTable->setMinimumHeight(50);
}

void MainWindow::setDropHandlers(
    std::function<bool()> acceptsDrops, std::function<void(const QStringList&)> dropped)
{
    m_acceptsDrops = std::move(acceptsDrops);
    m_dropped = std::move(dropped);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (localFiles(event->mimeData()).isEmpty() || (m_acceptsDrops && !m_acceptsDrops())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QStringList paths = localFiles(event->mimeData());
    if (paths.isEmpty() || (m_acceptsDrops && !m_acceptsDrops())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (m_dropped)
        m_dropped(paths);
}
