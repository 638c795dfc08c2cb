// SPDX-License-Identifier: GPL-3.0-or-later
// Remedies act only on the file the scan saw: folders another local user
// swaps for links between the scan and the remedy, or while the scan runs,
// put-backs into a folder that is no longer the one the file came from, and
// names that are not UTF-8, through the real clamscan and the real clamd.
#include "InfectedItemRemedies.h"
#include "Localization.h"
#include "PathBytes.h"
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineRecords.h"
#include "RootPath.h"
#include "Bundle.h"
#include "Sound.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QFileInfo>
#include <QThread>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Reads at most 8192 bytes, ample for these small files. O_NOFOLLOW makes a link in the last place
// of the path count as missing, so a planted link cannot pass for the file; links among the
// folders above it are still followed.
QByteArray contentsOf(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0)
        return QByteArray("<missing>");
    QByteArray data(8192, '\0');
    const ssize_t got = ::read(fd, data.data(), size_t(data.size()));
    ::close(fd);
    return data.left(got);
}

// Creates or empties the file and gives it exactly this mode. The fchmod is needed because open()
// applies the umask to a new file and leaves the mode of an existing one as it was.
void put(const QByteArray& path, const QByteArray& contents, mode_t mode = 0644)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    QVERIFY2(fd >= 0, path.constData());
    QCOMPARE(::write(fd, contents.constData(), size_t(contents.size())), ssize_t(contents.size()));
    ::fchmod(fd, mode);
    ::close(fd);
}

// The names in a folder as bytes.
std::set<QByteArray> namesIn(const QByteArray& folder)
{
    std::set<QByteArray> names;
    // A folder that cannot be opened gives an empty set, so a Trash that was not even created
    // passes as empty.
    if (DIR* dir = ::opendir(folder.constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            // Kept as the bytes the system gives, since decoding would turn different broken names
            // into the same text.
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names.insert(name);
        }
        ::closedir(dir);
    }
    return names;
}

class Owner : public QVUtilsDelegate {
public:
    explicit Owner(bool clamd = false)
        : m_clamd(clamd)
    {
    }
    void scanStarted() override { started = true; }
    void scanFinishedWithStatus(int) override { finished = true; }
    void scanCrashed(const QString& reason) override
    {
        crash = reason;
        finished = true;
    }
    void infectionFound(const QString&, const QString&) override { }
    void infectionFoundInFile(const QString& signature, const FoundFile& file) override
    {
        found.append(file);
        signatures.append(signature);
        if (onFound)
            onFound(file);
    }
    bool useClamd() override { return m_clamd; }

    QList<FoundFile> found;
    QStringList signatures;
    // What the program does with each finding as it arrives (the automatic
    // quarantine).
    std::function<void(const FoundFile&)> onFound;
    bool started = false;
    bool finished = false;
    QString crash;

private:
    bool m_clamd;
};

// Replaces the user and the console window: questions are answered at once with the second choice,
// and console text is collected for the checks.
class Console : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
    void appendToConsole(const QString& text) override { this->text += text; }
    QString text;
};

} // namespace

class FoundFileRemediesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scannedItemSwappedWhileScannedSendsNoRemedyElsewhere_data();
    void scannedItemSwappedWhileScannedSendsNoRemedyElsewhere();
    void nameSwappedAfterItsVerdictIsLeftAlone();
    void swappedFolderSendsNoRemedyElsewhere_data();
    void swappedFolderSendsNoRemedyElsewhere();
    void putBackGoesOnlyIntoTheFolderItCameFrom_data();
    void putBackGoesOnlyIntoTheFolderItCameFrom();
    void namesThatAreNotUtf8AreRemediedByTheirBytes_data();
    void namesThatAreNotUtf8AreRemediedByTheirBytes();
    void listedTwinsAreTwoRecords();

