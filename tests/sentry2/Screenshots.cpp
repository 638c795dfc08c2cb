// Pictures of the agent's tray menu, a warning dialog and the no-engine
// window, for a person to look at (run under xvfb-run; not a test):
//   sentry2_screenshots OUTPUT_FOLDER
#include "MyMenuItem.h"
#include "QuorvexSentry.h"
#include "StatusImages.h"
#include "Throbber.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

// The order of setup matters: the home variables are set before the application and the agent
// exist, so whatever the agent looks up through them lands in the temporary folder. That folder is
// declared first and so is removed last, after the agent is gone.
int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
    QApplication application(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(out);
    QuorvexSentry::setLogRedirectionEnabled(false);
    QuorvexSentry sentry;
    // With an empty function in place of the real exit, a request to quit returns here and the
    // remaining pictures still get taken.
    sentry.setExitFunction([](int) {});

    Throbber* menu = sentry.mainMenu();
    const QStringList folders { home.path() + QStringLiteral("/Downloads"),
        QStringLiteral("/srv/shared/Inbox") };
    menu->clearMenu();
    menu->setNumItemsToWatch(int(folders.size()));
    for (const QString& folder : folders) {
        menu->addToMenu(folder, folder);
        menu->setReady();
    }
    QTest::qWait(200);
    menu->theMenu->popup(QPoint(40, 30));
    QTest::qWait(300);
    menu->theMenu->setActiveAction(menu->foldersWatchedMenuItem);
    menu->foldersWatchedMenuItem->menu()->popup(menu->theMenu->geometry().topRight() + QPoint(0, 60));
    QTest::qWait(400);
    // Window 0 means the whole screen. The menu and its submenu are separate popup windows, so
    // grabbing one widget would miss the other.
    QApplication::primaryScreen()->grabWindow(0, 0, 0, 700, 460).save(out + QStringLiteral("/tray-menu.png"));
    menu->theMenu->hide();

    sentry.showWarningDialog(
        QStringLiteral("/home/anna/Downloads/Rechnung März.pdf.exe: Eicar-Test-Signature.UNOFFICIAL FOUND"));
    QTest::qWait(400);
    // The dialog is not handed back by the call above, so it is found by object name among the
    // open windows.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == QLatin1String("WarningDialog") && window->isVisible())
            window->grab().save(out + QStringLiteral("/warning-dialog.png"));
    }
    QWidget* noEngine = sentry.noEngineWindow();
    sentry.displayDialog(noEngine);
    QTest::qWait(400);
    noEngine->grab().save(out + QStringLiteral("/no-engine-window.png"));
    sentry.removeAllFromDialogList();

    // The status images: tray size on top, taskbar size below.
    QStringList names { QStringLiteral("default"), QStringLiteral("alt"), QStringLiteral("alt2"),
        QStringLiteral("watching") };
    for (int i = 1; i <= 8; ++i)
        names << QStringLiteral("scanning%1").arg(i);
    // Each of the 12 names gets a column 70 pixels wide, so the sheet is 840 wide. The lower
    // images are 64 wide and start 3 pixels in, which leaves 3 free on either side.
    QImage sheet(int(names.size()) * 70, 110, QImage::Format_ARGB32);
    sheet.fill(QColor(0xee, 0xee, 0xee));
    QPainter painter(&sheet);
    for (int i = 0; i < names.size(); ++i) {
        painter.drawPixmap(i * 70 + 24, 4, StatusImages::image(names.at(i)));
        painter.drawPixmap(
            i * 70 + 3, 40, StatusImages::image(QStringLiteral("dock_") + names.at(i)).scaled(64, 64));
    }
    painter.end();
    sheet.save(out + QStringLiteral("/status-images.png"));
    return 0;
}
