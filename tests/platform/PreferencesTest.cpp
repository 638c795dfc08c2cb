/*
 * Checks the stored preferences and the editing layer above them against real files. An edit waits
 * in the controller until commit() hands it to Preferences, which writes the property list of its
 * domain; reads go from the own domain to added domains and registered defaults. The tests work in
 * a home folder of their own and often look at the file directly, or through a second program, so
 * that the result does not rest on what the objects remember. Tests that need special rights skip
 * themselves when these are lacking, or when they would defeat the check.
 */
#include "OwnFolders.h"
#include "Preferences.h"
#include "PreferencesController.h"
#include "PropertyList.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace TestEnvironment;

namespace {

// Permission bits of a file without its type bits, or -1 when it cannot be examined, which equals
// no real mode and so fails the comparison. Links are followed.
int modeOf(const QString& path)
{
    struct stat status;
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// A small file system of its own, mounted for as long as the object lives.
// Mounting needs administrator rights; without them isValid() is false.
class SmallFileSystem {
public:
    SmallFileSystem()
    {
        // The mount covers the temporary folder, so path() names the small file system from here
        // on. A mount command that cannot be started gives a negative result and counts as not
        // mounted, like one that fails.
        if (m_dir.isValid())
            m_mounted
                = QProcess::execute(QStringLiteral("mount"),
                      { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                          QStringLiteral("size=256k,mode=0700"), QStringLiteral("tmpfs"), m_dir.path() })
                == 0;
    }
    ~SmallFileSystem()
    {
        // Has to happen before m_dir is destroyed, as a folder cannot be removed while something
        // is mounted on it. The body of a destructor runs before the members go, which gives that
        // order.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), { m_dir.path() });
    }
    bool isValid() const { return m_mounted; }
    QString path() const { return m_dir.path(); }

    // Writes until the file system says it is full.
    void fill() const
    {
        // Lies at the top of the file system, outside the preferences folder, so listings of that
        // folder do not show it.
        QFile filler(m_dir.filePath(QStringLiteral("filler")));
        // Without a buffer each write reaches the file system at once and its result tells whether
        // there was room; a buffered write would report success too early.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) { }
        // Less than a block may still be free after the first loop, and a small preferences file
        // could fit in there; single bytes use that up.
        const QByteArray byte(1, 'f');
        while (filler.write(byte) == 1) { }
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

} // namespace

class PreferencesTest : public QObject {
    Q_OBJECT

private slots:
    void pendingEditsAreSeenAndCommittedTogether();
    void revertDropsPendingEdits();
    void removalReadsThroughToWhatLiesBehind();
    void addedDomainIsReadBehindTheOwnOne();
    void registeredDefaultsAreNeverStored();
    void damagedFileReadsAsEmptyAndIsKept_data();
    void damagedFileReadsAsEmptyAndIsKept();
    void noRegularFileReadsAsDamaged_data();
    void noRegularFileReadsAsDamaged();
    void aConfigurationFolderAnotherUserMadeIsNotUsed();
    void damagedFileIsKeptWhenTheNameIsTaken();
    void anotherProgramsCommitIsSeenOnNextRead();
    void ourCommitIsSeenByAnotherProgram();
    void failedCommitKeepsEditsPending();
    void fullDiskKeepsTheOldFile();
    void folderAndFilesAreTheUsersAlone();
};

// An edit is visible through the controller at once, but neither through Preferences nor on disk
// before the commit.
void PreferencesTest::pendingEditsAreSeenAndCommittedTogether()
{
    TempHome home;
    Preferences preferences(QStringLiteral("org.example.Own"));
    PreferencesController controller(&preferences);
    controller.setValue(QStringLiteral("A"), 1);
    controller.setValue(QStringLiteral("B"), QStringLiteral("two"));
    QCOMPARE(controller.value(QStringLiteral("A")).toInt(), 1);
    QVERIFY(!preferences.value(QStringLiteral("A")).isValid());
    QVERIFY(!QFile::exists(Preferences::pathForDomain(QStringLiteral("org.example.Own"))));

    QVERIFY(controller.commit());
    QVERIFY(!controller.hasUnappliedChanges());
    QVariant stored;
    // The file is read with the property list reader, past both objects under test, so what counts
    // is what really reached the disk.
    QVERIFY(PropertyList::read(Preferences::pathForDomain(QStringLiteral("org.example.Own")), &stored));
    QCOMPARE(stored.toMap().value(QStringLiteral("A")).toLongLong(), 1);
    QCOMPARE(stored.toMap().value(QStringLiteral("B")).toString(), QStringLiteral("two"));
    // The write left no temporary file behind.
    QCOMPARE(QDir(Preferences::folder()).entryList(QDir::Files),
        QStringList { QStringLiteral("org.example.Own.plist") });
}

// Reverting returns to the last commit, not to nothing: A goes from the pending 2 back to the
// stored 1, while C, which was not stored, is gone.
void PreferencesTest::revertDropsPendingEdits()
{
    TempHome home;
    Preferences preferences(QStringLiteral("org.example.Own"));
    PreferencesController controller(&preferences);
    controller.setValue(QStringLiteral("A"), 1);
    QVERIFY(controller.commit());
    controller.setValue(QStringLiteral("A"), 2);
    controller.setValue(QStringLiteral("C"), true);
    controller.revert();
    QCOMPARE(controller.value(QStringLiteral("A")).toInt(), 1);
    QVERIFY(!controller.value(QStringLiteral("C")).isValid());
    // Nothing is pending now, and that is no failure. If the dropped 2 were still held somewhere,
    // this commit would store it and the next line would see it.
    QVERIFY(controller.commit());
    QCOMPARE(preferences.value(QStringLiteral("A")).toInt(), 1);
}

// Removing a value uncovers what lies behind it, already before the commit. Flag goes from the
// stored false to the registered true; Path has nothing behind it and becomes invalid.
void PreferencesTest::removalReadsThroughToWhatLiesBehind()
{
    TempHome home;
    Preferences preferences(QStringLiteral("org.example.Own"));
    preferences.registerDefaults({ { QStringLiteral("Flag"), true } });
    PreferencesController controller(&preferences);
    controller.setValue(QStringLiteral("Flag"), false);
    controller.setValue(QStringLiteral("Path"), QStringLiteral("/x"));
    QVERIFY(controller.commit());
    controller.removeValue(QStringLiteral("Flag"));
    controller.removeValue(QStringLiteral("Path"));
    QCOMPARE(controller.value(QStringLiteral("Flag")), QVariant(true));
    QVERIFY(!controller.value(QStringLiteral("Path")).isValid());
    QVERIFY(controller.commit());
    // The key itself has to be gone from the file. A default copied into its place would read the
    // same today, but would hide a later change of that default.
    QVERIFY(!preferences.persistentDomain().contains(QStringLiteral("Flag")));
    QVERIFY(!preferences.persistentDomain().contains(QStringLiteral("Path")));
}

void PreferencesTest::addedDomainIsReadBehindTheOwnOne()
{
    TempHome home;
    // The shared domain is filled through an object of its own that ends with the statement, so
    // the values below have to come from what it stored.
    QVERIFY(Preferences(QStringLiteral("shared"))
                .setValues({ { QStringLiteral("Both"), QStringLiteral("shared") },
                    { QStringLiteral("SharedOnly"), 7 } }));
    Preferences own(QStringLiteral("own"));
    own.addSuiteNamed(QStringLiteral("shared"));
    QVERIFY(own.setValue(QStringLiteral("Both"), QStringLiteral("own")));
    QCOMPARE(own.value(QStringLiteral("Both")).toString(), QStringLiteral("own"));
    QCOMPARE(own.value(QStringLiteral("SharedOnly")).toInt(), 7);
    // Writes land in the own domain only.
    QCOMPARE(Preferences(QStringLiteral("shared")).value(QStringLiteral("Both")).toString(),
        QStringLiteral("shared"));
}

// Registered defaults and the controller's initial values can be read like settings, but a commit
// of some other key must not write them out with it.
void PreferencesTest::registeredDefaultsAreNeverStored()
{
    TempHome home;
    Preferences preferences(QStringLiteral("own"));
    preferences.registerDefaults({ { QStringLiteral("LogScans"), true } });
    PreferencesController controller(&preferences);
    controller.setInitialValues({ { QStringLiteral("sourceContents"), QVariantList { 1 } } });
    QCOMPARE(controller.value(QStringLiteral("LogScans")), QVariant(true));
    QCOMPARE(controller.value(QStringLiteral("sourceContents")).toList().size(), 1);
    controller.setValue(QStringLiteral("Other"), 1);
    QVERIFY(controller.commit());
    QCOMPARE(preferences.persistentDomain().keys(), QStringList { QStringLiteral("Other") });
}

void PreferencesTest::damagedFileReadsAsEmptyAndIsKept_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not a property list") << QByteArray("this is not a property list");
    // 45 bytes that used to abort the program at start.
    QTest::newRow("U+0000 in a key") << binaryDictionary(QStringLiteral("A") + QChar(0), QStringLiteral("v"));
    // A text of one character, U+0000, which is not the same as an empty text.
    QTest::newRow("U+0000 in a value") << binaryDictionary(QStringLiteral("A"), QString(QChar(0)));
    // These ended the program with SIGSEGV at start.
    QTest::newRow("200,000 nested arrays") << nestedArrays(200000);
    QTest::newRow("binary: an array holding itself") << binaryNestedArrays(1, 1, true);
    // The list itself is well formed and holds A; its size of 9 MB alone is the reason to refuse
    // it.
    QTest::newRow("larger than 8 MB") << PropertyList::toXml(
        QVariantMap { { QStringLiteral("A"), QString(QStringLiteral("x").repeated(9 * 1024 * 1024)) } });
}

// A preferences file that is a link to /dev/zero grew the program without
// end; one that is a FIFO held it up. Both read as damaged at once and are
// set aside, the link as a link.
void PreferencesTest::noRegularFileReadsAsDamaged_data()
{
    QTest::addColumn<bool>("fifo");
    QTest::newRow("link to /dev/zero") << false;
    QTest::newRow("FIFO") << true;
}

void PreferencesTest::noRegularFileReadsAsDamaged()
{
    QFETCH(bool, fifo);
    TempHome home;
    // Has to exist before the first read, as that is when the message is logged.
    LogCapture log;
    const QString path = Preferences::pathForDomain(QStringLiteral("own"));
    // Nothing has been stored yet in this home, so the folder for the FIFO or the link has to be
    // made first.
    QVERIFY(QDir().mkpath(Preferences::folder()));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    Preferences preferences(QStringLiteral("own"));
    QVERIFY(!preferences.value(QStringLiteral("A")).isValid());
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(QStringLiteral("not a regular file")));
    // Storing moves the odd file aside and puts a regular one in its place.
    QVERIFY(preferences.setValue(QStringLiteral("A"), 1));
    const QFileInfo kept(path + QStringLiteral(".damaged"));
    // A FIFO exists but is no file. For the link its own nature is asked about, since other
    // questions would be answered for /dev/zero, which it points to.
    QVERIFY(fifo ? !kept.isFile() && kept.exists() : kept.isSymLink());
    QVERIFY(QFileInfo(path).isFile());
}

// Some rows do hold a key A, so its absence shows that nothing is taken from a damaged file, not
// even the parts that could be read.
void PreferencesTest::damagedFileReadsAsEmptyAndIsKept()
{
    QFETCH(QByteArray, contents);
    TempHome home;
    LogCapture log;
    const QString path = Preferences::pathForDomain(QStringLiteral("own"));
    writeFile(path, contents);
    Preferences preferences(QStringLiteral("own"));
    QVERIFY(!preferences.value(QStringLiteral("A")).isValid());
    QVERIFY(!preferences.value(QStringLiteral("B")).isValid());
    QCOMPARE(log.lines().size(), 1); // said once, not at every read
    QVERIFY(log.lines().first().contains(path));

    // The first write is the moment the damaged file would be lost. It is moved to the name ending
    // in .damaged, and the checks below want it there byte for byte.
    QVERIFY(preferences.setValue(QStringLiteral("A"), 1));
    QCOMPARE(preferences.value(QStringLiteral("A")).toInt(), 1);
    QFile kept(path + QStringLiteral(".damaged"));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), contents);
}

