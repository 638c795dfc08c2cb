#pragma once

#include <QHash>
#include <QMainWindow>

class QFrame;
class QLabel;
class QToolButton;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QVXSplitView;
class QVXTableView;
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

    QVXSplitView* splitView() const { return m_splitView; }
    QWidget* leftPanelPlaceholder() const { return m_leftPanelPlaceholder; }
    QWidget* rightPanelPlaceholder() const { return m_rightPanelPlaceholder; }
    QSplitter* resultsSplitView() const { return m_resultsSplitView; }
    QPlainTextEdit* consoleTextView() const { return m_console; }
    QVXTableView* infectedListTableView() const { return m_infectedTable; }
    QLabel* statusField() const { return m_statusField; }
    QProgressBar* progressBar() const { return m_progressBar; }
    // Beside the status field, shown while the status tells of a failed
    // definitions update: opens the update log.
    QPushButton* updateLogButton() const { return m_updateLogButton; }

    // Above the console, hidden until start-up shows it: a note on the
    // definitions (no official ones), with the update and the folder offer.
    QFrame* definitionsNotice() const { return m_definitionsNotice; }
    QLabel* definitionsNoticeText() const { return m_definitionsNoticeText; }
    QPushButton* definitionsNoticeUpdateButton() const { return m_definitionsNoticeUpdate; }
    QPushButton* definitionsNoticeFolderButton() const { return m_definitionsNoticeFolder; }
    QToolButton* definitionsNoticeCloseButton() const { return m_definitionsNoticeClose; }

    // Puts the source panel into its place.
    void setSourcePanel(QWidget* panel);

private:
    QVXSplitView* m_splitView;
    QWidget* m_leftPanelPlaceholder;
    QWidget* m_rightPanelPlaceholder;
    QSplitter* m_resultsSplitView;
    QPlainTextEdit* m_console;
    QVXTableView* m_infectedTable;
    QLabel* m_statusField;
    QProgressBar* m_progressBar;
    QPushButton* m_updateLogButton;
    QFrame* m_definitionsNotice;
    QLabel* m_definitionsNoticeText;
    QPushButton* m_definitionsNoticeUpdate;
    QPushButton* m_definitionsNoticeFolder;
    QToolButton* m_definitionsNoticeClose;
};
