/*
 * Tests the application controller as a whole, from start-up sheets through scans and updates to
 * the handling of infected files. A test builds an AppFixture, stores the preferences it needs
 * before launching, then answers sheets or calls the controller's handlers directly and checks the
 * status line, the console, the stored preferences and the files on disk. Start-up goes on in the
 * event loop, so its results are awaited with a time limit, and launchAndWait serves tests that
 * begin after it. Requests to end the program are counted by the fixture, which lets a test look
 * at the controller afterwards.
 */
#include "AppFixture.h"
#include "QVUpdater.h"
#include "ChildProcess.h"
#include "Clock.h"
#include "DistributedNotifications.h"
#include "Localization.h"
#include "MainWindow.h"
#include "Paths.h"
#include "Preferences.h"
#include "ProcessList.h"
#include "ProgressCoalescer.h"
#include "QVMainThread.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimeZone>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// Qt Test calls each private slot as a test; a slot ending in _data supplies the rows for the one
// without that ending.
class AppControllerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void displayDialogBringsThePanelToTheFrontAboveOthers();

    void noticeIsShownForANewBuild_data();
    void noticeIsShownForANewBuild();
    void quittingTheNoticeEndsTheProgram();
    void missingEngineSuspendsStartup();
    void installEngineRunsOnlyTheInstalledCopy_data();
    void installEngineRunsOnlyTheInstalledCopy();
    void altKeyAtLaunchForcesTheEngineSheet();
    void missingDefinitionsOfferAnUpdate();
    void oldEngineIsToldOnceAndStartupGoesOn();
    void agentIsStartedAgainAfterAnUpdateRelaunch();
    void donationReminderEveryThirdStart_data();
    void donationReminderEveryThirdStart();
    void updateDefsOnLaunchHoldsPendingFiles();
    void updateUrlIsMatchedWithoutCase();
    void filesOpenedDuringAScanAreDropped();
    void relaunchWaitsForTheAgentToQuit();
    void relaunchGoesAtOnceWithoutTheAgent();

    void stopAskedForShowsAsStopped_data();
    void stopAskedForShowsAsStopped();
    void emptyCountDrawsAnEmptyTrack();
    void progressIsDrawnTogetherWhileCountsStayExact();
    void suppressedSummaryStillEndsWithOneVerdict();
    void crashedScanEndsTheSession();
    void itemsNotScannedAreToldAfterTheVerdict();
    void damagedPreferencesAreSetAsideAndTold();

    void quarantineNamesNeverOverwrite_data();
    void quarantineNamesNeverOverwrite();
    void samePathIsListedOnce();
    void mailStoreIsConfirmedBeforeTheStatusTest();
    void putBackRefusesAnOccupiedPlace();
    void findingWhoseFolderIsSwappedBeforeItsQuarantineStaysPut();
    void quarantineAfterChoosingAFolderMovesTheFile();
    void remediesLeaveFilesTheScanDidNotReport();
    void quarantinedThenTrashedReturnsToQuarantine();
    void excludedRecordsAreStoredAndCommitted();
    void commandsFollowTheSelection();
    void findingQueuedAtQuitQuarantinesNothing();
};

// Runs before every test and every data row, so the fixed time set by
// quarantineNamesNeverOverwrite does not reach the tests after it.
void AppControllerTest::init()
{
    Clock::setNowFunction({});
}

// The running build counts as 100 here. A stored 99 brings the notice back, while 100 keeps it
// away whether stored as a number or as text. A value that is no number is treated like a first
// start.
void AppControllerTest::noticeIsShownForANewBuild_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("shown");
    QTest::newRow("first start") << QVariant() << true;
    QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << true;
    QTest::newRow("older build") << QVariant(99) << true;
    QTest::newRow("same build") << QVariant(100) << false;
    QTest::newRow("same build as text") << QVariant(QStringLiteral("100")) << false;
}

void AppControllerTest::noticeIsShownForANewBuild()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, shown);
    AppFixture::Options options;
    options.noticeAccepted = false;
    AppFixture app(options);
    // An invalid value stands for a first start, where the key is absent.
    if (stored.isValid())
        app.store(QVPrefs::BuildNumber, stored);
    // Stored so that accepting the notice has something to clear, which the check further down
    // relies on.
    app.store(QVPrefs::Donated, true);
    AppController& controller = app.launch();

    // Checked without waiting: the notice has to be up by the time launch returns, before the
    // engine check.
    QCOMPARE(app.sheets.pendingTag() == QLatin1String("Licence"), shown);
    if (shown) {
        QVERIFY(controller.startingUp());
        QCOMPARE(
            app.sheets.pending.first().sheet.firstButton, Localization::text(QStringLiteral("OK_BUTTON")));
        app.sheets.answer(SheetPresenter::FirstButton);
        QCOMPARE(app.stored(QVPrefs::BuildNumber).toLongLong(), 100);
        // Accepting a build clears the donation and restarts the reminder.
        QVERIFY(!app.stored(QVPrefs::Donated).isValid());
    }
    // Start-up goes on by itself after the answer, or at once when no notice was due.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QCOMPARE(app.sheets.tags.count(QStringLiteral("Licence")), shown ? 1 : 0);
    // The version in the status line shows that the engine check really ran and start-up did not
    // merely stop.
    QVERIFY(controller.statusText().contains(QLatin1String("ClamAV 1.4.6/27000")));
    QCOMPARE(app.terminations, 0);
}

void AppControllerTest::quittingTheNoticeEndsTheProgram()
{
    AppFixture::Options options;
    options.noticeAccepted = false;
    AppFixture app(options);
    AppController& controller = app.launch();
    // The second button is Quit. The build number must stay unset, so that the notice appears
    // again at the next start.
    app.sheets.answer(SheetPresenter::SecondButton);
    QCOMPARE(app.terminations, 1);
    QVERIFY(!app.stored(QVPrefs::BuildNumber).isValid());
    // Start-up is still open after the request to quit: declining must not let it carry on.
    QVERIFY(controller.startingUp());
}

void AppControllerTest::missingEngineSuspendsStartup()
{
    AppFixture::Options options;
    options.engine = false;
    AppFixture app(options);
    AppController& controller = app.launch();
    // The engine check reports later, so the sheet is awaited instead of expected at once.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingEngine"), 10000);
    const SheetPresenter::Sheet sheet = app.sheets.pending.first().sheet;
    QCOMPARE(sheet.message, Localization::text(QStringLiteral("MISSING_ENGINE")));
    QCOMPARE(sheet.thirdButton, Localization::text(QStringLiteral("INSTRUCTIONS_BUTTON")));
    QVERIFY(controller.startingUp());
    // Every menu command waits for start-up.
    QVERIFY(!controller.command(QStringLiteral("startScan:"))->isEnabled());
    QVERIFY(!controller.command(QStringLiteral("openPrefs:"))->isEnabled());
    // Without an engine, declining to install one ends the program rather than starting it half
    // usable.
    app.sheets.answer(SheetPresenter::SecondButton);
    QCOMPARE(app.terminations, 1);
}

// In one row the installer lies in a folder that belongs to the user running the test, in the
// other there is none. Both must end without anything being run, but with different messages.
void AppControllerTest::installEngineRunsOnlyTheInstalledCopy_data()
{
    QTest::addColumn<bool>("copyInOurFolder");
    QTest::newRow("a copy in a folder of the user's (a build tree)") << true;
    QTest::newRow("no installed copy") << false;
}

