// SPDX-License-Identifier: GPL-3.0-or-later
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineRecords.h"
#include "QuarantineWindow.h"
#include "SentryFixture.h"
#include "SentryInfectedItems.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>

using namespace TestEnvironment;

// The agent's quarantine: what its remedies write for the quarantine window,
// and the window from its menu.
class SentryQuarantineTest : public QObject {
    Q_OBJECT

private slots:
    void quarantinedByTheAgentShowsInItsWindow();
};

// Follows one file through the whole round: reported as infected, moved to quarantine from the
// menu, read back from the records on disk, shown in the window, then put back. Each stage uses
// what the one before it left behind, so the order matters.
void SentryQuarantineTest::quarantinedByTheAgentShowsInItsWindow()
{
    NotificationServer server;
    QVERIFY(server.registered);
    SentryFixture fixture;
    qputenv("XDG_DATA_HOME", QFile::encodeName(fixture.home() + QStringLiteral("/.local/share")));
    // A failing QVERIFY or QCOMPARE returns early, so a guard does the clean-up. It unsets the
    // variable rather than restoring an earlier value.
    const auto back = qScopeGuard([] { qunsetenv("XDG_DATA_HOME"); });
    SentryEnvironment environment;
    environment.checkEngineAtLaunch = false;
    QuorvexSentry_AppDelegate& agent = fixture.create(environment);
    agent.applicationDidFinishLaunching();
    agent.clamdStarted();
    agent.utils()->determineQuarantineSettings();
    const QString path = writeFile(fixture.watched + QStringLiteral("/setup.exe"), eicar());
    agent.utils()->setScannedItems({ path });
    agent.infectionFound(QStringLiteral("Win.Trojan.Agent"), path);
    // Row 0 is the finding just reported; the menu action below needs it selected.
    agent.infectedList()->setSelectionIndexes({ 0 });
    agent.menuItem(QStringLiteral("quarantineFile:"))->trigger();
    // Checked without waiting for events, so the move must be finished when trigger() returns.
    QVERIFY(QFileInfo::exists(fixture.quarantine + QStringLiteral("/setup.exe")));

    const QList<QuarantineRecord> records = QuarantineRecords::readAll();
    QCOMPARE(records.size(), 1);
    // The record keeps the path as encoded bytes, not as a QString, hence encodeName.
    QCOMPARE(records.first().originalPath, QFile::encodeName(path));
    QCOMPARE(records.first().infectionName, QStringLiteral("Win.Trojan.Agent"));

    QAction* show = agent.menuItem(QStringLiteral("showQuarantine:"));
    QVERIFY(show);
    QVERIFY(agent.validateMenuItem(show));
    show->trigger();
    QuarantineWindow* window = agent.infectedItems()->quarantineWindow();
    // The pointer is tested first, so a missing window fails here instead of crashing below.
    QVERIFY(window && window->isVisible());
    QCOMPARE(window->model()->rowCount(), 1);
    QCOMPARE(window->model()->index(0, QuarantineModel::InfectionColumn).data().toString(),
        QStringLiteral("Win.Trojan.Agent"));
    // Only the folder is shown: for watched + "/setup.exe" the cell holds watched.
    QCOMPARE(window->model()->index(0, QuarantineModel::OriginalFolderColumn).data().toString(), fixture.watched);

    // Put back from the window: the agent's own list follows.
    window->selectNames({ QStringLiteral("setup.exe") });
    window->putBack();
    QCOMPARE(readFile(path), eicar());
    QVERIFY(QuarantineRecords::readAll().isEmpty());
    // Fetched after putBack(): the entry stays in row 0, with its status cleared and its path
    // pointing at the original place again.
    const QVInfectedItem listed = agent.infectedList()->objectAt(0);
    QCOMPARE(listed.status, QString());
    QCOMPARE(listed.filePath, path);
    window->close();
}

QTEST_MAIN(SentryQuarantineTest)
#include "SentryQuarantineTest.moc"