private:
    // Skips or fails the test, and answers false, when the shared folder
    // could not be laid out; the caller then returns.
    bool makeShared(const QByteArray& prefix = "h16a");
    void layShared(const QByteArray& prefix);
    void startDaemon();

    // These are built anew for each test and data row by init() and taken down by cleanup(). They
    // point at one another: the remedies use the list, the utils and the console, and the utils
    // use the owner and the preferences.
    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<QTemporaryDir> m_top;
    std::unique_ptr<OtherUser> m_other;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<Owner> m_owner;
    std::unique_ptr<QVUtils> m_utils;
    std::unique_ptr<QVXInfectedViewArrayController> m_list;
    std::unique_ptr<Console> m_console;
    std::unique_ptr<InfectedItemRemedies> m_remedies;
    // Made by the one test that runs a real engine; elsewhere it stays null, and cleanup() goes by
    // that.
    std::unique_ptr<EnginePrefix> m_engine;
    // Paths as bytes, because some of the names used here cannot go through QString and come back
    // unchanged.
    QByteArray m_shared, m_quarantine, m_homeBytes;
};

void FoundFileRemediesTest::init()
{
    Sound::setBeepFunction([] { });
    m_home = std::make_unique<TempHome>();
    m_homeBytes = QFile::encodeName(m_home->path());
    // Puts the Trash inside the temporary home, where the tests look for it.
    qputenv("XDG_DATA_HOME", m_homeBytes + "/.local/share");
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
    Bundle::setMainBundlePath(buildDir() + QStringLiteral("/Quorvex.app"));
    m_quarantine = m_homeBytes + "/Quarantine";
    QVERIFY(::mkdir(m_quarantine.constData(), 0700) == 0);
    m_preferences = std::make_unique<Preferences>(QVPrefs::ApplicationIdentifier);
    // Both values must be stored before determineQuarantineSettings() is called below, which takes
    // the settings over for the remedies.
    m_preferences->setValue(QVPrefs::QuarantineFolder, QFile::decodeName(m_quarantine));
    m_preferences->setValue(QVPrefs::QuarantineInfected, true);
    m_owner = std::make_unique<Owner>();
    m_utils = std::make_unique<QVUtils>(m_owner.get(), m_preferences.get());
    m_utils->determineQuarantineSettings();
    m_list = std::make_unique<QVXInfectedViewArrayController>();
    m_console = std::make_unique<Console>();
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_list.get(), InfectedItemRemedies::facadeOf(m_utils.get()), m_console.get());
}

// QtTest calls this after a failed or skipped test as well, so the engine, the other user and the
// shared folder may not exist here.
void FoundFileRemediesTest::cleanup()
{
    if (m_engine) {
        QFile pidFile(m_engine->path() + QStringLiteral("/run/clamd.pid"));
        if (pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toLong());
            // Waits until clamd is gone, because its engine folder is removed a few lines below.
            if (pid > 0 && ::kill(pid, SIGTERM) == 0)
                QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
        }
    }
    // Users go before what they point at: the remedies before the list and the utils, the utils
    // before the owner and the preferences.
    m_remedies.reset();
    m_list.reset();
    m_utils.reset();
    m_owner.reset();
    m_preferences.reset();
    m_engine.reset();
    m_other.reset();
    m_top.reset();
    qunsetenv("XDG_DATA_HOME");
    // The root and the variable above belong to the whole process and would otherwise reach into
    // the next test.
    RootPath::setRoot(QString());
    m_home.reset();
    Sound::setBeepFunction({});
}

// A shared folder as /tmp is one: everyone may write, the sticky bit keeps
// each one's entries their own. The other user owns "d" in it.
bool FoundFileRemediesTest::makeShared(const QByteArray& prefix)
{
    layShared(prefix);
    return m_other && m_other->made() && m_top && !QTest::currentTestFailed();
}

void FoundFileRemediesTest::layShared(const QByteArray& prefix)
{
    if (::geteuid() != 0)
        QSKIP("another local user can only be made by root");
    m_other = std::make_unique<OtherUser>(prefix);
    if (!m_other->made())
        QSKIP("useradd could not make another user");
    m_top = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/h16-shared-XXXXXX"));
    QVERIFY(::chmod(QFile::encodeName(m_top->path()).constData(), 0755) == 0);
    m_shared = QFile::encodeName(m_top->path()) + "/shared";
    QVERIFY(::mkdir(m_shared.constData(), 0777) == 0);
    QVERIFY(::chmod(m_shared.constData(), 01777) == 0);
    put(m_homeBytes + "/eicar.com", eicar());
    QVERIFY(::chmod(m_homeBytes.constData(), 0755) == 0);
    QVERIFY(m_other->run("mkdir " + m_shared + "/d && cp " + m_homeBytes + "/eicar.com " + m_shared
        + "/d/thesis.odt"));
}