// "Install Engine" runs no copy of the installer that a user could have
// changed, asks for no password for it, and says why.
void AppControllerTest::installEngineRunsOnlyTheInstalledCopy()
{
    QFETCH(bool, copyInOurFolder);
    AppFixture::Options options;
    options.engine = false;
    AppFixture app(options);
    // A stand-in pkexec that notes being asked; an installer that notes being run.
    const QString asked = app.root() + QStringLiteral("/asked");
    const QString ran = app.root() + QStringLiteral("/ran");
    writeFile(app.root() + QStringLiteral("/usr/bin/pkexec"), "#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(asked) + "'\nexec \"$@\"\n");
    QFile::setPermissions(app.root() + QStringLiteral("/usr/bin/pkexec"), QFile::ReadOwner | QFile::ExeOwner);
    const QString installer = app.root() + QStringLiteral("/usr/libexec/quorvex/install-engine");
    if (copyInOurFolder) {
        writeFile(installer, "#!/bin/sh\ntouch '" + QFile::encodeName(ran) + "'\n");
        QFile::setPermissions(installer, QFile::ReadOwner | QFile::ExeOwner);
    }
    app.launch();
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingEngine"), 10000);
    // The first button is the one that asks for the installation.
    app.sheets.answer(SheetPresenter::FirstButton);

    QCOMPARE(app.terminations, 1);
    // The missing file proves that no password was asked for, not just that the installer did not
    // run.
    QVERIFY(!QFileInfo::exists(asked));
    QVERIFY(!QFileInfo::exists(ran));
    QCOMPARE(app.sheets.alerts.size(), 1);
    const QString told = app.sheets.alerts.first();
    if (copyInOurFolder) {
        const QString text = Localization::text(QStringLiteral("ENGINE_INSTALLER_UNSAFE"));
        // The message has the path filled in at %1, so its fixed beginning is compared up to there
        // and the path is looked for separately.
        QVERIFY2(told.startsWith(text.left(text.indexOf(QStringLiteral("%1")))), qPrintable(told));
        // The words after the path belong to the reason, so this fails if the message names the
        // installer without saying what is wrong with its place.
        QVERIFY2(told.contains(installer + QStringLiteral(" lies where")), qPrintable(told));
    } else {
        QCOMPARE(told, Localization::text(QStringLiteral("ENGINE_INSTALLER_MISSING")).arg(installer));
    }
}

void AppControllerTest::altKeyAtLaunchForcesTheEngineSheet()
{
    AppFixture app;
    LogCapture log;
    // The fixture has an engine by default, so the sheet can come from the held key alone.
    app.heldModifiers = Qt::AltModifier;
    app.launch();
    // Reading the first tag with value() gives an empty string when no sheet came, so the
    // comparison fails instead of reading past the end.
    QCOMPARE(app.sheets.tags.value(0), QStringLiteral("MissingEngine"));
    QVERIFY(log.contains(QStringLiteral("option key pressed - force engine install prompt")));
    app.sheets.answer(SheetPresenter::SecondButton);
    QCOMPARE(app.terminations, 1);
}

void AppControllerTest::missingDefinitionsOfferAnUpdate()
{
    AppFixture::Options options;
    options.versionLine.clear(); // the real clamscan: no definitions version
    options.signatures = false; // and nothing else to load either
    AppFixture app(options);
    app.engine->replaceFreshclamWithFailingStandIn();
    AppController& controller = app.launch();
    // With neither a definitions version nor signatures the engine is there but cannot scan, which
    // leads to this sheet and not to MissingEngine.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingDefs"), 20000);
    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("NEED_DEFINITIONS")));
    QVERIFY(controller.startingUp());

    // The update fails (a stand-in freshclam that finds no mirror); the
    // engine check after its end finds the definitions still missing and
    // asks again.
    app.sheets.answer(SheetPresenter::FirstButton);
    // The count includes the first question, so 2 means that it was asked once more. The long
    // limit leaves room for the update attempt and the engine check after it.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.tags.count(QStringLiteral("MissingDefs")), 2, 120000);
    // Told as the failure it is, never as finished.
    const QString console = controller.consoleText();
    // Trimmed, so that line breaks around the stored text cannot hide a match.
    QVERIFY2(!console.contains(Localization::text(QStringLiteral("UPDATE_FINISHED")).trimmed()), qPrintable(console));
    // Why first, in the user's words, what to do next, and freshclam's own
    // line as the detail; the status line short.
    const QVUpdater::FailureWords words
        = QVUpdater::describeFailure(QStringLiteral("Can't query current.cvd.clamav.net"), 11);
    // The expected words are computed by the function the updater offers for this. Checking the
    // cause first makes sure the comparisons below are about the network case and not some general
    // failure.
    QCOMPARE(words.cause, QVUpdater::FailureCause::NoNetwork);
    QVERIFY2(console.contains(words.whole()), qPrintable(console));
    QVERIFY2(console.contains(Localization::text(QStringLiteral("UPDATE_NEXT_NO_NETWORK"))), qPrintable(console));
    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("UPDATE_STATUS_NO_NETWORK")));
    QVERIFY(controller.startingUp());
    app.sheets.answer(SheetPresenter::SecondButton);
    QCOMPARE(app.terminations, 1);
}

void AppControllerTest::oldEngineIsToldOnceAndStartupGoesOn()
{
    AppFixture::Options options;
    // A version far above the engine's own makes the installed engine count as old.
    options.installerVersion = QStringLiteral("9.0");
    AppFixture app(options);
    // Asks for the agent to be started again, so the test can see that this request is held back
    // and not lost.
    app.store(QVPrefs::SentryDidQuitForUpdate, true);
    AppController& controller = app.launchAndWait();
    // launchAndWait has returned although the sheet is still unanswered: unlike a missing engine,
    // an old one does not hold up start-up.
    QCOMPARE(app.sheets.tags, QStringList { QStringLiteral("OldEngine") });
    const SheetPresenter::Sheet sheet = app.sheets.pending.first().sheet;
    // No second button means that quitting is not offered here.
    QVERIFY(sheet.secondButton.isEmpty());
    QCOMPARE(sheet.thirdButton, Localization::text(QStringLiteral("NOTNOW_BUTTON")));
    QVERIFY(controller.panickingForNewEngine());
    // The agent restart waits for a start-up without the engine prompt.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(app.sentryLaunchedMarker()));
    // The flag has to survive, so that a later start without the prompt can still bring the agent
    // back.
    QVERIFY(app.stored(QVPrefs::SentryDidQuitForUpdate).toBool());

    // A second check in the same run does not ask again.
    controller.checkEngine();
    // Gives the second check time to finish; a sheet it wrongly put up would make the count 2.
    QTest::qWait(500);
    QCOMPARE(app.sheets.tags.size(), 1);
    app.sheets.answer(SheetPresenter::ThirdButton);
    QCOMPARE(app.terminations, 0);
}

void AppControllerTest::agentIsStartedAgainAfterAnUpdateRelaunch()
{
    AppFixture app;
    app.store(QVPrefs::SentryDidQuitForUpdate, true);
    app.launchAndWait();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(app.sentryLaunchedMarker()), 10000);
    // The flag works once: it is removed when the agent has been started, or every later start
    // would launch it again.
    QVERIFY(!app.stored(QVPrefs::SentryDidQuitForUpdate).isValid());
}

