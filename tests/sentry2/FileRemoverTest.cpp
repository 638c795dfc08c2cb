#include "Bundle.h"
#include "FileRemover.h"
#include "Localization.h"
#include "NotificationServer.h"
#include "QuorvexSentry.h"
#include "TestEnvironment.h"

#include <QDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace TestEnvironment;

// The warning dialog's buttons: Trash, ignore, Alt reveals, Ctrl closes all.
class FileRemoverTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QuorvexSentry::setLogRedirectionEnabled(false); }
    void buttons_data();
    void buttons();
    void findingsOfAStretchShareOneNotification();
};

void FileRemoverTest::buttons_data()
{
    QTest::addColumn<bool>("trashButton");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("trashed");
    QTest::addColumn<bool>("revealed");
    QTest::addColumn<int>("dialogsLeft");
    QTest::newRow("trash") << true << int(Qt::NoModifier) << true << false << 1;
    QTest::newRow("Alt on trash has no further effect") << true << int(Qt::AltModifier) << true << false << 1;
    QTest::newRow("ignore") << false << int(Qt::NoModifier) << false << false << 1;
    QTest::newRow("Alt on ignore reveals") << false << int(Qt::AltModifier) << false << true << 1;
    QTest::newRow("Ctrl on trash closes all") << true << int(Qt::ControlModifier) << true << false << 0;
}

