/*
 * Tests that the first start under an identifier becomes the primary instance and that later
 * starts pass it their arguments and step back. Arguments are first split into paths and URLs,
 * with paths made absolute in the directory of the start that received them. The two tests over
 * the bus cover both directions: a helper process is first and this process comes later, then the
 * roles are swapped. The helper reports what arrives on its standard output, while this process
 * watches its own signals.
 */
#include "SingleInstance.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// One instance per user over the real session bus; the other start is
// BusPeer.
class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot before the others, and a skip here skips all of them, including the
    // splitting of arguments.
    void initTestCase();
    void argumentsAreSplitIntoPathsAndUrls_data();
    void argumentsAreSplitIntoPathsAndUrls();
    void laterStartHandsItsArgumentsToTheFirst();
    void laterStartOfAnotherProgramReachesUs();
};

void SingleInstanceTest::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        QSKIP("needs a session bus: run under dbus-run-session");
}

void SingleInstanceTest::argumentsAreSplitIntoPathsAndUrls_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("url");
    // The expected paths are built from the current directory, so it must not change between here
    // and the rows. The test that changes it is declared later and so runs later.
    const QString here = QDir::currentPath();
    QTest::newRow("relative path") << "some/file.txt" << here + "/some/file.txt"
                                   << "";
    QTest::newRow("absolute path") << "/srv/a b"
                                   << "/srv/a b"
                                   << "";
    QTest::newRow("dotted path") << "../x" << QDir::cleanPath(here + "/../x") << "";
    QTest::newRow("update URL") << "quorvex://update"
                                << ""
                                << "quorvex://update";
    // The URL has to be passed on as typed, whereas QUrl would turn the scheme and host into lower
    // case.
    QTest::newRow("capitals kept") << "Quorvex://UPDATE"
                                   << ""
                                   << "Quorvex://UPDATE";
    QTest::newRow("file URL") << "file:///srv/a%20b"
                              << "/srv/a b"
                              << "";
    // A colon alone does not make a URL: started in /srv, "notes:today" becomes /srv/notes:today.
    QTest::newRow("colon in a name") << "notes:today" << here + "/notes:today"
                                     << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
}

void SingleInstanceTest::argumentsAreSplitIntoPathsAndUrls()
{
    QFETCH(QString, argument);
    QFETCH(QString, path);
    QFETCH(QString, url);
    QStringList paths, urls;
    SingleInstance::classifyArguments({ argument }, &paths, &urls);
    // An empty column stands for an empty list, so each row also checks that nothing landed in the
    // other list. The empty argument ends up in neither.
    QCOMPARE(paths, path.isEmpty() ? QStringList() : QStringList { path });
    QCOMPARE(urls, url.isEmpty() ? QStringList() : QStringList { url });
}

void SingleInstanceTest::laterStartHandsItsArgumentsToTheFirst()
{
    // The process number keeps test runs going on at the same time from competing for one name.
    const QString identifier
        = QStringLiteral("org.quorvex.test.First%1").arg(QCoreApplication::applicationPid());
    QProcess first;
    first.start(QStringLiteral(BUS_PEER), { QStringLiteral("instance"), identifier });
    // Waiting for "ready" settles the order. Without it this process might claim the name first
    // and become the primary instance.
    QVERIFY(first.waitForReadyRead(20000));
    QCOMPARE(first.readLine().trimmed(), QByteArray("ready"));

    QTemporaryDir dir;
    // The helper is already running and keeps its own directory. "a file" can therefore arrive
    // with this directory in front only if the later start resolved it before handing it over.
    QVERIFY(QDir::setCurrent(dir.path()));
    {
        SingleInstance later(identifier);
        QCOMPARE(later.claim({ QStringLiteral("a file"), QStringLiteral("/x/y"),
                     QStringLiteral("Quorvex://update") }),
            SingleInstance::Role::Secondary);
    }
    {
        SingleInstance bare(identifier);
        QCOMPARE(bare.claim({}), SingleInstance::Role::Secondary);
    }
    {
        // The helper ends after receiving this URL, which is what the wait below relies on.
        SingleInstance quitter(identifier);
        QCOMPARE(quitter.claim({ QStringLiteral("peer://quit") }), SingleInstance::Role::Secondary);
    }
    QVERIFY(first.waitForFinished(20000));
    const QStringList lines = QString::fromUtf8(first.readAll()).trimmed().split(QLatin1Char('\n'));
    // One line for each event, in the order of the starts. Files of one start arrive together,
    // joined here by "|", and the start without arguments shows up as "activated".
    QCOMPARE(lines,
        QStringList({ QStringLiteral("files ") + dir.path() + QStringLiteral("/a file|/x/y"),
            QStringLiteral("url Quorvex://update"), QStringLiteral("activated"),
            QStringLiteral("url peer://quit") }));

    // With the first one gone, the name is free again.
    SingleInstance next(identifier);
    QCOMPARE(next.claim({}), SingleInstance::Role::Primary);
}

void SingleInstanceTest::laterStartOfAnotherProgramReachesUs()
{
    const QString identifier
        = QStringLiteral("org.quorvex.test.Ours%1").arg(QCoreApplication::applicationPid());
    SingleInstance ours(identifier);
    QCOMPARE(ours.claim({}), SingleInstance::Role::Primary);
    QSignalSpy files(&ours, &SingleInstance::filesOpened);
    QSignalSpy urls(&ours, &SingleInstance::urlOpened);
    QSignalSpy activations(&ours, &SingleInstance::activated);

    // The later start blocks on its call until we answer, so run it
    // without waiting.
    QProcess later;
    // Started in the root directory, the relative argument "tmp" must arrive as /tmp.
    later.setWorkingDirectory(QStringLiteral("/"));
    later.start(QStringLiteral(BUS_PEER),
        { QStringLiteral("instance"), identifier, QStringLiteral("tmp"),
            QStringLiteral("quorvex://update") });
    // The check repeats while events are processed, so this process can answer the call. The exit
    // code is compared as well because a helper that failed to start would also count as not
    // running.
    QTRY_COMPARE(later.state(), QProcess::NotRunning);
    QCOMPARE(later.exitCode(), 3);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files[0][0].toStringList(), QStringList { QStringLiteral("/tmp") });
    QCOMPARE(urls.size(), 1);
    QCOMPARE(urls[0][0].toString(), QStringLiteral("quorvex://update"));
    // A start that brought files or URLs does not also report an activation; that is left to a
    // start without arguments.
    QCOMPARE(activations.size(), 0);
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
