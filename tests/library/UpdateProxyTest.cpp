#include "QVPreferenceKeys.h"
#include "QVUpdateProxy.h"
#include "QVUpdater.h"
#include "TestEnvironment.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

using namespace TestEnvironment;

namespace {

// A stand-in for a proxy (there is no network here): it records the head
// of every request and refuses it, as a proxy that will not connect does.
class RecordingProxy : public QObject {
public:
    RecordingProxy()
    {
        QVERIFY(m_server.listen(QHostAddress::LocalHost));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray head = socket->readAll();
                    requests << head;
                    socket->write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QList<QByteArray> requests;

private:
    QTcpServer m_server;
};

class Owner : public QVUpdaterDelegate {
public:
    QString path;
    bool finished = false;
    void updateStarted() override { }
    void updateFinishedWithStatus(int) override { finished = true; }
    bool updaterNeedsExit1FreshclamFlag() override { return false; }
    void setUpdaterNeedsExit1FreshclamFlag(bool) override { }
    bool logUpdates() override { return false; }
    QString enginePath() override { return path; }
    QString updateLogPath() override { return {}; }
    bool wantUpdatePercentages() override { return false; }
};

// One real update by the engine's freshclam with this environment.
void runUpdate(const QString& engine, const QProcessEnvironment& environment, RecordingProxy* proxy)
{
    Owner owner;
    owner.path = engine;
    QVUpdater updater(&owner);
    QThread thread;
    updater.moveToThread(&thread);
    thread.start();
    QVUpdateSettings settings = QVUpdateSettings::of(&owner);
    settings.environment = environment;
    QVUpdater* target = &updater;
    target->jobs()->post([target, settings] { target->runUpdate(settings); });
    QVERIFY(QTest::qWaitFor([&] { return owner.finished; }, 120000));
    thread.quit();
    thread.wait();
    QVERIFY2(!proxy->requests.isEmpty(), "the updater never reached the proxy");
}

bool anyFileHolds(const QString& folder, const QByteArray& text)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        if (readFile(files.next()).contains(text))
            return true;
    return false;
}

} // namespace

class UpdateProxyTest : public QObject {
    Q_OBJECT

private slots:
    void proxyWithoutPasswordReachesFreshclamsConfiguration();
    void passwordTravelsOnlyInTheUpdatersEnvironment();
    void desktopProxyAndNoProxy();
};

