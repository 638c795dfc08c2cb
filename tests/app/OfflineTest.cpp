// A desktop without a network (a laptop on a train, a machine behind a
// firewall, a company that ships its own signatures), with the real engine:
// freshclam runs in a network namespace of its own (unshare -n), which needs
// root; the cases that update are skipped with that reason otherwise.
#include "AppFixture.h"
#include "DefinitionsFromFolder.h"
#include "DistributionLayout.h"
#include "Localization.h"
#include "MainWindow.h"
#include "QVUpdater.h"
#include "ScanSessionView.h"
#include "StartupFlow.h"

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>

using namespace TestEnvironment;
using namespace DistributionLayout;

namespace {

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

bool canMakeNetworkNamespace()
{
    QProcess unshare;
    unshare.start(QStringLiteral("unshare"), { QStringLiteral("-n"), QStringLiteral("true") });
    return unshare.waitForFinished() && unshare.exitStatus() == QProcess::NormalExit && unshare.exitCode() == 0;
}

// The prefix's freshclam, the real one, in a network namespace of its own:
// no interface but a loopback that is down.
void makeFreshclamOffline(const EnginePrefix& prefix)
{
    prefix.replaceTool(QStringLiteral("bin/freshclam"),
        "#!/bin/sh\n"
        "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
        "exec unshare -n /usr/bin/freshclam --config-file=\"$PREFIX/etc/freshclam.conf\" \"$@\"\n");
}

// A definitions file's header (a made-up version; only the engine's own
// builders can sign one) and some filler.
QByteArray definitionsFile(int version)
{
    QByteArray header = "ClamAV-VDB:04 Jan 2027 10-00 +0000:" + QByteArray::number(version)
        + ":1000:90:0123456789abcdef0123456789abcdef:notasignature:tester:1799056800";
    header.append(QByteArray(512 - header.size(), ' '));
    return header + QByteArray(4096, 'x');
}

} // namespace

class OfflineTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void firstStartWithOnlyACustomSignatureFileScans_data();
    void firstStartWithOnlyACustomSignatureFileScans();
    void definitionsFromAFolderAreVerifiedByTheEngine();
    void definitionsFromAFolderOnTheDistributionsEngineGoToTheUsersOwn();
    void theMissingDefinitionsSheetOffersAFolder();
    void offlineUpdateSaysWhyInBothLanguages_data();
    void offlineUpdateSaysWhyInBothLanguages();
};

void OfflineTest::cleanup()
{
    qunsetenv("LANGUAGE");
    Localization::setResourceFolder(QString());
}

void OfflineTest::firstStartWithOnlyACustomSignatureFileScans_data()
{
    QTest::addColumn<bool>("distribution");
    QTest::newRow("the user's engine path with its own .hdb") << false;
    QTest::newRow("the distribution's /var/lib/clamav with only a custom .hdb") << true;
}

