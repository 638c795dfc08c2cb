/*
 * Exercises a list of source folders and files, the split view it sits in, the width handle
 * between the panes and the callout that shows an entry's full path. The tests that need widgets
 * build their own fixture, which stores starting entries in a preferences domain, loads the list
 * from it and wires list, table, split view and window together. Checks on what was saved go
 * through a second reader of the same domain, so they see what the list has written out and not
 * just what it holds in memory. Mouse, drag and drop input is sent as synthetic events, and tests
 * that measure real geometry show the window first.
 */
#include "DBSourceView.h"
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "QVXFloatingPathWindow.h"
#include "QVXSourceViewArrayController.h"
#include "QVXSplitView.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTableView>
#include <QTest>

using namespace TestEnvironment;

namespace {

// The fixture writes to this domain and storedNames() reads from it, so both have to use the same
// one.
const QString domain = QStringLiteral("org.quorvex.Quorvex");

// The caller owns the returned object; the tests put it in a unique_ptr. With withColour the data
// holds both a colour and the file URLs.
QMimeData* fileDrop(const QStringList& paths, bool withColour = false)
{
    auto* data = new QMimeData;
    // The colour has to be set before the URLs, since QMimeData lists its formats in the order
    // they were set. The refusal tests depend on the colour coming first.
    if (withColour)
        data->setColorData(QColor(Qt::red));
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// Returns the names in stored order, exactly as written, so a leading "~" is not expanded. A
// missing list gives an empty result, and an entry without a name gives an empty string.
QStringList storedNames()
{
    // What another program reading the domain sees.
    Preferences fresh(domain);
    QStringList names;
    for (const QVariant& entry : fresh.value(QStringLiteral("sourceContents")).toList())
        names << entry.toMap().value(QStringLiteral("name")).toString();
    return names;
}

// One object serves as delegate of both the list and the split view. Tests set the two flags
// directly to feign a busy program and read the counter to see how often hiding the callout was
// asked for.
struct Delegate : QVXSourceViewArrayControllerDelegate, QVXSplitViewDelegate {
    int hidden = 0;
    bool isScanning = false;
    bool isUpdating = false;
    void hideFloatingPathWindow() override { ++hidden; }
    bool scanning() const override { return isScanning; }
    bool updating() const override { return isUpdating; }
};

// A main window with the source list on the left of the split view.
struct Fixture {
    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the preferences are opened and outlasts everything below it.
    TempHome home;
    Preferences preferences { domain };
    PreferencesController controller { &preferences };
    QMainWindow window;
    // Created without a parent; the window takes it over through setCentralWidget() and deletes it
    // along with its children.
    QVXSplitView* split = new QVXSplitView;
    DBSourceView* sourceView = new DBSourceView;
    QTableView* table = new QTableView(sourceView);
    QWidget* results = new QWidget;
    QPushButton* removeButton = new QPushButton(sourceView);
    QVXSourceViewArrayController list { &controller };
    Delegate delegate;

    // Stores the names unchanged as the starting entries, then connects the parts. The window is
    // not shown here, so a test that depends on the final layout has to show it and wait.
    explicit Fixture(const QStringList& names = {})
    {
        QVariantList entries;
        for (const QString& name : names)
            entries << QVariantMap { { QStringLiteral("name"), name } };
        // This must come before reload(), which is what brings the entries into the list.
        preferences.setValue(QStringLiteral("sourceContents"), entries);
        list.reload();
        list.setDelegate(&delegate);
        list.setTableView(table);
        list.setMainWindow(&window);
        list.setSourceListItemRemoveButton(removeButton);
        split->setDelegate(&delegate);
        split->setPanes(sourceView, results);
        window.setCentralWidget(split);
        window.resize(800, 500);
        table->setGeometry(0, 0, 200, 400);
    }
    QString home_(const QString& relative) const { return Paths::join(home.path(), relative); }
    // Creates missing parents too: "pick/one" also makes "pick", where the open panel test then
    // writes its files. The path is returned whether or not the folder was already there.
    QString mkdir(const QString& relative) const
    {
        QDir().mkpath(home_(relative));
        return home_(relative);
    }
};

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot of the same name, which then runs once per row.
class SourceListTest : public QObject {
    Q_OBJECT

private slots:
    void droppedFolderIsAppendedEvenWhenListed();
    void dropWithoutFileNamesFirstIsRefused();
    void dropOnTheSplitViewScansWithoutAdding();
    void splitViewRefusesDropsWhileBusy_data();
    void splitViewRefusesDropsWhileBusy();
    void openPanelAddsAndSelectsTheChosenRows();
    void cancelledOpenPanelChangesNothing();
    void showInvisiblesCheckBoxShowsHiddenFiles();
    void removingNonAdjacentRowsRemovesExactlyThose();
    void entriesShowNameIconAndFullPath();
    void widthHandleKeepsBothPanesWithinLimits_data();
    void widthHandleKeepsBothPanesWithinLimits();
    void draggingTheHandleResizesThePanel();
    void dividerIsOneLightGreyPixel();
    void pathCalloutIsSingleAndPointsAtTheRow();
};

// Drops the same folder twice on a list that already has it: one row plus two drops gives three,
// so duplicates are kept. The dropped path is absolute but is stored in its "~" form, and the
// change counts as applied at once.
void SourceListTest::droppedFolderIsAppendedEvenWhenListed()
{
    Fixture f({ QStringLiteral("~/Documents") });
    const QString documents = f.mkdir(QStringLiteral("Documents"));
    const QStringList before { QStringLiteral("~/Documents") };
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<QMimeData> data(fileDrop({ documents }));
        // Row and column -1 mean no particular place in Qt's model interface, while the drop below
        // names row 0. Both have to be accepted.
        QVERIFY(f.list.canDropMimeData(data.get(), Qt::CopyAction, -1, -1, {}));
        QVERIFY(f.list.dropMimeData(data.get(), Qt::CopyAction, 0, 0, {}));
    }
    QCOMPARE(f.list.rowCount(), 3);
    QCOMPARE(storedNames(),
        (QStringList {
            QStringLiteral("~/Documents"), QStringLiteral("~/Documents"), QStringLiteral("~/Documents") }));
    QVERIFY(!f.controller.hasUnappliedChanges());
}

// The home folder exists and its URL is in the data, so the refusal comes from the colour being
// listed first.
void SourceListTest::dropWithoutFileNamesFirstIsRefused()
{
    Fixture f;
    std::unique_ptr<QMimeData> colourFirst(fileDrop({ f.home.path() }, true));
    QVERIFY(!f.list.canDropMimeData(colourFirst.get(), Qt::CopyAction, -1, -1, {}));
    QVERIFY(!f.list.dropMimeData(colourFirst.get(), Qt::CopyAction, -1, -1, {}));
    // A path given as plain text is no file URL, so it is refused even though it looks like one.
    QMimeData text;
    text.setText(QStringLiteral("/etc"));
    QVERIFY(!f.list.dropMimeData(&text, Qt::CopyAction, -1, -1, {}));
    QCOMPARE(f.list.rowCount(), 0);
}

void SourceListTest::dropOnTheSplitViewScansWithoutAdding()
{
    Fixture f({ QStringLiteral("~") });
    const QString downloads = f.mkdir(QStringLiteral("Downloads"));
    QSignalSpy dropped(f.split, &QVXSplitView::filesDropped);
    std::unique_ptr<QMimeData> data(fileDrop({ downloads }));
    // The enter event has to go first, because Qt passes a drop on to the widget that accepted the
    // drag. Copy and link are both offered, so the check below shows that link is the one picked.
    QDragEnterEvent enter(
        QPoint(400, 100), Qt::CopyAction | Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.split, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::LinkAction);
    QDropEvent drop(
        QPointF(400, 100), Qt::CopyAction | Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.split, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped.first().first().toStringList(), QStringList { downloads });
    // The dropped path travels in the signal alone; the stored list keeps its single entry.
    QCOMPARE(storedNames(), QStringList { QStringLiteral("~") });
}

void SourceListTest::splitViewRefusesDropsWhileBusy_data()
{
    QTest::addColumn<bool>("scanning");
    QTest::addColumn<bool>("updating");
    QTest::addColumn<bool>("colour");
    // Each row has one reason for refusal and leaves the other two off, so a row fails if its own
    // check is lost.
    QTest::newRow("scanning") << true << false << false;
    QTest::newRow("updating") << false << true << false;
    QTest::newRow("colour before file names") << false << false << true;
}

void SourceListTest::splitViewRefusesDropsWhileBusy()
{
    QFETCH(bool, scanning);
    QFETCH(bool, updating);
    QFETCH(bool, colour);
    Fixture f;
    f.delegate.isScanning = scanning;
    f.delegate.isUpdating = updating;
    QSignalSpy dropped(f.split, &QVXSplitView::filesDropped);
    std::unique_ptr<QMimeData> data(fileDrop({ f.home.path() }, colour));
    // Only link is offered, the action the split view takes when idle, so the refusal cannot be
    // blamed on the action.
    QDragEnterEvent enter(QPoint(400, 100), Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.split, &enter);
    QVERIFY(!enter.isAccepted());
    QDropEvent drop(QPointF(400, 100), Qt::LinkAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.split, &drop);
    QVERIFY(!drop.isAccepted());
    QCOMPARE(dropped.size(), 0);
}

// Starts with two rows and row 0 selected, then picks a folder and two files. The new rows get
// indexes 2, 3 and 4, and the selection moves to them from row 0.
void SourceListTest::openPanelAddsAndSelectsTheChosenRows()
{
    Fixture f({ QStringLiteral("~"), QStringLiteral("~/Desktop") });
    f.mkdir(QStringLiteral("pick/one"));
    writeFile(f.home_(QStringLiteral("pick/two.txt")), "2");
    writeFile(f.home_(QStringLiteral("pick/three.txt")), "3");
    f.list.setSelectionIndexes({ 0 });

    f.list.add();
    QFileDialog* panel = f.list.chooseDirSheet();
    QVERIFY(panel);
    QCOMPARE(panel->fileMode(), QFileDialog::ExistingFiles);
    QVERIFY(panel->testOption(QFileDialog::ReadOnly));
    QCOMPARE(panel->parentWidget(), &f.window);
    panel->setDirectory(f.home_(QStringLiteral("pick")));
    // The dialog's name field takes several quoted names separated by spaces. They are relative to
    // the directory, so that has to be set first, and their order becomes the order of the new
    // rows.
    panel->selectFile(QStringLiteral("\"one\" \"two.txt\" \"three.txt\""));
    // accept() is protected in QFileDialog but is a slot, so it can be called by name; an override
    // in a subclass is still reached.
    QMetaObject::invokeMethod(panel, "accept");
    QVERIFY(!f.list.chooseDirSheet());

    QCOMPARE(storedNames(),
        (QStringList { QStringLiteral("~"), QStringLiteral("~/Desktop"), QStringLiteral("~/pick/one"),
            QStringLiteral("~/pick/two.txt"), QStringLiteral("~/pick/three.txt") }));
    // A scan right after covers exactly the new rows.
    QCOMPARE(f.list.selectionIndexes(), (QList<int> { 2, 3, 4 }));
    // Stored names are shortened with "~", whereas the selected paths come back in full.
    QCOMPARE(f.list.selectedPaths(),
        (QStringList { f.home_(QStringLiteral("pick/one")), f.home_(QStringLiteral("pick/two.txt")),
            f.home_(QStringLiteral("pick/three.txt")) }));
    // A dialog with a parent is still a window of its own, so it appears among the top-level
    // widgets.
    const auto panels = [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        return std::count_if(windows.begin(), windows.end(),
            [](QWidget* widget) { return qobject_cast<QFileDialog*>(widget) != nullptr; });
    };
    // The list has already let go of the panel above, but the widget may be deleted only when the
    // event loop runs, hence the wait.
    QTRY_COMPARE(panels(), 0);
}

void SourceListTest::cancelledOpenPanelChangesNothing()
{
    Fixture f({ QStringLiteral("~") });
    f.list.setSelectionIndexes({ 0 });
    f.list.add();
    QVERIFY(f.list.chooseDirSheet());
    // Something is chosen before cancelling, so the test shows that a choice is discarded and not
    // merely that an empty panel adds nothing.
    f.list.chooseDirSheet()->selectFile(f.home.path());
    f.list.chooseDirSheet()->reject();
    QCOMPARE(storedNames(), QStringList { QStringLiteral("~") });
    QCOMPARE(f.list.selectionIndexes(), QList<int> { 0 });
}

void SourceListTest::showInvisiblesCheckBoxShowsHiddenFiles()
{
    Fixture f;
    f.list.add();
    QFileDialog* panel = f.list.chooseDirSheet();
    // findChild() takes the first check box it meets, so this relies on the panel having no other
    // ahead of it.
    auto* box = panel->findChild<QCheckBox*>();
    QVERIFY(box);
    QCOMPARE(box->text(), Localization::text(QStringLiteral("SHOW_INVISIBLE_FILES")));
    QVERIFY(!panel->filter().testFlag(QDir::Hidden));
    box->setChecked(true);
    QVERIFY(panel->filter().testFlag(QDir::Hidden));
    box->setChecked(false);
    QVERIFY(!panel->filter().testFlag(QDir::Hidden));
    panel->reject();
}

void SourceListTest::removingNonAdjacentRowsRemovesExactlyThose()
{
    Fixture f({ QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d"),
        QStringLiteral("/e") });
    QVERIFY(!f.removeButton->isEnabled());
    // These rows catch removal that ignores shifting indexes. Taking 0, then 2, then 4 one by one
    // would remove /a and /d, find no row 4 and leave /b, /c and /e instead of /b and /d.
    f.list.setSelectionIndexes({ 0, 2, 4 });
    QVERIFY(f.removeButton->isEnabled());
    f.list.remove();
    QCOMPARE(storedNames(), (QStringList { QStringLiteral("/b"), QStringLiteral("/d") }));
    // The selection does not pass to a neighbouring row, so the remove button goes back to
    // disabled. The callout is hidden once over the whole test.
    QVERIFY(f.list.selectionIndexes().isEmpty());
    QVERIFY(!f.removeButton->isEnabled());
    QCOMPARE(f.delegate.hidden, 1);
}

void SourceListTest::entriesShowNameIconAndFullPath()
{
    // The trailing slash on the last entry matters: its name must still come out as "Documents",
    // not as the empty text after the slash.
    Fixture f({ QStringLiteral("/"), QStringLiteral("~"), QStringLiteral("~/Documents/") });
    f.mkdir(QStringLiteral("Documents"));
    // The root volume may have no label on the machine running the test, so the expected name is
    // worked out here with the localized text as the fallback.
    const QString rootName = QStorageInfo::root().name().isEmpty()
        ? Localization::text(QStringLiteral("ROOT_VOLUME_NAME"))
        : QStorageInfo::root().name();
    const auto name = [&f](int row) {
        return f.list.data(f.list.index(row, QVXSourceViewArrayController::NameColumn)).toString();
    };
    QCOMPARE(name(0), rootName);
    QCOMPARE(name(1), QFileInfo(f.home.path()).fileName());
    QCOMPARE(name(2), QStringLiteral("Documents"));
    QCOMPARE(f.list.data(f.list.index(1, 0), Qt::ToolTipRole).toString(), f.home.path());
    // The icon belongs to its own column only; the name column must return no decoration, or the
    // table would draw a picture there too.
    QVERIFY(!f.list.data(f.list.index(1, QVXSourceViewArrayController::IconColumn), Qt::DecorationRole)
                 .value<QIcon>()
                 .isNull());
    QVERIFY(!f.list.data(f.list.index(1, QVXSourceViewArrayController::NameColumn), Qt::DecorationRole)
                 .isValid());
    // Rows never leave the table.
    QVERIFY(!(f.list.flags(f.list.index(0, 0)) & Qt::ItemIsDragEnabled));
    QVERIFY(!f.list.mimeData({ f.list.index(0, 0) }));
}

// The width is grabWidth + currentX - grabX, then limited. The first two rows give 200 + 240 - 190
// = 250 and 300 + 250 - 290 = 260. Far left comes to -490 and is raised to 185, the least for the
// source panel. Far right comes to 5010 and is lowered to 663, which leaves 136 for the other pane
// and 1 for the divider.
void SourceListTest::widthHandleKeepsBothPanesWithinLimits_data()
{
    QTest::addColumn<int>("grabWidth");
    QTest::addColumn<int>("grabX");
    QTest::addColumn<int>("currentX");
    QTest::addColumn<int>("width");
    QTest::newRow("a little wider") << 200 << 190 << 240 << 250;
    QTest::newRow("a little narrower") << 300 << 290 << 250 << 260;
    QTest::newRow("far left") << 200 << 190 << -500 << 185;
    QTest::newRow("far right") << 200 << 190 << 5000 << 800 - 1 - 136;
}

void SourceListTest::widthHandleKeepsBothPanesWithinLimits()
{
    QFETCH(int, grabWidth);
    QFETCH(int, grabX);
    QFETCH(int, currentX);
    QFETCH(int, width);
    // The last two arguments are the total width and the divider's thickness, the same 800 and 1
    // as in the far right row.
    QCOMPARE(DBSourceView::draggedWidth(grabWidth, grabX, currentX, 800, 1), width);
}

void SourceListTest::draggingTheHandleResizesThePanel()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    f.split->setLeftPaneWidth(250);
    QCOMPARE(f.sourceView->width(), 250);
    QWidget* handle = f.sourceView->handle();
    QCOMPARE(handle->geometry(), f.sourceView->handleRect());
    QCOMPARE(handle->size(), QSize(17, 23));
    QCOMPARE(handle->cursor().shape(), Qt::SizeHorCursor);