// The stored counter goes from absent to 1 to 2, and the third start shows the reminder and sets
// it to 0. A counter already past the third, such as 7, goes back to 0 without a reminder.
void AppControllerTest::donationReminderEveryThirdStart_data()
{
    QTest::addColumn<QVariant>("rotate");
    QTest::addColumn<bool>("donated");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QVariant>("after");
    QTest::newRow("first start") << QVariant() << false << false << QVariant(1);
    QTest::newRow("second start") << QVariant(1) << false << false << QVariant(2);
    QTest::newRow("third start") << QVariant(2) << false << true << QVariant(0);
    QTest::newRow("past the third") << QVariant(7) << false << false << QVariant(0);
    // A donor's counter is left alone: it stays 2, where the same value without a donation would
    // show the reminder.
    QTest::newRow("donated") << QVariant(2) << true << false << QVariant(2);
}

void AppControllerTest::donationReminderEveryThirdStart()
{
    QFETCH(QVariant, rotate);
    QFETCH(bool, donated);
    QFETCH(bool, shown);
    QFETCH(QVariant, after);
    AppFixture app;
    // Puts the donation back to unset, so that the row alone decides it.
    app.store(QVPrefs::Donated, QVariant());
    if (donated)
        app.store(QVPrefs::Donated, true);
    app.store(QVPrefs::DonateRotate, rotate);
    app.launchAndWait();
    QCOMPARE(app.sheets.tags.contains(QStringLiteral("beggingWindow")), shown);
    // Compared as numbers, so it does not matter in which type the counter was stored.
    QCOMPARE(app.stored(QVPrefs::DonateRotate).toLongLong(), after.toLongLong());
    if (shown) {
        // Closing the reminder with this button must not be recorded as a donation.
        app.sheets.answer(SheetPresenter::SecondButton);
        QVERIFY(!app.stored(QVPrefs::Donated).isValid());
    }
}

void AppControllerTest::updateDefsOnLaunchHoldsPendingFiles()
{
    AppFixture app;
    app.engine->replaceFreshclamWithFailingStandIn();
    app.store(QVPrefs::UpdateDefsOnLaunch, true);
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("clean.txt")), "nothing to see\n");
    // Created before the launch so that the watch on the list is in place before anything can
    // start scanning.
    AppController& controller = app.create();
    bool scannedDuringUpdate = false;
    // A scan that begins empties the list of infected files, so a reset while an update runs would
    // mean that a scan did not wait. The flag collects this over the whole test, since the moment
    // itself could be missed.
    QObject::connect(controller.infectedList(), &QAbstractItemModel::modelReset,
        [&] { scannedDuringUpdate |= controller.updating(); });
    app.launch({ folder.path() });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    // Start-up is over but the update is not, so the folder is still held as pending.
    QCOMPARE(controller.draggedFiles(), QStringList { folder.path() });
    // The update (failing, as without a network) comes first; the files
    // follow the engine check after it.
    QTRY_VERIFY_WITH_TIMEOUT(
        controller.consoleText().contains(Localization::text(QStringLiteral("SCAN_CLEAN"))), 120000);
    QVERIFY(!scannedDuringUpdate);
    // The folder has moved from the pending files to the paths of the scan, so it is not scanned a
    // second time.
    QCOMPARE(controller.pathsToScan(), QStringList { folder.path() });
    QVERIFY(controller.draggedFiles().isEmpty());
}

void AppControllerTest::updateUrlIsMatchedWithoutCase()
{
    AppFixture app;
    AppController& controller = app.create();
    // The spy is attached before the launch, so a check made during start-up is counted as well.
    QSignalSpy checks(&controller, &AppController::updateCheckRequested);
    controller.getUrl(QStringLiteral("quorvex://update/"));
    controller.getUrl(QStringLiteral("quorvex://other"));
    // Neither a trailing slash nor another word after the scheme counts as the update address.
    QVERIFY(!controller.forceQuorvexUpdateCheck());
    // During start-up the check runs first and start-up goes on after it.
    app.launch({ QStringLiteral("QUORVEX://UPDATE") });
    // Written in capitals on purpose; one signal shows both that it matched and that it did not
    // fire twice.
    QCOMPARE(checks.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    // The request is used up by the check, so it does not linger into the next one.
    QVERIFY(!controller.forceQuorvexUpdateCheck());
    // Afterwards the check runs at once.
    controller.getUrl(QStringLiteral("Quorvex://Update"));
    QCOMPARE(checks.size(), 2);
}

void AppControllerTest::filesOpenedDuringAScanAreDropped()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    // Sets the flag alone, with no scan behind it, which is enough for openFiles to refuse.
    controller.utils()->setScanning(true);
    controller.openFiles({ QStringLiteral("/tmp") });
    QVERIFY(controller.draggedFiles().isEmpty());
    // Put back so that the fixture is not taken down in the middle of a supposed scan.
    controller.utils()->setScanning(false);
}

void AppControllerTest::relaunchWaitsForTheAgentToQuit()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();

    // A process the process list names QuorvexSentry, and a peer that
    // answers the quit request as the agent does.
    QTemporaryDir folder;
    const QString agent = folder.filePath(QStringLiteral("QuorvexSentry"));
    // Linux names a process after its executable file, so a renamed copy of sleep passes for the
    // agent. The name has 13 characters and fits within the 15 the kernel keeps.
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), agent));
    QFile::setPermissions(agent, QFile::ReadOwner | QFile::ExeOwner);
    QProcess running;
    running.start(agent, { QStringLiteral("60") });
    QVERIFY(running.waitForStarted());
    // Makes sure the disguise works; otherwise the relaunch would go ahead at once and the test
    // would prove nothing.
    QVERIFY(controller.checkIfRunningApplication(QStringLiteral("QuorvexSentry")));

    // Plays the agent's part: it keeps what the request carried and answers that it has quit.
    DistributedNotifications peer;
    QString quitObject;
    peer.addObserver(
        QStringLiteral("QuorvexSentryShouldQuit"), QString(), [&](const QString&, const QString& object) {
            quitObject = object;
            DistributedNotifications::post(
                QStringLiteral("QuorvexSentryHasQuit"), QStringLiteral("QuorvexSentry"));
        });
    int relaunches = 0;
    // True means the relaunch is put off and the given function is kept for later.
    QVERIFY(controller.updaterShouldPostponeRelaunch([&] { ++relaunches; }));
    // The answer needs the event loop, so nothing may have been relaunched yet.
    QCOMPARE(relaunches, 0);
    QTRY_COMPARE_WITH_TIMEOUT(relaunches, 1, 10000);
    QCOMPARE(quitObject, QStringLiteral("QuorvexMainApp"));
    // Left for the next start, where agentIsStartedAgainAfterAnUpdateRelaunch picks it up.
    QVERIFY(app.stored(QVPrefs::SentryDidQuitForUpdate).toBool());
    running.kill();
    running.waitForFinished();
}

