/*
 * Checks two answers drawn from the mount table: the mount points shown to the user, and the
 * device numbers of volumes that change only through this machine. For the first, a table is
 * written as proc/self/mountinfo under a temporary folder and RootPath is pointed there. That root
 * outlives the test function that set it, so cleanup clears it after each one, and
 * realTableListsTheRoot relies on this. For the second, the table and a tree of block devices are
 * handed over as arguments, and no root is set.
 */
#include "Volumes.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace TestEnvironment;

// The mount table comes from a file under a root folder of the test's own.
class VolumesTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after a failed test as well, so no later test reads from a temporary folder that has
    // been removed.
    void cleanup() { RootPath::setRoot(QString()); }
    void userVisibleVolumesRootFirst();
    void unreadableTableStillHasTheRoot();
    void realTableListsTheRoot();
    void volumesThatMayChangeOfflineAreLeftOut();
};

void VolumesTest::userVisibleVolumesRootFirst()
{
    QTemporaryDir root;
    // The root stands fifth here, yet must come first in the answer. \040 and \134 are the table's
    // octal forms of a space and a backslash. /home is mounted twice but listed once, and the
    // fields before the dash vary from none to two. The vfat at /boot/efi is left out while the
    // vfat stick is kept, so the type alone does not decide.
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
    // After the root, the volumes keep the order of the table.
    QCOMPARE(Volumes::mountedVolumes(),
        QStringList({ QStringLiteral("/"), QStringLiteral("/home"),
            QStringLiteral("/run/media/ann/USB Stick"), QStringLiteral("/mnt/back\\up"),
            QStringLiteral("/media/disk"), QStringLiteral("/srv/nfs") }));
}

void VolumesTest::unreadableTableStillHasTheRoot()
{
    // The folder is empty, so there is no proc/self/mountinfo to open under it.
    QTemporaryDir root;
    RootPath::setRoot(root.path());
    QCOMPARE(Volumes::mountedVolumes(), QStringList { QStringLiteral("/") });
}

void VolumesTest::realTableListsTheRoot()
{
    const QStringList volumes = Volumes::mountedVolumes();
    QVERIFY(!volumes.isEmpty());
    QCOMPARE(volumes.first(), QStringLiteral("/"));
    // However often the machine's table names the root, it is listed once.
    QCOMPARE(volumes.count(QStringLiteral("/")), 1);
    QVERIFY(!volumes.contains(QStringLiteral("/proc")));
}

