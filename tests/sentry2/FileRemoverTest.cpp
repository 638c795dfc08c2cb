#include "Bundle.h"
#include "FileRemover.h"
#include "Localization.h"
#include "NotificationServer.h"
#include "QuorvexSentry.h"
#include "TestEnvironment.h"

#include <QDialog>
#include <QPushButton>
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
    // A stand-in opener records what the reveal fell back to opening (no
    // file manager answers on this bus).
    const QString opened = home.path() + QStringLiteral("/opened");
    const QString opener = writeFile(home.path() + QStringLiteral("/bin/xdg-open"),
        "#!/bin/sh\necho \"$1\" >> '" + QFile::encodeName(opened) + "'\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(home.path()) + "/bin:" + oldPath);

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
    const qsizetype firstStretch = server.shown.size();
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

    // Both scanners idle: the next finding is a new notification.
    sentry.modifyScannerCountBy(-1);
    QTest::qWait(50);
    sentry.modifyScannerCountBy(1);
    sentry.displayNotificationWithTitle(2, home.path() + QStringLiteral("/d.com: Js.Downloader FOUND"));
    QTRY_COMPARE(server.shown.size(), firstStretch + 1);
    QCOMPARE(server.shown.last().replacesId, 0u);
    QCOMPARE(server.shown.last().body, home.path() + QStringLiteral("/d.com: Js.Downloader FOUND"));
    // An update's outcome is not a finding.
    sentry.displayNotificationWithTitle(4, QStringLiteral("daily.cvd updated"));
    QTRY_COMPARE(server.shown.size(), firstStretch + 2);
    QCOMPARE(server.shown.last().replacesId, 0u);
    QCOMPARE(server.standing().size(), 3);
    sentry.modifyScannerCountBy(-1);
}

QTEST_MAIN(FileRemoverTest)
#include "FileRemoverTest.moc"
