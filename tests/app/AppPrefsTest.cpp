// The main application's way into the preferences window: the Preferences
// command, the watching agent's request on the bus, Save and Cancel, and the
// infected items' "exclude from future scans" saving as the window's Save does.
#include "AppFixture.h"
#include "DistributedNotifications.h"
#include "Localization.h"
#include "PrefsController.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>

class AppPrefsTest : public QObject {
    Q_OBJECT

private slots:
    void openingShowsTheWindowAndDropsPendingEdits();
    void agentAsksForItsPane();
    void excludingSavesAsTheWindowDoes();
};

void AppPrefsTest::openingShowsTheWindowAndDropsPendingEdits()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    QMainWindow* main = controller.mainWindow();
    main->move(30, 40);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    controller.openPrefs();
    PrefsController* prefs = controller.prefsController();
    QVERIFY(prefs);
    QMainWindow* window = prefs->prefsWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->windowTitle(), Localization::text("PREFS_GENERAL"));
    // It opens over the main window.
    QVERIFY2(qAbs(window->frameGeometry().center().x() - main->frameGeometry().center().x()) <= 4
            && main->frameGeometry().contains(window->frameGeometry().center()),
        qPrintable(QStringLiteral("%1 %2 %3 %4 over %5 %6 %7 %8")
                .arg(window->x()).arg(window->y()).arg(window->width()).arg(window->height())
                .arg(main->x()).arg(main->y()).arg(main->width()).arg(main->height())));
    QVERIFY(!controller.consoleText().contains("could not be opened"));

    auto* beta = window->findChild<QCheckBox*>(QVPrefs::EnableBetaUpdates);
    QVERIFY(beta);
    beta->click();
    QCOMPARE(controller.utils()->readPreferenceForKey(QVPrefs::EnableBetaUpdates), QVariant(true));
    // Closed without saving and opened again: the edit is gone.
    window->close();
    controller.openPrefs();
    QCOMPARE(controller.prefsController(), prefs);
    QVERIFY(!beta->isChecked());
    QVERIFY(!controller.utils()->readPreferenceForKey(QVPrefs::EnableBetaUpdates).toBool());

    beta->click();
    prefs->buttons()->button(QDialogButtonBox::Save)->click();
    QVERIFY(!window->isVisible());
    QCOMPARE(app.stored(QVPrefs::EnableBetaUpdates), QVariant(true));

    controller.openPrefs();
    beta->click();
    prefs->buttons()->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!window->isVisible());
    QCOMPARE(app.stored(QVPrefs::EnableBetaUpdates), QVariant(true));
    QCOMPARE(controller.utils()->readPreferenceForKey(QVPrefs::EnableBetaUpdates), QVariant(true));
}

void AppPrefsTest::agentAsksForItsPane()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    QVERIFY(DistributedNotifications::post("QuorvexShouldOpenPrefs", "QuorvexSentry"));
    QTRY_VERIFY(controller.prefsController() && controller.prefsController()->prefsWindow()->isVisible());
    QCOMPARE(controller.prefsController()->selectedIdentifier(), QString("Quorvex Sentry Preferences"));
    QCOMPARE(controller.prefsController()->currentView(), controller.prefsController()->widgets().sentryView);
}

void AppPrefsTest::excludingSavesAsTheWindowDoes()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    DistributedNotifications observer;
    QElapsedTimer clock;
    qint64 arrivedAfter = -1;
    observer.addObserver("QuorvexSentryShouldRestart", "QuorvexMainApp",
        [&](const QString&, const QString&) { arrivedAfter = clock.elapsed(); });
    // Both agent remedies on, left pending: the save turns both off.
    controller.utils()->setPreference(true, QVPrefs::SentryQuarantineFiles);
    controller.utils()->setPreference(true, QVPrefs::SentryTrashFiles);
    controller.addToInfectedListTheFile("a", "/srv/a", "E", QString());
    controller.infectedList()->setSelectionIndexes({ 0 });
    clock.start();
    controller.excludeFilesFromFutureScans();
    QVERIFY(QVPrefs::exclusionRecords(app.stored(QVPrefs::ExcludePatterns)).last().pattern == "/srv/a");
    QCOMPARE(app.stored(QVPrefs::SentryQuarantineFiles), QVariant(false));
    QCOMPARE(app.stored(QVPrefs::SentryTrashFiles), QVariant(false));
    QTRY_VERIFY_WITH_TIMEOUT(arrivedAfter >= 0, 10000);
    QVERIFY2(arrivedAfter >= 950, qPrintable(QString::number(arrivedAfter)));
}

QTEST_MAIN(AppPrefsTest)
#include "AppPrefsTest.moc"
