// SPDX-License-Identifier: GPL-3.0-or-later
#include "AppFixture.h"
#include "MainWindowCommands.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineRecords.h"
#include "QuarantineWindow.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace TestEnvironment;

// The main application's quarantine: the record its remedies write and the
// window Infected Items > Show Quarantine… opens.
class AppQuarantineTest : public QObject {
    Q_OBJECT

private slots:
    void quarantinedByTheApplicationShowsInItsWindow();
};

void AppQuarantineTest::quarantinedByTheApplicationShowsInItsWindow()
{
    // The fresh home starts with no quarantine records, which is why exact counts of one can be
    // expected below.
    AppFixture app;
    QTemporaryDir found;
    const QString quarantine = app.home() + QStringLiteral("/Quarantine");
    QDir().mkpath(quarantine);
    const QString path = writeFile(found.filePath(QStringLiteral("payload.com")), eicar());
    // The setting is a map with the folder under "path", stored before the launch so that the
    // controller starts with it.
    app.store(QVPrefs::QuarantineFolder, QVariantMap { { QStringLiteral("path"), quarantine } });
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    // The first entry in the list becomes row 0, the index used for quarantining here and for the
    // selection near the end.
    QCOMPARE(controller.addToInfectedListTheFile(
                 QStringLiteral("payload.com"), path, QStringLiteral("Eicar-Test-Signature"), QString()),
        1);
    QVERIFY(controller.quarantineFileAtIndex(0));
    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    QCOMPARE(records.size(), 1);
    // Records hold paths as encoded bytes, so the expected strings go through QFile::encodeName
    // before they are compared.
    QCOMPARE(records.first().originalPath, QFile::encodeName(path));
    // The quarantine folder was empty, so the file keeps its name, payload.com.
    QCOMPARE(records.first().quarantinedPath, QFile::encodeName(quarantine + QStringLiteral("/payload.com")));

    QAction* show = controller.commands()->command(QStringLiteral("showQuarantine:"));
    QVERIFY(show);
    QVERIFY(controller.commands()->validateCommand(QStringLiteral("showQuarantine:")));
    // Nothing waits after the trigger: the window must be up and filled when it returns.
    show->trigger();
    QuarantineWindow* window = controller.commands()->quarantineWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->model()->rowCount(), 1);
    QCOMPARE(window->model()->index(0, QuarantineModel::InfectionColumn).data().toString(),
        QStringLiteral("Eicar-Test-Signature"));

    // Put back from the window: the scan's list is not told, and its own
    // Put Back then finds nothing to move, without harm.
    window->selectNames({ QStringLiteral("payload.com") });
    window->putBack();
    QCOMPARE(readFile(path), eicar());
    QCOMPARE(window->model()->rowCount(), 0);
    // The controller's Put Back works on the selection, so the stale row is selected first.
    controller.infectedList()->setSelectionIndexes({ 0 });
    controller.putBack();
    // Reading the content again shows that the second Put Back neither removed nor changed the
    // restored file.
    QCOMPARE(readFile(path), eicar());
    window->close();
}

QTEST_MAIN(AppQuarantineTest)
#include "AppQuarantineTest.moc"
