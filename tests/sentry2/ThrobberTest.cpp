/*
 * Exercises the status menu of a freshly built agent without an engine or a watcher. Two tests run
 * through tables of states and preferences; the others feed in folders, open logs or change the
 * running count, and read back item states, texts and image names. A busy agent is imitated by
 * raising its scanner count, which the menu's loop turns into menu changes. Each test makes its
 * temporary home before the agent, so that preferences and logs are found there.
 */
#include "Throbber.h"
#include "Localization.h"
#include "MyMenuItem.h"
#include "QuorvexSentry.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>

#include <thread>

using namespace TestEnvironment;

// The status menu: its states, the folder submenu, the log items and the
// animation thread following the running count.
class ThrobberTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuorvexSentry::setLogRedirectionEnabled(false); }
    void menuStates_data();
    void menuStates();
    void dockModes_data();
    void dockModes();
    void folderSubmenu();
    void scanLogItemWithAlt();
    void animationFollowsTheRunningCount();

private:
    // Has to be called before the agent is built, because the menu has settled on its tray item
    // and window by the time the constructor returns.
    static void setDockPreference(const TempHome& home, const QByteArray& value)
    {
        writeFile(home.configFolder() + QStringLiteral("/quorvex/org.quorvex.Quorvex.plist"),
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ShowDockIcon</key><string>" + value
                + "</string></dict></plist>");
    }
};

void ThrobberTest::menuStates_data()
{
    // start, stop, restart, abort, update, folders, quit; -1 = unchanged
    QTest::addColumn<int>("state");
    // The values stand in the same order as the items list in menuStates(), which pairs them by
    // index; a change to one needs the same change in the other.
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("0 inactive") << 0 << QList<int> { 0, 0, 0, 0, 0, 0, 1 };
    QTest::newRow("1 stopped") << 1 << QList<int> { 1, 0, 0, -1, -1, -1, -1 };
    QTest::newRow("2 watching") << 2 << QList<int> { 0, 1, 1, 0, 1, -1, 1 };
    QTest::newRow("3 busy") << 3 << QList<int> { 0, 0, 0, 1, 0, -1, 0 };
}

void ThrobberTest::menuStates()
{
    QFETCH(int, state);
    QFETCH(QList<int>, expected);
    TempHome home;
    QuorvexSentry sentry;
    Throbber* menu = sentry.mainMenu();
    const QList<QAction*> items { menu->startMenuItem, menu->stopMenuItem, menu->restartMenuItem,
        menu->abortMenuItem, menu->updateDefsMenuItem, menu->foldersWatchedMenuItem, menu->quitMenuItem };
    // From two different starting points, so "unchanged" is seen as such.
    for (const bool before : { false, true }) {
        for (QAction* item : items)
            item->setEnabled(before);
        menu->abortConfirmMenuItem->setEnabled(before);
        menu->enableMenuItems(state);
        for (int i = 0; i < items.size(); ++i) {
            // For example, state 1 has -1 for Quit: it must be disabled after the pass that began
            // with false and enabled after the one that began with true.
            const bool want = expected.at(i) < 0 ? before : expected.at(i) == 1;
            QVERIFY2(items.at(i)->isEnabled() == want, qPrintable(items.at(i)->text()));
        }
        // The confirming item follows Abort in each state, including state 1, which leaves both as
        // they were.
        QCOMPARE(menu->abortConfirmMenuItem->isEnabled(), menu->abortMenuItem->isEnabled());
    }
    // This does not simply mirror the enabled state: state 1 leaves Start enabled, and the result
    // is still false.
    QVERIFY(!menu->startMenuItem->validateMenuItem());
}

void ThrobberTest::dockModes_data()
{
    QTest::addColumn<QByteArray>("preference");
    QTest::addColumn<bool>("trayItem");
    QTest::addColumn<bool>("window");
    QTest::addColumn<bool>("quitInMenu");
    QTest::newRow("absent") << QByteArray() << true << false << true;
    // With the window alone there is no tray item, and Quit is left out of the menu. An unknown
    // value such as "yes" falls back to the tray item alone.
    QTest::newRow("TRUE in capitals") << QByteArray("TRUE") << false << true << false;
    QTest::newRow("both") << QByteArray("both") << true << true << true;
    QTest::newRow("other") << QByteArray("yes") << true << false << true;
}

void ThrobberTest::dockModes()
{
    QFETCH(QByteArray, preference);
    TempHome home;
    setDockPreference(home, preference);
    QuorvexSentry sentry;
    Throbber* menu = sentry.mainMenu();
    // QTEST compares with the named column of the current row.
    QTEST(menu->statusItem != nullptr, "trayItem");
    QTEST(!menu->dockWindow.isNull(), "window");
    QTEST(menu->theMenu->actions().contains(menu->quitMenuItem), "quitInMenu");
    if (menu->dockWindow) {
        // In the taskbar modes the states never touch Quit.
        menu->quitMenuItem->setEnabled(true);
        // State 3 is chosen because it disables Quit in the plain tray mode, so an enabled Quit
        // shows the difference.
        menu->enableMenuItems(3);
        QVERIFY(menu->quitMenuItem->isEnabled());
    }
}

