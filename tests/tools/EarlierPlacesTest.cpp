// The files an earlier version kept in ~/Library reach the XDG folders once,
// with nothing lost, and the log keeps rotating there with our newsyslog.
#include "Bundle.h"
#include "EarlierPlaces.h"
#include "Paths.h"
#include "QVScanLogRotation.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// Each test makes its own TempHome, lays out the earlier files in it, calls EarlierPlaces and then
// reads the result back from the disk, so no test depends on files another one left.
class EarlierPlacesTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once, before the first test, and the bundle path then holds for all of
    // them.
    void initTestCase() { Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app")); }
    void logsMoveOnceWithNothingLost_data();
    void logsMoveOnceWithNothingLost();
    void aMovedLogKeepsRotating();
    void onlyRegularFilesMove();
};

// Each row changes at most one condition, so a failing row points at its cause: a log already
// present at the new place, or a file in ~/Library that is not ours.
void EarlierPlacesTest::logsMoveOnceWithNothingLost_data()
{
    QTest::addColumn<bool>("logHereAlready");
    QTest::addColumn<bool>("usersOwnFileInLibrary");
    QTest::newRow("only ours") << false << false;
    QTest::newRow("this version logged first") << true << false;
    QTest::newRow("the user keeps a file in ~/Library") << false << true;
}

