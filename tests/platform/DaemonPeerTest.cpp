/*
 * Runs DaemonPeer against inputs made up on the spot, so neither a daemon nor a connection is
 * needed. The folder test builds a real directory for each row, with that row's mode, owner and
 * link, and expects a reason exactly when the socket is refused. The listener test hands table
 * text straight to tcpListenerUser, which makes the expected uids fixed numbers instead of
 * whatever the machine has. The two tests share no state.
 */
#include "DaemonPeer.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

// Who a daemon is: the folders above its socket, and the owner of a TCP
// listener as /proc/net/tcp and tcp6 list it.
class DaemonPeerTest : public QObject {
    Q_OBJECT

private slots:
    void socketFoldersOnlyAllowedUsersCanChange_data();
    void socketFoldersOnlyAllowedUsersCanChange();
    void tcpListenerOwnerFromTheKernelsTables();
};

void DaemonPeerTest::socketFoldersOnlyAllowedUsersCanChange_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("foreignOwner");
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("safe");
    QTest::newRow("private") << 0700 << false << false << true;
    QTest::newRow("readable by all") << 0755 << false << false << true;
    QTest::newRow("writable by all") << 0777 << false << false << false;
    QTest::newRow("writable by the group") << 0775 << false << false << false;
    // The sticky bit keeps users from renaming or removing entries of others, which is why 01777
    // passes where 0777 does not.
    QTest::newRow("sticky, as /tmp") << 01777 << false << false << true;
    QTest::newRow("another user's") << 0755 << true << false << false;
    // The link itself lies in a folder of mode 0700, so the refusal can come only from the folder
    // it leads to.
    QTest::newRow("a link into a folder writable by all") << 0777 << false << true << false;
    QTest::newRow("a link into a private folder") << 0700 << false << true << true;
}

void DaemonPeerTest::socketFoldersOnlyAllowedUsersCanChange()
{
    QFETCH(int, mode);
    QFETCH(bool, foreignOwner);
    QFETCH(bool, throughLink);
    QFETCH(bool, safe);
    QTemporaryDir dir;
    // Holds the parent at a fixed mode, leaving the folder below it as the only thing a row
    // varies.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0700) == 0);
    const QString folder = dir.filePath(QStringLiteral("run"));
    QDir().mkpath(folder);
    // Set by chmod because the umask would cut a mode given at creation: with 022, 0777 would
    // become 0755.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)) == 0);
    if (foreignOwner) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QVERIFY(::chown(QFile::encodeName(folder).constData(), 54321, 54321) == 0);
    }
    QString socket = writeFile(folder + QStringLiteral("/clamd.sock"), QByteArray());
    if (throughLink) {
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("link"))));
        socket = dir.filePath(QStringLiteral("link/clamd.sock"));
    }
    QString why;
    QCOMPARE(DaemonPeer::foldersAreSafe(socket, DaemonPeer::Users::allowedFor(QString()), &why), safe);
    QCOMPARE(why.isEmpty(), safe);
}

void DaemonPeerTest::tcpListenerOwnerFromTheKernelsTables()
{
    const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 127.0.0.1:3310 listened on by uid 1001; the daemon's end of a
    // connection from 127.0.0.1:40000 accepted by uid 1002 (SO_REUSEPORT
    // aside, the same listener); an IPv6 wildcard listener on 3311 by 110.
    const QByteArray tcp = header
        + "   0: 0100007F:0CEE 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 1 1 0000000000000000 100 0 0 10 0\n"
          "   1: 0100007F:0CEE 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1002        0 2 1 0000000000000000 20 4 30 10 -1\n"
          "   2: 0100007F:9C40 0100007F:0CEE 01 00000000:00000000 00:00000000 00000000     0        0 3 1 0000000000000000 20 4 30 10 -1\n";
    const QByteArray tcp6 = header
        + "   0: 00000000000000000000000000000000:0CEF 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000   110        0 4 1 0000000000000000 100 0 0 10 0\n";
    // An IPv4 address in its IPv6-mapped form of 16 bytes. The length 4 is needed because the
    // literal contains zero bytes.
    const QByteArray loopback = QByteArray(10, '\0') + QByteArray(2, char(0xff)) + QByteArray("\x7f\0\0\x01", 4);
    const QByteArray other = QByteArray(10, '\0') + QByteArray(2, char(0xff)) + QByteArray("\x7f\0\0\x02", 4);
    // The accepted end of this very connection tells.
    QCOMPARE(DaemonPeer::tcpListenerUser(loopback, 3310, loopback, 40000, tcp, tcp6), qint64(1002));
    // Else the one listening there.
    QCOMPARE(DaemonPeer::tcpListenerUser(loopback, 3310, loopback, 40001, tcp, tcp6), qint64(1001));
    // Only the IPv6 wildcard has this port, and it counts for an IPv4 address too.
    QCOMPARE(DaemonPeer::tcpListenerUser(loopback, 3311, loopback, 40002, tcp, tcp6), qint64(110));
    // Nobody listens on that address and port.
    QCOMPARE(DaemonPeer::tcpListenerUser(other, 3310, loopback, 40003, tcp, tcp6), qint64(-1));
    QCOMPARE(DaemonPeer::tcpListenerUser(loopback, 3312, loopback, 40004, tcp, tcp6), qint64(-1));
    // The ports are those that gave 1002 above, so without readable rows the answer is -1 and not
    // a guess.
    QCOMPARE(DaemonPeer::tcpListenerUser(loopback, 3310, loopback, 40000, "garbage\n1: x y z\n", QByteArray()), qint64(-1));
}

QTEST_GUILESS_MAIN(DaemonPeerTest)
#include "DaemonPeerTest.moc"