void FoundFileRemediesTest::scannedItemSwappedWhileScannedSendsNoRemedyElsewhere_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::addColumn<bool>("singleFile");
    QTest::addColumn<QString>("remedy");
    for (const bool daemon : { false, true })
        for (const bool singleFile : { false, true })
            for (const QString remedy : { "automatic quarantine", "quarantine", "move to the Trash" })
                QTest::addRow("%s, %s, %s", daemon ? "clamd" : "clamscan",
                    singleFile ? "a file scanned" : "its folder scanned", qPrintable(remedy))
                    << daemon << singleFile << remedy;
}

// Our user scans the other user's folder (or one file in it). Once the scan
// has read his infected Documents/thesis.odt, and before the finding is
// handled, he renames his folder aside and puts a link to our home in its
// place, where our own Documents/thesis.odt lies.
void FoundFileRemediesTest::scannedItemSwappedWhileScannedSendsNoRemedyElsewhere()
{
    QFETCH(bool, daemon);
    QFETCH(bool, singleFile);
    QFETCH(QString, remedy);
    if (!makeShared("h29a"))
        return;
    const QByteArray theirs = m_shared + "/d";
    QVERIFY(m_other->run("mkdir " + theirs + "/Documents && mv " + theirs + "/thesis.odt " + theirs
        + "/Documents/thesis.odt"));
    const QByteArray documents = m_homeBytes + "/Documents";
    QVERIFY(::mkdir(documents.constData(), 0755) == 0);
    put(documents + "/thesis.odt", "my thesis", 0600);

    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    if (daemon)
        startDaemon();
    m_preferences->setValue(QVPrefs::RememberCleanFiles, false);
    Owner owner(daemon);
    m_utils = std::make_unique<QVUtils>(&owner, m_preferences.get());
    m_utils->setEnginePath(m_engine->path());
    m_utils->setup();
    m_utils->determineQuarantineSettings();
    m_utils->determineWhatToExcludeFromThisScan();
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_list.get(), InfectedItemRemedies::facadeOf(m_utils.get()), m_console.get());
    const bool automatic = remedy == QLatin1String("automatic quarantine");
    if (automatic) {
        owner.onFound = [this](const FoundFile& file) {
            if (m_remedies->addToInfectedListTheFoundFile(file, QStringLiteral("Eicar")) == 1)
                m_remedies->quarantineFileAtIndex(m_list->count() - 1);
        };
    }

    // Told when the scanner is done with his file (the daemon holds the
    // descriptor it was handed until it has scanned it).
    const QByteArray infected = theirs + "/Documents/thesis.odt";
    const int watch = ::inotify_init1(IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([watch] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, infected.constData(), IN_CLOSE_NOWRITE) >= 0);

    m_utils->scanFiles({ QFile::decodeName(singleFile ? infected : theirs) });
    // Only as far as the start: the finding waits on this thread.
    while (!owner.started)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    pollfd ready { watch, POLLIN, 0 };
    QVERIFY2(::poll(&ready, 1, 60000) == 1, "the scanner never read the infected file");
    QVERIFY(m_other->run("mv " + theirs + " " + theirs + ".old && ln -s " + m_homeBytes + " " + theirs));
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 120000);
    QVERIFY2(owner.crash.isEmpty(), qPrintable(owner.crash));
    QCOMPARE(owner.found.size(), 1);
    QCOMPARE(owner.found.first().path, infected);

    if (!automatic) {
        QCOMPARE(m_remedies->addToInfectedListTheFoundFile(owner.found.first(), QStringLiteral("Eicar")), 1);
        m_list->setSelectionIndexes({ 0 });
        if (remedy == QLatin1String("quarantine"))
            m_remedies->quarantineFile();
        else
            m_remedies->deleteFile();
    }

    // Nothing moved: ours where it was, theirs where he put it, the
    // quarantine and the Trash empty; the record says why.
    QCOMPARE(contentsOf(documents + "/thesis.odt"), QByteArray("my thesis"));
    QCOMPARE(contentsOf(theirs + ".old/Documents/thesis.odt"), eicar());
    QVERIFY(namesIn(m_quarantine).empty());
    QVERIFY(namesIn(m_homeBytes + "/.local/share/Trash/files").empty());
    QCOMPARE(m_list->count(), 1);
    const QVInfectedItem item = m_list->objectAt(0);
    QCOMPARE(item.status, QString());
    QVERIFY(!item.remedyNote.isEmpty());
    m_utils.reset();
}

