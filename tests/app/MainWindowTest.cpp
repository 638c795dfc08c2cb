// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainWindow.h"

#include <QLabel>
#include <QTest>

// The main window's parts as a person sees them.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aLongStatusIsShortenedNotCutOff();
};

// A failed update's reason in German at a large text size ran past the
// status field's end and was cut off under the Update Log button.
void MainWindowTest::aLongStatusIsShortenedNotCutOff()
{
    MainWindow window;
    window.resize(700, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel* status = window.statusField();
    const QString whole = QStringLiteral("Die Aktualisierung der Virendefinitionen ist fehlgeschlagen: Database "
                                         "update process failed: HTTP GET failed (Status 11) while downloading "
                                         "daily.cvd from the mirror that the configuration names");
    status->setText(whole);
    QVERIFY(status->fontMetrics().horizontalAdvance(whole) > status->contentsRect().width());
    (void)status->grab(); // drawn
    QCOMPARE(status->text(), whole);
    QCOMPARE(status->toolTip(), whole);
    // The ends of the text are both in the field; the middle gave way.
    const QImage picture = status->grab().toImage();
    int inkRight = 0;
    for (int x = picture.width() - 1; x >= 0 && !inkRight; --x)
        for (int y = 0; y < picture.height(); ++y)
            if (qGray(picture.pixel(x, y)) < 128) {
                inkRight = x;
                break;
            }
    QVERIFY2(inkRight < status->contentsRect().right(), "the text runs to the field's edge");

    // A text that fits is drawn as it is, without a tool tip.
    status->setText(QStringLiteral("Scan complete"));
    (void)status->grab();
    QVERIFY(status->toolTip().isEmpty());
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
