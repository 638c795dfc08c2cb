/*
 * Drives the log window through real files in a temporary home: showing and following a log,
 * searching it, and serving as the fallback when the desktop offers no program for text files.
 * Each test writes its own log, opens it through the public entry point, then checks the widgets'
 * state. Following is checked by changing the file on disk and polling until the view catches up.
 * The last test also changes process-wide state, the beep function and two environment variables,
 * and resets it at its end.
 */
#include "Localization.h"
#include "LogOpening.h"
#include "LogWindow.h"
#include "Sound.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

class LogWindowTest : public QObject {
    Q_OBJECT

private slots:
    void showsTheLogFromItsEndAndFollowsIt();
    void findsTextAndSaysWhenItIsNotThere();
    void opensHereWhereNoProgramOpensTextFiles();
};

namespace {

void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A failed check returns from this helper only; the calling test goes on, already marked as
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

// Numbers run from 0 to count - 1, so manyLines(400) ends with "file-399: OK".
QByteArray manyLines(int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += "/home/a/file-" + QByteArray::number(i) + ": OK\n";
    return lines;
}

} // namespace

void LogWindowTest::showsTheLogFromItsEndAndFollowsIt()
{
    TempHome home;
    const QString path = writeFile(home.path() + QStringLiteral("/freshclam.log"), manyLines(400));
    QString error;
    LogWindow* window = LogWindow::showLog(path, nullptr, &error);
    QVERIFY2(window, qPrintable(error));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QPlainTextEdit* text = window->textView();
    QVERIFY(text->isReadOnly());
    QVERIFY(text->toPlainText().endsWith(QStringLiteral("file-399: OK\n")));
    QScrollBar* bar = text->verticalScrollBar();
    // Without a scroll range the next comparison would hold trivially, as 0 equals 0.
    QVERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), bar->maximum());

    // Opened again, the same window comes to the front.
    QCOMPARE(LogWindow::showLog(path, nullptr, &error), window);

    // It follows the file, a line cut in the middle of a character's bytes
    // included, and keeps to the end.
    append(path, "ERROR: Can't download daily.cvd from caf\xc3");
    // 0xC3 opens a two-byte UTF-8 character, so until its second byte arrives the view ends in the
    // replacement character.
    QTRY_VERIFY(text->toPlainText().endsWith(QStringLiteral("daily.cvd from caf\uFFFD")));
    append(path, "\xa9\nnext line\n");
    // 0xA9 completes the é, which must take the place of the replacement character instead of
    // following it.
    QTRY_VERIFY(text->toPlainText().endsWith(QStringLiteral("from caf\u00e9\nnext line\n")));
    // A second "ERROR:" would mean the unfinished line was added again when its rest arrived.
    QCOMPARE(text->toPlainText().count(QStringLiteral("ERROR:")), 1);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Rotated (a new, shorter file): it shows the new file.
    QVERIFY(QFile::remove(path));
    writeFile(path, "a fresh log\n");
    QTRY_COMPARE(text->toPlainText(), QStringLiteral("a fresh log\n"));
    window->close();

    // A log that cannot be read gives no window but the reason.
    QVERIFY(!LogWindow::showLog(home.path(), nullptr, &error));
    QVERIFY(!error.isEmpty());
}

void LogWindowTest::findsTextAndSaysWhenItIsNotThere()
{
    TempHome home;
    const QString path = writeFile(home.path() + QStringLiteral("/scan.log"),
        manyLines(50) + "WARNING: Can't open file /home/a/secret: Permission denied\n" + manyLines(50));
    QString error;
    LogWindow* window = LogWindow::showLog(path, nullptr, &error);
    QVERIFY(window);
    // Lower case on purpose: the match below starts with a capital P, so the search must ignore
    // case.
    window->findField()->setText(QStringLiteral("permission denied"));
    QVERIFY(window->findNext());
    QCOMPARE(window->textView()->textCursor().selectedText(), QStringLiteral("Permission denied"));
    // Round again from the start.
    QVERIFY(window->findNext());
    // The log holds a single match, so the second search succeeds only by wrapping, and that
    // leaves no message.
    QVERIFY(window->findStatus()->text().isEmpty());
    window->findField()->setText(QStringLiteral("eicar"));
    QVERIFY(!window->findNext());
    QCOMPARE(window->findStatus()->text(), Localization::text(QStringLiteral("LOG_WINDOW_NOT_FOUND")));
    window->close();
}

void LogWindowTest::opensHereWhereNoProgramOpensTextFiles()
{
    // A desktop of its own that names no program for any type.
    TempHome home;
    QTemporaryDir dataDirs;
    // Both variables name the same empty directory, and must be set before the log is opened.
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dataDirs.path()));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(dataDirs.path()));
    const QString path = writeFile(home.path() + QStringLiteral("/.local/state/quorvex/scan.log"), "scan\n");
    int beeps = 0;
    Sound::setBeepFunction([&beeps] { ++beeps; });

    QString error;
    QCOMPARE(LogOpening::open(path, nullptr, &error), LogOpening::Opened::InOwnWindow);
    QCOMPARE(beeps, 0);
    LogWindow* shown = nullptr;
    // open() returns only how the log was opened, so the window is looked up among the visible
    // top-level widgets.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<LogWindow*>(widget); window && window->isVisible())
            shown = window;
    QVERIFY(shown);
    QCOMPARE(shown->path(), path);
    shown->close();

    // Missing, and neither way works: a beep each, with the reason.
    QCOMPARE(LogOpening::open(path + QStringLiteral(".0")), LogOpening::Opened::Missing);
    // A directory exists, so this is Failed and not Missing.
    QCOMPARE(LogOpening::open(home.path(), nullptr, &error), LogOpening::Opened::Failed);
    QVERIFY(!error.isEmpty());
    QCOMPARE(beeps, 2);
    // The counting function holds a reference to the local beeps, so it must be replaced before
    // this test returns.
    Sound::setBeepFunction({});
    qunsetenv("XDG_DATA_DIRS");
    qunsetenv("XDG_CONFIG_DIRS");
}

QTEST_MAIN(LogWindowTest)
#include "LogWindowTest.moc"
