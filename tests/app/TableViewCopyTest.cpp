/*
 * Checks the tab-separated text that a table view copies for its selected rows, when its Copy and
 * Select All actions apply, and how a header view titles and paints its sections. The text format
 * is tested directly through the static copyText, from records alone. The other copy tests drive a
 * live table whose rows carry their records in the model, or one fed by a data source, and read
 * the result back from the clipboard. The clipboard and the beep function outlive a single test,
 * so tests set what they depend on first.
 */
#include "Localization.h"
#include "QVXTableView.h"
#include "Sound.h"
#include "TestEnvironment.h"
#include "iTableColumnHeaderCell.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QStandardItemModel>
#include <QTest>

using namespace TestEnvironment;

namespace {

// Builds a record with the keys of the infected list. The file name is the part after the last
// slash, so "/a/eicar.com" gives "eicar.com"; the expected texts show the full path instead.
QVariantMap infected(const QString& path, const QString& name, const QString& status)
{
    return { { QStringLiteral("fileName"), path.section(QLatin1Char('/'), -1) },
        { QStringLiteral("filePath"), path }, { QStringLiteral("infectionName"), name },
        { QStringLiteral("status"), status } };
}

// A model whose rows carry their records, as the list controllers' do.
QStandardItemModel* modelWithRecords(
    const QList<QVariantMap>& records, const QStringList& titles, QObject* parent)
{
    // The parent owns the model, so passing the table ties both lifetimes together.
    auto* model = new QStandardItemModel(int(records.size()), int(titles.size()), parent);
    model->setHorizontalHeaderLabels(titles);
    // The record sits only in column 0 and the cells get no display text, so whatever is copied
    // must come from the record.
    for (int row = 0; row < records.size(); ++row)
        model->setData(model->index(row, 0), records[row], QVXTableView::RecordRole);
    return model;
}

} // namespace

class TableViewCopyTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the slot with the _data suffix first, then runs its namesake once for each row
    // added there.
    void copyTextFollowsTheTag_data();
    void copyTextFollowsTheTag();
    void copyPutsSelectedRowsInRowOrderOnTheClipboard();
    void copyWithNothingSelectedBeepsAndLeavesTheClipboard();
    void menuItemsApplyOnlyWithRows();
    void dataSourceTakesPrecedence();
    void headerShowsTitleForEmptyTextAndDrawsTheMetalEdge();
};

namespace {

// The infected list's column titles, in the user's language.
QString header()
{
    return Localization::text(QStringLiteral("FILE")) + QLatin1Char('\t')
        + Localization::text(QStringLiteral("INFECTION_NAME")) + QLatin1Char('\t')
        + Localization::text(QStringLiteral("STATUS")) + QLatin1Char('\n');
}

} // namespace

void TableViewCopyTest::copyTextFollowsTheTag_data()
{
    // Each row below streams its values in the order of these columns, with exactly these types.
    QTest::addColumn<int>("tag");
    QTest::addColumn<QList<QVariantMap>>("records");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("text");

    // The titles are empty here, yet a title line is expected: for tag 0 it comes from the
    // localized names.
    QTest::newRow("infected record") << 0
                                     << QList<QVariantMap> { infected(QStringLiteral("/a/eicar.com"),
                                            QStringLiteral("Eicar-Test-Signature"),
                                            QStringLiteral("Quarantined")) }
                                     << QStringList()
                                     << header()
            + QStringLiteral("/a/eicar.com\tEicar-Test-Signature\tQuarantined\n");
    // An empty status keeps its column, so the tab before it stays.
    QTest::newRow("untouched record ends in a tab")
        << 0 << QList<QVariantMap> { infected(QStringLiteral("/b"), QStringLiteral("X"), QString()) }
        << QStringList() << header() + QStringLiteral("/b\tX\t\n");
    // Booleans are written as 1 and 0. A QVariantMap iterates by sorted key, which would put
    // excludeComments first, so the expected column order cannot come from walking the map.
    QTest::newRow("exclusions with booleans")
        << 1
        << QList<QVariantMap> { { { QStringLiteral("excludePattern"), QStringLiteral("\\.jpg$") },
               { QStringLiteral("excludeEnabled"), true }, { QStringLiteral("excludeRegEx"), false },
               { QStringLiteral("excludeComments"), QStringLiteral("pictures") } } }
        << QStringList { QStringLiteral("Pattern"), QStringLiteral("On"), QStringLiteral("RegEx"),
               QStringLiteral("Note") }
        << QStringLiteral("Pattern\tOn\tRegEx\tNote\n\\.jpg$\t1\t0\tpictures\n");
    QTest::newRow("watched folders") << 2
                                     << QList<QVariantMap> { { { QStringLiteral("pathName"),
                                                                   QStringLiteral("~/Downloads") },
                                                                 { QStringLiteral("WatchSubdirs"), true } },
                                            { { QStringLiteral("pathName"), QStringLiteral("/tmp") },
                                                { QStringLiteral("WatchSubdirs"), false } } }
                                     << QStringList { QStringLiteral("A"), QStringLiteral("B") }
                                     << QStringLiteral("A\tB\n~/Downloads\t1\n/tmp\t0\n");
    // A tag without a format gives an empty string, not even the title line, although a record and
    // a title are supplied.
    QTest::newRow("other tag copies nothing")
        << 7 << QList<QVariantMap> { infected(QStringLiteral("/c"), QStringLiteral("Y"), QString()) }
        << QStringList { QStringLiteral("A") } << QString();
}