void AppControllerTest::relaunchGoesAtOnceWithoutTheAgent()
{
    AppFixture app;
    AppController& controller = app.create();
    // An agent that has quit but is not yet reaped (init can take seconds
    // with orphans) does not count: this one stays a zombie until the end.
    const pid_t quitAgent = ::fork();
    // The child takes the agent's name and leaves through _exit, which skips the cleanup of the Qt
    // objects it shares by copy with the parent.
    if (quitAgent == 0) {
        ::prctl(PR_SET_NAME, "QuorvexSentry");
        ::_exit(0);
    }
    QVERIFY(quitAgent > 0);
    // A guard, because a failed check returns from the test early and would otherwise leave the
    // zombie behind.
    const auto reap = qScopeGuard([quitAgent] { ::waitpid(quitAgent, nullptr, 0); });
    // In this file the state follows the name in brackets, so ") Z " means ended but not yet
    // reaped. Checking before that could catch the child still running.
    QTRY_VERIFY(TestEnvironment::readFile(QStringLiteral("/proc/%1/stat").arg(quitAgent)).contains(") Z "));
    QVERIFY(TestEnvironment::readFile(QStringLiteral("/proc/%1/stat").arg(quitAgent))
                .contains("(QuorvexSentry)"));
    // A failure here names what else of this user's looks like the agent.
    QVERIFY2(!controller.checkIfRunningApplication(QStringLiteral("QuorvexSentry")),
        qPrintable(ProcessList::commandNames().filter(QStringLiteral("QuorvexSentry")).join(u' ')));
    // False means go ahead now; the caller relaunches itself and the function passed in is not
    // needed.
    QVERIFY(!controller.updaterShouldPostponeRelaunch([] {}));
    // No agent was asked to quit, so the next start has none to bring back.
    QVERIFY(!app.stored(QVPrefs::SentryDidQuitForUpdate).isValid());
}

// The same signal gives SCAN_STOPPED or SCAN_CRASHED depending on whether a stop was asked for, so
// the status alone cannot decide the text.
void AppControllerTest::stopAskedForShowsAsStopped_data()
{
    QTest::addColumn<bool>("update");
    QTest::addColumn<bool>("stopAsked");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    const int term = ChildProcess::terminationSignal();
    QTest::newRow("scan stopped") << false << true << term
                                  << Localization::text(QStringLiteral("SCAN_STOPPED"));
    QTest::newRow("scan ended by someone else")
        << false << false << term << Localization::text(QStringLiteral("SCAN_CRASHED")).arg(term);
    // SIGKILL (the out-of-memory killer) without a stop: a crash.
    QTest::newRow("scan status 9") << false << false << 9
                                   << Localization::text(QStringLiteral("SCAN_CRASHED")).arg(9);
    QTest::newRow("scan status 9 stopped") << false << true << 9
                                           << Localization::text(QStringLiteral("SCAN_STOPPED"));
    // Status 2 is a scan that met errors but reached its end, so it counts as complete and not as
    // a crash.
    QTest::newRow("scan some errors")
        << false << false << 2 << Localization::text(QStringLiteral("SCAN_COMPLETE"));
    QTest::newRow("update stopped") << true << true << term
                                    << Localization::text(QStringLiteral("UPDATE_CANCELLED"));
    QTest::newRow("update ended by someone else")
        << true << false << term << Localization::text(QStringLiteral("UPDATE_CRASHED")).arg(term);
}

void AppControllerTest::stopAskedForShowsAsStopped()
{
    QFETCH(bool, update);
    QFETCH(bool, stopAsked);
    QFETCH(int, status);
    QFETCH(QString, expected);
    AppFixture app;
    AppController& controller = app.launchAndWait();
    if (update) {
        // The start and finish handlers are called directly with the row's status, which makes
        // endings testable that a real process would rarely give.
        controller.updateStarted();
        if (stopAsked)
            controller.stopProcess();
        controller.updateFinishedWithStatus(status);
        QVERIFY(!controller.updating());
    } else {
        controller.scanStarted();
        if (stopAsked)
            controller.stopProcess();
        controller.scanFinishedWithStatus(status);
        QVERIFY(!controller.scanning());
    }
    QCOMPARE(controller.statusText(), expected);
    // The next run starts without the earlier stop.
    if (!update) {
        // Repeats the scan with the same signal but no stop. If the earlier request were
        // remembered, this one would show as stopped.
        controller.scanStarted();
        controller.scanFinishedWithStatus(ChildProcess::terminationSignal());
        QCOMPARE(controller.statusText(),
            Localization::text(QStringLiteral("SCAN_CRASHED")).arg(ChildProcess::terminationSignal()));
    }
}

void AppControllerTest::emptyCountDrawsAnEmptyTrack()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    QProgressBar* bar = controller.window()->progressBar();
    controller.scanStarted();
    controller.fileCounterReturned(0);
    QCOMPARE(controller.progressBarMaxValue(), 0.0);
    // Qt draws the moving busy indicator when both limits are equal, so an empty scan still needs
    // a range of its own.
    QVERIFY(bar->maximum() > bar->minimum()); // not the busy indicator
    QCOMPARE(bar->value(), 0);
    // A count above a total of zero must not disturb the drawing, which has to cope with a
    // division by nothing.
    controller.updateProgressBarWithCountOfFilesScannedSoFar(3);

    const QImage empty = controller.dockTileImage(3);
    QCOMPARE(empty.size(), QSize(128, 128));
    // Inside the frame the track stays white.
    QCOMPARE(empty.pixelColor(6, 128 - 12), QColor(Qt::white));
    QCOMPARE(empty.pixelColor(120, 128 - 12), QColor(Qt::white));

    // With 5 of 10 files the bar reaches the middle, so the left probe is coloured while the right
    // one is still white.
    controller.fileCounterReturned(10);
    const QImage half = controller.dockTileImage(5);
    QVERIFY(half.pixelColor(6, 128 - 12) != QColor(Qt::white));
    QCOMPARE(half.pixelColor(120, 128 - 12), QColor(Qt::white));
    // Ends the scan so that the fixture is not taken down with one open.
    controller.scanFinishedWithStatus(0);
}

void AppControllerTest::progressIsDrawnTogetherWhileCountsStayExact()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    QProgressBar* bar = controller.window()->progressBar();
    controller.scanStarted();
    controller.fileCounterReturned(5000);
    // The first file after a quiet moment shows at once; the thousands
    // after it within one interval are drawn together, once, afterwards.
    for (quint64 file = 1; file <= 5000; ++file) {
        controller.updateProgressWithMessage(QStringLiteral("Scanning /f%1").arg(file));
        controller.updateProgressBarWithCountOfFilesScannedSoFar(file);
    }
    // The count is kept apart from the drawing, so it is exact before anything has been redrawn.
    QCOMPARE(controller.scannedFileCount(), 5000);
    QCOMPARE(controller.statusText(), QStringLiteral("Scanning /f1"));
    QVERIFY(bar->value() < 5000);
    // The event loop runs here for the first time since the burst, and the single drawing it makes
    // shows the last file, not one from the middle.
    QTRY_COMPARE(controller.statusText(), QStringLiteral("Scanning /f5000"));
    QCOMPARE(bar->value(), 5000);

    // A late drawing never covers what the end of the scan shows.
    controller.updateProgressWithMessage(QStringLiteral("Scanning /late"));
    // The second message falls within the interval of the first, so it is still waiting to be
    // drawn when the scan ends.
    controller.updateProgressWithMessage(QStringLiteral("Scanning /later"));
    controller.scanFinishedWithStatus(0);
    // Two intervals are enough for a waiting drawing to appear if the end of the scan had not
    // dropped it.
    QTest::qWait(2 * ProgressCoalescer::intervalMs);
    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("SCAN_COMPLETE")));
    QVERIFY(controller.consoleText().contains(
        Localization::text(QStringLiteral("SUMMARY_SCANNED_FILES")).arg(5000)));
}

