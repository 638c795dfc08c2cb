/*
 * Checks the agent's artwork and its visible state, saving pictures along the way when a folder is
 * configured. One test renders each named icon at small sizes and demands enough visible pixels
 * and no duplicates. The other drives an agent by direct calls through launch, daemon start and
 * two detections, then inspects the menu, the infected items window and the path popup. The
 * assertions run whether or not pictures are saved.
 */
#include "InfectedItemsWindow.h"
#include "QVXFloatingPathWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXTableView.h"
#include "SentryFixture.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QToolBar>

namespace {

// Counts pixels with alpha from 129 to 255, so faint edges and half-transparent areas at 128 are
// left out.
int opaquePixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 128;
    return count;
}

// Pictures are kept where QUORVEX_SCREENSHOT_DIR says, for a person to look
// at (run under xvfb-run with QT_QPA_PLATFORM=xcb).
void keep(const QPixmap& picture, const char* name)
{
    // With the variable unset or empty nothing is written. The result of save() is not checked, so
    // a failed save does not fail the test.
    const QString folder = qEnvironmentVariable("QUORVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        picture.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

} // namespace

// The agent's images and what its menu and window look like.
class SentryPicturesTest : public QObject {
    Q_OBJECT

private slots:
    void everyImageIsDrawnAtTraySizes();
    void menuAndWindowShowTheirState();
};

void SentryPicturesTest::everyImageIsDrawnAtTraySizes()
{
    QStringList names = { QStringLiteral("default"), QStringLiteral("alt"), QStringLiteral("watching"),
        QStringLiteral("watchingWithAlert"), QStringLiteral("Quarantine"), QStringLiteral("Trash"),
        QStringLiteral("MoreInFinder"), QStringLiteral("ClearList"), QStringLiteral("IconForAuthPrompt") };
    for (int frame = 0; frame < 9; ++frame)
        names << QStringLiteral("animationFrame%1").arg(frame);
    QHash<QByteArray, QString> seen;
    // One 40-pixel cell per name: 9 fixed names and 9 frames give a strip 720 pixels wide.
    QPixmap strip(int(names.size()) * 40, 40);
    strip.fill(QColor(0xd8, 0xd8, 0xd8));
    QPainter painter(&strip);
    for (const QString& name : names) {
        // The size of seen doubles as the column number, since each image that passes adds one
        // entry. The third image is drawn at x = 2 * 40 + 4 = 84, leaving 4 pixels around its 32.
        painter.drawPixmap(
            int(seen.size()) * 40 + 4, 4, QuorvexSentry_AppDelegate::image(name).pixmap(32, 32));
        for (const int size : { 16, 22 }) {
            const QImage image = QuorvexSentry_AppDelegate::image(name).pixmap(size, size).toImage();
            QCOMPARE(image.size(), QSize(size, size));
            // More than an eighth must be visible. Integer division gives 32 at size 16 and 60 at
            // size 22, so at least 33 and 61 pixels are needed.
            QVERIFY2(opaquePixels(image) > size * size / 8, qPrintable(name));
        }
        // No two images the same picture.
        const QImage large = QuorvexSentry_AppDelegate::image(name).pixmap(22, 22).toImage();
        // The bytes are copied, so the key outlives the image. Only exact matches count as
        // duplicates; the stored name lets the failure message identify both images.
        const QByteArray bits(reinterpret_cast<const char*>(large.constBits()), large.sizeInBytes());
        QVERIFY2(!seen.contains(bits), qPrintable(name + QStringLiteral(" looks like ") + seen.value(bits)));
        seen.insert(bits, name);
    }
    // Painting has to finish before the pixmap is saved.
    painter.end();
    keep(strip, "sentry-images");
}

void SentryPicturesTest::menuAndWindowShowTheirState()
{
    SentryFixture fixture;
    SentryEnvironment environment;
    // The default fixture has no engine, so the launch check is turned off and clamdStarted() is
    // called by hand below.
    environment.checkEngineAtLaunch = false;
    QuorvexSentry_AppDelegate& agent = fixture.create(environment);
    agent.applicationDidFinishLaunching();
    agent.clamdStarted();
    const QString first = TestEnvironment::writeFile(fixture.watched + QStringLiteral("/setup.exe"), "1");
    const QString second
        = TestEnvironment::writeFile(fixture.watched + QStringLiteral("/invoice.pdf.js"), "2");
    agent.infectionFound(QStringLiteral("Eicar-Test-Signature"), first);
    agent.infectionFound(QStringLiteral("Js.Downloader-123"), second);

    QMenu* menu = agent.mainMenu();
    // popup() returns at once, unlike exec(), so the test can go on to grab the open menu.
    menu->popup(QPoint(40, 40));
    QTRY_VERIFY(menu->isVisible());
    QTest::qWait(200);
    const QPixmap menuPicture = menu->grab();
    keep(menuPicture, "sentry-tray-menu");
    QVERIFY(menuPicture.width() > 100);
    // With watching active, stop is offered and start is not; the two recorded infections enable
    // the list entry.
    QVERIFY(agent.menuItem(QStringLiteral("stopWatching:"))->isEnabled());
    QVERIFY(!agent.menuItem(QStringLiteral("startWatching:"))->isEnabled());
    QVERIFY(agent.menuItem(QStringLiteral("showInfectionListWindow:"))->isEnabled());
    menu->hide();

    // The window belongs to no other: it opens in the middle of the screen
    // the pointer is on.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // The pointer is placed first because it decides the screen. The tolerance is a Manhattan
    // distance: a centre off by 2 and 2 passes, one off by 3 and 2 fails.
    QCursor::setPos(available.center());
    agent.showInfectionListWindow();
    InfectedItemsWindow* window = agent.infectionListWindow();
    QTRY_VERIFY(window->isVisible());
    QVERIFY((window->frameGeometry().center() - available.center()).manhattanLength() <= 4);
    // Indexes start at zero, so this selects the second row. It comes before showInfectedPath(),
    // which takes no argument.
    agent.infectedList()->setSelectionIndexes({ 1 });
    agent.showInfectedPath();
    QTest::qWait(300);
    QVERIFY(agent.pathPopup()->attachedWindow());
    QPixmap windowPicture = window->grab();
    // A widget grab holds only the window's own contents. Under xcb the screen is grabbed instead,
    // 340 pixels wider to the right, so that the floating path window can appear too.
    if (QScreen* screen = window->screen();
        screen && qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("xcb"))
        windowPicture = screen->grabWindow(0, window->frameGeometry().x(), window->frameGeometry().y(),
            window->frameGeometry().width() + 340, window->frameGeometry().height());
    keep(windowPicture, "sentry-infected-items");
    QCOMPARE(window->toolbar()->actions().size(), 4);
    QVERIFY(window->toolbarItem(QStringLiteral("Quarantine Item Identifier"))->isEnabled());
    QVERIFY(window->toolbarItem(QStringLiteral("Clear List Item Identifier"))->isEnabled());
    QCOMPARE(window->windowTitle(), Localization::text(QStringLiteral("INFECTED_ITEMS_WINDOW_TITLE")));

    // Escape closes it.
    window->activateWindow();
    // The key is sent to the table rather than the window, so this covers Escape pressed while the
    // list has the focus.
    QTest::keyClick(window->table(), Qt::Key_Escape);
    QTRY_VERIFY(!window->isVisible());
}

// The moc output is included below because the Q_OBJECT class is defined in this source file, not
// in a header.
QTEST_MAIN(SentryPicturesTest)
#include "SentryPicturesTest.moc"