void EarlierPlacesTest::logsMoveOnceWithNothingLost()
{
    QFETCH(bool, logHereAlready);
    QFETCH(bool, usersOwnFileInLibrary);
    TempHome home;
    const QString library = home.path() + QStringLiteral("/Library");
    const QString earlier = library + QStringLiteral("/Logs/");
    writeFile(earlier + QStringLiteral("quorVex-scan.log"), "earlier scan\n");
    // Number 1 is missing on purpose of the checks below: archives 0 and 2 must arrive with their
    // own numbers, not closed up to 0 and 1.
    writeFile(earlier + QStringLiteral("quorVex-scan.log.0.bz2"), "archive 0");
    writeFile(earlier + QStringLiteral("quorVex-scan.log.2.bz2"), "archive 2");
    writeFile(earlier + QStringLiteral("QuorvexSentry-scan.log"), "agent\n");
    writeFile(earlier + QStringLiteral("QuorvexSentryConsole.log"), "console\n");
    // The engine's log lies below ~/.local/share, not ~/Library. TempHome unsets XDG_DATA_HOME, so
    // this path under the home is the one in force.
    const QString engineLog = home.path() + QStringLiteral("/.local/share/quorvex/engine/share/clamav/freshclam.log");
    writeFile(engineLog, "update\n");
    if (usersOwnFileInLibrary)
        writeFile(library + QStringLiteral("/Mail/box"), "the user's");
    const QString logs = home.logsFolder();
    if (logHereAlready)
        writeFile(logs + QStringLiteral("/scan.log"), "this version\n");

    // Must exist before moveLogs() runs, or the lines checked at the end would be missed.
    LogCapture systemLog;
    const QList<EarlierPlaces::Move> moved = EarlierPlaces::moveLogs();
    // Five files from ~/Library/Logs and the engine's update log.
    QCOMPARE(moved.size(), 6);
    // When both logs exist they become one, the earlier text first, so the entries stay in the
    // order they were written.
    QCOMPARE(readFile(logs + QStringLiteral("/scan.log")),
        logHereAlready ? QByteArray("earlier scan\nthis version\n") : QByteArray("earlier scan\n"));
    QCOMPARE(readFile(logs + QStringLiteral("/scan.log.0.bz2")), QByteArray("archive 0"));
    QCOMPARE(readFile(logs + QStringLiteral("/scan.log.2.bz2")), QByteArray("archive 2"));
    QCOMPARE(readFile(logs + QStringLiteral("/sentry.log")), QByteArray("agent\n"));
    QCOMPARE(readFile(logs + QStringLiteral("/sentry-console.log")), QByteArray("console\n"));
    QCOMPARE(readFile(logs + QStringLiteral("/update.log")), QByteArray("update\n"));
    QVERIFY(!QFileInfo::exists(engineLog));
    QVERIFY(!QFileInfo::exists(earlier));
    // ~/Library goes only when nothing but our emptied folder was in it.
    QCOMPARE(QFileInfo::exists(library), usersOwnFileInLibrary);
    if (usersOwnFileInLibrary)
        QCOMPARE(readFile(library + QStringLiteral("/Mail/box")), QByteArray("the user's"));
    QVERIFY(systemLog.contains(QStringLiteral("moved ~/Library/Logs/quorVex-scan.log to ~/.local/state/quorvex/scan.log")));
    QVERIFY(systemLog.contains(QStringLiteral("removed the empty folder ~/Library/Logs")));
    // Checked only where the move itself had to make the folder. In the other row writeFile() made
    // it, with whatever rights the umask gave.
    if (!logHereAlready)
        QCOMPARE(int(QFileInfo(logs).permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);

    // Once: the next start finds nothing to move and changes nothing.
    QVERIFY(EarlierPlaces::moveLogs().isEmpty());
    // Still six in the row that began with a scan.log, since that one was merged and not kept
    // beside the moved one.
    QCOMPARE(QDir(logs).entryList(QDir::Files).size(), 6);
}

// The moved archives stay in the rotation: the next one pushes them down.
void EarlierPlacesTest::aMovedLogKeepsRotating()
{
    TempHome home;
    QTemporaryDir root;
    RootPath::setRoot(root.path());
    const QString earlier = home.path() + QStringLiteral("/Library/Logs/quorVex-scan.log");
    writeFile(earlier, QByteArray(3000, 'e'));
    writeFile(earlier + QStringLiteral(".0.bz2"), "archive 0");
    EarlierPlaces::moveLogs();
    const QString log = Paths::scanLog();
    // All 3000 bytes arrived, so the size of 0 further down can only come from the rotation.
    QCOMPARE(QFileInfo(log).size(), 3000);

    QVScanLogRotation::rotateLogFile(log, 1);
    RootPath::setRoot(QString());
    QCOMPARE(QFileInfo(log).size(), 0);
    // The same plain text under the next number shows that the old archive was renamed and not
    // compressed again.
    QCOMPARE(readFile(log + QStringLiteral(".1.bz2")), QByteArray("archive 0"));
    // Compressed by a process of the tool's own.
    QFile archive(log + QStringLiteral(".0.bz2"));
    // The archive may appear after rotateLogFile() has returned, so this polls for it instead of
    // checking once.
    QTRY_VERIFY(archive.exists());
    QVERIFY(archive.open(QIODevice::ReadOnly));
    // The signature of a bzip2 file. It also tells the new archive from the old one, whose text
    // began with "arc".
    QVERIFY(archive.read(3) == "BZh");
    QCOMPARE(QFileInfo(log).permissions() & (QFile::ReadOther | QFile::WriteOther), QFile::Permissions());
}

// A link in the earlier folder is not followed: what it names stays, and
// so does the folder that holds it.
void EarlierPlacesTest::onlyRegularFilesMove()
{
    TempHome home;
    QTemporaryDir elsewhere;
    // The target lies outside the home, so following the link would bring a foreign file into the
    // logs folder.
    const QString target = writeFile(elsewhere.filePath(QStringLiteral("secret")), "not a log");
    const QString earlier = home.path() + QStringLiteral("/Library/Logs");
    QVERIFY(QDir().mkpath(earlier));
    QVERIFY(QFile::link(target, earlier + QStringLiteral("/quorVex-scan.log")));
    QVERIFY(EarlierPlaces::moveLogs().isEmpty());
    QVERIFY(!QFileInfo::exists(Paths::scanLog()));
    QCOMPARE(readFile(target), QByteArray("not a log"));
    // isSymLink() looks at the link itself, whereas exists() would follow it to the target.
    QVERIFY(QFileInfo(earlier + QStringLiteral("/quorVex-scan.log")).isSymLink());
    QString error;
    // Asked directly as well, because moveLogs() returning an empty list does not show that
    // moveFile() refuses a link by itself. The refusal has to come with a reason.
    QVERIFY(!EarlierPlaces::moveFile(earlier + QStringLiteral("/quorVex-scan.log"), Paths::scanLog(), true, &error));
    QVERIFY(!error.isEmpty());
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(EarlierPlacesTest)
#include "EarlierPlacesTest.moc"