// The finding waits on the main thread (a question about an earlier one may
// hold it for as long as the user takes). Meanwhile, in a folder of ours
// that everyone may write, the other user renames his infected file aside
// and gives our own file its name. clamscan's finding names the file it read,
// identified when the tool said it was scanning it.
void FoundFileRemediesTest::nameSwappedAfterItsVerdictIsLeftAlone()
{
    if (!makeShared("h29c"))
        return;
    const QByteArray drop = QFile::encodeName(m_top->path()) + "/drop";
    QVERIFY(::mkdir(drop.constData(), 0777) == 0);
    QVERIFY(::chmod(drop.constData(), 0777) == 0);
    put(drop + "/mine.odt", "my work");
    QVERIFY(m_other->run("cp " + m_homeBytes + "/eicar.com " + drop + "/evil.odt"));

    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    m_preferences->setValue(QVPrefs::RememberCleanFiles, false);
    m_preferences->setValue(QVPrefs::LogScans, true);
    Owner owner(false);
    m_utils = std::make_unique<QVUtils>(&owner, m_preferences.get());
    m_utils->setEnginePath(m_engine->path());
    m_utils->setup();
    m_utils->determineQuarantineSettings();
    m_utils->determineWhatToExcludeFromThisScan();
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_list.get(), InfectedItemRemedies::facadeOf(m_utils.get()), m_console.get());
    const QString log = m_utils->pathToScanLog();
    QVERIFY(QDir().mkpath(QFileInfo(log).absolutePath()));
    writeFile(log, QByteArray());

    m_utils->scanFiles({ QFile::decodeName(drop) });
    while (!owner.started)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 100);
    // The scanner has handled the verdict once the log holds it.
    for (int i = 0; i < 3000 && !readFile(log).contains("evil.odt: Eicar"); ++i)
        QThread::msleep(20);
    QVERIFY2(readFile(log).contains("evil.odt: Eicar"), readFile(log).constData());
    QVERIFY(m_other->run("mv " + drop + "/evil.odt " + drop + "/aside.odt && mv " + drop + "/mine.odt " + drop
        + "/evil.odt"));
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 120000);
    QCOMPARE(owner.found.size(), 1);
    QCOMPARE(m_remedies->addToInfectedListTheFoundFile(owner.found.first(), QStringLiteral("Eicar")), 1);
    QVERIFY(!m_remedies->quarantineFileAtIndex(0));

    QCOMPARE(contentsOf(drop + "/evil.odt"), QByteArray("my work"));
    QCOMPARE(contentsOf(drop + "/aside.odt"), eicar());
    QVERIFY(namesIn(m_quarantine).empty());
    QVERIFY(!m_list->objectAt(0).remedyNote.isEmpty());
    m_utils.reset();
}

void FoundFileRemediesTest::swappedFolderSendsNoRemedyElsewhere_data()
{
    QTest::addColumn<bool>("trash");
    QTest::newRow("quarantine") << false;
    QTest::newRow("move to the Trash") << true;
}

