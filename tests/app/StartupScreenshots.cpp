// Draws the first start on the distribution's engine under a real display
// (run under xvfb-run with a window manager): the first start's notice over
// its window, the missing-definitions sheet in both its forms, a failed
// definitions update, the log window and the refusal of an engine installer
// that is not root's alone; then a first start offline with only a signature
// file of one's own: the note on the definitions, the offline update
// (freshclam in a network namespace of its own, as root) and About.
//   startup_screenshots DIR [offline]
#include "AboutBox.h"
#include "Administrator.h"
#include "AppFixture.h"
#include "DistributionLayout.h"
#include "Localization.h"
#include "LogWindow.h"
#include "MainWindow.h"
#include "ScreenPicture.h"
#include "StartupFlow.h"

#include <QApplication>
#include <QFrame>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

using namespace DistributionLayout;

namespace {

// The scripted answers of the test fixture, with the real boxes shown too.
class ShownSheets : public ScriptedSheets {
public:
    void beginSheet(QWidget* window, const Sheet& sheet, std::function<void(int)> done) override
    {
        ScriptedSheets::beginSheet(window, sheet, std::move(done));
        real.beginSheet(window, sheet, [](int) { });
    }
    void answerShown(int code)
    {
        real.endSheet(pendingTag());
        answer(code);
    }
    MessageBoxSheetPresenter real;
};

// The distribution's engine, whose definitions folder the user cannot
// write, with a mirror that refuses.
bool distributionFirstStart(const QString& folder)
{
    FeedServer mirror;
    mirror.status = "503 Service Unavailable";
    AppFixture::Options options;
    options.engine = false;
    options.noticeAccepted = false;
    AppFixture app(options);
    makeDistributionLayout(app.root(), mirrorOf(mirror));
    ShownSheets sheets;
    AppControllerEnvironment environment;
    environment.preferences = app.preferences.get();
    environment.sheets = &sheets;
    environment.webSite = QStringLiteral("http://127.0.0.1:9");
    environment.playsSounds = false;
    AppController controller(environment);
    controller.launch({});
    // The notice of a first start opens over the main window.
    if (!QTest::qWaitFor([&] { return sheets.pendingTag() == QLatin1String("Licence"); }, 30000))
        return false;
    QTest::qWait(300);
    picture(folder, QStringLiteral("disclaimer.png"));
    sheets.answerShown(SheetPresenter::FirstButton);
    if (!QTest::qWaitFor([&] { return sheets.pendingTag() == QLatin1String("MissingDefs"); }, 30000))
        return false;
    // As large as the screen lets it be (large text makes it larger).
    controller.window()->resize(QSize(900, 620).boundedTo(
        QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(20, 60)));
    picture(folder, QStringLiteral("sheet-system.png"));

    sheets.answerShown(SheetPresenter::FirstButton);
    if (!QTest::qWaitFor([&] { return !controller.updating() && !mirror.requestLines.isEmpty(); }, 120000))
        return false;
    picture(folder, QStringLiteral("update-failed.png"));
    if (!QTest::qWaitFor([&] { return sheets.pendingTag() == QLatin1String("MissingDefs"); }, 30000))
        return false;
    picture(folder, QStringLiteral("sheet-own.png"));

    sheets.answerShown(SheetPresenter::SecondButton);
    controller.openUpdateLog();
    picture(folder, QStringLiteral("log-window.png"));

    // "Install Engine" from a copy of the installer that is not root's alone
    // (here the fixture's, in a folder of the user's): told, never run.
    const QString installer = Administrator::engineInstaller();
    QDir().mkpath(QFileInfo(installer).path());
    QFile(installer).open(QIODevice::WriteOnly);
    QTimer::singleShot(0, [&] {
        picture(folder, QStringLiteral("engine-installer-unsafe.png"));
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    sheets.real.runAlert(Localization::text(QStringLiteral("ENGINE_INSTALLER_UNSAFE")).arg(installer),
        Localization::text(QStringLiteral("OK_BUTTON")));
    for (QWidget* top : QApplication::topLevelWidgets())
        top->close();
    return true;
}

// A first start without a network on an engine path whose folder holds one
// signature file of the user's own (EICAR's .hdb).
bool firstStartOffline(const QString& folder)
{
    AppFixture::Options options;
    options.versionLine.clear(); // the real clamscan -V
    AppFixture app(options);
    const bool offline
        = QProcess::execute(QStringLiteral("unshare"), { QStringLiteral("-n"), QStringLiteral("true") }) == 0;
    if (offline) {
        app.engine->replaceTool(QStringLiteral("bin/freshclam"),
            "#!/bin/sh\n"
            "PREFIX=$(cd \"$(dirname \"$0\")/..\" && pwd -P)\n"
            "exec unshare -n /usr/bin/freshclam --config-file=\"$PREFIX/etc/freshclam.conf\" \"$@\"\n");
    } else {
        qWarning("no network namespace can be made here: the update is drawn with a stand-in that fails as offline");
        app.engine->replaceTool(QStringLiteral("bin/freshclam"),
            "#!/bin/sh\necho 'WARNING: remote_cvdhead: Download failed (6) Message: Couldn'\\''t resolve host name'\n"
            "exit 11\n");
    }
    ShownSheets sheets;
    AppControllerEnvironment environment;
    environment.preferences = app.preferences.get();
    environment.sheets = &sheets;
    environment.webSite = QStringLiteral("http://127.0.0.1:9");
    environment.playsSounds = false;
    AppController controller(environment);
    controller.launch({});
    if (!QTest::qWaitFor([&] { return !controller.startingUp(); }, 30000)) {
        qWarning("the offline first start did not end: sheets %s, status %s", qPrintable(sheets.tags.join(u',')),
            qPrintable(controller.statusText()));
        return false;
    }
    controller.window()->resize(QSize(900, 620).boundedTo(
        QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(20, 60)));
    controller.window()->show();
    controller.window()->activateWindow();
    picture(folder, QStringLiteral("offline-first-start.png"));

    controller.window()->definitionsNoticeUpdateButton()->click();
    if (!QTest::qWaitFor([&] { return controller.updating(); }, 10000)
        || !QTest::qWaitFor([&] { return !controller.updating(); }, 180000))
        return false;
    picture(folder, QStringLiteral("offline-update-failed.png"));

    AboutBox::show(controller.window(), controller.utils()->engineShortVersionString(), QString(),
        controller.utils()->definitionsDescription());
    picture(folder, QStringLiteral("offline-about.png"));
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Localization::installToolkitTranslations(&application);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    if (argc < 2) {
        qWarning("usage: startup_screenshots DIR");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QString build = QCoreApplication::applicationDirPath() + QStringLiteral("/../..");
    qputenv("QUORVEX_BUILD_DIR", QFile::encodeName(build));
    qputenv("QUORVEX_INSTALL_ENGINE",
        QFile::encodeName(build
            + QStringLiteral("/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/install-engine")));

    // Each first start in a process of its own, as a user meets it.
    if (argc > 2 && qstrcmp(argv[2], "offline") == 0)
        return firstStartOffline(folder) ? 0 : 1;
    if (!distributionFirstStart(folder))
        return 1;
    return QProcess::execute(QCoreApplication::applicationFilePath(), { folder, QStringLiteral("offline") });
}
