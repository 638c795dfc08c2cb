/*
 * Shows a log file in a window that grows with the file, one window per absolute path. showLog()
 * finds or makes the window, and the first read puts at most the last 4 MiB into the view. After
 * that the file watcher and a timer both call follow(), which reads on from the byte offset
 * m_readTo and appends. m_partial holds the bytes after the last line feed; they are already in
 * the view and are replaced when more arrives.
 */
#include "LogWindow.h"

#include "Localization.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The first look reads at most the end of a long log.
constexpr qint64 MostShownBytes = 4 * 1024 * 1024;
// Besides the watcher's news, a look this often (a log on a file system
// that tells no changes, a watch lost to a rotation).
constexpr int PollMs = 1000;

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

// The open windows by absolute path. A window deletes itself on closing and its QPointer turns
// null, so a leftover entry reads as "no window" and the next insert replaces it.
QHash<QString, QPointer<LogWindow>>& openWindows()
{
    static QHash<QString, QPointer<LogWindow>> windows;
    return windows;
}

} // namespace

LogWindow* LogWindow::showLog(const QString& path, QWidget* parent, QString* error)
{
    // Relative and absolute spellings of a path share one window; symbolic links are not resolved,
    // so a link and its target get one each.
    const QString key = QFileInfo(path).absoluteFilePath();
    if (LogWindow* open = openWindows().value(key)) {
        open->follow();
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* window = new LogWindow(key, parent);
    QString why;
    // The window is registered and shown after its first read has worked, so a failure leaves
    // nothing behind.
    if (!window->readFromStart(&why)) {
        delete window;
        if (error)
            *error = why;
        return nullptr;
    }
    openWindows().insert(key, window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Builds the view and starts the watching but reads nothing: showLog() must call readFromStart()
// next, before the event loop can deliver the first follow().
LogWindow::LogWindow(const QString& path, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_path(path)
    , m_text(new QPlainTextEdit(this))
    , m_find(new QLineEdit(this))
    , m_findStatus(new QLabel(this))
    , m_watcher(new QFileSystemWatcher(this))
    , m_poll(new QTimer(this))
{
    setObjectName(QStringLiteral("logWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(Localization::text(QStringLiteral("LOG_WINDOW_TITLE")).arg(QFileInfo(path).fileName()));
    resize(720, 480);

    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Comes after setReadOnly(), which sets the interaction flags itself and would drop selecting
    // by keyboard.
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

    auto* findLabel = new QLabel(text("LOG_WINDOW_FIND"), this);
    findLabel->setBuddy(m_find);
    m_find->setObjectName(QStringLiteral("logFind"));
    m_find->setPlaceholderText(text("LOG_WINDOW_FIND_PLACEHOLDER"));
    m_find->setClearButtonEnabled(true);
    m_findStatus->setObjectName(QStringLiteral("logFindStatus"));
    auto* findRow = new QHBoxLayout;
    findRow->addWidget(findLabel);
    findRow->addWidget(m_find, 1);
    findRow->addWidget(m_findStatus);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addLayout(findRow);

    connect(m_find, &QLineEdit::returnPressed, this, [this] { findNext(false); });
    // The status speaks of the text last searched for, so typing clears it.
    connect(m_find, &QLineEdit::textChanged, this, [this] { m_findStatus->clear(); });
    auto* findShortcut = new QShortcut(QKeySequence::Find, this);
    connect(findShortcut, &QShortcut::activated, this, [this] {
        m_find->setFocus();
        m_find->selectAll();
    });
    auto* nextShortcut = new QShortcut(QKeySequence::FindNext, this);
    connect(nextShortcut, &QShortcut::activated, this, [this] { findNext(false); });
    auto* previousShortcut = new QShortcut(QKeySequence::FindPrevious, this);
    connect(previousShortcut, &QShortcut::activated, this, [this] { findNext(true); });
    auto* closeShortcut = new QShortcut(QKeySequence::Close, this);
    connect(closeShortcut, &QShortcut::activated, this, &QWidget::close);

    m_watcher->addPath(path);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &LogWindow::follow);
    connect(m_poll, &QTimer::timeout, this, &LogWindow::follow);
    m_poll->start(PollMs);
}

// Replaces the whole view and sets m_readTo and m_partial afresh. `error` must not be null. On
// failure the text and the offset stay as they were.
bool LogWindow::readFromStart(QString* error)
{
    QFile log(m_path);
    if (!log.open(QIODevice::ReadOnly)) {
        *error = log.errorString();
        return false;
    }
    const qint64 size = log.size();
    // A log of 10 MiB is read from offset 6 MiB, one of 1 MiB from 0.
    const qint64 start = std::max<qint64>(0, size - MostShownBytes);
    log.seek(start);
    QByteArray bytes = log.read(size - start);
    // Counts the bytes really read, before the cut first line is removed, so it stays an offset in
    // the file and a short read is made up by the next follow().
    m_readTo = start + bytes.size();
    // A log cut at its start shows from its first whole line.
    if (start > 0)
        bytes.remove(0, bytes.indexOf('\n') + 1);
    m_partial.clear();
    // "a\nbc" gives 2, so "bc" is the unfinished line. Without a line feed lastIndexOf() answers
    // -1, this is 0, and all of it counts as unfinished.
    const qsizetype lastLine = bytes.lastIndexOf('\n') + 1;
    m_partial = bytes.mid(lastLine);
    m_text->setPlainText(QString::fromUtf8(bytes.left(lastLine)) + QString::fromUtf8(m_partial));
    m_text->moveCursor(QTextCursor::End);
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
    return true;
}

// Runs on the watcher's signal, on each timer tick and when showLog() finds the window open, so it
// must cost little when nothing is new: it then ends at the size comparison.
void LogWindow::follow()
{
    // A rotated log is a new file: the watch moves to it.
    if (!m_watcher->files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher->addPath(m_path);
    QFile log(m_path);
    if (!log.open(QIODevice::ReadOnly))
        return;
    const qint64 size = log.size();
    if (size < m_readTo) {
        // Rotated or emptied: what the window shows is the new file.
        QString ignored;
        // If the new file cannot be read yet, the old text and offset remain, and a later look
        // tries again.
        readFromStart(&ignored);
        return;
    }
    if (size == m_readTo)
        return;
    log.seek(m_readTo);
    const QByteArray added = log.read(size - m_readTo);
    m_readTo += added.size();

    QScrollBar* bar = m_text->verticalScrollBar();
    // Asked before the insertion, because the maximum grows with the text. Within two steps of the
    // bottom counts as being at the end.
    const bool atEnd = bar->value() >= bar->maximum() - 2;
    // Whole lines go in; the last unfinished one is shown again when it
    // is finished, so that no character's bytes are split.
    QByteArray pending = m_partial + added;
    // With "bc" kept and "d\ne" added, pending is "bcd\ne" and this is 4: "bcd" is finished and
    // "e" becomes the new partial line.
    const qsizetype lastLine = pending.lastIndexOf('\n') + 1;
    // A cursor of its own on the document, so the insertion does not replace what the user has
    // selected.
    QTextCursor cursor(m_text->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    // The unfinished line is the last block of the document. It is taken out here because pending
    // begins with the same bytes and would show them twice.
    if (!m_partial.isEmpty()) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.insertText(QString::fromUtf8(pending.left(lastLine)) + QString::fromUtf8(pending.mid(lastLine)));
    cursor.endEditBlock();
    m_partial = pending.mid(lastLine);
    // One who scrolled up to read stays where they are.
    if (atEnd)
        bar->setValue(bar->maximum());
}

// Searches from the view's cursor without regard to case, as no case flag is set; a match is
// selected and scrolled to by QPlainTextEdit::find().
bool LogWindow::findNext(bool backwards)
{
    const QString wanted = m_find->text();
    if (wanted.isEmpty()) {
        m_findStatus->clear();
        return false;
    }
    const QTextDocument::FindFlags flags = backwards ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    if (!m_text->find(wanted, flags)) {
        // Round from the other end.
        QTextCursor cursor(m_text->document());
        cursor.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
        m_text->setTextCursor(cursor);
        // The second try covers the whole document, so a sole match that is already selected is
        // found again.
        if (!m_text->find(wanted, flags)) {
            m_findStatus->setText(text("LOG_WINDOW_NOT_FOUND"));
            return false;
        }
    }
    m_findStatus->clear();
    return true;
}