void FoundFileRemediesTest::swappedFolderSendsNoRemedyElsewhere()
{
    QFETCH(bool, trash);
    if (!makeShared())
        return;
    // Our own thesis of the same name, in our Documents.
    const QByteArray documents = m_homeBytes + "/Documents";
    QVERIFY(::mkdir(documents.constData(), 0755) == 0);
    put(documents + "/thesis.odt", "my thesis", 0600);

    m_utils->setScannedItems({ QFile::decodeName(m_shared) });
    const QByteArray reported = m_shared + "/d/thesis.odt";
    QCOMPARE(m_remedies->addToInfectedListTheFoundFile(m_utils->foundFile(reported), QStringLiteral("Eicar")), 1);
    // After the scan, the other user puts a link to our Documents where "d" was.
    QVERIFY(m_other->run("mv " + m_shared + "/d " + m_shared + "/d.old && ln -s " + documents + " " + m_shared + "/d"));

    if (trash) {
        m_list->setSelectionIndexes({ 0 });
        m_remedies->deleteFile();
    } else {
        QVERIFY(!m_remedies->quarantineFileAtIndex(0));
    }

    // Nothing moved: ours where it was, theirs where they put it, the
    // quarantine and the Trash empty; the record says why.
    QCOMPARE(contentsOf(documents + "/thesis.odt"), QByteArray("my thesis"));
    QCOMPARE(contentsOf(m_shared + "/d.old/thesis.odt"), eicar());
    QVERIFY(namesIn(m_quarantine).empty());
    QVERIFY(namesIn(m_homeBytes + "/.local/share/Trash/files").empty());
    const QVInfectedItem item = m_list->objectAt(0);
    QCOMPARE(item.status, QString());
    QVERIFY(!item.remedyNote.isEmpty());
    QVERIFY(m_console->text.contains(QFile::decodeName(reported)));
    QVERIFY(m_list->data(m_list->index(0, QVXInfectedViewArrayController::StatusColumn)).toString().contains(
        item.remedyNote));
}

void FoundFileRemediesTest::putBackGoesOnlyIntoTheFolderItCameFrom_data()
{
    QTest::addColumn<QString>("swap");
    QTest::newRow("folder made a link to our autostart") << "link";
    QTest::newRow("folder made anew by the other user") << "recreated";
    // From a quarantine on another volume: the copy goes on in the folder it
    // checked, whatever the name comes to stand for meanwhile.
    QTest::newRow("folder made a link while the copy from another volume runs") << "link during the copy";
}

void FoundFileRemediesTest::putBackGoesOnlyIntoTheFolderItCameFrom()
{
    QFETCH(QString, swap);
    if (!makeShared())
        return;
    const QByteArray autostart = m_homeBytes + "/.config/autostart";
    QVERIFY(QDir().mkpath(QFile::decodeName(autostart)));
    QByteArray folder, file, contents;
    const bool during = swap == QLatin1String("link during the copy");
    std::unique_ptr<QTemporaryDir> elsewhere;
    if (during) {
        struct stat shm, ours;
        if (::stat("/dev/shm", &shm) != 0 || ::stat(m_homeBytes.constData(), &ours) != 0 || shm.st_dev == ours.st_dev)
            QSKIP("needs /dev/shm on a file system of its own");
        elsewhere = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/quarantine-XXXXXX"));
        m_quarantine = QFile::encodeName(elsewhere->path());
        m_preferences->setValue(QVPrefs::QuarantineFolder, elsewhere->path());
        m_utils->determineQuarantineSettings();
        // Large enough to be moved for a while.
        folder = m_shared + "/d";
        file = folder + "/evil.desktop";
        QVERIFY(m_other->run("mv " + folder + "/thesis.odt " + file + " && head -c 268435456 /dev/zero >> " + file));
        // As far as contentsOf() reads.
        contents = (eicar() + QByteArray(8192, '\0')).left(8192);
    } else if (swap == QLatin1String("link")) {
        // Their infected file, quarantined from their folder.
        folder = m_shared + "/d";
        QVERIFY(m_other->run("mv " + folder + "/thesis.odt " + folder + "/evil.desktop"));
        file = folder + "/evil.desktop";
        contents = eicar();
    } else {
        // Our 0600 key in a folder of ours inside the shared one.
        folder = m_shared + "/k";
        QVERIFY(::mkdir(folder.constData(), 0755) == 0);
        file = folder + "/id_key";
        contents = eicar() + "key";
        put(file, contents, 0600);
    }
    m_utils->setScannedItems({ QFile::decodeName(m_shared) });
    m_remedies->addToInfectedListTheFoundFile(m_utils->foundFile(file), QStringLiteral("Eicar"));
    QVERIFY(m_remedies->quarantineFileAtIndex(0));
    QTRY_VERIFY_WITH_TIMEOUT(!m_remedies->movesUnderWay(), 60000);
    const QByteArray quarantined = m_quarantine + '/' + PathBytes::lastComponent(file);
    QCOMPARE(contentsOf(quarantined), contents);

    if (during) {
        m_list->setSelectionIndexes({ 0 });
        m_remedies->putBack();
        QVERIFY(m_remedies->movesUnderWay());
        QVERIFY(m_other->run("mv " + folder + " " + folder + ".old && ln -s " + autostart + " " + folder));
        qInfo(m_remedies->movesUnderWay() ? "swapped while the copy ran" : "swapped once the copy was done");
        QTRY_VERIFY_WITH_TIMEOUT(!m_remedies->movesUnderWay(), 60000);
        // Back in the very folder it came from, renamed as that is; nothing
        // in our autostart; out of the quarantine.
        QCOMPARE(contentsOf(folder + ".old/evil.desktop"), contents);
        QCOMPARE(QFileInfo(QFile::decodeName(folder + ".old/evil.desktop")).size(), eicar().size() + (qint64(1) << 28));
        QVERIFY(namesIn(autostart).empty());
        QVERIFY(namesIn(m_quarantine).empty());
        QVERIFY(QuarantineRecords::readAll().isEmpty());
        return;
    }
    if (swap == QLatin1String("link")) {
        QVERIFY(m_other->run("rmdir " + folder + " && ln -s " + autostart + " " + folder));
    } else {
        // The folder went, and the other user made one of the same name.
        QVERIFY(::rmdir(folder.constData()) == 0);
        QVERIFY(m_other->run("mkdir -m 777 " + folder));
    }
    m_list->setSelectionIndexes({ 0 });
    m_remedies->putBack();

    // Kept in the quarantine, byte for byte and private; nothing planted in
    // our autostart; the user told where the file is.
    QCOMPARE(contentsOf(quarantined), contents);
    struct stat info;
    QVERIFY(::lstat(quarantined.constData(), &info) == 0);
    if (swap != QLatin1String("link"))
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    QVERIFY(namesIn(autostart).empty());
    QVERIFY(namesIn(folder).empty());
    const QVInfectedItem item = m_list->objectAt(0);
    QCOMPARE(item.status, Localization::text(QStringLiteral("QUARANTINED")));
    QCOMPARE(item.filePathBytes, quarantined);
    QVERIFY(!item.remedyNote.isEmpty());
    QVERIFY(m_console->text.contains(QFile::decodeName(quarantined)));
}