void UpdateProxyTest::proxyWithoutPasswordReachesFreshclamsConfiguration()
{
    TempHome home;
    EnginePrefix engine({ .eicar = true, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    RecordingProxy proxy;
    const QVUpdateProxy chosen { QVUpdateProxy::Mode::Manual, "127.0.0.1", proxy.port(), "alice", "" };

    // The desktop's proxy variables do not outvote the one chosen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("https_proxy", "http://127.0.0.1:1/");
    QCOMPARE(chosen.handOver(engine.path(), &environment), QVUpdateProxy::Handed::InConfiguration);
    QVERIFY(!environment.contains("https_proxy"));
    const QByteArray configuration = readFile(engine.path() + "/etc/freshclam.conf");
    QVERIFY2(configuration.contains(
                 "\nHTTPProxyServer 127.0.0.1\nHTTPProxyPort " + QByteArray::number(proxy.port()) + "\n")
            && !configuration.contains("HTTPProxyUsername"),
        configuration.constData());
    // Handing it over again leaves the file as it is.
    QCOMPARE(chosen.handOver(engine.path(), &environment), QVUpdateProxy::Handed::InConfiguration);
    QCOMPARE(readFile(engine.path() + "/etc/freshclam.conf"), configuration);

    runUpdate(engine.path(), environment, &proxy);
    QVERIFY2(proxy.requests.first().startsWith("CONNECT database.clamav.net:443 "),
        proxy.requests.first().constData());
    QVERIFY(!proxy.requests.first().contains("Proxy-Authorization"));
}

void UpdateProxyTest::passwordTravelsOnlyInTheUpdatersEnvironment()
{
    TempHome home;
    EnginePrefix engine({ .eicar = true, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    RecordingProxy proxy;
    // A proxy the engine's configuration named before (the system's, copied
    // when the engine was laid out) gives way to the chosen one.
    writeFile(engine.path() + "/etc/freshclam.conf",
        readFile(engine.path() + "/etc/freshclam.conf")
            + "HTTPProxyServer old.example.org\nHTTPProxyPort 8080\n");
    const QVUpdateProxy chosen { QVUpdateProxy::Mode::Manual, "127.0.0.1", proxy.port(), "alice",
        "s3cr:t p@ss" };

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QCOMPARE(chosen.handOver(engine.path(), &environment), QVUpdateProxy::Handed::InEnvironment);
    QVERIFY(!readFile(engine.path() + "/etc/freshclam.conf").contains("HTTPProxy"));
    QVERIFY(!anyFileHolds(engine.path(), "s3cr"));
    QVERIFY(!anyFileHolds(home.path(), "s3cr"));
    const QString url = "http://alice:s3cr%3At%20p%40ss@127.0.0.1:" + QString::number(proxy.port()) + "/";
    QCOMPARE(environment.value("https_proxy"), url);
    QCOMPARE(environment.value("http_proxy"), url);

    runUpdate(engine.path(), environment, &proxy);
    const QByteArray request = proxy.requests.first();
    QVERIFY2(request.startsWith("CONNECT database.clamav.net:443 "), request.constData());
    QVERIFY2(request.contains("Proxy-Authorization: Basic " + QByteArray("alice:s3cr:t p@ss").toBase64()),
        request.constData());
}

void UpdateProxyTest::desktopProxyAndNoProxy()
{
    TempHome home;
    EnginePrefix engine({ .eicar = true, .record = false });
    QVERIFY2(engine.isValid(), qPrintable(engine.errorText()));
    // The desktop's proxy as Qt reads it (the environment here).
    qputenv("https_proxy", "http://proxy.example.org:3128/");
    qputenv("http_proxy", "http://proxy.example.org:3128/");
    const QVariantMap system { { QVPrefs::ProxyMode, "system" } };
    const QVUpdateProxy desktop
        = QVUpdateProxy::fromPreferences([&](const QString& key) { return system.value(key); });
    QCOMPARE(desktop.host, QStringLiteral("proxy.example.org"));
    QCOMPARE(desktop.port, 3128);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QCOMPARE(desktop.handOver(engine.path(), &environment), QVUpdateProxy::Handed::InConfiguration);
    QVERIFY(readFile(engine.path() + "/etc/freshclam.conf").contains("HTTPProxyServer proxy.example.org\n"));

    // "No proxy": the block goes, and so do the desktop's variables.
    const QVariantMap none { { QVPrefs::ProxyMode, "none" } };
    const QVUpdateProxy direct
        = QVUpdateProxy::fromPreferences([&](const QString& key) { return none.value(key); });
    environment = QProcessEnvironment::systemEnvironment();
    QCOMPARE(direct.handOver(engine.path(), &environment), QVUpdateProxy::Handed::Nothing);
    QVERIFY(!readFile(engine.path() + "/etc/freshclam.conf").contains("HTTPProxy"));
    QVERIFY(!environment.contains("https_proxy") && !environment.contains("http_proxy"));
    qunsetenv("https_proxy");
    qunsetenv("http_proxy");

    // The distribution's engine keeps its configuration; the proxy goes in
    // the environment.
    QVUpdateProxy chosen { QVUpdateProxy::Mode::Manual, "127.0.0.1", 3128, "", "" };
    environment = QProcessEnvironment();
    QCOMPARE(chosen.handOver("/usr", &environment), QVUpdateProxy::Handed::InEnvironment);
    QCOMPARE(environment.value("https_proxy"), QStringLiteral("http://127.0.0.1:3128/"));
}

QTEST_GUILESS_MAIN(UpdateProxyTest)
#include "UpdateProxyTest.moc"
