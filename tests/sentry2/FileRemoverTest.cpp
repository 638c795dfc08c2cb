#include "FileRemover.h"
#include "QuorvexSentry.h"
#include "TestEnvironment.h"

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

QTEST_MAIN(FileRemoverTest)
#include "FileRemoverTest.moc"