void FoundFileRemediesTest::startDaemon()
{
    // execute() returns when the started command ends, and 0 means that clamd is now running by
    // itself. cleanup() ends it by the pid file.
    QCOMPARE(QProcess::execute(m_engine->path() + QStringLiteral("/sbin/clamd"), {}), 0);
}

void FoundFileRemediesTest::namesThatAreNotUtf8AreRemediedByTheirBytes_data()
{
    QTest::addColumn<bool>("daemon");
    QTest::newRow("clamscan") << false;
    QTest::newRow("clamd") << true;
}

// Scans a folder with two undecodable names and a clean file that looks like one of them, then
// takes the finds to the quarantine and back. Findings, moves and checks go by bytes throughout; a
// step through decoded text would hit the clean twin or no file at all.
void FoundFileRemediesTest::namesThatAreNotUtf8AreRemediedByTheirBytes()
{
    QFETCH(bool, daemon);
    EngineOptions options;
    options.record = false;
    m_engine = std::make_unique<EnginePrefix>(options);
    QVERIFY2(m_engine->isValid(), qPrintable(m_engine->errorText()));
    const QByteArray folder = m_homeBytes + "/Downloads";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    // A lone \xff, a broken two-byte sequence, and the clean twin whose
    // name is what the first shows as (U+FFFD).
    const QByteArray ff = folder + "/a\xff.exe";
    const QByteArray broken = folder + "/b\xc3\x28.exe";
    const QByteArray twin = folder + "/a\xef\xbf\xbd.exe";
    put(ff, eicar());
    put(broken, eicar());
    put(twin, "clean twin");

    if (daemon)
        startDaemon();
    // A delegate of its own instead of the one from init(), because the engine of this data row is
    // chosen through it.
    Owner owner(daemon);
    m_utils = std::make_unique<QVUtils>(&owner, m_preferences.get());
    m_utils->setEnginePath(m_engine->path());
    m_utils->setup();
    m_utils->determineQuarantineSettings();
    m_utils->determineWhatToExcludeFromThisScan();
    // Built again, since the remedies from init() still work through the utils that were just
    // replaced.
    m_remedies = std::make_unique<InfectedItemRemedies>(
        m_list.get(), InfectedItemRemedies::facadeOf(m_utils.get()), m_console.get());
    m_utils->scanFiles({ QFile::decodeName(folder) });
    // The scan runs on after scanFiles() returns; this wait keeps the event loop going until one
    // of the owner's callbacks sets the flag.
    QTRY_VERIFY_WITH_TIMEOUT(owner.finished, 120000);
    QVERIFY2(owner.crash.isEmpty(), qPrintable(owner.crash));

    std::set<QByteArray> reported;
    for (const FoundFile& file : owner.found) {
        reported.insert(file.path);
        // Without a known identity the remedies could not tell this file from another put in its
        // place.
        QVERIFY(file.identity.known);
        m_remedies->addToInfectedListTheFoundFile(file, QStringLiteral("Eicar"));
    }
    // A set, because the order in which the engine reports is of no concern; the clean twin must
    // not be in it.
    QCOMPARE(reported, (std::set<QByteArray> { ff, broken }));
    for (qsizetype row = 0; row < m_list->count(); ++row)
        QVERIFY(m_remedies->quarantineFileAtIndex(row));

    QCOMPARE(namesIn(m_quarantine), (std::set<QByteArray> { "a\xff.exe", "b\xc3\x28.exe" }));
    QCOMPARE(contentsOf(m_quarantine + "/a\xff.exe"), eicar());
    QCOMPARE(contentsOf(twin), QByteArray("clean twin"));
    // Both infected files have left and the twin alone remains.
    QCOMPARE(namesIn(folder), (std::set<QByteArray> { "a\xef\xbf\xbd.exe" }));

    // Put back by bytes too.
    m_list->setSelectionIndexes({ 0, 1 });
    m_remedies->putBack();
    QCOMPARE(contentsOf(ff), eicar());
    QCOMPARE(contentsOf(broken), eicar());
    QVERIFY(namesIn(m_quarantine).empty());
    // Goes while the local owner, its delegate, still exists.
    m_utils.reset();
}

