/*
 * Opens message boxes as sheets over a real main window and checks which inputs may end them. The
 * presenter names each box after the sheet's tag, which is how the tests find it among the
 * top-level widgets, and hands the answer to a callback that collects the codes. An ordinary sheet
 * takes Escape as its second button. One that ends only by button ignores Escape and closing,
 * blocks the window's content and leaves the menus usable.
 */
#include "SheetPresenter.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>

class SheetPresenterTest : public QObject {
    Q_OBJECT

private slots:
    void escapeEndsAnOrdinarySheetAsItsLastButton();
    void sheetThatEndsOnlyByButtonLeavesTheMenusUsable();
};

namespace {

// A shown window with a text area that a sheet can block and a Quit action that counts its calls
// instead of ending the program.
struct Window {
    QMainWindow window;
    QAction* quit;
    int quits = 0;

    Window()
    {
        window.setCentralWidget(new QPlainTextEdit(&window));
        quit = window.menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Quit"));
        // Spelt out: the offscreen platform knows no standard Quit keys.
        quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        QObject::connect(quit, &QAction::triggered, [this] { ++quits; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
};

// Hidden boxes are skipped, so a box that was taken down but not yet deleted does not count as
// open.
QMessageBox* openBox(const QString& tag)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == tag && box->isVisible())
            return box;
    return nullptr;
}

SheetPresenter::Sheet twoButtons(const QString& tag)
{
    SheetPresenter::Sheet sheet;
    sheet.contextTag = tag;
    sheet.message = QStringLiteral("No definitions yet.");
    sheet.firstButton = QStringLiteral("Download");
    sheet.secondButton = QStringLiteral("Quit");
    return sheet;
}

} // namespace

void SheetPresenterTest::escapeEndsAnOrdinarySheetAsItsLastButton()
{
    Window w;
    MessageBoxSheetPresenter sheets;
    QList<int> codes;
    sheets.beginSheet(&w.window, twoButtons(QStringLiteral("Plain")), [&](int code) { codes.append(code); });
    QMessageBox* box = openBox(QStringLiteral("Plain"));
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QTest::keyClick(box, Qt::Key_Escape);
    QTRY_COMPARE(codes, QList<int> { SheetPresenter::SecondButton });
}

void SheetPresenterTest::sheetThatEndsOnlyByButtonLeavesTheMenusUsable()
{
    Window w;
    MessageBoxSheetPresenter sheets;
    QList<int> codes;
    SheetPresenter::Sheet sheet = twoButtons(QStringLiteral("MissingDefs"));
    sheet.endsOnlyByButton = true;
    sheet.leavesMenusUsable = true;
    sheets.beginSheet(&w.window, sheet, [&](int code) { codes.append(code); });
    QMessageBox* box = openBox(QStringLiteral("MissingDefs"));
    QVERIFY(box);

    // Escape and the window manager's close do not answer it.
    QTest::keyClick(box, Qt::Key_Escape);
    QVERIFY2(codes.isEmpty(), "Escape");
    QVERIFY(box->windowHandle());
    box->windowHandle()->close();
    // The close request may arrive through the event loop; without this wait the checks below
    // could pass before it was handled.
    QTest::qWait(100);
    QVERIFY(codes.isEmpty());
    QVERIFY(box->isVisible());

    // The menus answer; the rest of the window waits for the sheet.
    QCOMPARE(box->windowModality(), Qt::NonModal);
    // A window-modal box would block the menu bar too, so this box is not modal and the central
    // widget is disabled in its place.
    QVERIFY(w.window.menuBar()->isEnabled());
    QVERIFY(!w.window.centralWidget()->isEnabled());
    // The menus' shortcuts reach the box too.
    QVERIFY(box->actions().contains(w.quit));
    box->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(box));
    // The key goes to the box, not to the main window, so Quit fires only because the box carries
    // the menu's action as well.
    QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(w.quits, 1);

    // Taken down without an answer, it gives the window back.
    sheets.endSheet(QStringLiteral("MissingDefs"));
    QTRY_VERIFY(!openBox(QStringLiteral("MissingDefs")));
    QTRY_VERIFY(w.window.centralWidget()->isEnabled());
    QVERIFY(codes.isEmpty());

    // Its buttons still answer.
    sheets.beginSheet(&w.window, sheet, [&](int code) { codes.append(code); });
    // The first box is gone by now, so the same tag finds the new one.
    box = openBox(QStringLiteral("MissingDefs"));
    QVERIFY(box);
    box->buttons().at(0)->click();
    QTRY_COMPARE(codes.size(), 1);
}

QTEST_MAIN(SheetPresenterTest)
#include "SheetPresenterTest.moc"
