/*
 * Tests the update check from the feed to the relaunch. A check takes the feed address and the
 * program's own version from the property list of the main bundle, fetches the feed, picks the
 * item with the highest version and reports the outcome by signals. The tests supply each part
 * themselves: a temporary bundle, a FeedServer with a chosen answer, and a shell script as the
 * relaunch tool. Comparing versions and reading a feed are also tested directly, without a
 * request. The bundle's property list is written before a SoftwareUpdate object is built.
 */
#include "SoftwareUpdate.h"
#include "Bundle.h"
#include "FeedServer.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

namespace {

// The items must go inside this frame because it declares the qv prefix they use; without the
// declaration the XML would not be well formed.
QByteArray feed(const QByteArray& items)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<rss version=\"2.0\" xmlns:qv=\"https://quorvex.org/xmlns/update\">"
           "<channel><title>Quorvex</title>"
        + items + "</channel></rss>";
}

// The version travels as an attribute of the enclosure here. The title doubles as the name of the
// archive, so an item can be recognised by its address too.
QByteArray item(const QByteArray& title, const QByteArray& version, const QByteArray& shortVersion = "1.0")
{
    return "<item><title>" + title + "</title><pubDate>Sat, 24 Mar 2001 15:45:00 +0000</pubDate>"
        + "<enclosure url=\"https://example.org/" + title + ".tar.gz\" length=\"1234\" qv:version=\""
        + version + "\" qv:shortVersionString=\"" + shortVersion
        + "\" type=\"application/octet-stream\"/></item>";
}

} // namespace

class SoftwareUpdateTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this before each test and before each row of a table, so no run finds the
    // property list of an earlier one.
    void init();
    void versionsCompareAsReleasesDo_data();
    void versionsCompareAsReleasesDo();
    void newestReleaseIsTheHighestVersion();
    void damagedFeedIsAnError();
    void checkAnswersFromTheServedFeed_data();
    void checkAnswersFromTheServedFeed();
    void feedParametersTravelInTheQuery();
    void unsafeOrMissingFeedIsNotFetched_data();
    void unsafeOrMissingFeedIsNotFetched();
    void relaunchWaitsWhileTheOwnerPostpones();

private:
    void writeInfo(const QString& feedUrl);
    std::unique_ptr<QTemporaryDir> m_bundle;
};

void SoftwareUpdateTest::init()
{
    // The new directory is created before the assignment deletes the previous one. Until the next
    // line, the main bundle path still refers to the old directory.
    m_bundle = std::make_unique<QTemporaryDir>();
    Bundle::setMainBundlePath(m_bundle->path());
}

// Call this after init() has set the bundle. A failing check in here leaves only this helper,
// though the test still counts as failed.
void SoftwareUpdateTest::writeInfo(const QString& feedUrl)
{
    QVERIFY(QDir().mkpath(m_bundle->filePath(QStringLiteral("Contents"))));
    // Version 100 is what the feeds are measured against: 101 is an update, while 100 and 90 are
    // not.
    QVariantMap info { { QStringLiteral("CFBundleVersion"), QStringLiteral("100") },
        { QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0.0") } };
    // An empty address leaves the key out altogether, which stands for a bundle that names no
    // feed.
    if (!feedUrl.isEmpty())
        info.insert(QStringLiteral("SUFeedURL"), feedUrl);
    QVERIFY(PropertyList::write(m_bundle->filePath(QStringLiteral("Contents/Info.plist")), info));
}

void SoftwareUpdateTest::versionsCompareAsReleasesDo_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("equal") << "1.0"
                           << "1.0" << 0;
    // Compared as text "10" would come before "2"; as numbers 2 is smaller than 10.
    QTest::newRow("numbers, not text") << "2"
                                       << "10" << -1;
    QTest::newRow("leading zeros") << "1.05"
                                   << "1.5" << 0;
    QTest::newRow("longer release") << "1.0"
                                    << "1.0.1" << -1;
    QTest::newRow("beta before release") << "1.0b1"
                                         << "1.0" << -1;
    // The letter outranks the number after it: b2 is later than a9 although 2 is less than 9.
    QTest::newRow("beta order") << "1.0b2"
                                << "1.0a9" << 1;
    QTest::newRow("beta before point release") << "1.0b1"
                                               << "1.0.1" << -1;
    QTest::newRow("build numbers") << "101"
                                   << "100" << 1;
    // Both numbers have 20 digits and exceed the largest unsigned 64-bit integer,
    // 18446744073709551615. They differ only in the last digit, which a double would lose.
    QTest::newRow("long numbers") << "20260101000000000001"
                                  << "20260101000000000002" << -1;
}

void SoftwareUpdateTest::versionsCompareAsReleasesDo()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // The result must be exactly -1, 0 or 1, not just have the right sign. Swapping the arguments
    // must negate it, so each row covers both orders.
    QCOMPARE(SoftwareUpdate::compareVersions(a, b), order);
    QCOMPARE(SoftwareUpdate::compareVersions(b, a), -order);
}