void PreferencesTest::damagedFileIsKeptWhenTheNameIsTaken()
{
    TempHome home;
    LogCapture log;
    const QString path = Preferences::pathForDomain(QStringLiteral("own"));
    writeFile(path + QStringLiteral(".damaged"), "older damage");
    // An array is a property list, but not a domain.
    writeFile(path, PropertyList::toXml(QVariantList { 1, 2 }));
    // The file parses without error; it is the array in place of a dictionary that makes it count
    // as damaged.
    Preferences preferences(QStringLiteral("own"));
    QVERIFY(preferences.setValue(QStringLiteral("A"), 1));
    QFile older(path + QStringLiteral(".damaged"));
    QVERIFY(older.open(QIODevice::ReadOnly));
    QCOMPARE(older.readAll(), QByteArray("older damage"));
    // The next free name is used, so damage kept earlier is not overwritten.
    QVERIFY(QFile::exists(path + QStringLiteral(".damaged.1")));
}

// A long-lived object has to notice that its file was changed by another process.
void PreferencesTest::anotherProgramsCommitIsSeenOnNextRead()
{
    TempHome home;
    Preferences preferences(QStringLiteral("shared"));
    QVERIFY(preferences.setValue(QStringLiteral("Key"), QStringLiteral("before")));
    // This read comes before the other program runs on purpose: a value remembered from here would
    // be out of date at the last line.
    QCOMPARE(preferences.value(QStringLiteral("Key")).toString(), QStringLiteral("before"));
    // The peer exits with 0 when its commit succeeded, so a failed store shows up here and not as
    // a stale read below.
    QCOMPARE(QProcess::execute(QStringLiteral(PREFERENCES_PEER),
                 { QStringLiteral("set"), QStringLiteral("shared"), QStringLiteral("Key"),
                     QStringLiteral("after") }),
        0);
    QCOMPARE(preferences.value(QStringLiteral("Key")).toString(), QStringLiteral("after"));
}