    const QPoint grab(8, 10);
    QTest::mousePress(handle, Qt::LeftButton, {}, grab);
    // The move is built by hand so that it carries the held left button and matching local and
    // global positions far outside the handle.
    QMouseEvent farLeft(QEvent::MouseMove, QPointF(grab.x() - 1000, grab.y()),
        handle->mapToGlobal(QPointF(grab.x() - 1000, grab.y())), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(handle, &farLeft);
    QCOMPARE(f.sourceView->width(), 185);
    // The global position is worked out afresh because the handle may have moved with the panel
    // since the first event.
    QMouseEvent farRight(QEvent::MouseMove, QPointF(grab.x() + 5000, grab.y()),
        handle->mapToGlobal(QPointF(grab.x() + 5000, grab.y())), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QApplication::sendEvent(handle, &farRight);
    QCOMPARE(f.results->width(), 136);
    // The upper limit follows the split view's real width, which need not be exactly the 800 used
    // in the table of widths.
    QCOMPARE(f.sourceView->width(), f.split->width() - 1 - 136);
    QTest::mouseRelease(handle, Qt::LeftButton);

    // Resizing the window leaves the source panel's width alone.
    f.split->setLeftPaneWidth(230);
    f.window.resize(1000, 500);
    QTRY_COMPARE(f.split->width(), f.window.centralWidget()->width());
    QCOMPARE(f.sourceView->width(), 230);
}

void SourceListTest::dividerIsOneLightGreyPixel()
{
    Fixture f;
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QCOMPARE(f.split->dividerThickness(), 1);
    const QImage picture = f.split->grab().toImage();
    // The panel fills columns 0 to width - 1, so the column numbered width is the divider. Image
    // columns are device pixels, so this holds at a scale factor of 1.
    QCOMPARE(picture.pixelColor(f.sourceView->width(), 50), QVXSplitView::dividerColor());
}

void SourceListTest::pathCalloutIsSingleAndPointsAtTheRow()
{
    Fixture f({ QStringLiteral("~/Documents"),
        QStringLiteral("/a/very/long/path/that/needs/more/than/one/line/of/the/callout/to/show/it/in/full/"
                       "every/component/of/it") });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window));
    QVXFloatingPathPopup popup(&f.window);
    f.list.setSelectionIndexes({ 1 });

