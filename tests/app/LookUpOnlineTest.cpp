/*
 * Checks a hash look-up in three steps: building the page's address from a pattern, hashing a
 * file, and offering a menu command that joins the two. The hashes are taken from an EICAR file
 * written into a temporary home, so the expected digest is a constant. An opener that only records
 * addresses is installed through a static call, so the test can compare what would have been
 * opened, and the test that installs it also resets it.
 */
#include "LookUpOnline.h"
#include "TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {
// The SHA-256 of the 68-byte EICAR test file, as the databases list it.
const QString EicarSha256
    = QStringLiteral("275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f");
} // namespace

class LookUpOnlineTest : public QObject {
    Q_OBJECT

private slots:
    void addressOfTheHash_data();
    void addressOfTheHash();
    void hashOfAFileAndNotOfWhatALinkNames();
    void onlyTheChosenCommandOpensThePage();
};

void LookUpOnlineTest::addressOfTheHash_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("address");
    QTest::newRow("the default page") << "https://www.virustotal.com/gui/file/%1"
                                      << "https://www.virustotal.com/gui/file/" + EicarSha256;
    // This pattern has a space at each end and no %1. The expected address shows that the spaces
    // are dropped before the hash is put at the end, right after "sha256=".
    QTest::newRow("without a placeholder the hash is appended")
        << " https://example.org/lookup?sha256= "
        << "https://example.org/lookup?sha256=" + EicarSha256;
    QTest::newRow("placeholder in the query") << "http://db.example.org/search?q=%1&t=hash"
                                              << "http://db.example.org/search?q=" + EicarSha256 + "&t=hash";
    // A refused pattern gives an empty QUrl, whose toString() is the empty string expected here.
    // The rows accept http and https but neither of the two other schemes.
    QTest::newRow("no script address") << "javascript:alert('%1')" << QString();
    QTest::newRow("no local file") << "file:///tmp/%1" << QString();
    QTest::newRow("nothing set") << "" << QString();
}

void LookUpOnlineTest::addressOfTheHash()
{
    QFETCH(QString, pattern);
    QFETCH(QString, address);
    QCOMPARE(LookUpOnline::address(pattern, EicarSha256).toString(), address);
}

void LookUpOnlineTest::hashOfAFileAndNotOfWhatALinkNames()
{
    TempHome home;
    const QString file = writeFile(home.path() + "/eicar.com", eicar());
    QCOMPARE(LookUpOnline::sha256OfFile(QFile::encodeName(file)), EicarSha256);
    const QByteArray link = QFile::encodeName(home.path() + "/link");
    // The link leads to a file with the right content, so a hash coming back would mean the link
    // had been followed.
    QVERIFY(::symlink(QFile::encodeName(file).constData(), link.constData()) == 0);
    QString error;
    QVERIFY(LookUpOnline::sha256OfFile(link, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    // A FIFO is not read (and does not block the window).
    const QByteArray fifo = QFile::encodeName(home.path() + "/fifo");
    QVERIFY(::mkfifo(fifo.constData(), 0600) == 0);
    // The error text still holds the link's message at this point, so only the empty result tells
    // that the FIFO was refused.
    QVERIFY(LookUpOnline::sha256OfFile(fifo, &error).isEmpty());
}

void LookUpOnlineTest::onlyTheChosenCommandOpensThePage()
{
    TempHome home;
    const QString file = writeFile(home.path() + "/eicar.com", eicar());
    QList<QUrl> opened;
    // The opener refers to the local list, so it must not stay installed after this function
    // returns; the last line resets it.
    LookUpOnline::setOpener([&](const QUrl& url) {
        opened << url;
        return true;
    });
    QMenu menu;
    LookUpOnline::addToMenu(
        &menu, nullptr, [&] { return QList<QByteArray> { QFile::encodeName(file) }; },
        [] { return QStringLiteral("https://www.virustotal.com/gui/file/%1"); });
    // The lookup goes by object name among the menu's children, so the action has to be owned by
    // the menu.
    QAction* item = menu.findChild<QAction*>("lookUpOnline:");
    QVERIFY(item && item->isEnabled());
    QVERIFY(opened.isEmpty()); // building the menu sends nothing
    item->trigger();
    QCOMPARE(opened, QList<QUrl> { QUrl("https://www.virustotal.com/gui/file/" + EicarSha256) });

    // Without a file chosen the command is there, and off.
    QMenu empty;
    LookUpOnline::addToMenu(
        &empty, nullptr, [] { return QList<QByteArray>(); }, [] { return QString(); });
    QVERIFY(!empty.findChild<QAction*>("lookUpOnline:")->isEnabled());
    LookUpOnline::setOpener({});
}

QTEST_MAIN(LookUpOnlineTest)
#include "LookUpOnlineTest.moc"
