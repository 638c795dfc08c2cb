#include "AppFixture.h"
#include "FeedServer.h"
#include "Localization.h"
#include "MainWindow.h"
#include "QVEngineChecker.h"
#include "StartupFlow.h"

#include <QAction>
#include <QPushButton>
#include <QUrl>

using namespace TestEnvironment;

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

// What the real clamscan -V reads from a definitions folder: the header of
// daily.cld, here of a made-up version (official definitions cannot be
// downloaded here; a header is all -V looks at).
void writeDefinitionsHeader(const QString& folder)
{
    QByteArray header = "ClamAV-VDB:14 Dec 2026 09-00 +0000:27000:2000000:90:X:X:tester:1796979600";
    header.append(QByteArray(512 - header.size(), ' '));
    writeFile(folder + QStringLiteral("/daily.cld"), header);
}

// The distribution's layout under a throw-away root: its tools (the real
// ones, told this root's configuration and definitions folder), a
// definitions folder that only the system's updater may write, and that
// updater's log, ending in an error.
void makeDistributionLayout(const QString& root, const QString& mirror)
{
    const QByteArray r = QFile::encodeName(root);
    for (const auto& [tool, line] : {
             std::pair { "usr/bin/clamscan", "exec /usr/bin/clamscan --database='" + r + "/var/lib/clamav' \"$@\"" },
             std::pair { "usr/bin/freshclam",
                 "exec /usr/bin/freshclam --config-file='" + r + "/etc/clamav/freshclam.conf' \"$@\"" },
         }) {
        const QString path = root + QLatin1Char('/') + QLatin1String(tool);
        writeFile(path, "#!/bin/sh\n" + line + "\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeOther);
    }
    writeFile(root + QStringLiteral("/etc/clamav/freshclam.conf"),
        "DatabaseDirectory " + r + "/var/lib/clamav\nUpdateLogFile " + r
            + "/var/log/clamav/freshclam.log\nDatabaseOwner clamav\nPrivateMirror " + mirror.toUtf8()
            + "\nMaxAttempts 1\nConnectTimeout 5\n");
    writeFile(root + QStringLiteral("/var/log/clamav/freshclam.log"),
        "Mon Dec 21 04:00:00 2026 -> ClamAV update process started at Mon Dec 21 04:00:00 2026\n"
        "Mon Dec 21 04:00:01 2026 -> WARNING: Can't query current.cvd.clamav.net\n"
        "Mon Dec 21 04:00:02 2026 -> ERROR: Can't download daily.cvd from database.clamav.net\n"
        "Mon Dec 21 04:00:02 2026 -> ERROR: Update failed.\n");
    const QString definitions = root + QStringLiteral("/var/lib/clamav");
    QDir().mkpath(definitions);
    // r-xr-xr-x: nobody's to write, whoever runs the test (root too).
    QFile::setPermissions(definitions,
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::ExeOther);
}

QString mirrorOf(const FeedServer& server)
{
    return QUrl(server.url()).adjusted(QUrl::RemovePath).toString();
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
    QVERIFY(sheet.thirdButton.isEmpty());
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
    QVERIFY(QFileInfo(own + QStringLiteral("/bin/freshclam")).isExecutable());
    QVERIFY(QFileInfo(own + QStringLiteral("/share/clamav")).isWritable());
    const QByteArray conf = readFile(own + QStringLiteral("/etc/freshclam.conf"));
    QVERIFY(conf.contains("PrivateMirror " + mirrorOf(mirror).toUtf8()));
    QVERIFY(!conf.contains("database.clamav.net"));
    QCOMPARE(controller.utils()->enginePath(), own);

    QTRY_VERIFY_WITH_TIMEOUT(!controller.updating() && !mirror.requestLines.isEmpty(), 120000);
    const QString console = controller.consoleText();
    QVERIFY2(!console.contains(text("UPDATE_FINISHED").trimmed()), qPrintable(console));
    QVERIFY(console.contains(text("USER_ENGINE_SETTING_UP").arg(own)));
    // Failed, and why, in freshclam's words (its last telling error line).
    const QString reason = QStringLiteral("Database update process failed: HTTP GET failed");
    QVERIFY2(console.contains(reason), qPrintable(console));
    QCOMPARE(controller.statusText(), text("UPDATE_FAILED_BECAUSE").arg(reason));
    QVERIFY(!controller.window()->updateLogButton()->isHidden());

    // The next engine check finds the user's engine, still without
    // definitions: the ordinary form, telling the last failure.
    QTRY_COMPARE_WITH_TIMEOUT(app.sheets.tags.count(QStringLiteral("MissingDefs")), 2, 20000);
    sheet = app.sheets.pending.first().sheet;
    QCOMPARE(sheet.firstButton, text("UPDATENOW_BUTTON"));
    QVERIFY(sheet.message.contains(text("MISSING_DEFS_LAST_UPDATE").arg(reason)));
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
