// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bundle.h"
#include "FeedServer.h"
#include "HelpBook.h"
#include "Localization.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Help opens the documentation page when it answers, and otherwise the
// manual that the build put into each bundle as HTML. xdg-open is a
// stand-in on PATH that writes what it was asked to open.
class HelpBookTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyBundleCarriesTheManual();
    void thePageWhenItAnswersTheManualOtherwise_data();
    void thePageWhenItAnswersTheManualOtherwise();
    void aBundleWithoutTheManualOpensNothing();
    void theManualInTheUsersLanguage();

private:
    QUrl openHelp(const QUrl& page);

    QTemporaryDir m_dir;
    QByteArray m_oldPath;
    QString m_build;
};

void HelpBookTest::initTestCase()
{
    // The bundles under test come from the build tree. Without this variable the setup fails, and
    // QTest then runs none of the tests.
    m_build = qEnvironmentVariable("QUORVEX_BUILD_DIR");
    QVERIFY(!m_build.isEmpty());
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
    // The script appends its first argument to a file "opened" beside itself, where openHelp looks
    // for it.
    TestEnvironment::writeFile(m_dir.filePath(QStringLiteral("bin/xdg-open")),
        "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened\"\n");
    QFile::setPermissions(m_dir.filePath(QStringLiteral("bin/xdg-open")),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(m_dir.filePath(QStringLiteral("bin"))) + ':' + m_oldPath);
    Bundle::setMainBundlePath(m_build + QStringLiteral("/Quorvex.app"));
    // English, whatever the suite runs in; the German manual has its own case.
    qputenv("LANGUAGE", "en");
    Localization::setResourceFolder(QString());
}

void HelpBookTest::cleanupTestCase()
{
    qputenv("PATH", m_oldPath);
}

QUrl HelpBookTest::openHelp(const QUrl& page)
{
    // Clears the record of an earlier call, which would otherwise be read as the result of this
    // one.
    QFile::remove(m_dir.filePath(QStringLiteral("bin/opened")));
    // An empty URL is a valid answer, so waiting needs a start value that differs from it.
    QUrl answered(QStringLiteral("unset:"));
    HelpBook::open(page, [&answered](const QUrl& url) { answered = url; }, 2000);
    if (!QTest::qWaitFor([&answered] { return answered != QUrl(QStringLiteral("unset:")); }, 10000))
        return QUrl(QStringLiteral("no-answer:"));
    if (!answered.isEmpty()) {
        // What the browser was really handed.
        QFile opened(m_dir.filePath(QStringLiteral("bin/opened")));
        if (!QTest::qWaitFor([&opened] { return opened.exists() && opened.size() > 0; }, 5000)
            || !opened.open(QIODevice::ReadOnly))
            return QUrl(QStringLiteral("not-opened:"));
        const QUrl handed(QString::fromUtf8(opened.readAll().trimmed()));
        if (handed != answered)
            return QUrl(QStringLiteral("mismatch:") + handed.toString());
    }
    return answered;
}

void HelpBookTest::everyBundleCarriesTheManual()
{
    // The second bundle is nested inside the first, and each must hold a complete copy of its own.
    for (const char* bundle : { "Quorvex.app", "Quorvex.app/Contents/Resources/QuorvexSentry.app",
             "QuorvexSentryII.app" }) {
        const QString help = m_build + QLatin1Char('/') + QLatin1String(bundle) + QStringLiteral("/Contents/Resources/Help");
        QFile index(help + QStringLiteral("/index.html"));
        QVERIFY2(index.open(QIODevice::ReadOnly), bundle);
        const QByteArray text = index.readAll();
        // Each page is checked twice, as a link in the index and as a file, so that neither a dead
        // link nor an unlisted page passes.
        for (const char* page : { "quorvex.1", "Kalendo.1", "quorvex-jobs.5", "newsyslog.8", "gfslogger.8" }) {
            QVERIFY2(text.contains(QByteArray("href=\"") + page + ".html\""), page);
            QVERIFY2(QFile::exists(help + QLatin1Char('/') + QLatin1String(page) + QStringLiteral(".html")), page);
        }
        QFile main(help + QStringLiteral("/quorvex.1.html"));
        QVERIFY(main.open(QIODevice::ReadOnly));
        const QByteArray page = main.readAll();
        QVERIFY(page.contains("DESCRIPTION"));
        // Our pages link to each other and back to the index; no page
        // reaches outside the bundle for its style.
        QVERIFY(page.contains("<a href=\"Kalendo.1.html\"><b>Kalendo</b>(1)</a>"));
        QVERIFY(page.contains("href=\"index.html\""));
        QVERIFY(page.contains("href=\"help.css\""));
        QVERIFY(QFile::exists(help + QStringLiteral("/help.css")));
    }
}