void FileRemoverTest::buttons()
{
    QFETCH(bool, trashButton);
    QFETCH(int, modifiers);
    TempHome home;
    // A stand-in program for folders records what the reveal fell back to
    // opening (no file manager answers on this bus); the machine's own are
    // left out.
    const QString opened = home.path() + QStringLiteral("/opened");
    const QString opener = writeFile(home.path() + QStringLiteral("/bin/files"),
        "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(opened) + "'\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner);
    writeFile(home.path() + QStringLiteral("/system-data/applications/org.example.Files.desktop"),
        "[Desktop Entry]\nType=Application\nName=Files\nExec=" + QFile::encodeName(opener)
            + " %F\nMimeType=inode/directory;\n");
    const QByteArray oldPath = qgetenv("PATH");
    const QByteArray oldDataDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", QFile::encodeName(home.path()) + "/system-data");
    const auto restoreDataDirs = qScopeGuard([&] { qputenv("XDG_DATA_DIRS", oldDataDirs); });

    // A colon in the folder's name: the path ends at the last colon.
    const QString infected = writeFile(home.path() + QStringLiteral("/a:b/x.com"), eicar());
    const QString other = writeFile(home.path() + QStringLiteral("/y.com"), eicar());
    QuorvexSentry sentry;
    auto* remover
        = new FileRemover(&sentry, infected + QStringLiteral(": Eicar-Test-Signature.UNOFFICIAL FOUND"));
    new FileRemover(&sentry, other + QStringLiteral(": Eicar-Test-Signature.UNOFFICIAL FOUND"));
    QCOMPARE(sentry.dialogList().size(), 2);
    remover->moveToTrash(
        trashButton ? remover->deleteButton : remover->ignoreButton, Qt::KeyboardModifiers(modifiers));
    QTest::qWait(200);
    qputenv("PATH", oldPath);
    QTEST(!QFile::exists(infected), "trashed");
    QVERIFY(QFile::exists(other)); // only the clicked one acts on its file
    QTEST(int(sentry.dialogList().size()), "dialogsLeft");
    QFile record(opened);
    const bool revealed = record.open(QIODevice::ReadOnly) && record.readAll().contains("/a:b");
    QTEST(revealed, "revealed");
}

// Findings while the scanners are busy stand as one notification on the
// desktop, replaced in place, with our warning picture and a button that
// shows the warnings; once both scanners are idle the next finding is told
// anew. Other news keeps notifications of its own.
void FileRemoverTest::findingsOfAStretchShareOneNotification()
{
    NotificationServer server;
    QVERIFY(server.registered);
    TempHome home;
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/QuorvexSentryII.app"));
    const QString warning = buildDir() + QStringLiteral("/QuorvexSentryII.app/Contents/Resources/Warning.svg");
    QVERIFY(QFile::exists(warning));
    const QString infected = writeFile(home.path() + QStringLiteral("/setup.exe"), eicar());
    QuorvexSentry sentry;

    sentry.modifyScannerCountBy(1);
    sentry.showWarningDialog(infected + QStringLiteral(": Eicar-Test-Signature FOUND"));
    sentry.displayNotificationWithTitle(2, home.path() + QStringLiteral("/b.com: Eicar-Test-Signature FOUND"));
    sentry.displayNotificationWithTitle(3, home.path() + QStringLiteral("/c.com"));
    const QString latest
        = Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(3).arg(QStringLiteral("c.com"));
    QTRY_VERIFY(!server.shown.isEmpty() && server.shown.last().body == latest);
    const uint id = server.shown.first().id;
    QCOMPARE(server.shown.first().body, infected + QStringLiteral(": Eicar-Test-Signature FOUND"));
    // Each later post replaces the first (one that came while the server
    // was still answering may have been passed over for the newest).
    for (qsizetype i = 1; i < server.shown.size(); ++i)
        QCOMPARE(server.shown[i].replacesId, id);
    QCOMPARE(server.standing().size(), 1);
    const NotificationServer::Shown last = server.shown.last();
    QCOMPARE(last.icon, warning);
    QVERIFY(last.actions.contains(QStringLiteral("open")));
    QVERIFY(last.actions.contains(Localization::text(QStringLiteral("SENTRY_NOTIFY_SHOW_FINDINGS"))));
    // Sticky, as every notification of this agent.
    QCOMPARE(last.hints.value(QStringLiteral("resident")).toBool(), true);

    // The button brings the warning back.
    QCOMPARE(sentry.dialogList().size(), 1);
    QDialog* dialog = sentry.dialogList().first()->theDialog;
    QVERIFY(dialog);
    dialog->hide();
    server.click(id, QStringLiteral("open"));
    QTRY_VERIFY(dialog->isVisible());

    // Idle for a moment only (files written together, taken by the two
    // scanners one after the other): still the same stretch.
    sentry.modifyScannerCountBy(-1);
    QTest::qWait(50);
    sentry.modifyScannerCountBy(1);
    sentry.displayNotificationWithTitle(3, home.path() + QStringLiteral("/e.com"));
    QTRY_VERIFY(server.shown.last().body
        == Localization::text(QStringLiteral("NOTIFY_INFECTED_LATEST")).arg(4).arg(QStringLiteral("e.com")));
    QCOMPARE(server.shown.last().replacesId, id);
    QCOMPARE(server.standing().size(), 1);
    const qsizetype secondPart = server.shown.size();
    // Both scanners idle for a while: the next finding is a new notification.
    sentry.modifyScannerCountBy(-1);
    QTest::qWait(3500);
    sentry.modifyScannerCountBy(1);
    sentry.displayNotificationWithTitle(2, home.path() + QStringLiteral("/d.com: Js.Downloader FOUND"));
    QTRY_COMPARE(server.shown.size(), secondPart + 1);
    QCOMPARE(server.shown.last().replacesId, 0u);
    QCOMPARE(server.shown.last().body, home.path() + QStringLiteral("/d.com: Js.Downloader FOUND"));
    // An update's outcome is not a finding.
    sentry.displayNotificationWithTitle(4, QStringLiteral("daily.cvd updated"));
    QTRY_COMPARE(server.shown.size(), secondPart + 2);
    QCOMPARE(server.shown.last().replacesId, 0u);
    QCOMPARE(server.standing().size(), 3);
    sentry.modifyScannerCountBy(-1);
}

QTEST_MAIN(FileRemoverTest)
#include "FileRemoverTest.moc"
