/*
 * Lists the mounted volumes and checks which mount points a user gets to see, and in what order.
 * Two tests move the root folder to a temporary directory, one with a mount table of its own and
 * one without. The last reads the table of the running system, which works because cleanup resets
 * the root after each test.
 */
#include "Volumes.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QTemporaryDir>
#include <QTest>

using namespace TestEnvironment;

// The mount table comes from a file under a root folder of the test's own.
class VolumesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { RootPath::setRoot(QString()); }
    void userVisibleVolumesRootFirst();
    void unreadableTableStillHasTheRoot();
    void realTableListsTheRoot();
};

void VolumesTest::userVisibleVolumesRootFirst()
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("proc/self/mountinfo")),
        "22 1 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n"
        "23 1 0:22 / /sys rw,nosuid shared:2 - sysfs sysfs rw\n"
        "25 28 0:5 / /dev rw,nosuid shared:8 - devtmpfs udev rw,size=8g\n"
        "40 28 8:3 / /home rw,relatime shared:30 - ext4 /dev/sda3 rw\n"
        "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
        "41 28 8:1 / /boot/efi rw,relatime shared:31 - vfat /dev/sda1 rw\n"
        "42 26 0:40 / /run/user/1000 rw,nosuid shared:300 - tmpfs tmpfs rw,size=1g\n"
        "43 26 8:17 / /run/media/ann/USB\\040Stick rw,nosuid shared:301 - vfat /dev/sdb1 rw\n"
        "44 28 7:0 / /snap/core/16202 ro,nodev shared:32 - squashfs /dev/loop0 ro\n"
        "45 28 8:33 / /mnt/back\\134up rw shared:33 opt:1 - ext4 /dev/sdc1 rw\n"
        "46 28 8:33 / /home rw shared:34 - ext4 /dev/sdc2 rw\n"
        "47 28 0:50 / /tmp rw shared:35 - tmpfs tmpfs rw\n"
        "48 28 0:51 / /media/disk rw - fuseblk /dev/sdd1 rw\n"
        "this line is damaged\n"
        "49 28 0:52 / /srv/nfs rw shared:36 - nfs4 host:/export rw\n");
    RootPath::setRoot(root.path());
    QCOMPARE(Volumes::mountedVolumes(),
        QStringList({ QStringLiteral("/"), QStringLiteral("/home"),
            QStringLiteral("/run/media/ann/USB Stick"), QStringLiteral("/mnt/back\\up"),
            QStringLiteral("/media/disk"), QStringLiteral("/srv/nfs") }));
}

void VolumesTest::unreadableTableStillHasTheRoot()
{
    // Left empty, so there is no proc/self/mountinfo to open.
    QTemporaryDir root;
    RootPath::setRoot(root.path());
    QCOMPARE(Volumes::mountedVolumes(), QStringList { QStringLiteral("/") });
}

void VolumesTest::realTableListsTheRoot()
{
    const QStringList volumes = Volumes::mountedVolumes();
    QVERIFY(!volumes.isEmpty());
    QCOMPARE(volumes.first(), QStringLiteral("/"));
    // The root has its own line in the table and must not be added a second time.
    QCOMPARE(volumes.count(QStringLiteral("/")), 1);
    QVERIFY(!volumes.contains(QStringLiteral("/proc")));
}

QTEST_GUILESS_MAIN(VolumesTest)
#include "VolumesTest.moc"
