// SPDX-License-Identifier: GPL-3.0-or-later
#include "Preferences.h"
#include "TestEnvironment.h"
#include "WindowPlacement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTest>

// Where windows open: over their parent, in the middle of the pointer's
// screen, or back at a remembered frame that is kept on a screen.
class WindowPlacementTest : public QObject {
    Q_OBJECT

private slots:
    void framesAreKeptOnScreen_data();
    void framesAreKeptOnScreen();
    void windowsOpenOverTheirParentInsideTheScreen();
    void aRememberedFrameComesBackOnScreen();
};

void WindowPlacementTest::framesAreKeptOnScreen_data()
{
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QList<QRect>>("areas");
    QTest::addColumn<QRect>("expected");
    // One screen of 1920x1080 with a panel of 32 px at the top.
    const QRect screen(0, 32, 1920, 1048);
    const QRect right(1920, 0, 1280, 1024);
    QTest::newRow("on screen: unchanged") << QRect(100, 100, 800, 600) << QList<QRect> { screen }
                                          << QRect(100, 100, 800, 600);
    QTest::newRow("under the panel: moved below it")
        << QRect(100, 0, 800, 600) << QList<QRect> { screen } << QRect(100, 32, 800, 600);
    QTest::newRow("past the right edge: moved in")
        << QRect(1700, 500, 800, 600) << QList<QRect> { screen } << QRect(1120, 480, 800, 600);
    QTest::newRow("larger than the screen: shrunk")
        << QRect(-50, 10, 2500, 1500) << QList<QRect> { screen } << QRect(0, 32, 1920, 1048);
    QTest::newRow("on a screen that has gone: centred on the fallback")
        << QRect(2200, 100, 800, 600) << QList<QRect> { screen } << QRect(560, 256, 800, 600);
    QTest::newRow("mostly on the second screen: kept there")
        << QRect(1800, 900, 800, 600) << QList<QRect> { screen, right } << QRect(1920, 424, 800, 600);
}

void WindowPlacementTest::framesAreKeptOnScreen()
{
    QFETCH(QRect, frame);
    QFETCH(QList<QRect>, areas);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::keptOnScreen(frame, areas, areas.first()), expected);
}

void WindowPlacementTest::windowsOpenOverTheirParentInsideTheScreen()
{
    const QRect area(0, 32, 1920, 1048);
    QCOMPARE(WindowPlacement::centredOver(QSize(400, 300), QRect(600, 300, 800, 600), area),
        QRect(800, 450, 400, 300));
    // A parent at the screen's edge: the child stays whole on the screen.
    QCOMPARE(WindowPlacement::centredOver(QSize(400, 300), QRect(-300, 900, 400, 300), area),
        QRect(0, 780, 400, 300));

    // Real windows: one with no parent in the middle of the pointer's screen,
    // one over its parent.
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const QRect available = screen->availableGeometry();
    QCursor::setPos(available.center());
    QMainWindow parent;
    parent.resize(300, 200);
    WindowPlacement::place(&parent);
    QCOMPARE(parent.pos(), WindowPlacement::centredIn(QSize(300, 200), available).topLeft());
    // One larger than the screen is made to fit it.
    QMainWindow large;
    large.resize(available.size() + QSize(400, 300));
    WindowPlacement::place(&large);
    QVERIFY(large.width() <= available.width() && large.height() <= available.height());
    QCOMPARE(large.pos(), available.topLeft());
    parent.move(10, 10);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    QMainWindow child;
    child.resize(200, 100);
    WindowPlacement::place(&child, &parent);
    QCOMPARE(child.frameGeometry().center(), parent.frameGeometry().center());
}

void WindowPlacementTest::aRememberedFrameComesBackOnScreen()
{
    TestEnvironment::TempHome home;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen->availableGeometry();
    QCursor::setPos(available.center());
    const QString key = WindowPlacement::FrameKeeper::keyFor(QStringLiteral("Window"));
    {
        // The first time: the middle of the screen; the frame is kept when the
        // window is closed.
        Preferences preferences(QStringLiteral("org.quorvex.PlacementTest"));
        QMainWindow window;
        window.resize(320, 240);
        new WindowPlacement::FrameKeeper(&window, &preferences, QStringLiteral("Window"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.frameGeometry(), WindowPlacement::centredIn(window.frameGeometry().size(), available));
        window.setGeometry(40, 50, 360, 260);
        window.close();
        QCOMPARE(preferences.storedValue(key).toString(), QStringLiteral("40 50 360 260"));
    }
    {
        Preferences preferences(QStringLiteral("org.quorvex.PlacementTest"));
        QMainWindow window;
        new WindowPlacement::FrameKeeper(&window, &preferences, QStringLiteral("Window"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.geometry(), QRect(40, 50, 360, 260));
        window.close();
    }
    // Left half off the screen, on a screen that is no longer there, or
    // stored as nonsense.
    const struct {
        const char* stored;
        bool centred;
    } cases[] = { { "700 700 300 200", false }, { "5000 4000 300 200", true }, { "12 x 300 200", true },
        { "0 0 -5 10", true }, { "1 2 3 4 5", true } };
    for (const auto& c : cases) {
        {
            Preferences preferences(QStringLiteral("org.quorvex.PlacementTest"));
            preferences.setValue(key, QString::fromLatin1(c.stored));
        }
        Preferences preferences(QStringLiteral("org.quorvex.PlacementTest"));
        QMainWindow window;
        window.resize(300, 200);
        new WindowPlacement::FrameKeeper(&window, &preferences, QStringLiteral("Window"));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY2(available.contains(window.geometry()), c.stored);
        QCOMPARE(window.size(), QSize(300, 200));
        if (c.centred)
            QCOMPARE(window.frameGeometry(), WindowPlacement::centredIn(window.frameGeometry().size(), available));
        else
            QCOMPARE(window.geometry().bottomRight(), available.bottomRight());
        window.close();
    }
}

QTEST_MAIN(WindowPlacementTest)
#include "WindowPlacementTest.moc"