void AppControllerTest::suppressedSummaryStillEndsWithOneVerdict()
{
    AppFixture app;
    app.store(QVPrefs::SuppressSummary, true);
    AppController& controller = app.launchAndWait();
    controller.scanStarted();
    controller.infectionFound(QStringLiteral("Eicar-Test-Signature"), QStringLiteral("/nowhere/a.com"));
    // Status 1 is clamscan's way of saying that something was found.
    controller.scanFinishedWithStatus(1);
    const QString console = controller.consoleText();
    QVERIFY(!console.contains(Localization::text(QStringLiteral("SUMMARY")).trimmed()));
    // The verdict has to be the last thing on the console; nothing was quarantined, so it says
    // that the findings were left alone.
    QVERIFY(console.endsWith(Localization::text(QStringLiteral("SCAN_LEFT_ALONE"))));
    QCOMPARE(console.count(Localization::text(QStringLiteral("SCAN_LEFT_ALONE")).trimmed()), 1);
    QVERIFY(!console.contains(Localization::text(QStringLiteral("SCAN_CLEAN")).trimmed()));
}

void AppControllerTest::crashedScanEndsTheSession()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    controller.openFiles({}); // nothing pending yet
    controller.scanStarted();
    // The command is off during a scan, which gives the check at the end something to compare
    // with.
    QVERIFY(!controller.command(QStringLiteral("startScan:"))->isEnabled());
    controller.scanCrashed(QStringLiteral("NSInvalidArgumentException: no such tool"));
    QCOMPARE(controller.statusText(), Localization::text(QStringLiteral("SCAN_INCOMPLETE")));
    QVERIFY(controller.consoleText().contains(
        QStringLiteral("Scanner: Caught NSInvalidArgumentException: no such tool\n")));
    // A crash reported this way has to end the scan on its own, as scanFinishedWithStatus is not
    // called here.
    QVERIFY(!controller.scanning());
    QVERIFY(controller.draggedFiles().isEmpty());
    QVERIFY(controller.command(QStringLiteral("startScan:"))->isEnabled());
}

void AppControllerTest::itemsNotScannedAreToldAfterTheVerdict()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    const QString clean = Localization::text(QStringLiteral("SCAN_CLEAN"));
    // Covers the plural, the singular and no message at all. All three rounds use one controller,
    // so the last also shows that items from earlier scans are forgotten.
    for (int unscanned : { 3, 1, 0 }) {
        controller.scanStarted();
        for (int i = 0; i < unscanned; ++i)
            controller.itemCouldNotBeScanned(QStringLiteral("WARNING: /x%1: Can't access file").arg(i));
        controller.scanFinishedWithStatus(unscanned ? 2 : 0);
        const QString console = controller.consoleText();
        const QString told = unscanned == 0 ? QString()
            : unscanned == 1                ? Localization::text(QStringLiteral("SCAN_ITEM_NOT_SCANNED"))
                             : Localization::text(QStringLiteral("SCAN_ITEMS_NOT_SCANNED")).arg(unscanned);
        // Then each item with the engine's reason.
        QString named;
        // The engine's warning is taken apart: "WARNING: /x0: Can't access file" becomes the path
        // /x0 and the reason after it.
        for (int i = 0; i < unscanned; ++i)
            named += Localization::text(QStringLiteral("SCAN_UNSCANNED_ITEM"))
                         .arg(QStringLiteral("/x%1").arg(i), QStringLiteral("Can't access file"));
        // Tests the end of the console because earlier rounds have left their text above.
        QVERIFY2(console.endsWith(clean + told + named), qPrintable(console));
        // A text without a translation would come back as its key and match itself in the
        // comparison above; this rules that out.
        QVERIFY(!told.startsWith(QLatin1String("SCAN_")));
    }
}

void AppControllerTest::damagedPreferencesAreSetAsideAndTold()
{
    AppFixture app;
    const QString domainFile = Preferences::pathForDomain(QVPrefs::ApplicationIdentifier);
    // Cut off in the middle of a key, as an interrupted write could leave it, and written before
    // the launch so that start-up meets it.
    writeFile(domainFile, "<?xml version=\"1.0\"?><plist><dict><key>cut off");
    AppController& controller = app.launch();
    const QString keptAs = domainFile + QStringLiteral(".damaged");
    const QString told = Localization::text(QStringLiteral("PREFERENCES_SET_ASIDE")).arg(keptAs);
    QTRY_VERIFY_WITH_TIMEOUT(controller.consoleText().contains(told), 20000);
    // The damage is told a single time, however often preferences are read during start-up.
    QCOMPARE(controller.consoleText().count(told), 1);
    QFile kept(keptAs);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The broken ending is still there, so the file was set aside as it was and not rewritten.
    QVERIFY(kept.readAll().endsWith("cut off"));
}

// A taken name gets the time of day before its last extension. If that is taken too, the time is
// added once more, giving "a 10.04.59 10.04.59.exe". The leading dot of ".profile" does not begin
// an extension, so there the time goes at the end.
void AppControllerTest::quarantineNamesNeverOverwrite_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << "a.exe" << QStringList() << "a.exe";
    QTest::newRow("taken") << "a.exe" << QStringList { "a.exe" } << "a 10.04.59.exe";
    QTest::newRow("stamped name taken too")
        << "a.exe" << QStringList { "a.exe", "a 10.04.59.exe" } << "a 10.04.59 10.04.59.exe";
    QTest::newRow("no extension") << "a" << QStringList { "a" } << "a 10.04.59";
    QTest::newRow("hidden file") << ".profile" << QStringList { ".profile" } << ".profile 10.04.59";
    QTest::newRow("two extensions") << "x.tar.gz" << QStringList { "x.tar.gz" } << "x.tar 10.04.59.gz";
}

void AppControllerTest::quarantineNamesNeverOverwrite()
{
    QFETCH(QString, name);
    QFETCH(QStringList, present);
    QFETCH(QString, expected);
    AppFixture app;
    QTemporaryDir quarantine, found;
    for (const QString& file : present)
        writeFile(quarantine.filePath(file), "earlier\n");
    const QString path = writeFile(found.filePath(name), eicar());
    // The folder is stored here as a map with a path, while other tests store a plain string; both
    // forms have to be understood.
    app.store(QVPrefs::QuarantineFolder, QVariantMap { { QStringLiteral("path"), quarantine.path() } });
    // The clock stands still so that the stamped names can be foretold.
    Clock::setNowFunction([] { return QDateTime(QDate(2024, 5, 6), QTime(10, 4, 59), Qt::LocalTime); });
    AppController& controller = app.launchAndWait();
    // Takes the stored folder into use; the quarantine calls below depend on it.
    controller.utils()->determineQuarantineSettings();

    // The result 1 means one record was added. The empty last argument is its status, and an empty
    // status marks a file that has not been dealt with.
    QCOMPARE(controller.addToInfectedListTheFile(name, path, QStringLiteral("Eicar"), QString()), 1);
    QVERIFY(controller.quarantineFileAtIndex(0));
    const QVInfectedItem record = controller.infectedList()->objectAt(0);
    QCOMPARE(record.filePath, quarantine.filePath(expected));
    // Remembered for putting the file back later.
    QCOMPARE(record.originalFilePath.value_or(QString()), path);
    QCOMPARE(record.status, Localization::text(QStringLiteral("QUARANTINED")));
    // The list goes on showing the name under which the file was found, even where the stored copy
    // had to be renamed.
    QCOMPARE(record.fileName, name);
    // Each earlier file holds "earlier" and a line feed, 8 bytes, so another size would mean it
    // was overwritten.
    for (const QString& file : present)
        QCOMPARE(QFile(quarantine.filePath(file)).size(), 8); // untouched
    QVERIFY(!QFile::exists(path));
    // Quarantined once is enough.
    QVERIFY(!controller.quarantineFileAtIndex(0));
}

