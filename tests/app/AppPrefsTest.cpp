// The main application's way into the preferences window: the Preferences
// command, the watching agent's request on the bus, Save and Cancel, and the
// infected items' "exclude from future scans" saving as the window's Save does.
#include "AgentLink.h"
#include "AppFixture.h"
#include "DistributedNotifications.h"
#include "Localization.h"
#include "PrefsController.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QScopeGuard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPushButton>

#include <csignal>

class AppPrefsTest : public QObject {
    Q_OBJECT

private slots:
    void openingShowsTheWindowAndDropsPendingEdits();
    void agentAsksForItsPane();
    void excludingSavesAsTheWindowDoes();
    void savesLeaveOneAgent();
};

namespace {

// The process ids of the built agent's program (this build's, so that no
// other build's agents on the machine are counted).
QList<qint64> agentProcesses()
{
    const QString program = QFileInfo(TestEnvironment::buildDir()
        + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app/Contents/MacOS/QuorvexSentry"))
                                .canonicalFilePath();
    QList<qint64> found;
    if (program.isEmpty())
        return { -1 }; // not built
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
        // A program that ended and waits to be reaped is gone.
        if (exe == program && status.open(QIODevice::ReadOnly) && !status.readAll().contains(") Z "))
            found << pid;
    }
    return found;
}

} // namespace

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
    QCOMPARE(window->windowTitle(), Localization::text("PREFS_WINDOW_TITLE"));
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

// The real agent, started by saves: the first save that adds a watched
// folder starts it (it does not start at login); then saves with "start at
// login" on, one after another, each find it running or hand over to it. A
// restart request follows every save. In the end one agent runs.
void AppPrefsTest::savesLeaveOneAgent()
{
    QVERIFY2(agentProcesses().isEmpty(), "an agent of this build runs already");
    AppFixture::Options options;
    // An engine without definitions: the agent waits at its alert and starts
    // no daemon.
    options.versionLine = "ClamAV 1.4.6";
    AppFixture app(options);
    const QString stand_in = app.resources() + QStringLiteral("/QuorvexSentry.app");
    QVERIFY(QDir(stand_in).removeRecursively());
    QVERIFY(QFile::link(TestEnvironment::buildDir() + QStringLiteral("/Quorvex.app/Contents/Resources/QuorvexSentry.app"),
        stand_in));
    // The agent finds no engine of the machine either.
    qputenv("QUORVEX_ROOT", QFile::encodeName(app.root()));
    const auto cleanup = qScopeGuard([] {
        qunsetenv("QUORVEX_ROOT");
        for (qint64 pid : agentProcesses())
            ::kill(pid_t(pid), SIGTERM);
        // Those still there after the wait are killed below.
        (void)QTest::qWaitFor([] { return agentProcesses().isEmpty(); }, 10000);
        for (qint64 pid : agentProcesses())
            ::kill(pid_t(pid), SIGKILL);
    });
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    AppController& controller = app.create();
    QVUtils* utils = controller.utils();

    utils->setPreference(QVariantList { QVariantMap { { "pathName", "~/Downloads" }, { "WatchSubdirs", true } } },
        QVPrefs::SentryFolderArray);
    controller.savePrefs();
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QVPrefs::SentryIdentifier).value(), 20000);

    utils->setPreference(true, QVPrefs::LaunchSentryAtLogin);
    for (int save = 0; save < 4; ++save) {
        controller.savePrefs();
        QTest::qWait(save % 2 ? 50 : 600);
    }
    // The last restart request has gone out and been taken up.
    QTest::qWait(AgentLink::RestartDelayMs + 500);
    QTRY_VERIFY_WITH_TIMEOUT(bus->isServiceRegistered(QVPrefs::SentryIdentifier).value(), 20000);
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 3000) {
        const QList<qint64> agents = agentProcesses();
        QVERIFY2(agents.size() <= 1, qPrintable(QStringLiteral("%1 agents run").arg(agents.size())));
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(agentProcesses().size(), 1, 10000);
}

QTEST_MAIN(AppPrefsTest)
#include "AppPrefsTest.moc"