void TableViewCopyTest::copyTextFollowsTheTag()
{
    QFETCH(int, tag);
    QFETCH(QList<QVariantMap>, records);
    QFETCH(QStringList, titles);
    QFETCH(QString, text);
    QCOMPARE(QVXTableView::copyText(tag, records, titles), text);
}

void TableViewCopyTest::copyPutsSelectedRowsInRowOrderOnTheClipboard()
{
    QVXTableView table;
    table.setTag(QVXTableView::WatchedFolderListTag);
    const QList<QVariantMap> records {
        { { QStringLiteral("pathName"), QStringLiteral("/zero") }, { QStringLiteral("WatchSubdirs"), true } },
        { { QStringLiteral("pathName"), QStringLiteral("/one") }, { QStringLiteral("WatchSubdirs"), true } },
        { { QStringLiteral("pathName"), QStringLiteral("/two") }, { QStringLiteral("WatchSubdirs"), false } },
    };
    table.setModel(
        modelWithRecords(records, { QStringLiteral("Folder"), QStringLiteral("Subfolders") }, &table));
    // Swapped columns copy their titles as shown.
    table.horizontalHeader()->moveSection(1, 0);
    // Row 2 is selected before row 0, yet the expected text has /zero ahead of /two: the order of
    // rows counts, not that of selecting. Row 1 is left out. The Rows flag widens each index to
    // its whole row.
    table.selectionModel()->select(
        table.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table.selectionModel()->select(
        table.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Subfolders\tFolder\n/zero\t1\n/two\t0\n"));
}

void TableViewCopyTest::copyWithNothingSelectedBeepsAndLeavesTheClipboard()
{
    int beeps = 0;
    Sound::setBeepFunction([&beeps] { ++beeps; });
    // A known text makes it visible if copying nothing were to overwrite or clear the clipboard.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QVXTableView table;
    table.setTag(QVXTableView::InfectedListTag);
    table.setModel(modelWithRecords(
        { infected(QStringLiteral("/x"), QStringLiteral("Y"), QString()) }, { QStringLiteral("F") }, &table));
    // Triggering the action, instead of calling copy(), also covers the connection between them.
    table.copyAction()->trigger();
    QCOMPARE(beeps, 1);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    // The lambda refers to a local counter, so it is taken out before the counter goes away.
    Sound::setBeepFunction({});
}

void TableViewCopyTest::menuItemsApplyOnlyWithRows()
{
    QVXTableView table;
    auto* model = modelWithRecords({}, { QStringLiteral("F") }, &table);
    table.setModel(model);
    QAction other(QStringLiteral("Other"));
    // Without rows neither action applies. The steps below add a row, which is enough for Select
    // All, and then a selection, which Copy needs as well.
    QVERIFY(!table.validateMenuItem(table.copyAction()));
    QVERIFY(!table.validateMenuItem(table.selectAllAction()));

    model->appendRow(new QStandardItem(QStringLiteral("row")));
    QVERIFY(!table.validateMenuItem(table.copyAction()));
    QVERIFY(table.validateMenuItem(table.selectAllAction()));
    table.selectAllAction()->trigger();
    QVERIFY(table.validateMenuItem(table.copyAction()));
    // Rows and a selection are present, so the refusal is due to the action not being one of the
    // table's own.
    QVERIFY(!table.validateMenuItem(&other));
}

void TableViewCopyTest::dataSourceTakesPrecedence()
{
    QVXTableView table;
    table.setTag(QVXTableView::InfectedListTag);
    // The first function supplies the records to copy and the second a count that matches them.
    // The table has no model at all, so both the validation and the copied text must rest on this
    // source.
    table.setDataSource({ [] {
                             return QList<QVariantMap> { infected(
                                 QStringLiteral("/d"), QStringLiteral("Z"), QStringLiteral("Trashed")) };
                         },
        [] { return qsizetype(1); } });
    QVERIFY(table.validateMenuItem(table.copyAction()));
    table.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), header() + QStringLiteral("/d\tZ\tTrashed\n"));
}

void TableViewCopyTest::headerShowsTitleForEmptyTextAndDrawsTheMetalEdge()
{
    QTableView table;
    QStandardItemModel model(1, 2);
    // The first title is left empty to bring out the fallback "Title"; the second must pass
    // through unchanged.
    model.setHorizontalHeaderLabels({ QString(), QStringLiteral("Name") });
    auto* header = new iTableColumnHeaderCell(&table);
    table.setHorizontalHeader(header);
    table.setModel(&model);
    QCOMPARE(header->titleForSection(0), QStringLiteral("Title"));
    QCOMPARE(header->titleForSection(1), QStringLiteral("Name"));
    QVERIFY(!header->metalBg().isNull());

    table.resize(300, 200);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    // Both samples lie 5 pixels from the left edge, one in the last row and one at half height, so
    // they differ only in their vertical place.
    const QImage picture = header->grab().toImage();
    const QColor edge = picture.pixelColor(5, picture.height() - 1);
    const QColor face = picture.pixelColor(5, picture.height() / 2);
    // The image's last row makes the darker bottom line.
    QVERIFY2(edge.lightness() < face.lightness() - 40,
        qPrintable(QStringLiteral("%1 %2").arg(edge.name(), face.name())));
}

// The test class is declared in this source file, so its moc output has to be included here as
// well.
QTEST_MAIN(TableViewCopyTest)
#include "TableViewCopyTest.moc"