void HelpBookTest::thePageWhenItAnswersTheManualOtherwise_data()
{
    // An empty status and "plain" are not sent as HTTP statuses; the test reads them as signs to
    // change the page's address.
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<bool>("online");
    QTest::newRow("the page answers") << QByteArray("200 OK") << true;
    QTest::newRow("the page is missing") << QByteArray("404 Not Found") << false;
    QTest::newRow("the site fails") << QByteArray("503 Service Unavailable") << false;
    QTest::newRow("nothing listens") << QByteArray() << false;
    QTest::newRow("plain http off this machine") << QByteArray("plain") << false;
}

void HelpBookTest::thePageWhenItAnswersTheManualOtherwise()
{
    QFETCH(QByteArray, status);
    QFETCH(bool, online);
    const QUrl offline = QUrl::fromLocalFile(m_build + QStringLiteral("/Quorvex.app/Contents/Resources/Help/index.html"));
    FeedServer server;
    server.status = status;
    QUrl page(server.url());
    page.setPath(QStringLiteral("/documentation.php"));
    if (status.isEmpty()) {
        // A port nobody listens on any more.
        QTcpServer closed;
        // Listening for a moment obtains a port that is free; once it is closed, a connection
        // there finds no listener.
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        page.setPort(closed.serverPort());
        closed.close();
    } else if (status == "plain") {
        page = QUrl(QStringLiteral("http://quorvex.org/documentation.php"));
    }
    const QUrl opened = openHelp(page);
    QCOMPARE(opened, online ? page : offline);
    // Where the server is asked, exactly one HEAD request is expected, also for 404 and 503, so a
    // failure is not followed by a retry or a GET.
    if (status == "plain")
        QVERIFY(server.requestLines.isEmpty());
    else if (!status.isEmpty())
        QCOMPARE(server.requestLines, QList<QByteArray> { "HEAD /documentation.php HTTP/1.1" });
}

void HelpBookTest::aBundleWithoutTheManualOpensNothing()
{
    QTemporaryDir bundle;
    // The Resources folder exists but holds no Help, so only the manual is lacking.
    QVERIFY(QDir().mkpath(bundle.filePath(QStringLiteral("Contents/Resources"))));
    // This path holds for the whole process and is set back at the end, because the other tests
    // expect the built bundle.
    Bundle::setMainBundlePath(bundle.path());
    TestEnvironment::LogCapture log;
    QCOMPARE(openHelp(QUrl(QStringLiteral("http://quorvex.org/documentation.php"))), QUrl());
    QVERIFY(log.contains(QStringLiteral("carries no help")));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("bin/opened"))));
    Bundle::setMainBundlePath(m_build + QStringLiteral("/Quorvex.app"));
}

void HelpBookTest::theManualInTheUsersLanguage()
{
    const QString help = m_build + QStringLiteral("/Quorvex.app/Contents/Resources/Help");
    qputenv("LANGUAGE", "de");
    // Called after each change of LANGUAGE and before the index is looked up again, here and when
    // going back to English.
    Localization::setResourceFolder(QString());
    QCOMPARE(HelpBook::offlineIndex(), help + QStringLiteral("/de/index.html"));
    QFile index(help + QStringLiteral("/de/index.html"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    const QByteArray text = index.readAll();
    QVERIFY(text.contains("<title>Quorvex-Hilfe</title>"));
    QVERIFY(text.contains("href=\"quorvex.1.html\""));
    // A page not yet translated is the English one, said to be so.
    QVERIFY(text.contains("href=\"../Kalendo.1.html\""));
    QVERIFY(text.contains("(auf Englisch)"));
    QFile page(help + QStringLiteral("/de/quorvex.1.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY(page.readAll().contains("BESCHREIBUNG"));
    // German is also installed as a manual page.
    QVERIFY(QFile::exists(m_build + QStringLiteral("/packaging/man/de/quorvex.1.gz")));
    qputenv("LANGUAGE", "en");
    Localization::setResourceFolder(QString());
    // Shows that the language is looked up anew and that English has no folder of its own.
    QCOMPARE(HelpBook::offlineIndex(), help + QStringLiteral("/index.html"));
}

QTEST_MAIN(HelpBookTest)
#include "HelpBookTest.moc"