void OfflineTest::firstStartWithOnlyACustomSignatureFileScans()
{
    QFETCH(bool, distribution);
    AppFixture::Options options;
    options.versionLine.clear(); // the real clamscan -V: no definitions version
    options.engine = !distribution;
    AppFixture app(options);
    QString folder;
    if (distribution) {
        makeDistributionLayout(app.root(), QStringLiteral("http://127.0.0.1:9"));
        folder = app.root() + QStringLiteral("/var/lib/clamav");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(folder + QStringLiteral("/quorvex-test-eicar.hdb"),
            "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature\n");
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    } else {
        folder = app.engine->path() + QStringLiteral("/share/clamav");
    }
    AppController& controller = app.launchAndWait();
    // No sheet: the engine loads the signature file, and scans with it.
    QCOMPARE(app.sheets.tags.count(QStringLiteral("MissingDefs")), 0);
    QCOMPARE(controller.utils()->enginePath(),
        distribution ? app.root() + QStringLiteral("/usr") : app.engine->path());
    QCOMPARE(controller.utils()->definitionsDescription(), text("ABOUT_DEFINITIONS_CUSTOM"));
    // Said once, plainly, with the offer of the update and of a folder.
    MainWindow* window = controller.window();
    QVERIFY(!window->definitionsNotice()->isHidden());
    const QString notice = window->definitionsNoticeText()->text();
    QVERIFY2(notice.startsWith(Localization::plural(QStringLiteral("DEFS_CUSTOM_ONLY"), 1).arg(1).arg(folder)),
        qPrintable(notice));
    QCOMPARE(window->definitionsNoticeUpdateButton()->text(), text("UPDATENOW_BUTTON"));
    QCOMPARE(window->definitionsNoticeFolderButton()->text(), text("USE_DEFS_FROM_FOLDER_BUTTON"));

    const QString scanned = app.home() + QStringLiteral("/Downloads");
    const QString found = writeFile(scanned + QStringLiteral("/eicar.com"), eicar());
    writeFile(scanned + QStringLiteral("/notes.txt"), "notes\n");
    controller.openFiles(QStringList { scanned });
    QTRY_VERIFY_WITH_TIMEOUT(!controller.scanning() && controller.infectedList()->count() == 1, 60000);
    QCOMPARE(controller.infectedList()->objectAt(0).filePath, found);

    // Quarantine by hand, no folder chosen: the user's default one.
    controller.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(controller.validateCommand(QStringLiteral("quarantineFile:")));
    controller.quarantineFile();
    const QString quarantine = app.home() + QStringLiteral("/.local/share/quorvex/quarantine-files");
    QCOMPARE(readFile(quarantine + QStringLiteral("/eicar.com")), eicar());
    QVERIFY(!QFileInfo::exists(found));
    // Told once: a second engine check does not show it again once hidden.
    window->definitionsNoticeCloseButton()->click();
    controller.checkEngine();
    QTest::qWait(1500);
    QVERIFY(window->definitionsNotice()->isHidden());
}

void OfflineTest::definitionsFromAFolderAreVerifiedByTheEngine()
{
    AppFixture::Options options;
    options.versionLine.clear();
    AppFixture app(options);
    AppController& controller = app.launchAndWait();
    DefinitionsFromFolder* importer = controller.startup()->definitionsFromFolder();
    const QString definitions = app.engine->path() + QStringLiteral("/share/clamav");

    // No signed definitions can be made here: damaged ones show the
    // refusal, each in the engine's own words.
    QTemporaryDir stick;
    writeFile(stick.filePath(QStringLiteral("daily.cvd")), QByteArray(2048, 'z'));
    writeFile(stick.filePath(QStringLiteral("main.cvd")), definitionsFile(62));
    writeFile(stick.filePath(QStringLiteral("bytecode.cld")), definitionsFile(335));
    writeFile(stick.filePath(QStringLiteral("README.txt")), "definitions of 4 January\n");
    QSignalSpy finished(importer, &DefinitionsFromFolder::finished);
    importer->importFrom(stick.path(), false);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toInt(), 0);
    const QString console = controller.consoleText();
    // sigtool's words for a .cvd, clamscan's load for the others.
    const QString damaged = stick.filePath(QStringLiteral("daily.cvd"));
    QVERIFY2(console.contains(text("DEFS_IMPORT_REFUSED")
                                  .arg(QStringLiteral("daily.cvd"), QStringLiteral("Can't read/parse CVD header of ") + damaged)
                                  .trimmed()),
        qPrintable(console));
    QVERIFY2(console.contains(
                 text("DEFS_IMPORT_REFUSED").arg(QStringLiteral("main.cvd"), QStringLiteral("Can't verify database integrity")).trimmed()),
        qPrintable(console));
    QVERIFY2(console.contains(
                 text("DEFS_IMPORT_REFUSED").arg(QStringLiteral("bytecode.cld"), QStringLiteral("Malformed database")).trimmed()),
        qPrintable(console));
    QVERIFY(!console.contains(QStringLiteral("README")));
    QCOMPARE(controller.statusText(), text("DEFS_IMPORT_NOTHING"));
    QCOMPARE(QDir(definitions).entryList({ QStringLiteral("*.cvd"), QStringLiteral("*.cld") }, QDir::Files),
        QStringList());

    // Never over newer ones, and what was taken is told: with a stand-in
    // for the engine's sigtool that accepts every file (a signed file is
    // beyond this test).
    writeDefinitionsHeader(definitions); // daily.cld, version 27000
    app.engine->replaceTool(QStringLiteral("bin/sigtool"), "#!/bin/sh\nexit 0\n");
    QTemporaryDir second;
    writeFile(second.filePath(QStringLiteral("daily.cvd")), definitionsFile(26900));
    writeFile(second.filePath(QStringLiteral("main.cvd")), definitionsFile(62));
    finished.clear();
    controller.clearConsole();
    importer->importFrom(second.path(), false);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toInt(), 1);
    const QString told = controller.consoleText();
    QVERIFY2(told.contains(text("DEFS_IMPORT_TAKEN").arg(QStringLiteral("main.cvd"), QStringLiteral("62")).trimmed()),
        qPrintable(told));
    QVERIFY2(told.contains(text("DEFS_IMPORT_NOT_NEWER")
                               .arg(QStringLiteral("daily.cvd"), QStringLiteral("26900"), QStringLiteral("27000"))
                               .trimmed()),
        qPrintable(told));
    QCOMPARE(readFile(definitions + QStringLiteral("/main.cvd")), definitionsFile(62));
    QVERIFY(!QFileInfo::exists(definitions + QStringLiteral("/daily.cvd")));
    QCOMPARE(readFile(definitions + QStringLiteral("/daily.cld")).left(20), QByteArray("ClamAV-VDB:14 Dec 20"));
    QCOMPARE(controller.statusText(), Localization::plural(QStringLiteral("DEFS_IMPORT_DONE"), 1).arg(1));
}