void SoftwareUpdateTest::newestReleaseIsTheHighestVersion()
{
    // The highest version stands between the two others, so picking the first or the last item
    // would fail. It also gives its version as an element of its own instead of an attribute, so
    // both forms have to be read.
    const QByteArray text = feed(item("middle", "101")
        + "<item><title>newest</title><qv:version>120</qv:version>"
          "<qv:releaseNotesLink>https://example.org/notes</qv:releaseNotesLink>"
          "<enclosure url=\"https://example.org/newest.tar.gz\" length=\"99\"/></item>"
        + item("oldest", "99"));
    QString error;
    const SoftwareUpdateItem newest = SoftwareUpdate::newestItem(text, &error);
    QCOMPARE(error, QString());
    QCOMPARE(newest.title, QStringLiteral("newest"));
    QCOMPARE(newest.version, QStringLiteral("120"));
    // The item has no short version, so the version itself takes its place.
    QCOMPARE(newest.shortVersionString, QStringLiteral("120"));
    QCOMPARE(newest.downloadUrl, QUrl(QStringLiteral("https://example.org/newest.tar.gz")));
    QCOMPARE(newest.releaseNotesUrl, QUrl(QStringLiteral("https://example.org/notes")));
    QCOMPARE(newest.length, 99);

    const SoftwareUpdateItem middle = SoftwareUpdate::newestItem(feed(item("middle", "101", "1.0.1")));
    QCOMPARE(middle.shortVersionString, QStringLiteral("1.0.1"));
    QCOMPARE(middle.date, QDateTime(QDate(2001, 3, 24), QTime(15, 45), Qt::UTC));
    // An item without a version is no candidate, and the empty version in the result tells the
    // caller that there is none.
    QVERIFY(SoftwareUpdate::newestItem(feed("<item><title>no version</title></item>")).version.isEmpty());
}

void SoftwareUpdateTest::damagedFeedIsAnError()
{
    // The three texts are XML that breaks off, well-formed XML that is not a feed, and nothing at
    // all. Each must give an error text besides the empty item.
    for (const QByteArray& text :
        { QByteArray("<rss><channel><item>"), QByteArray("<html><body/></html>"), QByteArray() }) {
        QString error;
        QVERIFY(SoftwareUpdate::newestItem(text, &error).version.isEmpty());
        QVERIFY2(!error.isEmpty(), text.constData());
    }
}

void SoftwareUpdateTest::checkAnswersFromTheServedFeed_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("body");
    // Empty means that noUpdateFound is expected instead of updateFound.
    QTest::addColumn<QString>("found");
    QTest::addColumn<bool>("failed");
    QTest::newRow("newer release") << QByteArray("200 OK") << feed(item("old", "90") + item("new", "101"))
                                   << "101" << false;
    QTest::newRow("same release") << QByteArray("200 OK") << feed(item("same", "100")) << "" << false;
    // A feed without items is a valid answer and ends without a failure, unlike the page in the
    // last row that is not a feed.
    QTest::newRow("empty feed") << QByteArray("200 OK") << feed("") << "" << false;
    QTest::newRow("not found") << QByteArray("404 Not Found") << QByteArray("gone") << "" << true;
    QTest::newRow("not a feed") << QByteArray("200 OK") << QByteArray("<html/>") << "" << true;
}

void SoftwareUpdateTest::checkAnswersFromTheServedFeed()
{
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, found);
    QFETCH(bool, failed);
    FeedServer server;
    server.status = status;
    server.body = body;
    writeInfo(server.url());
    SoftwareUpdate update;
    QSignalSpy foundSpy(&update, &SoftwareUpdate::updateFound);
    QSignalSpy notFound(&update, &SoftwareUpdate::noUpdateFound);
    QSignalSpy failures(&update, &SoftwareUpdate::checkFailed);
    LogCapture log;
    update.checkForUpdates();
    QVERIFY(update.isChecking());
    // The first check is still running, so this call must do nothing; the single request line
    // counted below confirms it.
    update.checkForUpdates(); // one check at a time
    // Exactly one of the two signals ends a check. A failed check ends with noUpdateFound as well,
    // and checkFailed must have been sent by then, since its count is compared without further
    // waiting.
    QTRY_COMPARE(foundSpy.size() + notFound.size(), 1);
    QVERIFY(!update.isChecking());
    QCOMPARE(server.requestLines.size(), 1);
    QCOMPARE(failures.size(), failed ? 1 : 0);
    QCOMPARE(log.lines().size(), failed ? 1 : 0);
    if (found.isEmpty()) {
        QCOMPARE(notFound.size(), 1);
    } else {
        QCOMPARE(foundSpy.size(), 1);
        QCOMPARE(foundSpy[0][0].value<SoftwareUpdateItem>().version, found);
    }
}

