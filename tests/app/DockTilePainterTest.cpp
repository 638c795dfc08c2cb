/*
 * Checks the progress bar of the dock tile: first how wide it is for a count and a total, then
 * where its pixels land in a painted tile. The width is tested as plain arithmetic from a table,
 * the painting with a fixed width of 10, so a failure points to one or the other.
 */
#include "DockTilePainter.h"

#include <QGuiApplication>
#include <QTest>

#include <limits>

class DockTilePainterTest : public QObject {
    Q_OBJECT

private slots:
    void barFollowsTheShareScanned_data();
    void barFollowsTheShareScanned();
    void barIsDrawnInsideTheFrame();
};

void DockTilePainterTest::barFollowsTheShareScanned_data()
{
    QTest::addColumn<quint64>("count");
    QTest::addColumn<double>("total");
    QTest::addColumn<int>("width");
    QTest::newRow("no total yet") << quint64(5) << 0.0 << 0;
    QTest::newRow("total not a number") << quint64(5) << std::numeric_limits<double>::quiet_NaN() << 0;
    QTest::newRow("total infinite") << quint64(5) << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("nothing scanned") << quint64(0) << 100.0 << 0;
    // The full bar is 118 wide: 118 / 3 is 39.33, cut to 39.
    QTest::newRow("a third, rounded down") << quint64(1) << 3.0 << 39;
    QTest::newRow("half") << quint64(59) << 118.0 << 59;
    QTest::newRow("all") << quint64(118) << 118.0 << 118;
    // A count beyond the total stops at the full width.
    QTest::newRow("more than counted") << quint64(500) << 118.0 << 118;
}

void DockTilePainterTest::barFollowsTheShareScanned()
{
    QFETCH(quint64, count);
    QFETCH(double, total);
    QFETCH(int, width);
    QCOMPARE(DockTilePainter::barWidth(count, total), width);
}

void DockTilePainterTest::barIsDrawnInsideTheFrame()
{
    QPixmap icon(DockTilePainter::TileSize, DockTilePainter::TileSize);
    icon.fill(Qt::transparent);
    // A single red pixel is enough, as the painter must fill the whole bar with it.
    QImage gradient(1, 1, QImage::Format_ARGB32);
    gradient.fill(Qt::red);
    const QImage tile = DockTilePainter::paint(icon, 10, gradient);
    QCOMPARE(tile.size(), QSize(128, 128));
    // This gives y = 116. The track runs from x = 5 to 122, the 118 pixels between the edges.
    const int y = 128 - 4 - 8; // the middle of the frame
    QCOMPARE(tile.pixelColor(4, y), QColor(Qt::black)); // the frame's left edge
    QCOMPARE(tile.pixelColor(5, y), QColor(Qt::red)); // the bar's first pixel
    QCOMPARE(tile.pixelColor(14, y), QColor(Qt::red)); // and its tenth
    QCOMPARE(tile.pixelColor(15, y), QColor(Qt::white)); // then the empty track
    QCOMPARE(tile.pixelColor(123, y), QColor(Qt::black)); // the right edge
    QCOMPARE(tile.pixelColor(64, 20), QColor(Qt::transparent)); // the icon above
}

QTEST_MAIN(DockTilePainterTest)
#include "DockTilePainterTest.moc"