void AppControllerTest::samePathIsListedOnce()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    controller.scanStarted();
    controller.infectionFound(QStringLiteral("Eicar"), QStringLiteral("/x/a.com"));
    controller.infectionFound(QStringLiteral("Other"), QStringLiteral("/x/a.com"));
    controller.infectionFound(QStringLiteral("Eicar"), QStringLiteral("/x/b.com"));
    // Three findings give two rows: the path decides, and another signature for the same file does
    // not add one.
    QCOMPARE(controller.infectedList()->count(), 2);
    QCOMPARE(controller.infectedFileCount(), 2);
    // A path already listed adds nothing and returns 0.
    QCOMPARE(controller.addToInfectedListTheFile(
                 QStringLiteral("a.com"), QStringLiteral("/x/a.com"), QStringLiteral("E"), QString()),
        0);
    // Never selected as they arrive.
    QVERIFY(controller.infectedList()->selectionIndexes().isEmpty());
    controller.scanFinishedWithStatus(1);
}

void AppControllerTest::mailStoreIsConfirmedBeforeTheStatusTest()
{
    AppFixture app;
    QTemporaryDir quarantine;
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    // Lies under Library/Mail in the home folder, which is what makes the controller ask before it
    // moves anything.
    const QString mail = writeFile(app.home() + QStringLiteral("/Library/Mail/box/1.emlx"), eicar());
    // The status "x" marks the record as already handled, so even a confirmed request must fail.
    controller.addToInfectedListTheFile(
        QStringLiteral("1.emlx"), mail, QStringLiteral("Eicar"), QStringLiteral("x"));

    // Declined: nothing moves.
    app.sheets.alertAnswerYes = false;
    QVERIFY(!controller.quarantineFileAtIndex(0));
    QCOMPARE(app.sheets.alerts.size(), 1);
    QVERIFY(app.sheets.alerts.first().contains(QLatin1String("1.emlx")));
    // Confirmed, but the record was already handled.
    app.sheets.alertAnswerYes = true;
    QVERIFY(!controller.quarantineFileAtIndex(0));
    // A second question shows the order: the confirmation comes first and the status is looked at
    // afterwards.
    QCOMPARE(app.sheets.alerts.size(), 2);
    QVERIFY(QFile::exists(mail));
}

void AppControllerTest::putBackRefusesAnOccupiedPlace()
{
    AppFixture app;
    QTemporaryDir quarantine, found;
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    controller.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    QVERIFY(controller.quarantineFileAtIndex(0));
    const QString quarantined = controller.infectedList()->objectAt(0).filePath;
    // Another file now occupies the original place, and putting back must not overwrite it.
    writeFile(path, "a new file in its place\n");

    controller.infectedList()->setSelectionIndexes({ 0 });
    controller.putBack();
    QVERIFY(controller.consoleText().endsWith(
        QStringLiteral("File %1 cannot be put back to %2 as something already exists in that location.")
            .arg(quarantined, path)));
    QVERIFY(QFile::exists(quarantined));
    // sizeof counts the closing zero byte of the literal, so one is taken off: 25 - 1 = 24 bytes
    // on disk.
    QCOMPARE(QFile(path).size(), qint64(sizeof("a new file in its place\n") - 1));
    // The refusal leaves the record pointing into quarantine, where the file still is.
    QCOMPARE(controller.infectedList()->objectAt(0).filePath, quarantined);
    // The selection stays for a second try.
    QCOMPARE(controller.infectedList()->selectionIndexes(), QList<int> { 0 });
}

void AppControllerTest::remediesLeaveFilesTheScanDidNotReport()
{
    AppFixture app;
    // Points the Trash into the fixture's home, away from that of the user running the tests.
    qputenv("XDG_DATA_HOME", QFile::encodeName(app.home() + QStringLiteral("/.local/share")));
    QTemporaryDir quarantine, scanned, elsewhere;
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    // Names the folder the scan covered; the remedies accept files inside it and refuse others.
    controller.utils()->setScannedItems({ scanned.path() });
    // A relative path names a file in the working folder.
    const QString workingFolder = QDir::currentPath();
    // Makes the bare name "b.com" lead to a real file, so a refusal cannot come simply from the
    // file not being found.
    QDir::setCurrent(elsewhere.path());
    // Undone by a guard because a failed check returns early, and both settings belong to the
    // whole process.
    const auto back = qScopeGuard([&] {
        QDir::setCurrent(workingFolder);
        qunsetenv("XDG_DATA_HOME");
    });
    // Three ways to point outside the scanned folder: a relative name, a full path elsewhere, and
    // a path that starts with the scanned folder but climbs out through "..". The last would pass
    // a plain comparison of beginnings.
    const QStringList refused { QStringLiteral("b.com"), writeFile(elsewhere.filePath("c.com"), "clean\n"),
        scanned.path() + QStringLiteral("/../") + QFileInfo(elsewhere.path()).fileName() + "/c.com" };
    writeFile(elsewhere.filePath("b.com"), "clean\n");
    for (const QString& path : refused)
        controller.addToInfectedListTheFile(
            Paths::lastComponent(path), path, QStringLiteral("Eicar"), QString());
    // The counterexample: a file really inside the scanned folder, added last and therefore row 3.
    const QString reported = writeFile(scanned.filePath("a.com"), eicar());
    controller.addToInfectedListTheFile(
        QStringLiteral("a.com"), reported, QStringLiteral("Eicar"), QString());

    for (int row = 0; row < refused.size(); ++row)
        QVERIFY(!controller.quarantineFileAtIndex(row));
    // The same three rows are tried with Delete as well, which must hold to the same rule as
    // Quarantine.
    controller.infectedList()->setSelectionIndexes({ 0, 1, 2 });
    controller.deleteFile();
    // Shows that the refusals came from the place of the files and not from a quarantine that does
    // not work.
    QVERIFY(controller.quarantineFileAtIndex(3));

    QVERIFY(QDir(quarantine.path()).entryList(QDir::Files) == QStringList { "a.com" });
    QVERIFY(!QDir(app.home() + QStringLiteral("/.local/share/Trash/files")).exists()
        || QDir(app.home() + QStringLiteral("/.local/share/Trash/files")).isEmpty());
    QVERIFY(QFile::exists(elsewhere.filePath("b.com")) && QFile::exists(elsewhere.filePath("c.com")));
    // Still listed, untouched, and each refusal said on the console.
    QCOMPARE(controller.infectedList()->count(), 4);
    for (int row = 0; row < refused.size(); ++row) {
        const QVInfectedItem record = controller.infectedList()->objectAt(row);
        QCOMPARE(record.filePath, refused.at(row));
        QCOMPARE(record.status, QString());
        // Two messages for each path: one from the attempt to quarantine it and one from the
        // attempt to delete it.
        QCOMPARE(controller.consoleText().count(
                     Localization::text(QStringLiteral("NOT_IN_SCANNED_ITEMS")).arg(refused.at(row))),
            2);
    }
}

