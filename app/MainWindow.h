#pragma once

#include <QHash>
#include <QMainWindow>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTableView;
class QToolBar;
class QAction;
class QWidget;

// The main window's parts: the source panel on the left, the results panel
// (console over the infected table, the status field and the progress bar)
// on the right, the menus and the toolbar. The controller fills and drives
// them.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);

    QSplitter* splitView() const { return m_splitView; }
    QWidget* leftPanelPlaceholder() const { return m_leftPanelPlaceholder; }
    QWidget* rightPanelPlaceholder() const { return m_rightPanelPlaceholder; }
    QSplitter* resultsSplitView() const { return m_resultsSplitView; }
    QPlainTextEdit* consoleTextView() const { return m_console; }
    QTableView* infectedListTableView() const { return m_infectedTable; }
    QLabel* statusField() const { return m_statusField; }
    QProgressBar* progressBar() const { return m_progressBar; }

    // Puts the source panel into its place.
    void setSourcePanel(QWidget* panel);
    void setInfectedTable(QTableView* table);

    // Files dropped on the window outside the source list; refused while
    // `acceptsDrops` answers false.
    void setDropHandlers(std::function<bool()> acceptsDrops, std::function<void(const QStringList&)> dropped);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QSplitter* m_splitView;
    QWidget* m_leftPanelPlaceholder;
    QWidget* m_rightPanelPlaceholder;
    QSplitter* m_resultsSplitView;
    QPlainTextEdit* m_console;
    QTableView* m_infectedTable;
    QLabel* m_statusField;
    QProgressBar* m_progressBar;
    std::function<bool()> m_acceptsDrops;
    std::function<void(const QStringList&)> m_dropped;
};