void OfflineTest::definitionsFromAFolderOnTheDistributionsEngineGoToTheUsersOwn()
{
    // /var/lib/clamav is the system updater's alone: what passes the
    // engine's check goes into the user's own engine path, laid out only
    // then; what is refused leaves nothing behind.
    AppFixture::Options options;
    options.engine = false;
    AppFixture app(options);
    makeDistributionLayout(app.root(), QStringLiteral("http://127.0.0.1:9"));
    const QString system = app.root() + QStringLiteral("/var/lib/clamav");
    QFile::setPermissions(system, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(system + QStringLiteral("/company.hdb"), "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature\n");
    QFile::setPermissions(system, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    AppController& controller = app.launchAndWait();
    QCOMPARE(controller.utils()->enginePath(), app.root() + QStringLiteral("/usr"));
    DefinitionsFromFolder* importer = controller.startup()->definitionsFromFolder();
    const QString own = app.home() + QStringLiteral("/.local/share/quorvex/engine");

    QTemporaryDir damaged;
    writeFile(damaged.filePath(QStringLiteral("daily.cvd")), QByteArray(2048, 'z'));
    QSignalSpy finished(importer, &DefinitionsFromFolder::finished);
    importer->importFrom(damaged.path(), false);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toInt(), 0);
    QVERIFY(!QFileInfo::exists(own));
    QCOMPARE(controller.utils()->enginePath(), app.root() + QStringLiteral("/usr"));

    // A stand-in for the system's sigtool that accepts every file (a
    // signed one is beyond this test).
    writeFile(app.root() + QStringLiteral("/usr/bin/sigtool"), "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(app.root() + QStringLiteral("/usr/bin/sigtool"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QTemporaryDir stick;
    writeFile(stick.filePath(QStringLiteral("main.cvd")), definitionsFile(62));
    finished.clear();
    importer->importFrom(stick.path(), false);
    QVERIFY(finished.wait(120000));
    QCOMPARE(finished.first().first().toInt(), 1);
    QCOMPARE(readFile(own + QStringLiteral("/share/clamav/main.cvd")), definitionsFile(62));
    QCOMPARE(controller.utils()->enginePath(), own);
    QVERIFY(!QFileInfo::exists(system + QStringLiteral("/main.cvd")));
}

void OfflineTest::theMissingDefinitionsSheetOffersAFolder()
{
    // An engine with no database at all keeps the start-up sheet, which
    // offers a folder too; cancelling the folder brings it back.
    AppFixture::Options options;
    options.versionLine.clear();
    options.signatures = false;
    AppFixture app(options);
    AppController& controller = app.launch();
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingDefs"), 20000);
    QCOMPARE(app.sheets.pending.first().sheet.thirdButton, text("USE_DEFS_FROM_FOLDER_BUTTON"));
    QVERIFY(controller.validateCommand(QStringLiteral("useDefinitionsFromFolder:")));
    app.sheets.answer(SheetPresenter::ThirdButton);
    QFileDialog* panel = nullptr;
    QTRY_VERIFY((panel = controller.window()->findChild<QFileDialog*>(QStringLiteral("definitionsFolderPanel"))));
    QCOMPARE(panel->fileMode(), QFileDialog::Directory);
    panel->reject();
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.tags.count(QStringLiteral("MissingDefs")), 2, 20000);
    QVERIFY(controller.startingUp());
}

void OfflineTest::offlineUpdateSaysWhyInBothLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "en";
    QTest::newRow("German") << "de";
}