void AppControllerTest::quarantinedThenTrashedReturnsToQuarantine()
{
    AppFixture app;
    qputenv("XDG_DATA_HOME", QFile::encodeName(app.home() + QStringLiteral("/.local/share")));
    QTemporaryDir quarantine;
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    const QString path = writeFile(app.home() + QStringLiteral("/Downloads/a.com"), eicar());
    controller.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    QVERIFY(controller.quarantineFileAtIndex(0));
    const QString quarantined = quarantine.filePath(QStringLiteral("a.com"));

    controller.infectedList()->setSelectionIndexes({ 0 });
    controller.deleteFile();
    QVInfectedItem record = controller.infectedList()->objectAt(0);
    const QString trashed = record.filePath;
    QVERIFY2(
        trashed.startsWith(app.home() + QStringLiteral("/.local/share/Trash/files/")), qPrintable(trashed));
    QVERIFY(QFile::exists(trashed));
    // The record remembers one step back. After going to quarantine and then to the Trash, that
    // step is the quarantine and no longer the Downloads folder.
    QCOMPARE(record.originalFilePath.value_or(QString()), quarantined);
    QCOMPARE(record.status, Localization::text(QStringLiteral("TRASHED")));
    // A remedy that worked clears the selection, unlike a refused one, so it has to be selected
    // again below.
    QVERIFY(controller.infectedList()->selectionIndexes().isEmpty());

    // Already in the Trash: Delete leaves it alone, without a word.
    controller.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(!controller.validateCommand(QStringLiteral("deleteFile:")));
    controller.deleteFile();
    QCOMPARE(controller.infectedList()->objectAt(0).filePath, trashed);

    controller.infectedList()->setSelectionIndexes({ 0 });
    // Undoes the last move alone: the file goes from the Trash to quarantine.
    controller.putBack();
    record = controller.infectedList()->objectAt(0);
    QCOMPARE(record.filePath, quarantined);
    // With the step used up, the original path and the status are both empty, and Put Back is not
    // offered again.
    QCOMPARE(record.originalFilePath.value_or(QString()), QString());
    QCOMPARE(record.status, QString());
    QVERIFY(QFile::exists(quarantined));
    QVERIFY(!controller.validateCommand(QStringLiteral("putBack:")));
    qunsetenv("XDG_DATA_HOME");
}

void AppControllerTest::excludedRecordsAreStoredAndCommitted()
{
    AppFixture app;
    // An entry for /a is there from the start, so excluding /a again shows whether equal entries
    // are merged.
    app.store(QVPrefs::ExcludePatterns,
        QVariantList { QVariantMap { { QStringLiteral("excludePattern"), QStringLiteral("/a") },
            { QStringLiteral("excludeEnabled"), true }, { QStringLiteral("excludeRegEx"), false },
            { QStringLiteral("excludeComments"), QString() } } });
    AppController& controller = app.launchAndWait();
    controller.addToInfectedListTheFile(
        QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("E"), QString());
    controller.addToInfectedListTheFile(
        QStringLiteral("b"), QStringLiteral("/b"), QStringLiteral("E"), QString());
    controller.infectedList()->setSelectionIndexes({ 0, 1 });
    controller.excludeFilesFromFutureScans();

    const QVariantList stored = app.stored(QVPrefs::ExcludePatterns).toList();
    QCOMPARE(stored.size(), 3); // an identical entry does not prevent another
    // The new entries follow the old one in the order of the selection: /a at index 1 and /b at
    // index 2.
    for (int i : { 1, 2 }) {
        const QVariantMap entry = stored.at(i).toMap();
        QCOMPARE(entry.value(QStringLiteral("excludePattern")).toString(), i == 1 ? "/a" : "/b");
        QCOMPARE(entry.value(QStringLiteral("excludeEnabled")).toBool(), true);
        QCOMPARE(entry.value(QStringLiteral("excludeRegEx")).toBool(), false);
        QCOMPARE(entry.value(QStringLiteral("excludeComments")).toString(), QString());
    }
    // Excluding applies to future scans, so the files stay in the present list.
    QCOMPARE(controller.infectedList()->count(), 2);
}

void AppControllerTest::commandsFollowTheSelection()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    controller.addToInfectedListTheFile(
        QStringLiteral("a"), QStringLiteral("/a"), QStringLiteral("E"), QString());
    // Commands that act on records need a selection, while clearing needs only a list that is not
    // empty.
    QVERIFY(!controller.validateCommand(QStringLiteral("quarantineFile:")));
    QVERIFY(controller.validateCommand(QStringLiteral("clearInfectedList:")));
    controller.infectedList()->setSelectionIndexes({ 0 });
    // No quarantine folder chosen: the default one serves.
    QVERIFY(controller.validateCommand(QStringLiteral("quarantineFile:")));
    QVERIFY(controller.validateCommand(QStringLiteral("revealInFinder:")));
    // The record has not been moved anywhere, so there is nothing to put back.
    QVERIFY(!controller.validateCommand(QStringLiteral("putBack:")));
    controller.removeSelectedFromInfectedList();
    QCOMPARE(controller.infectedList()->count(), 0);
    QVERIFY(!controller.validateCommand(QStringLiteral("clearInfectedList:")));
}

void AppControllerTest::findingQueuedAtQuitQuarantinesNothing()
{
    AppFixture app;
    QTemporaryDir quarantine, found;
    // Turns on automatic quarantine, so a finding is acted on without a selection or a command.
    app.store(QVPrefs::QuarantineInfected, true);
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    QVUtils* utils = controller.utils();
    utils->determineQuarantineSettings();
    // Sends a finding the way the scanner does: the line is queued with the receiver and handled
    // when the event loop gets to it.
    const auto postFinding = [utils](const QString& path) {
        utils->reportReceiver()->post(
            [utils, path] { utils->infectionFound(path + QStringLiteral(": Eicar-Test-Signature FOUND")); });
    };

    // A finding the scanner reports while the program runs is quarantined.
    const QString early = writeFile(found.filePath(QStringLiteral("early.com")), eicar());
    postFinding(early);
    // Proves that a queued finding does reach quarantine here; without it the second half would
    // pass even if nothing ever worked.
    QTRY_VERIFY(!QFile::exists(early));
    QVERIFY(QFile::exists(quarantine.filePath(QStringLiteral("early.com"))));

    // One still on its way when the program quits is not: the file stays
    // where it was found.
    const QString late = writeFile(found.filePath(QStringLiteral("late.com")), eicar());
    postFinding(late);
    // Destroys the controller while the finding is still queued, because no event loop has run
    // since it was posted.
    app.controller.reset();
    // Gives a leftover finding the chance to run. It carries a plain pointer to utils, so it has
    // to have been dropped by now.
    QCoreApplication::processEvents();
    QVERIFY(QFile::exists(late));
    QVERIFY(!QFile::exists(quarantine.filePath(QStringLiteral("late.com"))));
}