    const QPoint anchor = QVXFloatingPathPopup::anchorPoint(f.sourceView, f.table, &f.window);
    const QRect cell = f.table->visualRect(f.list.index(1, 1));
    // visualRect() is relative to the table's viewport, so the mapping starts there and not at the
    // table, whose header would shift the result.
    QCOMPARE(anchor.y(), f.table->viewport()->mapTo(&f.window, cell.center()).y());
    QCOMPARE(anchor.x(), f.sourceView->mapTo(&f.window, QPoint(0, 0)).x() + f.sourceView->width() / 2);

    popup.showPath(f.list.selectedPaths().first(), f.sourceView, f.table);
    QVXFloatingPathWindow* first = popup.attachedWindow();
    QVERIFY(first);
    QCOMPARE(first->parentWidget(), &f.window);
    QVERIFY(first->windowFlags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(first->text(), f.list.selectedPaths().first());
    // More than two text lines high, which shows that the long path was wrapped and not cut to one
    // line.
    QVERIFY(first->height() > 2 * first->fontMetrics().height());
    const QPoint global = f.window.mapToGlobal(anchor);
    QCOMPARE(first->x(), global.x() + QVXFloatingPathWindow::distance);
    // Centred on the row; one pixel of slack allows for halving an odd height in whole numbers.
    QVERIFY(qAbs(first->y() + first->height() / 2 - global.y()) <= 1);
    // The window has the callout's shape, so no box shows around it where
    // the desktop draws no translucency: the arrow's tip is in, the corners
    // beside it are not.
    QVERIFY(first->mask().contains(QPoint(2, first->height() / 2)));
    QVERIFY(!first->mask().contains(QPoint(1, 1)));
    QVERIFY(!first->mask().contains(QPoint(first->width() - 1, first->height() - 1)));

    // The QPointer turns null once the window is deleted, so it can be checked after the next
    // call, when the plain pointer may dangle. Showing another path must replace the old window,
    // not add a second one.
    QPointer<QVXFloatingPathWindow> gone(first);
    popup.showPathAtPoint(QStringLiteral("/short"), QPoint(10, 10));
    QTRY_VERIFY(!gone);
    QVERIFY(popup.attachedWindow());
    QCOMPARE(popup.attachedWindow()->text(), QStringLiteral("/short"));

    QPointer<QVXFloatingPathWindow> second(popup.attachedWindow());
    popup.hideFloatingPathWindow();
    QVERIFY(!popup.attachedWindow());
    // The popup drops its window at once, but the deletion may wait for the event loop.
    QTRY_VERIFY(!second);
}

QTEST_MAIN(SourceListTest)
#include "SourceListTest.moc"