void SoftwareUpdateTest::feedParametersTravelInTheQuery()
{
    FeedServer server;
    server.body = feed("");
    writeInfo(server.url());
    SoftwareUpdate update;
    // Only key and value go into the query, with true written as 1; the two display entries are
    // left out. The request therefore ends in ?beta=1.
    update.setFeedParameters(
        { QVariantMap { { QStringLiteral("key"), QStringLiteral("beta") }, { QStringLiteral("value"), true },
            { QStringLiteral("displayKey"), QStringLiteral("Enable beta updates") },
            { QStringLiteral("displayValue"), QStringLiteral("Yes") } } });
    QSignalSpy notFound(&update, &SoftwareUpdate::noUpdateFound);
    update.checkForUpdates();
    QTRY_COMPARE(notFound.size(), 1);
    // value(0) gives an empty array when no request arrived, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(server.requestLines.value(0), QByteArray("GET /appcast.xml?beta=1 HTTP/1.1"));
}

void SoftwareUpdateTest::unsafeOrMissingFeedIsNotFetched_data()
{
    QTest::addColumn<QString>("feedUrl");
    QTest::newRow("plain http elsewhere") << "http://updates.example.org/appcast.xml";
    // This address names the local machine, so the row shows that the host does not make up for an
    // unsupported scheme.
    QTest::newRow("another scheme") << "ftp://127.0.0.1/appcast.xml";
    QTest::newRow("no feed named") << "";
}

void SoftwareUpdateTest::unsafeOrMissingFeedIsNotFetched()
{
    QFETCH(QString, feedUrl);
    writeInfo(feedUrl);
    SoftwareUpdate update;
    QSignalSpy notFound(&update, &SoftwareUpdate::noUpdateFound);
    QSignalSpy failures(&update, &SoftwareUpdate::checkFailed);
    LogCapture log;
    update.checkForUpdates();
    // Checked directly after the call, without waiting: the refusal is reported before
    // checkForUpdates() returns, and both signals are sent.
    QCOMPARE(failures.size(), 1);
    QCOMPARE(notFound.size(), 1);
    QVERIFY(!update.isChecking());
}

void SoftwareUpdateTest::relaunchWaitsWhileTheOwnerPostpones()
{
    writeInfo(QString());
    // The relaunch tool of this bundle is a stand-in that writes its arguments.
    const QString record = m_bundle->filePath(QStringLiteral("record"));
    // The script writes each of its arguments on a line of its own, so the record shows exactly
    // what the tool was given.
    const QString tool = writeFile(m_bundle->filePath(QStringLiteral("Contents/Resources/relaunch")),
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + "'\n");
    // Without the execute permission the script could not be started as a program.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(SoftwareUpdate::relaunchToolPath(), tool);

    SoftwareUpdate update;
    QSignalSpy relaunched(&update, &SoftwareUpdate::relaunchRequested);
    std::function<void()> held;
    // Returning true means that the owner has taken over and will call the function it was given
    // when it is ready. Returning false lets the relaunch go ahead, which is what happens for
    // version 102 below.
    update.setPostponeRelaunchHandler([&](const SoftwareUpdateItem& item, std::function<void()> relaunch) {
        if (item.version != QLatin1String("101"))
            return false;
        held = relaunch;
        return true;
    });
    SoftwareUpdateItem item;
    item.version = QStringLiteral("101");
    update.relaunchForUpdate(item);
    // While the owner holds the function, neither the signal has been sent nor the tool run.
    QCOMPARE(relaunched.size(), 0);
    QVERIFY(held);
    QVERIFY(!QFile::exists(record));
    held();
    QCOMPARE(relaunched.size(), 1);
    // The tool gets the path of the bundle and then the number of this process, each followed by a
    // line end in the record.
    const QByteArray expected = QFile::encodeName(m_bundle->path()) + '\n'
        + QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    const auto recorded = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // The tool is a process of its own, so its record may be missing or incomplete at first. The
    // comparison is repeated until it matches or time runs out.
    QTRY_COMPARE(recorded(), expected);

    // Not postponed: at once.
    item.version = QStringLiteral("102");
    update.relaunchForUpdate(item);
    // The count goes from 1 to 2 during the call itself, without the held function being called
    // again.
    QCOMPARE(relaunched.size(), 2);
}

QTEST_GUILESS_MAIN(SoftwareUpdateTest)
#include "SoftwareUpdateTest.moc"