void AppControllerTest::findingWhoseFolderIsSwappedBeforeItsQuarantineStaysPut()
{
    // Creating a second account needs root, so the test is skipped elsewhere rather than failed.
    if (::geteuid() != 0)
        QSKIP("another local user can only be made by root");
    OtherUser other("h16b");
    if (!other.made())
        QSKIP("useradd could not make another user");
    AppFixture app;
    QTemporaryDir quarantine;
    QTemporaryDir top(QStringLiteral("/tmp/h16-swap-XXXXXX"));
    // A temporary folder is closed to other users by default; reading and entering are opened so
    // that the second user can get to the shared folder.
    QVERIFY(QFile::setPermissions(top.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
            | QFileDevice::ExeOwner | QFileDevice::ReadOther | QFileDevice::ExeOther));
    const QByteArray shared = QFile::encodeName(top.path()) + "/shared";
    // mkdir is subject to the umask, so chmod sets the mode afterwards: writable by everyone with
    // the sticky bit, as /tmp usually is.
    QVERIFY(::mkdir(shared.constData(), 0777) == 0 && ::chmod(shared.constData(), 01777) == 0);
    const QString sample = writeFile(top.path() + QStringLiteral("/eicar.com"), eicar());
    // Run as the other user, who then owns the folder and may rename it in spite of the sticky
    // bit.
    QVERIFY(other.run("mkdir " + shared + "/d && cp " + QFile::encodeName(sample) + " " + shared + "/d/thesis.odt"));
    const QString documents = app.home() + QStringLiteral("/Documents");
    // Has the same name as the infected file, so the reported path leads here once the link is in
    // place.
    writeFile(documents + QStringLiteral("/thesis.odt"), "my thesis");
    app.store(QVPrefs::QuarantineInfected, true);
    app.store(QVPrefs::QuarantineFolder, quarantine.path());
    AppController& controller = app.launchAndWait();
    QVUtils* utils = controller.utils();
    utils->determineQuarantineSettings();
    utils->setScannedItems({ QFile::decodeName(shared) });

    // The scan reported the file; before its finding is handled the other
    // user puts a link to our Documents where the folder was.
    const QByteArray line = shared + "/d/thesis.odt: Eicar-Test-Signature FOUND";
    // Queued and not yet handled: the event loop first turns in the wait below, so the swap always
    // falls in between.
    utils->reportReceiver()->post([utils, line] { utils->infectionFoundInBytes(line); });
    QVERIFY(other.run("mv " + shared + "/d " + shared + "/d.old && ln -s " + QFile::encodeName(documents) + " "
        + shared + "/d"));
    // The finding is still listed; what is held back is the move alone.
    QTRY_COMPARE(controller.infectedList()->count(), 1);

    QCOMPARE(readFile(documents + QStringLiteral("/thesis.odt")), QByteArray("my thesis"));
    // The infected file is untouched in the renamed folder as well, so nothing was moved from
    // either place.
    QCOMPARE(readFile(QFile::decodeName(shared) + QStringLiteral("/d.old/thesis.odt")), eicar());
    QVERIFY(QDir(quarantine.path()).isEmpty());
    const QVInfectedItem record = controller.infectedList()->objectAt(0);
    QCOMPARE(record.status, QString());
    // The empty status says that nothing was done, and the note carries the reason.
    QVERIFY(!record.remedyNote.isEmpty());
}

void AppControllerTest::quarantineAfterChoosingAFolderMovesTheFile()
{
    // No folder chosen: Quarantine by hand moves the file into the user's
    // default folder, made for it (0700). A folder chosen afterwards is
    // used from then on, and automatic quarantine stays off.
    AppFixture app;
    QTemporaryDir found, quarantine;
    AppController& controller = app.launchAndWait();
    QVUtils* utils = controller.utils();
    utils->determineQuarantineSettings();
    // Automatic quarantine is off to begin with, so a later change of this would come from using
    // the command by hand.
    QVERIFY(!utils->quarantineFiles());
    utils->setScannedItems({ found.path() });
    const QString path = writeFile(found.filePath(QStringLiteral("a.com")), eicar());
    const QString second = writeFile(found.filePath(QStringLiteral("b.com")), eicar());
    controller.addToInfectedListTheFile(QStringLiteral("a.com"), path, QStringLiteral("Eicar"), QString());
    controller.addToInfectedListTheFile(QStringLiteral("b.com"), second, QStringLiteral("Eicar"), QString());
    controller.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(controller.validateCommand(QStringLiteral("quarantineFile:")));
    const QString defaultFolder = app.home() + QStringLiteral("/.local/share/quorvex/quarantine-files");
    // The folder must not exist yet; it is made when the first file needs it, not when settings
    // are read.
    QVERIFY(!QFileInfo::exists(defaultFolder));
    controller.quarantineFile();
    QCOMPARE(readFile(defaultFolder + QStringLiteral("/a.com")), eicar());
    // In Qt's permission bits 0x0070 is the group and 0x0007 everyone else; neither may have any
    // access.
    QCOMPARE(QFileInfo(defaultFolder).permissions() & 0x0077, QFileDevice::Permissions());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(controller.infectedList()->objectAt(0).status, Localization::text(QStringLiteral("QUARANTINED")));

    utils->setPreference(quarantine.path(), QVPrefs::QuarantineFolder);
    // The settings are read again because a stored preference does not take effect in utils by
    // itself.
    utils->determineQuarantineSettings();
    QVERIFY(!utils->quarantineFiles());
    controller.infectedList()->setSelectionIndexes({ 1 });
    QVERIFY(controller.validateCommand(QStringLiteral("quarantineFile:")));
    controller.quarantineFile();
    // The second file goes to the chosen folder, so the default used for the first one has not
    // stuck.
    QCOMPARE(readFile(quarantine.filePath(QStringLiteral("b.com"))), eicar());
    QVERIFY(!QFile::exists(second));
}

// A panel handed to displayDialog comes to the front, takes the keyboard and
// stays above the other windows, the main window among them.
void AppControllerTest::displayDialogBringsThePanelToTheFrontAboveOthers()
{
    AppFixture app;
    AppController& controller = app.launchAndWait();
    controller.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(controller.window()));
    controller.window()->activateWindow();
    // Activation is up to the window system and comes later, so it is awaited. The main window has
    // to be active first, or the panel would have nothing to take over from.
    QTRY_COMPARE(QApplication::activeWindow(), controller.window());
    QWidget panel;
    panel.setWindowTitle(QStringLiteral("panel"));
    controller.displayDialog(&panel);
    QVERIFY(panel.isVisible());
    QVERIFY(panel.windowFlags() & Qt::WindowStaysOnTopHint);
    QTRY_COMPARE(QApplication::activeWindow(), &panel);
    // Shown again after it was closed, it comes back the same way.
    panel.close();
    // Gives the focus back to the main window, so the second showing has to win it anew.
    controller.window()->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), controller.window());
    controller.displayDialog(&panel);
    QTRY_COMPARE(QApplication::activeWindow(), &panel);
}

// Supplies main with a QApplication, which the windows need. The moc file is included below
// because the class is declared in this source file and not in a header.
QTEST_MAIN(AppControllerTest)
#include "AppControllerTest.moc"