void OfflineTest::offlineUpdateSaysWhyInBothLanguages()
{
    QFETCH(QString, language);
    if (!canMakeNetworkNamespace())
        QSKIP("making a network namespace (unshare -n) needs root here");
    qputenv("LANGUAGE", language.toUtf8());
    Localization::setResourceFolder(QString());
    QCOMPARE(Localization::language(), language);

    AppFixture::Options options;
    options.versionLine.clear();
    AppFixture app(options);
    makeFreshclamOffline(*app.engine);
    AppController& controller = app.launchAndWait();
    MainWindow* window = controller.window();
    window->resize(900, 620);
    window->show();
    controller.updateDefs();
    QTRY_VERIFY_WITH_TIMEOUT(controller.updating(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.updating(), 180000);

    // Why first, in the user's words, what to do next, then freshclam's
    // own line.
    const QString console = controller.consoleText();
    const QString why = text("UPDATE_FAILED_NO_NETWORK");
    const QString next = text("UPDATE_NEXT_NO_NETWORK");
    QVERIFY2(console.contains(why + QLatin1Char('\n') + next + QLatin1Char('\n')), qPrintable(console));
    QVERIFY2(console.contains(text("UPDATE_FAILED_DETAIL").section(QStringLiteral("%1"), 0, 0)), qPrintable(console));
    QVERIFY2(console.contains(QStringLiteral("resolve host")), qPrintable(console));
    if (language == QLatin1String("de")) {
        QVERIFY2(console.contains(QStringLiteral("keine Netzwerkverbindung")), qPrintable(console));
        QVERIFY2(console.contains(QStringLiteral("Verbinden Sie sich mit dem Internet")), qPrintable(console));
    } else {
        QVERIFY2(console.contains(QStringLiteral("There is no network connection")), qPrintable(console));
        QVERIFY2(console.contains(QStringLiteral(
                     "Connect to the internet and choose Update, or use definitions from a folder.")),
            qPrintable(console));
    }
    // The status line says it short enough to be read whole.
    QLabel* status = window->statusField();
    QCOMPARE(status->text(), text("UPDATE_STATUS_NO_NETWORK"));
    QTRY_VERIFY(status->width() > 0);
    QVERIFY2(status->fontMetrics().horizontalAdvance(status->text()) <= status->contentsRect().width(),
        qPrintable(QStringLiteral("%1 px for %2 px").arg(status->fontMetrics().horizontalAdvance(status->text()))
                       .arg(status->contentsRect().width())));
}

QTEST_MAIN(OfflineTest)
#include "OfflineTest.moc"
