// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the main window after a scan with findings, with the desktop's
// notification of it, the lists' context menus and path callouts, the About box and the preferences window over the main
// window, under a real display (run with a window manager and a notification
// daemon on the session bus; scripts/screenshots.sh sets that up), and the
// main window alone (main-window.png, the README's picture):
//   scan_screenshots DIR
#include "AboutBox.h"
#include "AppFixture.h"
#include "Localization.h"
#include "MainWindow.h"
#include "MainWindowCommands.h"
#include "PrefsController.h"
#include "QVXInfectedViewArrayController.h"
#include "QVXSourceViewArrayController.h"
#include "QVXTableView.h"
#include "SourcePanel.h"
#include "ScreenPicture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QTableView>
#include <QMessageBox>
#include <QScreen>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    Localization::installToolkitTranslations(&application);
    QApplication::setApplicationName(QStringLiteral("Quorvex"));
    if (argc < 2) {
        qWarning("usage: scan_screenshots DIR");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    const QString build = QCoreApplication::applicationDirPath() + QStringLiteral("/../..");
    qputenv("QUORVEX_BUILD_DIR", QFile::encodeName(build));
    qputenv("QUORVEX_INSTALL_ENGINE",
        QFile::encodeName(build
            + QStringLiteral("/Quorvex.app/Contents/Resources/clamavEngineInstaller.pkg/Contents/Resources/install-engine")));

    AppFixture app;
    // A downloads folder with three infected files among clean ones.
    const QString downloads = app.home() + QStringLiteral("/Downloads");
    TestEnvironment::writeFile(downloads + QStringLiteral("/eicar.com"), TestEnvironment::eicar());
    TestEnvironment::writeFile(downloads + QStringLiteral("/Rechnung März 2026.pdf.exe"), TestEnvironment::eicar());
    TestEnvironment::writeFile(downloads + QStringLiteral("/setup/installer.bin"), TestEnvironment::eicar());
    TestEnvironment::writeFile(downloads + QStringLiteral("/notes.txt"), "nothing to see here\n");
    TestEnvironment::writeFile(downloads + QStringLiteral("/photo.jpg"), QByteArray(4096, 'j'));
    app.store(QStringLiteral("sourceContents"),
        QVariantList { QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Downloads") } },
            QVariantMap { { QStringLiteral("name"), QStringLiteral("~/Documents") } } });
    QDir().mkpath(app.home() + QStringLiteral("/Documents"));

    AppController& controller = app.create();
    controller.launch({});
    // The notice, when the build is newer than the one accepted, is accepted.
    if (!QTest::qWaitFor(
            [&] {
                if (app.sheets.pendingTag() == QLatin1String("Licence"))
                    app.sheets.answer(SheetPresenter::FirstButton);
                return !controller.startingUp();
            },
            30000)) {
        qWarning("start-up did not end (%s): %s", qPrintable(app.sheets.pendingTag()), qPrintable(controller.consoleText()));
        return 1;
    }
    MainWindow* window = controller.window();
    window->resize(980, 640);
    window->show();
    QTest::qWait(500);
    controller.openFiles({ downloads });
    if (!QTest::qWaitFor([&] { return !controller.scanning() && controller.infectedList()->count() == 3; }, 120000)) {
        qWarning("the scan found %d: %s", int(controller.infectedList()->count()), qPrintable(controller.consoleText()));
        return 1;
    }
    picture(folder, QStringLiteral("main-after-scan.png"));
    // The window alone, as the README shows it.
    window->grab().save(folder + QStringLiteral("/main-window.png"));
    {
        // A move to a quarantine on another disk as the list shows it while
        // it runs (the figure is set here; a real one changes as it goes).
        QVInfectedItem moving = controller.infectedList()->objectAt(1);
        const QVInfectedItem before = moving;
        moving.status = Localization::text(QStringLiteral("MOVING_PERCENT")).arg(42);
        controller.infectedList()->replaceObjectAt(1, moving);
        QTest::qWait(200);
        picture(folder, QStringLiteral("main-moving.png"));
        controller.infectedList()->replaceObjectAt(1, before);
    }

    // The lists' context menus, as a right click on a first row opens them,
    // and the path callout each offers.
    const auto contextMenuAt = [](QTableView* table, int column) {
        const QPoint at = table->visualRect(table->model()->index(0, column)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
        QApplication::sendEvent(table->viewport(), &event);
    };
    QTableView* infected = window->infectedListTableView();
    infected->sortByColumn(QVXInfectedViewArrayController::FolderColumn, Qt::AscendingOrder);
    contextMenuAt(infected, QVXInfectedViewArrayController::FileNameColumn);
    picture(folder, QStringLiteral("main-infected-menu.png"));
    controller.commands()->infectedContextMenu()->hide();
    controller.showInfectedPath();
    picture(folder, QStringLiteral("main-infected-path.png"));
    controller.hideFloatingPathWindow();
    QTableView* sources = controller.sourcePanel()->tableView();
    contextMenuAt(sources, QVXSourceViewArrayController::NameColumn);
    picture(folder, QStringLiteral("main-source-menu.png"));
    controller.commands()->sourceContextMenu()->hide();
    controller.showSourceItemPath();
    picture(folder, QStringLiteral("main-source-path.png"));
    controller.hideFloatingPathWindow();
    if (qEnvironmentVariableIsSet("QUORVEX_SCREENSHOT_SIZES")) {
        qInfo("window %dx%d, smallest %dx%d", window->width(), window->height(), window->minimumSizeHint().width(),
            window->minimumSizeHint().height());
        for (QWidget* child : window->findChildren<QWidget*>())
            if (child->minimumSizeHint().width() > 500 || child->minimumWidth() > 500)
                qInfo("  %s %s: %d (hint %d)", child->metaObject()->className(), qPrintable(child->objectName()),
                    child->minimumWidth(), child->minimumSizeHint().width());
    }

    AboutBox::show(window, controller.utils()->engineShortVersionString());
    picture(folder, QStringLiteral("about.png"));
    if (auto* box = window->findChild<QMessageBox*>(QStringLiteral("aboutBox")))
        box->close();

    controller.openPrefs();
    if (PrefsController* prefs = controller.prefsController()) {
        prefs->setResizeAnimationDuration(0);
        picture(folder, QStringLiteral("prefs-over-main.png"));
        int number = 1;
        for (const QString& id : PrefsController::toolbarDefaultItemIdentifiers().mid(0, 7)) {
            prefs->changeView(id);
            QTest::qWait(300);
            prefs->prefsWindow()->grab().save(
                QStringLiteral("%1/prefs-%2-%3.png").arg(folder).arg(number++).arg(id.section(QLatin1Char(' '), 0, 0)));
        }
    }
    return 0;
}