void ThrobberTest::folderSubmenu()
{
    TempHome home;
    QuorvexSentry sentry;
    Throbber* menu = sentry.mainMenu();
    menu->clearMenu();
    // Announces how many folders will follow. Each setReady() reports one, and Start keeps its
    // waiting text until the third: in the last round two are ready and the text is still there.
    // "/Volumes" gets no entry, yet without its report the menu would go on waiting.
    menu->setNumItemsToWatch(3);
    const QString documents = home.path() + QStringLiteral("/Documents");
    for (const QString& path : { documents, QStringLiteral("/Volumes"), QStringLiteral("/srv/share") }) {
        menu->addToMenu(path, path);
        QCOMPARE(menu->startMenuItem->text(), Localization::text(QStringLiteral("WAIT")));
        QVERIFY(!menu->stopMenuItem->isEnabled());
        menu->setReady();
    }
    // Newest first, "/Volumes" left out but counted, "~" for the home.
    QStringList titles;
    for (QAction* item : menu->theSubMenu->actions())
        titles << item->text();
    QCOMPARE(titles, QStringList({ QStringLiteral("/srv/share"), QStringLiteral("~/Documents") }));
    QVERIFY(menu->currentlyWatching());
    QCOMPARE(menu->startMenuItem->text(), Localization::text(QStringLiteral("SENTRY_START_WATCHING")));
    QVERIFY(menu->stopMenuItem->isEnabled());
    QCOMPARE(menu->currentImageName(), QStringLiteral("watching"));
    menu->clearMenu();
    QVERIFY(menu->theSubMenu->actions().isEmpty());
    QVERIFY(!menu->currentlyWatching());
    QVERIFY(menu->startMenuItem->isEnabled());
    QCOMPARE(menu->currentImageName(), QStringLiteral("default"));
}

void ThrobberTest::scanLogItemWithAlt()
{
    TempHome home;
    // A stand-in opener on PATH records what it was asked to open.
    const QString bin = home.path() + QStringLiteral("/bin");
    const QString opened = home.path() + QStringLiteral("/opened");
    // The script appends, so both calls leave a line and their order can be compared.
    writeFile(
        bin + QStringLiteral("/xdg-open"), "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(opened) + "'\n");
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"), QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    const QString logs = home.path() + QStringLiteral("/.local/state/quorvex/");
    writeFile(logs + QStringLiteral("sentry.log"), "agent\n");
    writeFile(logs + QStringLiteral("scan.log"), "main\n");
    {
        QuorvexSentry sentry;
        Throbber* menu = sentry.mainMenu();
        menu->openLog(menu->openScanLogMenuItem, false);
        // The second argument stands for the Alt key: with it the main application's scan.log is
        // opened, without it the agent's own sentry.log.
        menu->openLog(menu->openScanLogMenuItem, true);
    }
    qputenv("PATH", oldPath);
    QFile file(opened);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()),
        logs + QStringLiteral("sentry.log\n") + logs + QStringLiteral("scan.log\n"));
}

void ThrobberTest::animationFollowsTheRunningCount()
{
    TempHome home;
    QuorvexSentry sentry;
    Throbber* menu = sentry.mainMenu();
    // mainLoop() returns only after shutdown(), so it gets a thread of its own while this one runs
    // the event loop in its waits.
    std::thread animation([&] { menu->mainLoop(&sentry); });
    menu->clearMenu();
    menu->setNumItemsToWatch(1);
    menu->addToMenu(home.path(), home.path());
    menu->setReady();
    QTRY_VERIFY(menu->stopMenuItem->isEnabled());
    // Raises the count from 0 to 1, which the loop notices and answers with the busy state: Abort
    // enabled, Quit disabled, the scanning image. Taking it back to 0 returns the menu to
    // watching.
    sentry.modifyScannerCountBy(1);
    QTRY_VERIFY_WITH_TIMEOUT(menu->abortMenuItem->isEnabled(), 3000);
    QTRY_COMPARE(menu->currentImageName(), QStringLiteral("scanning"));
    QVERIFY(!menu->quitMenuItem->isEnabled());
    sentry.modifyScannerCountBy(-1);
    QTRY_VERIFY_WITH_TIMEOUT(menu->stopMenuItem->isEnabled(), 3000);
    QCOMPARE(menu->currentImageName(), QStringLiteral("watching"));
    QVERIFY(!menu->abortMenuItem->isEnabled());
    // An update animates too, and counts as busy.
    menu->startUpdate();
    // Checked without waiting: startUpdate() raises the count itself before it returns, and
    // stopUpdate() has to take it back.
    QCOMPARE(sentry.scannerCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(menu->abortMenuItem->isEnabled(), 3000);
    menu->stopUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(menu->updateDefsMenuItem->isEnabled(), 3000);
    // Ends the loop; without it the join would wait forever. The join must come before the menu
    // and the agent go, since the thread uses both.
    menu->shutdown();
    animation.join();
}

QTEST_MAIN(ThrobberTest)
#include "ThrobberTest.moc"
