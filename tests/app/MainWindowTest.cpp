// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "Localization.h"
#include "MainWindow.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXSourceViewArrayController.h"
#include "QVXTableView.h"
#include "iTableColumnHeaderCell.h"

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTableView>
#include <QTest>

using namespace TestEnvironment;

// The main window's parts as a person sees them.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void aLongStatusIsShortenedNotCutOff();
    void consoleKeepsItsHeightBesideTheList();
    void sourceListHasItsHeaderAndRemoveButton();
    void infectedListShowsEachFilesFolderAndSorts();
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

// The divider between the console and the list stops where the console
// still shows a few lines, and where the list still shows a row.
void MainWindowTest::consoleKeepsItsHeightBesideTheList()
{
    MainWindow window;
    window.resize(800, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSplitter* split = window.resultsSplitView();
    split->setSizes({ 10, 2000 });
    QVERIFY2(window.consoleTextView()->height() >= 150, qPrintable(QString::number(window.consoleTextView()->height())));
    split->setSizes({ 2000, 10 });
    QVERIFY(window.infectedListTableView()->height() >= 50);
    QVERIFY(window.consoleTextView()->height() > 150);
}

// The source table's header is the metal one with its title in words, and a
// remove button under the list acts on the selection.
void MainWindowTest::sourceListHasItsHeaderAndRemoveButton()
{
    AppFixture app;
    app.store(QVPrefs::SourceContents,
        QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Downloads") } },
            QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Documents") } } });
    AppController& controller = app.launchAndWait();
    controller.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    QTableView* table = controller.sourcePanel()->tableView();
    auto* header = qobject_cast<iTableColumnHeaderCell*>(table->horizontalHeader());
    QVERIFY(header);
    QVERIFY(header->isVisible());
    const QString title = Localization::text(QStringLiteral("SOURCE_LIST_HEADER"));
    QVERIFY(title != QLatin1String("SOURCE_LIST_HEADER"));
    QCOMPARE(header->titleForSection(QVXSourceViewArrayController::NameColumn), title);
    QCOMPARE(header->titleForSection(QVXSourceViewArrayController::IconColumn), QStringLiteral(" "));

    auto* remove = controller.sourcePanel()->findChild<QAbstractButton*>(QStringLiteral("sourceListItemRemoveButton"));
    QVERIFY(remove);
    QVERIFY(remove->isVisible());
    QVERIFY(!remove->isEnabled());
    QVXSourceViewArrayController* list = controller.sourcePanel()->sourceList();
    list->setSelectionIndexes({ 0 });
    QVERIFY(remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(list->arrangedObjects().size(), 1);
    QCOMPARE(list->arrangedObjects().first().value(QStringLiteral("name")).toString(), QStringLiteral("~/Documents"));
    QCOMPARE(app.preferences->value(QVPrefs::SourceContents).toList().size(), 1);
    QVERIFY(!remove->isEnabled());
}

// Two files of one name from two folders are told apart by their folder, a
// column the list sorts by; the selection and the remedies follow a sort.
void MainWindowTest::infectedListShowsEachFilesFolderAndSorts()
{
    AppFixture app;
    const QString mail = writeFile(app.home() + QStringLiteral("/Mail/attachments/eicar.com"), eicar());
    const QString downloads = writeFile(app.home() + QStringLiteral("/Downloads/eicar.com"), eicar());
    AppController& controller = app.launchAndWait();
    controller.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    for (const QString& path : { mail, downloads })
        QCOMPARE(controller.addToInfectedListTheFile(QStringLiteral("eicar.com"), path, QStringLiteral("Eicar"), QString()), 1);

    QVXInfectedViewArrayController* list = controller.infectedList();
    const QString folderTitle = Localization::text(QStringLiteral("FOLDER"));
    QVERIFY(folderTitle != QLatin1String("FOLDER"));
    int folder = -1;
    for (int column = 0; column < list->columnCount(); ++column)
        if (list->headerData(column, Qt::Horizontal).toString() == folderTitle)
            folder = column;
    QVERIFY(folder >= 0);
    QCOMPARE(list->index(0, folder).data().toString(), QStringLiteral("~/Mail/attachments"));
    QCOMPARE(list->index(1, folder).data().toString(), QStringLiteral("~/Downloads"));
    QCOMPARE(list->index(0, folder).data(Qt::ToolTipRole).toString(), mail);
    QVXTableView* table = controller.window()->infectedListTableView();
    QVERIFY(!table->isColumnHidden(folder));
    QVERIFY(table->columnWidth(folder) > 40);

    // A click on the column's header sorts by it; the selected record stays
    // selected wherever it goes.
    list->setSelectionIndexes({ 0 });
    QVERIFY(table->isSortingEnabled());
    QHeaderView* header = table->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(folder) + header->sectionSize(folder) / 2, header->height() / 2));
    QCOMPARE(header->sortIndicatorSection(), folder);
    const bool ascending = header->sortIndicatorOrder() == Qt::AscendingOrder;
    QCOMPARE(list->objectAt(0).filePath, ascending ? downloads : mail);
    QCOMPARE(list->selectedObjects().size(), 1);
    QCOMPARE(list->selectedObjects().first().filePath, mail);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(folder) + header->sectionSize(folder) / 2, header->height() / 2));
    QCOMPARE(list->objectAt(0).filePath, ascending ? mail : downloads);

    // A record found while sorted takes its place in the order.
    const QString third = writeFile(app.home() + QStringLiteral("/Desktop/eicar.com"), eicar());
    QCOMPARE(controller.addToInfectedListTheFile(QStringLiteral("eicar.com"), third, QStringLiteral("Eicar"), QString()), 1);
    QStringList folders;
    for (int row = 0; row < list->count(); ++row)
        folders << list->index(row, folder).data().toString();
    QStringList expected { QStringLiteral("~/Desktop"), QStringLiteral("~/Downloads"), QStringLiteral("~/Mail/attachments") };
    if (header->sortIndicatorOrder() == Qt::DescendingOrder)
        std::reverse(expected.begin(), expected.end());
    QCOMPARE(folders, expected);
    QCOMPARE(list->selectedObjects().first().filePath, mail);
    // Remove from List takes the selected record, not the one at its old row.
    controller.removeSelectedFromInfectedList();
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->indexOfPath(mail), -1);
    QVERIFY(list->indexOfPath(downloads) >= 0 && list->indexOfPath(third) >= 0);
}

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