void PreferencesTest::ourCommitIsSeenByAnotherProgram()
{
    TempHome home;
    Preferences shared(QStringLiteral("shared"));
    PreferencesController controller(&shared);
    controller.setValue(QStringLiteral("Key"), QStringLiteral("committed"));
    QVERIFY(controller.commit());
    QProcess peer;
    // Nothing is stored for the domain Kalendo, so the text can reach the peer just through the
    // suite added behind it.
    peer.start(QStringLiteral(PREFERENCES_PEER),
        { QStringLiteral("get"), QStringLiteral("Kalendo"), QStringLiteral("shared"),
            QStringLiteral("Key") });
    QVERIFY(peer.waitForFinished());
    // The peer prints the value without a line end, which allows an exact comparison.
    QCOMPARE(QString::fromUtf8(peer.readAllStandardOutput()), QStringLiteral("committed"));
}

// XDG_CONFIG_HOME names a folder another user made first: his settings
// there (an engine path of his choosing) are not read, ours are not written
// there, and the user is told once.
void PreferencesTest::aConfigurationFolderAnotherUserMadeIsNotUsed()
{
    // Root is needed to act as a second user.
    if (::geteuid() != 0)
        QSKIP("another user's folder needs root to be made");
    TempHome home;
    TestEnvironment::OtherUser other("h29f");
    QVERIFY(other.made());
    QTemporaryDir shared;
    // A QTemporaryDir is open to its owner alone. With 01777, the mode of /tmp, the other user can
    // make his folder in it.
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
    const QString config = shared.filePath(QStringLiteral("config"));
    const QString planted = config + QStringLiteral("/quorvex/own.plist");
    QVERIFY(PropertyList::write(shared.filePath(QStringLiteral("his.plist")),
        QVariantMap { { QStringLiteral("PathToClamav"), QStringLiteral("/home/him/engine") } }));
    // The other user has to be able to read the list to copy it. The copy, made by him, is then
    // his own, as is the folder around it.
    QVERIFY(::chmod(QFile::encodeName(shared.filePath(QStringLiteral("his.plist"))).constData(), 0644) == 0);
    QVERIFY(other.run("mkdir -p '" + QFile::encodeName(config) + "/quorvex' && cp '"
        + QFile::encodeName(shared.filePath(QStringLiteral("his.plist"))) + "' '" + QFile::encodeName(planted) + "'"));
    const QByteArray his = readFile(planted);
    QStringList told;
    // Collects the folders the user is told about, so that the number of messages can be checked
    // as well as their subject.
    OwnFolders::setTeller([&](const QString& folder, const QString&) { told << folder; });
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    {
        Preferences preferences(QStringLiteral("own"));
        QVERIFY(!preferences.value(QStringLiteral("PathToClamav")).isValid());
        // Storing has to report failure, so the caller learns that the setting was not kept.
        QVERIFY(!preferences.setValue(QStringLiteral("A"), 1));
    }
    // The function holds a reference to the local list told, so it must not stay installed after
    // this test.
    OwnFolders::setTeller({});
    QCOMPARE(readFile(planted), his);
    // Hidden entries are listed too: neither a temporary file nor a set-aside copy may turn up in
    // his folder.
    QCOMPARE(QDir(config + QStringLiteral("/quorvex")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList { QStringLiteral("own.plist") });
    // One entry, although the folder was refused for both a read and a write.
    QCOMPARE(told, QStringList { config + QStringLiteral("/quorvex") });
    QProcess::execute(QStringLiteral("rm"), { QStringLiteral("-rf"), config });
}

void PreferencesTest::failedCommitKeepsEditsPending()
{
    TempHome home;
    LogCapture log;
    QDir().mkpath(Preferences::folder());
    // Without the write permission no file can be made in the folder, so the commit has to fail.
    QFile::setPermissions(Preferences::folder(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Root can write in spite of the mode; the commit would then succeed and the test would prove
    // nothing.
    if (QFile(Preferences::folder() + QStringLiteral("/probe")).open(QIODevice::WriteOnly))
        QSKIP("running with rights that ignore folder permissions");
    Preferences preferences(QStringLiteral("own"));
    PreferencesController controller(&preferences);
    controller.setValue(QStringLiteral("A"), 1);
    QVERIFY(!controller.commit());
    // A failed commit must not drop the edits: they stay readable and can be committed again.
    QVERIFY(controller.hasUnappliedChanges());
    QCOMPARE(controller.value(QStringLiteral("A")).toInt(), 1);
    // The permission to write is needed again to clear the folder away.
    QFile::setPermissions(
        Preferences::folder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void PreferencesTest::fullDiskKeepsTheOldFile()
{
    SmallFileSystem disk;
    if (!disk.isValid())
        QSKIP("mounting a small file system needs administrator rights");
    // The home folder has to lie on the small disk here, so the variables are saved and set by
    // hand.
    const QByteArray oldHome = qgetenv("HOME"), oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(disk.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(disk.path() + QStringLiteral("/config")));
    // Declared after disk and therefore run before it is unmounted.
    const auto restore = qScopeGuard([&] {
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    });
    {
        LogCapture log;
        Preferences preferences(QStringLiteral("own"));
        QVERIFY(preferences.setValue(QStringLiteral("PathToClamav"), QStringLiteral("/usr")));
        const QString path = Preferences::pathForDomain(QStringLiteral("own"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        // Closed so that it is opened by name again later. A handle kept open would go on showing
        // the old contents even if another file had taken the name.
        file.close();

        // Comes after the first store, which needs room to succeed.
        disk.fill();
        // A small change fits in a write buffer: the failure only shows when
        // it is flushed.
        QVERIFY(!preferences.setValue(QStringLiteral("LogScans"), true));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        // The temporary file of the failed write is gone as well.
        QCOMPARE(
            QDir(Preferences::folder()).entryList(QDir::Files), QStringList { QStringLiteral("own.plist") });
        QVERIFY(log.contains(QStringLiteral("cannot store preferences")));

        // A new object has to get the old setting from the disk, not from memory.
        Preferences later(QStringLiteral("own"));
        QCOMPARE(later.value(QStringLiteral("PathToClamav")).toString(), QStringLiteral("/usr"));
    }
}

void PreferencesTest::folderAndFilesAreTheUsersAlone()
{
    TempHome home;
    // With no mask the modes seen are the ones the code asks for; a strict mask such as 077 would
    // make careless modes look private.
    const mode_t oldMask = ::umask(0);
    Preferences preferences(QStringLiteral("own"));
    const bool stored = preferences.setValue(QStringLiteral("PathToClamav"), QStringLiteral("/usr"));
    const QString path = Preferences::pathForDomain(QStringLiteral("own"));
    const int folderMode = modeOf(Preferences::folder()), fileMode = modeOf(path);
    // A file another program left readable to all is replaced by one that
    // is not.
    ::chmod(QFile::encodeName(path).constData(), 0666);
    const bool replaced = preferences.setValue(QStringLiteral("LogScans"), true);
    const int replacedMode = modeOf(path);
    ::umask(oldMask);
    // Checked this late because a failing check leaves the function at once, and the mask of the
    // process has to be back by then.
    QVERIFY(stored);
    QVERIFY(replaced);
    QCOMPARE(folderMode, 0700);
    QCOMPARE(fileMode, 0600);
    QCOMPARE(replacedMode, 0600);
}

QTEST_GUILESS_MAIN(PreferencesTest)
#include "PreferencesTest.moc"
