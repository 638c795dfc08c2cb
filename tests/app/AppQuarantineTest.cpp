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
    void excludingAQuarantinedFileExcludesWhereItWasFound();
};

void AppQuarantineTest::quarantinedByTheApplicationShowsInItsWindow()
{
    AppFixture app;
    QTemporaryDir found;
    const QString quarantine = app.home() + QStringLiteral("/Quarantine");
    QDir().mkpath(quarantine);
    const QString path = writeFile(found.filePath(QStringLiteral("payload.com")), eicar());
    app.store(QVPrefs::QuarantineFolder, QVariantMap { { QStringLiteral("path"), quarantine } });
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    QCOMPARE(controller.addToInfectedListTheFile(
                 QStringLiteral("payload.com"), path, QStringLiteral("Eicar-Test-Signature"), QString()),
        1);
    QVERIFY(controller.quarantineFileAtIndex(0));
    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().originalPath, QFile::encodeName(path));
    QCOMPARE(records.first().quarantinedPath, QFile::encodeName(quarantine + QStringLiteral("/payload.com")));

    QAction* show = controller.commands()->command(QStringLiteral("showQuarantine:"));
    QVERIFY(show);
    QVERIFY(controller.commands()->validateCommand(QStringLiteral("showQuarantine:")));
    show->trigger();
    QuarantineWindow* window = controller.commands()->quarantineWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->model()->rowCount(), 1);
    QCOMPARE(window->model()->index(0, QuarantineModel::InfectionColumn).data().toString(),
        QStringLiteral("Eicar-Test-Signature"));

    // It moves files through the remedies' moves, so that neither starts a
    // second move of a file the other is moving.
    QCOMPARE(window->model()->moves(), controller.remedies()->moves());

    // Put back from the window: the scan's list follows, and its own Put
    // Back then has nothing to do.
    window->selectNames({ QStringLiteral("payload.com") });
    window->putBack();
    QCOMPARE(readFile(path), eicar());
    QCOMPARE(window->model()->rowCount(), 0);
    QVInfectedItem listed = controller.infectedList()->objectAt(0);
    QCOMPARE(listed.status, QString());
    QCOMPARE(listed.filePath, path);
    controller.infectedList()->setSelectionIndexes({ 0 });
    QVERIFY(!controller.commands()->validateCommand(QStringLiteral("putBack:")));
    controller.putBack();
    QCOMPARE(readFile(path), eicar());

    // The file is where it was found again, so it can be quarantined again;
    // deleted for good from the window, it leaves the list, which says so.
    QVERIFY(controller.quarantineFileAtIndex(0));
    window->model()->reload();
    QCOMPARE(window->model()->rowCount(), 1);
    QuarantineWindow::Questions questions;
    questions.confirmDelete = [](QWidget*, const QStringList&) { return true; };
    questions.showProblems = [](QWidget*, const QStringList& problems) { QFAIL(qPrintable(problems.join(u'\n'))); };
    window->setQuestions(questions);
    window->selectNames({ QStringLiteral("payload.com") });
    window->deleteForGood();
    QVERIFY(!QFileInfo::exists(quarantine + QStringLiteral("/payload.com")));
    QCOMPARE(controller.infectedList()->count(), 0);
    QVERIFY2(controller.consoleText().contains(QStringLiteral("payload.com")), qPrintable(controller.consoleText()));
    window->close();
}

// "Exclude from Future Scans" on a moved file names the place it was found,
// never the quarantine folder it is in now.
void AppQuarantineTest::excludingAQuarantinedFileExcludesWhereItWasFound()
{
    AppFixture app;
    QTemporaryDir found;
    const QString quarantine = app.home() + QStringLiteral("/Quarantine");
    QDir().mkpath(quarantine);
    const QString path = writeFile(found.filePath(QStringLiteral("payload.com")), eicar());
    app.store(QVPrefs::QuarantineFolder, QVariantMap { { QStringLiteral("path"), quarantine } });
    AppController& controller = app.launchAndWait();
    controller.utils()->determineQuarantineSettings();
    QCOMPARE(controller.addToInfectedListTheFile(
                 QStringLiteral("payload.com"), path, QStringLiteral("Eicar-Test-Signature"), QString()),
        1);
    QVERIFY(controller.quarantineFileAtIndex(0));
    controller.infectedList()->setSelectionIndexes({ 0 });
    QAction* exclude = controller.command(QStringLiteral("excludeFilesFromFutureScans:"));
    controller.revalidateCommands();
    QVERIFY(exclude->isEnabled());
    exclude->trigger();
    QStringList patterns;
    for (const QVariant& entry : controller.utils()->readPreferenceForKey(QVPrefs::ExcludePatterns).toList())
        patterns << entry.toMap().value(QVPrefs::ExcludePattern).toString();
    QVERIFY2(patterns.contains(path), qPrintable(patterns.join(u' ')));
    for (const QString& pattern : std::as_const(patterns))
        QVERIFY2(!pattern.startsWith(quarantine), qPrintable(pattern));
}

QTEST_MAIN(AppQuarantineTest)
#include "AppQuarantineTest.moc"