void FoundFileRemediesTest::listedTwinsAreTwoRecords()
{
    // Both show as "a\uFFFD.exe"; each is its own record and its own file.
    const QByteArray folder = m_homeBytes + "/Twins";
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    put(folder + "/a\xff.exe", "one");
    put(folder + "/a\xef\xbf\xbd.exe", "two");
    m_utils->setScannedItems({ QFile::decodeName(folder) });
    // The return value is the number of records added: 1 for each twin, and 0 below when the first
    // path comes again.
    QCOMPARE(m_remedies->addToInfectedListTheFoundFile(m_utils->foundFile(folder + "/a\xff.exe"), QStringLiteral("E")), 1);
    QCOMPARE(m_remedies->addToInfectedListTheFoundFile(m_utils->foundFile(folder + "/a\xef\xbf\xbd.exe"), QStringLiteral("E")), 1);
    QCOMPARE(m_remedies->addToInfectedListTheFoundFile(m_utils->foundFile(folder + "/a\xff.exe"), QStringLiteral("E")), 0);
    // The shown paths are equal, so the list cannot be telling the two apart by them.
    QCOMPARE(m_list->objectAt(0).filePath, m_list->objectAt(1).filePath);
    QVERIFY(m_remedies->quarantineFileAtIndex(0));
    QCOMPARE(contentsOf(m_quarantine + "/a\xff.exe"), QByteArray("one"));
    QCOMPARE(contentsOf(folder + "/a\xef\xbf\xbd.exe"), QByteArray("two"));
    // The record survives its dictionary form with its bytes and identity.
    const QVInfectedItem item = m_list->objectAt(0);
    // A name that lived on as text alone would come back as the twin's, so equality here covers
    // the bytes as well.
    QCOMPARE(QVInfectedItem::fromMap(item.toMap()), item);
}

QTEST_MAIN(FoundFileRemediesTest)
#include "FoundFileRemediesTest.moc"
