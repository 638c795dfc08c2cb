#pragma once

#include <QString>
#include <QWidget>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;

// A small read-only window of our own that shows a log where no program
// opens text files: scrolled to the end, following the file while it grows
// (and starting again when it is rotated), with a find field.
class LogWindow : public QWidget {
    Q_OBJECT

public:
    // Shows the window of `path`, making it when there is none yet; answers
    // it, or null with `error` set when the log cannot be read.
    static LogWindow* showLog(const QString& path, QWidget* parent, QString* error);

    QString path() const { return m_path; }
    QPlainTextEdit* textView() const { return m_text; }
    QLineEdit* findField() const { return m_find; }
    QLabel* findStatus() const { return m_findStatus; }

    // Reads what was added to the log since the last look.
    void follow();
    // Selects the next (or previous) place of the find field's text,
    // wrapping around; answers whether there is one.
    bool findNext(bool backwards = false);

private:
    LogWindow(const QString& path, QWidget* parent);
    bool readFromStart(QString* error);

    QString m_path;
    QPlainTextEdit* m_text;
    QLineEdit* m_find;
    QLabel* m_findStatus;
    QFileSystemWatcher* m_watcher;
    QTimer* m_poll;
    qint64 m_readTo = 0;
    // A line feed or a character's bytes cut by the end of the last read.
    QByteArray m_partial;
};
