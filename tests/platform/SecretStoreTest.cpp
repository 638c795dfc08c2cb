#include "SecretStore.h"
#include "TestEnvironment.h"

#include <QDirIterator>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

using namespace TestEnvironment;

namespace {

const QString Key = QStringLiteral("update-proxy");
const QByteArray Secret = "pr0xy-secret-7d1e";

bool anyFileHolds(const QString& folder, const QByteArray& text)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext())
        if (readFile(files.next()).contains(text))
            return true;
    return false;
}

} // namespace

// The desktop's keyring, the real one: GNOME Keyring's Secret Service on the
// test's own session bus, with a login keyring made for the test.
class SecretStoreTest : public QObject {
    Q_OBJECT

private slots:
    void withoutAKeyringNothingIsStored();
    void keptInTheKeyringAndInNoFile();
};

void SecretStoreTest::withoutAKeyringNothingIsStored()
{
    TempHome home;
    QString error;
    QVERIFY(!SecretStore::write(Key, QString::fromLatin1(Secret), &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(SecretStore::read(Key, &error).isEmpty());
    // No plain fallback: the secret is nowhere in the user's files.
    QVERIFY(!anyFileHolds(home.path(), Secret));
}

void SecretStoreTest::keptInTheKeyringAndInNoFile()
{
    if (QStandardPaths::findExecutable("gnome-keyring-daemon").isEmpty())
        QSKIP("gnome-keyring is not installed");
    TempHome home;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/.local/share"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.path()));
    QProcess keyring;
    keyring.start("gnome-keyring-daemon", { "--foreground", "--unlock", "--components=secrets" });
    QVERIFY(keyring.waitForStarted());
    keyring.write("login password of the test");
    keyring.closeWriteChannel();
    const auto stop = qScopeGuard([&] {
        keyring.terminate();
        keyring.waitForFinished();
    });
    // It owns its name on the bus once the keyring is open.
    QVERIFY(QTest::qWaitFor(
        [] {
            return QProcess::execute("dbus-send",
                       { "--session", "--print-reply", "--dest=org.freedesktop.secrets",
                           "/org/freedesktop/secrets", "org.freedesktop.DBus.Peer.Ping" })
                == 0;
        },
        10000));

    QString error;
    QVERIFY2(SecretStore::write(Key, QString::fromLatin1(Secret), &error), qPrintable(error));
    QCOMPARE(SecretStore::read(Key, &error), QString::fromLatin1(Secret));
    QVERIFY(!anyFileHolds(home.path(), Secret));
    // An empty secret removes the entry.
    QVERIFY2(SecretStore::write(Key, QString(), &error), qPrintable(error));
    QVERIFY(SecretStore::read(Key, &error).isEmpty());
    qunsetenv("XDG_RUNTIME_DIR");
}

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "SecretStoreTest.moc"
