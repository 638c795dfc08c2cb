#include "AppFixture.h"
#include "DistributionLayout.h"
#include "FeedServer.h"
#include "Localization.h"
#include "MainWindow.h"
#include "QVEngineChecker.h"
#include "StartupFlow.h"

#include <QAction>
#include <QPushButton>
#include <QUrl>

using namespace TestEnvironment;
using namespace DistributionLayout;

class StartupFlowTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartOnTheDistributionsEngineDownloadsForTheUser();
    void systemDefinitionsAppearingEndTheWait();
};

namespace {

QString text(const char* key)
{
    return Localization::text(QLatin1String(key));
}

} // namespace

void StartupFlowTest::firstStartOnTheDistributionsEngineDownloadsForTheUser()
{
    FeedServer mirror;
    mirror.status = "503 Service Unavailable";
    AppFixture::Options options;
    options.engine = false;
    AppFixture app(options);
    makeDistributionLayout(app.root(), mirrorOf(mirror));
    AppController& controller = app.create();
    controller.startup()->setDefinitionsRecheckDelay(200);
    app.launch();

    // The walk ends at the distribution's engine, which has no definitions
    // and whose folder the user cannot write.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingDefs"), 20000);
    QCOMPARE(controller.utils()->enginePath(), app.root() + QStringLiteral("/usr"));
    SheetPresenter::Sheet sheet = app.sheets.pending.first().sheet;
    QCOMPARE(sheet.firstButton, text("DOWNLOAD_DEFS_FOR_ME_BUTTON"));
    QCOMPARE(sheet.secondButton, text("QUIT_BUTTON"));
    QCOMPARE(sheet.thirdButton, text("USE_DEFS_FROM_FOLDER_BUTTON"));
    QVERIFY(sheet.message.contains(app.root() + QStringLiteral("/var/lib/clamav")));
    // The system updater's own last error, without its time stamp.
    QVERIFY2(sheet.message.contains(text("MISSING_DEFS_SYSTEM_ERROR")
                                        .arg("Can't download daily.cvd from database.clamav.net")),
        qPrintable(sheet.message));
    // Escape and closing leave it up; the Quit command works meanwhile.
    QVERIFY(sheet.endsOnlyByButton);
    QVERIFY(sheet.leavesMenusUsable);
    QVERIFY(controller.startingUp());
    QVERIFY(controller.command(QStringLiteral("quit:"))->isEnabled());
    QVERIFY(!controller.command(QStringLiteral("openPrefs:"))->isEnabled());
    // Checked again and again while it is up, without a second sheet.
    LogCapture log;
    QTest::qWait(800);
    QCOMPARE(app.sheets.tags.count(QStringLiteral("MissingDefs")), 1);

    // "Download Definitions for Me": the user's own engine is laid out
    // without administrator rights and updated with the real freshclam,
    // through the mirror the system's updater is set up with, which fails.
    app.sheets.answer(SheetPresenter::FirstButton);
    const QString own = app.home() + QStringLiteral("/.local/share/quorvex/engine");
    QVERIFY2(QFileInfo(own + QStringLiteral("/bin/freshclam")).isExecutable(), qPrintable(controller.consoleText()));
    QVERIFY(QFileInfo(own + QStringLiteral("/share/clamav")).isWritable());
    const QByteArray conf = readFile(own + QStringLiteral("/etc/freshclam.conf"));
    QVERIFY(conf.contains("PrivateMirror " + mirrorOf(mirror).toUtf8()));
    QVERIFY(!conf.contains("database.clamav.net"));
    QCOMPARE(controller.utils()->enginePath(), own);
    // Its update log lies with the other logs, not among the definitions.
    const QString updateLog = app.home() + QStringLiteral("/.local/state/quorvex/update.log");
    QVERIFY2(conf.contains("UpdateLogFile " + QFile::encodeName(updateLog) + "\n"), conf.constData());
    QCOMPARE(controller.utils()->updateLogPath(), updateLog);
    QVERIFY(!QFileInfo::exists(own + QStringLiteral("/share/clamav/freshclam.log")));

    QTRY_VERIFY_WITH_TIMEOUT(!controller.updating() && !mirror.requestLines.isEmpty(), 120000);
    const QString console = controller.consoleText();
    QVERIFY2(!console.contains(text("UPDATE_FINISHED").trimmed()), qPrintable(console));
    QVERIFY(console.contains(text("USER_ENGINE_SETTING_UP").arg(own)));
    // Failed, and why, in the user's words first (the mirror answered 503),
    // then freshclam's own most telling line.
    QVERIFY2(console.contains(text("UPDATE_FAILED_MIRROR")), qPrintable(console));
    QVERIFY2(console.contains(text("UPDATE_NEXT_MIRROR")), qPrintable(console));
    QVERIFY2(console.contains(QStringLiteral("Unexpected response (503)")), qPrintable(console));
    QCOMPARE(controller.statusText(), text("UPDATE_STATUS_MIRROR"));
    QVERIFY(!controller.window()->updateLogButton()->isHidden());

    // The next engine check finds the user's engine, still without
    // definitions: the ordinary form, telling the last failure.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.tags.count(QStringLiteral("MissingDefs")), 2, 20000);
    sheet = app.sheets.pending.first().sheet;
    QCOMPARE(sheet.firstButton, text("UPDATENOW_BUTTON"));
    QVERIFY2(sheet.message.contains(text("UPDATE_FAILED_MIRROR")), qPrintable(sheet.message));
    QCOMPARE(controller.utils()->enginePath(), own);

    // Definitions appear in it: the wait ends by itself.
    writeDefinitionsHeader(own + QStringLiteral("/share/clamav"));
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QVERIFY(app.sheets.pending.isEmpty());
    QCOMPARE(app.sheets.ended, QStringList { QStringLiteral("MissingDefs") });
    QCOMPARE(app.stored(QVPrefs::PathToClamav).toString(), own);
    QCOMPARE(app.terminations, 0);
}

void StartupFlowTest::systemDefinitionsAppearingEndTheWait()
{
    FeedServer mirror;
    AppFixture::Options options;
    options.engine = false;
    AppFixture app(options);
    makeDistributionLayout(app.root(), mirrorOf(mirror));
    AppController& controller = app.create();
    controller.startup()->setDefinitionsRecheckDelay(200);
    app.launch();
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.pendingTag(), QStringLiteral("MissingDefs"), 20000);
    QVERIFY(controller.startup()->missingDefinitionsSheetUp());

    // The system's updater delivers.
    const QString definitions = app.root() + QStringLiteral("/var/lib/clamav");
    QFile::setPermissions(definitions, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeDefinitionsHeader(definitions);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.startingUp(), 20000);
    QVERIFY(app.sheets.pending.isEmpty());
    QVERIFY(!controller.startup()->missingDefinitionsSheetUp());
    QVERIFY2(controller.statusText().contains(QStringLiteral("/27000/")), qPrintable(controller.statusText()));
    QCOMPARE(app.stored(QVPrefs::PathToClamav).toString(), app.root() + QStringLiteral("/usr"));
    // Nothing of the user's own was laid out.
    QVERIFY(!QFileInfo::exists(app.home() + QStringLiteral("/.local/share/quorvex/engine")));
}

QTEST_MAIN(StartupFlowTest)
#include "StartupFlowTest.moc"
