// Draws the first start on the distribution's engine under a real display
// (run under xvfb-run with a window manager): the first start's notice over
// its window, the missing-definitions sheet in both its forms, a failed
// definitions update and the log window.
//   startup_screenshots DIR
#include "Administrator.h"
#include "AppFixture.h"
#include "DistributionLayout.h"
#include "Localization.h"
#include "LogWindow.h"
#include "MainWindow.h"
#include "ScreenPicture.h"
#include "StartupFlow.h"

#include <QApplication>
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
    qputenv("QUORVEX_BUILD_DIR", QFile::encodeName(QCoreApplication::applicationDirPath() + "/../.."));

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
        return 1;
    QTest::qWait(300);
    picture(folder, QStringLiteral("disclaimer.png"));
    sheets.answerShown(SheetPresenter::FirstButton);
    if (!QTest::qWaitFor([&] { return sheets.pendingTag() == QLatin1String("MissingDefs"); }, 30000))
        return 1;
    // As large as the screen lets it be (large text makes it larger).
    controller.window()->resize(QSize(900, 620).boundedTo(
        QGuiApplication::primaryScreen()->availableGeometry().size() - QSize(20, 60)));
    picture(folder, QStringLiteral("sheet-system.png"));

    sheets.answerShown(SheetPresenter::FirstButton);
    if (!QTest::qWaitFor([&] { return !controller.updating() && !mirror.requestLines.isEmpty(); }, 120000))
        return 1;
    picture(folder, QStringLiteral("update-failed.png"));
    if (!QTest::qWaitFor([&] { return sheets.pendingTag() == QLatin1String("MissingDefs"); }, 30000))
        return 1;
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
    return 0;
}