// The table below mounts one device for each reason to leave a volume out, beside two that stay:
// the fixed disk 254:16 and the tmpfs 0:30, which lives in this machine's memory.
void VolumesTest::volumesThatMayChangeOfflineAreLeftOut()
{
    // A block-device tree as sysfs lays it out: each number a link to its
    // device's folder.
    QTemporaryDir sys;
    const QString devices = sys.filePath(QStringLiteral("devices"));
    const QString block = sys.filePath(QStringLiteral("dev/block"));
    QDir().mkpath(block);
    // Makes a device's folder with its files and, given a number, the link that leads to it. A
    // disk without a number is not mounted itself and is reached only as the parent folder of its
    // partition.
    auto device = [&](const QString& folder, const QString& number, const QList<QPair<QString, QByteArray>>& files) {
        QDir().mkpath(devices + QLatin1Char('/') + folder);
        for (const auto& [name, contents] : files)
            writeFile(devices + QLatin1Char('/') + folder + QLatin1Char('/') + name, contents);
        if (!number.isEmpty())
            QFile::link(devices + QLatin1Char('/') + folder, block + QLatin1Char('/') + number);
    };
    device(QStringLiteral("pci0/virtio1/block/vda"), QStringLiteral("254:16"), { { QStringLiteral("removable"), "0\n" } });
    device(QStringLiteral("pci0/ata1/block/sda"), QString(), { { QStringLiteral("removable"), "0\n" } });
    // A partition on a fixed disk, which would stay but for the table's last line, where the same
    // 8:2 is mounted again from a loop device.
    device(QStringLiteral("pci0/ata1/block/sda/sda2"), QStringLiteral("8:2"), { { QStringLiteral("partition"), "2\n" } });
    device(QStringLiteral("virtual/block/loop0"), QStringLiteral("7:0"), { { QStringLiteral("loop/backing_file"), "/home/ann/disk.img\n" } });
    // Only the disk's folder says removable; its partition sdb1 has no such file, so the answer
    // has to come from the parent.
    device(QStringLiteral("pci0/sdcard/block/sdb"), QString(), { { QStringLiteral("removable"), "1\n" } });
    device(QStringLiteral("pci0/sdcard/block/sdb/sdb1"), QStringLiteral("8:17"), { { QStringLiteral("partition"), "1\n" } });
    // The disk calls itself not removable, and only the usb1 in its path gives it away.
    device(QStringLiteral("pci0/usb1/1-1/block/sdc"), QStringLiteral("8:32"), { { QStringLiteral("removable"), "0\n" } });
    // Here too removable is 0, and the card shows by its device type, SD.
    device(QStringLiteral("pci0/mmc0/block/mmcblk0"), QStringLiteral("179:0"),
        { { QStringLiteral("removable"), "0\n" }, { QStringLiteral("device/type"), "SD\n" } });
    device(QStringLiteral("virtual/block/loop1"), QStringLiteral("7:1"), { { QStringLiteral("loop/backing_file"), "/tmp/x\n" } });
    // Nothing in this folder tells where the data lies. The link under slaves leads to loop1,
    // which is backed by a file.
    device(QStringLiteral("virtual/block/dm-0"), QStringLiteral("253:0"), {});
    QDir().mkpath(devices + QStringLiteral("/virtual/block/dm-0/slaves"));
    QFile::link(devices + QStringLiteral("/virtual/block/loop1"), devices + QStringLiteral("/virtual/block/dm-0/slaves/loop1"));

    // The btrfs line carries 0:52, a number with no entry in the block tree, so its source
    // /dev/loop1 is what ties it to an image file.
    QByteArray table = "32 2 254:16 / / rw - ext4 /dev/vda rw\n"
                       "33 32 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                       "34 32 0:30 / /tmp rw - tmpfs tmpfs rw\n"
                       "35 32 7:0 / /mnt/image rw - ext4 /dev/loop0 rw\n"
                       "36 32 8:17 / /run/media/ann/Card rw - vfat /dev/sdb1 rw\n"
                       "37 32 8:32 / /run/media/ann/Disk rw - ext4 /dev/sdc rw\n"
                       "38 32 179:0 / /run/media/ann/SD rw - exfat /dev/mmcblk0 rw\n"
                       "39 32 253:0 / /mnt/secret rw - ext4 /dev/mapper/secret rw\n"
                       "40 32 0:50 / /srv/nfs rw - nfs4 host:/export rw\n"
                       "41 32 0:51 / /media/sshfs rw - fuse.sshfs ann@host: rw\n"
                       "42 32 0:52 / /mnt/btrfs rw - btrfs /dev/loop1 rw\n"
                       // The home mounted a second time from an image: its worse mount counts.
                       "43 32 8:2 / /mnt/again rw - ext4 /dev/loop0 rw\n";
    // Packed with makedev, the same form as st_dev, so the numbers can be compared with what stat
    // gives.
    QSet<quint64> expected { quint64(makedev(254, 16)), quint64(makedev(0, 30)) };

    // A volume whose root belongs to another user: a folder of this test's,
    // given away, mounted as it is.
    QTemporaryDir theirs;
    struct stat info;
    QVERIFY(::stat(QFile::encodeName(theirs.path()).constData(), &info) == 0);
    // Only root can give a folder away. The device number read just before stays valid, as a
    // change of owner does not move the folder.
    if (::geteuid() == 0 && ::chown(QFile::encodeName(theirs.path()).constData(), 54321, 54321) == 0) {
        // The line uses the folder's real device and path, and expected is not extended, so this
        // device must be left out.
        table += QStringLiteral("44 32 %1:%2 / %3 rw - ext4 /dev/other rw\n")
                     .arg(::major(info.st_dev))
                     .arg(::minor(info.st_dev))
                     .arg(theirs.path())
                     .toUtf8();
    } else {
        // A message and not QSKIP, which would also drop the comparison below.
        qInfo("not root: the volume of another user's root is not tried");
    }
    QCOMPARE(Volumes::devicesChangedOnlyHere(table, block), expected);

    // This machine's own: the volume this test's folders lie on is kept.
    QTemporaryDir here;
    QVERIFY(::stat(QFile::encodeName(here.path()).constData(), &info) == 0);
    const QSet<quint64> real = Volumes::devicesChangedOnlyHere();
    // Where temporary folders lie differs between machines, so a miss is reported and does not
    // fail the test.
    if (!real.contains(quint64(info.st_dev)))
        qInfo("the test's temporary folder lies on a volume that may change offline");
}

QTEST_GUILESS_MAIN(VolumesTest)
#include "VolumesTest.moc"
