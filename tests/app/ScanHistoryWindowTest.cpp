/*
 * Runs the scan history window against sample logs written into a temporary home. Each test gives
 * the window a callback that returns the log paths, then acts through its find text, row selection
 * or delete button and checks the rows left. Deletion is also checked by reading the logs again,
 * so a row that only left the view would fail.
 */
#include "ScanHistoryWindow.h"
#include "HistoryLogs.h"
#include "TestEnvironment.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace TestEnvironment;
using QVScanHistory::Program;

class ScanHistoryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void listsNewestFirstFindsAndShowsTheFindings();
    void deleteAsksAndRemovesOnlyTheChosen();
};

void ScanHistoryWindowTest::listsNewestFirstFindsAndShowsTheFindings()
{
    TempHome home;
    const QStringList logs = writeHistoryLogs(home.path() + "/logs", home.path());
    // The callback holds logs by reference, so logs is declared first and outlives the window.
    ScanHistoryWindow window([&] { return logs; });
    const QList<QVScanHistory::Entry> shown = window.shownEntries();
    QCOMPARE(shown.size(), 6);
    QList<Program> programs;
    for (const auto& entry : shown)
        programs << entry.program;
    QCOMPARE(programs,
        (QList<Program> { Program::QuorvexSentry, Program::QuorvexSentry, Program::Quorvex, Program::Kalendo,
            Program::Quorvex, Program::Quorvex }));
    QCOMPARE(shown.at(2).ending, QVScanHistory::Ending::Stopped);
    // 8 * 60 + 32 = 512 seconds.
    QCOMPARE(ScanHistoryWindow::durationText(shown.at(3).durationSeconds), QStringLiteral("8:32 min"));

    // Find narrows to the rows whose text holds it, in any column.
    window.setFindText("downloads");
    QCOMPARE(window.shownEntries().size(), 3);
    // A signature is found too, though no column shows it.
    window.setFindText("mydoom");
    QCOMPARE(window.shownEntries().size(), 1);
    // Rows count within the narrowed list, so 0 is the one match.
    window.selectRow(0);
    QVERIFY(window.detailsText().contains("Win.Worm.Mydoom-22 FOUND"));
    QVERIFY(window.detailsText().contains("Findings (1):"));
    window.setFindText(QString());
    QCOMPARE(window.shownEntries().size(), 6);
}

void ScanHistoryWindowTest::deleteAsksAndRemovesOnlyTheChosen()
{
    TempHome home;
    const QStringList logs = writeHistoryLogs(home.path() + "/logs", home.path());
    ScanHistoryWindow window([&] { return logs; });
    int asked = 0;
    bool answer = false;
    // Answers in place of a dialog. Captured by reference, answer can change between the two
    // clicks.
    window.askToDelete = [&](QWidget*, int count) {
        asked = count;
        return answer;
    };
    auto* remove = window.findChild<QPushButton*>("historyDelete");
    window.selectRow(5); // the oldest, in the rotated archive
    QVERIFY(remove->isEnabled());
    remove->click();
    QCOMPARE(asked, 1);
    QCOMPARE(window.shownEntries().size(), 6);
    answer = true;
    // No row is selected again: the selection has to survive the refusal.
    remove->click();
    QCOMPARE(window.shownEntries().size(), 5);
    QVERIFY(!window.shownEntries().constLast().started.isNull());
    // With row 5 gone the former row 4 is last, and its folders identify it.
    QCOMPARE(window.shownEntries().constLast().places,
        QStringList({ home.path() + "/Documents", home.path() + "/Desktop" }));
    // The agent's log and the live log keep their other scans.
    QCOMPARE(QVScanHistory::read(logs).size(), 5);
}

QTEST_MAIN(ScanHistoryWindowTest)
#include "ScanHistoryWindowTest.moc"
