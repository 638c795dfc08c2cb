/*
 * Drives QVUtils directly, without a display, and checks how it lists engines and logs, stages and
 * saves preferences, splits scanner lines into reports, and derives exclusions and the quarantine
 * folder. init() gives each test a new home with the system root redirected into it, and cleanup()
 * takes both away. Results are read from the getters of QVUtils, from the stored preferences, or
 * from RecordingOwner, which notes the delegate calls. Where a test needs another program start,
 * it builds a new QVUtils in its own scope on the same home, so that only what was stored carries
 * over.
 */
#include "Localization.h"
#include "Paths.h"
#include "Preferences.h"
#include "PropertyList.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "RootPath.h"
#include "TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace TestEnvironment;

namespace {

// An owner that notes every report, in order.
class RecordingOwner : public QVUtilsDelegate {
public:
    // The flag is the answer useClamd() gives for the owner's whole life. Tests that play the
    // agent pass true; the default is the main application's side.
    explicit RecordingOwner(bool clamd = false)
        : m_clamd(clamd)
    {
    }
    void scanStarted() override { events << QStringLiteral("scanStarted"); }
    void scanFinishedWithStatus(int status) override
    {
        events << QStringLiteral("scanFinished %1").arg(status);
    }
    void scanCrashed(const QString& reason) override { events << QStringLiteral("scanCrashed ") + reason; }
    void infectionFound(const QString& signature, const QString& path) override
    {
        // Both values go in with one arg() call, so a %1 or %2 inside a signature or path is left
        // as it is and not expanded again.
        events << QStringLiteral("infection %1 in %2").arg(signature, path);
    }
    void appendToConsole(const QString& text) override { console << text; }
    void engineNotFound() override
    {
        events << QStringLiteral("engineNotFound");
        stamps << timer.elapsed();
    }
    void engineFoundWithVersionString(const QString& version) override
    {
        events << QStringLiteral("engineFound ") + version;
    }
    void needToUpdateDB() override { events << QStringLiteral("needToUpdateDB"); }
    void needToUpdateEngineDisplayVersionString(const QString& version) override
    {
        events << QStringLiteral("needToUpdateEngine ") + version;
    }
    void clamdStarted() override { events << QStringLiteral("clamdStarted"); }
    void clamdAlreadyRunning() override { events << QStringLiteral("clamdAlreadyRunning"); }
    void clamdFailedToStart() override { events << QStringLiteral("clamdFailedToStart"); }
    void updateProgressBarWithCountOfFilesScannedSoFar(quint64 count) override { lastCount = count; }
    void fileCounterReturned(qint64 count) override { events << QStringLiteral("counted %1").arg(count); }
    bool useClamd() override { return m_clamd; }
    bool wantScanStatusUpdates() override { return true; }

    QStringList events;
    // Kept apart from events, so a test can demand an exact list of reports without console text
    // in between, or an empty console without regard to the reports.
    QStringList console;
    QList<qint64> stamps;
    QElapsedTimer timer;
    quint64 lastCount = 0;

private:
    bool m_clamd;
};

// Builds one record in the form the ExcludePatterns list holds: the pattern, whether it is
// switched on, and whether it is a regular expression or plain text.
QVariantMap exclusion(const QString& pattern, bool enabled, bool regEx)
{
    return { { "excludePattern", pattern }, { "excludeEnabled", enabled }, { "excludeRegEx", regEx } };
}

} // namespace

class UtilsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void candidatesWithoutAndWithASavedPath();
    void storeEditionSignIsDroppedOnce();
    void preferencesGoThroughTheEditingLayer();
    void otherProgramsReadTheSharedDomainAndCannotWriteIt();
    void engineKeysAreSavedOnlyOnceFoundToWork();
    void infectionLineIsSplit_data();
    void infectionLineIsSplit();
    void findingInsideABundleIsReportedAgainstTheBundle();
    void defaultsExcludeOnlyMailFolders();
    void userExclusionsBecomeArgumentsAndPredicates();
    void missingQuarantineFolderTurnsQuarantiningOff();
    void quarantineFolderInEitherForm();
    void mailFolderTest();
    void stopWhileIdleDoesNothing();
    void savedSearchWithoutAnIndexIsAFileWithoutQuery();

private:
    // Null outside a running test. A pointer lets init() and cleanup() begin and end the home
    // around each test, although one UtilsTest object serves them all.
    std::unique_ptr<TempHome> m_home;
};

void UtilsTest::init()
{
    // The home comes first because the test root is a path inside it.
    m_home = std::make_unique<TempHome>();
    // Nothing of the machine's own engine may be found by these tests.
    RootPath::setRoot(m_home->path() + QStringLiteral("/root"));
}

void UtilsTest::cleanup()
{
    // The root is reset while the home still exists, so it never points into a folder that has
    // been removed.
    RootPath::setRoot(QString());
    m_home.reset();
}

// Goes through four states: nothing saved, an engine path saved, a log path saved as well, and the
// user's data folder moved. What one step stores stays in force for the following ones, which is
// why the expected counts build on each other.
void UtilsTest::candidatesWithoutAndWithASavedPath()
{
    const QString root = RootPath::root();
    {
        RecordingOwner owner;
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&owner, &preferences);
        // The user's own engine, laid out without administrator rights,
        // comes before the distribution's, whose definitions only the
        // system's updater may change.
        const QString own = m_home->path() + QStringLiteral("/.local/share/quorvex/engine");
        QCOMPARE(utils.enginePathsArray(),
            QStringList({ root + "/usr/local/quorVex", own, root + "/usr/local", root + "/usr",
                root + "/opt/local", root + "/sw" }));
        // The two lists are paired by index. Entry 1 is the user's own engine, with its log in the
        // state folder; entry 3 is /usr, with its log under /private/var/log. A candidate added to
        // one list needs its partner at the same place in the other.
        QCOMPARE(utils.updateLogPathsArray().at(1), m_home->path() + QStringLiteral("/.local/state/quorvex/update.log"));
        QCOMPARE(utils.updateLogPathsArray().at(3), root + QStringLiteral("/private/var/log/freshclam.log"));
        // Without a call to setup(), the current engine and log are those of entry 0, although no
        // engine has been laid out there.
        QCOMPARE(utils.enginePath(), root + QStringLiteral("/usr/local/quorVex"));
        QCOMPARE(
            utils.updateLogPath(), root + QStringLiteral("/usr/local/quorVex/share/clamav/freshclam.log"));
        QCOMPARE(utils.pathToScanLog(), m_home->path() + QStringLiteral("/.local/state/quorvex/scan.log"));
        // Opening a file does not create its folder, so the log's folder has to exist by the time
        // its path has been handed out.
        QVERIFY(QFileInfo(m_home->path() + QStringLiteral("/.local/state/quorvex")).isDir());
        QVERIFY(!QFileInfo::exists(m_home->path() + QStringLiteral("/Library")));
    }
    Preferences(QVPrefs::ApplicationIdentifier).setValue(QVPrefs::PathToClamav, QStringLiteral("/somewhere"));
    {
        RecordingOwner owner;
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&owner, &preferences);
        // Six standing candidates plus the saved one, which goes last. No log path is saved yet,
        // so the saved engine is paired with /tmp/freshclam.log; the next step replaces that entry
        // with a saved path.
        QCOMPARE(utils.enginePathsArray().size(), 7);
        QCOMPARE(utils.enginePathsArray().last(), QStringLiteral("/somewhere"));
        QCOMPARE(utils.updateLogPathsArray().last(), QStringLiteral("/tmp/freshclam.log"));
    }
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValue(QVPrefs::PathToUpdateLog, QStringLiteral("/somewhere/u.log"));
    {
        RecordingOwner owner;
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&owner, &preferences);
        QCOMPARE(utils.updateLogPathsArray().last(), QStringLiteral("/somewhere/u.log"));
        // The walk can be moved to a candidate (the user's engine once it is
        // laid out), never to a path that is none.
        QVERIFY(utils.useEnginePathCandidate(utils.enginePathsArray().at(1)));
        // The log path moves along with the engine path: both now stand at entry 1.
        QCOMPARE(utils.enginePath(), utils.enginePathsArray().at(1));
        QCOMPARE(utils.updateLogPath(), utils.updateLogPathsArray().at(1));
        // A refusal returns false and leaves the current engine where the last accepted move put
        // it.
        QVERIFY(!utils.useEnginePathCandidate(QStringLiteral("/elsewhere")));
        QCOMPARE(utils.enginePath(), utils.enginePathsArray().at(1));
    }
    // $XDG_DATA_HOME moves the user's engine along.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->path() + QStringLiteral("/data")));
    QCOMPARE(QVUtils::userEnginePath(), m_home->path() + QStringLiteral("/data/quorvex/engine"));
    // Not into a folder others may change: its tools would be run as ours.
    const QString shared = m_home->path() + QStringLiteral("/shared");
    // The engine folder is really made, so that its absence cannot be the reason for leaving it
    // out below.
    QVERIFY(QDir().mkpath(shared + QStringLiteral("/quorvex/engine/bin")));
    // Only the topmost folder is opened to others; the engine folder keeps its mode. The check
    // therefore has to look at the parents too, since whoever may write to a parent can replace
    // what lies beneath it.
    QVERIFY(QFile::setPermissions(shared, QFile::permissions(shared) | QFile::WriteOther | QFile::ExeOther));
    qputenv("XDG_DATA_HOME", QFile::encodeName(shared));
    {
        RecordingOwner owner;
        Preferences preferences(QVPrefs::ApplicationIdentifier);
        QVUtils utils(&owner, &preferences);
        QVERIFY(!utils.enginePathsArray().contains(QVUtils::userEnginePath()));
        // The saved /somewhere still counts, so the full list would have 7 entries; without the
        // user's engine 6 remain.
        QCOMPARE(utils.enginePathsArray().size(), 6);
    }
    // The environment belongs to the whole process, not to the scope above, so the variable is
    // taken back before the next test.
    qunsetenv("XDG_DATA_HOME");
}

void UtilsTest::storeEditionSignIsDroppedOnce()
{
    // Both keys are stored together, because the sign also affects the path: a saved engine path
    // alone would give 7 candidates, but beside the sign it is not counted and 6 remain.
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValues(
            { { QVPrefs::PathToClamav, QStringLiteral("/somewhere") }, { QVPrefs::IsAppStore, true } });
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    QCOMPARE(utils.enginePathsArray().size(), 6);
    // Reads through QVUtils no longer see the sign, even before anything is saved. After
    // syncPrefs() it is gone from the stored domain as well, so the next start does not meet it
    // again.
    QVERIFY(!utils.readPreferenceForKey(QVPrefs::IsAppStore).isValid());
    utils.syncPrefs();
    QVERIFY(!preferences.persistentDomain().contains(QVPrefs::IsAppStore));
}

void UtilsTest::preferencesGoThroughTheEditingLayer()
{
    RecordingOwner owner;
    // A home with its Documents and Desktop: the three places to scan.
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/Documents")));
    QVERIFY(QDir().mkpath(m_home->path() + QStringLiteral("/Desktop")));
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    QVERIFY(utils.isMainApplication());
    // Nothing has been stored in this home yet, so the answers here are the defaults.
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::LogScans), QVariant(true));
    QVERIFY(!QVPrefs::boolValue(utils.readPreferenceForKey(QVPrefs::SuppressSummary)));
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::SourceContents).toList().size(), 3);

    utils.setPreference(QStringLiteral("--max-filesize=1M"), QVPrefs::AdditionalCmdLineArgs);
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs).toString(),
        QStringLiteral("--max-filesize=1M"));
    // storedValue() looks past the pending edits. A value that has been set is visible to QVUtils
    // at once, but reaches the stored domain only with syncPrefs().
    QVERIFY(!preferences.storedValue(QVPrefs::AdditionalCmdLineArgs).isValid());
    utils.syncPrefs();
    QCOMPARE(preferences.storedValue(QVPrefs::AdditionalCmdLineArgs).toString(),
        QStringLiteral("--max-filesize=1M"));

    // A deletion is pending in the same way: reads find nothing, yet the stored value is
    // untouched. revertPrefs() drops the deletion and the value saved above shows again, so this
    // part depends on the earlier syncPrefs().
    utils.deletePreferenceForKey(QVPrefs::AdditionalCmdLineArgs);
    QVERIFY(!utils.readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs).isValid());
    utils.revertPrefs();
    QVERIFY(utils.readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs).isValid());
}

void UtilsTest::otherProgramsReadTheSharedDomainAndCannotWriteIt()
{
    // Mail is scanned by default, so reading false through the agent proves that the value came
    // from the application's domain and is no fallback.
    Preferences(QVPrefs::ApplicationIdentifier).setValue(QVPrefs::ScanEmail, false);
    RecordingOwner owner(true);
    Preferences agent(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &agent);
    QVERIFY(!utils.isMainApplication());
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::ScanEmail), QVariant(false));
    // From the agent the change is dropped, not postponed: even after syncPrefs() the read still
    // gives the shared value.
    utils.setPreference(true, QVPrefs::ScanEmail);
    utils.syncPrefs();
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::ScanEmail), QVariant(false));
    // Nor is the refused write diverted into the agent's own domain, where a copy could later
    // disagree with the shared value.
    QVERIFY(!QFile::exists(Preferences::pathForDomain(QVPrefs::SentryIdentifier)));
    QCOMPARE(utils.pathToScanLog(), m_home->path() + QStringLiteral("/.local/state/quorvex/sentry.log"));
}

void UtilsTest::engineKeysAreSavedOnlyOnceFoundToWork()
{
    // The main application saved a custom engine path; the user's programs
    // start and end before their engine checks are done (an agent handing
    // over to the running one, a window closed at once).
    const QString custom = m_home->path() + QStringLiteral("/custom-engine");
    // The folder exists but stays empty, so no engine check could succeed on it.
    QVERIFY(QDir().mkpath(custom));
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValues({ { QVPrefs::PathToClamav, custom }, { QVPrefs::PathToUpdateLog, custom + "/u.log" } });
    // Each pass ends right after setup(), with the test never running the event loop. Had setup()
    // saved the current candidate straight away, entry 0 would have replaced the custom path here.
    for (const QString& domain : { QVPrefs::SentryIdentifier, QVPrefs::ApplicationIdentifier }) {
        RecordingOwner owner(domain == QVPrefs::SentryIdentifier);
        Preferences preferences(domain);
        QVUtils utils(&owner, &preferences);
        utils.setup();
    }
    // The shared path must have survived both short runs, and the agent must not have created a
    // domain file of its own.
    QCOMPARE(Preferences(QVPrefs::ApplicationIdentifier).storedValue(QVPrefs::PathToClamav).toString(), custom);
    QVERIFY(!QFile::exists(Preferences::pathForDomain(QVPrefs::SentryIdentifier)));
    // Both find the custom path among their candidates at the next start.
    for (const QString& domain : { QVPrefs::SentryIdentifier, QVPrefs::ApplicationIdentifier }) {
        RecordingOwner owner(domain == QVPrefs::SentryIdentifier);
        Preferences preferences(domain);
        QVUtils utils(&owner, &preferences);
        QCOMPARE(utils.enginePathsArray().last(), custom);
        QCOMPARE(utils.updateLogPathsArray().last(), custom + "/u.log");
    }

    // An agent of an earlier build left the first candidate in its own
    // domain: that copy no longer hides the shared path, and goes.
    Preferences(QVPrefs::SentryIdentifier)
        .setValues({ { QVPrefs::PathToClamav, RootPath::root() + "/usr/local/quorVex" },
            { QVPrefs::ScanEmail, false } });
    {
        RecordingOwner owner(true);
        Preferences agent(QVPrefs::SentryIdentifier);
        QVUtils utils(&owner, &agent);
        // The shared path wins already before setup(). If the agent's copy still counted, the last
        // entry would not be the custom path, since the copy names the first standing candidate.
        QCOMPARE(utils.enginePathsArray().last(), custom);
        utils.setup();
        // Only the engine key is cleared from the agent's domain; an unrelated key such as
        // ScanEmail stays with its value.
        QVERIFY(!agent.persistentDomain().contains(QVPrefs::PathToClamav));
        QCOMPARE(agent.persistentDomain().value(QVPrefs::ScanEmail), QVariant(false));
    }
}

// Qt Test calls this before init() runs for the first row, so m_home is still null here. The rows
// must not use it and keep to literal paths.
void UtilsTest::infectionLineIsSplit_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("events");
    const QString home = qEnvironmentVariable("HOME");
    QTest::newRow("plain") << "/tmp/a b/eicar.com: Eicar-Test-Signature FOUND"
                           << QStringList { "infection Eicar-Test-Signature in /tmp/a b/eicar.com" };
    // The split is at the last colon: "/tmp/x:y/z.com: Sig FOUND" gives the path /tmp/x:y/z.com
    // and the signature Sig. Splitting at the first one would cut the path to /tmp/x.
    QTest::newRow("colon in the path")
        << "/tmp/x:y/z.com: Sig FOUND" << QStringList { "infection Sig in /tmp/x:y/z.com" };
    QTest::newRow("no colon") << "nothing here FOUND" << QStringList {};
    // A line with a colon but no signature is still reported, so that the path is not lost. The
    // empty signature leaves two spaces in the expected text. A line without a colon, as in the
    // row above, has no path to name and gives no report.
    QTest::newRow("no room for a signature") << "/tmp/q:FOUND" << QStringList { "infection  in /tmp/q" };
}

void UtilsTest::infectionLineIsSplit()
{
    QFETCH(QString, line);
    QFETCH(QStringList, events);
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // No scanner runs: the line is handed over as if it had been read from one, and the report has
    // to be there when the call returns.
    utils.infectionFound(line);
    QCOMPARE(owner.events, events);
}

void UtilsTest::findingInsideABundleIsReportedAgainstTheBundle()
{
    const QString bundle = m_home->path() + QStringLiteral("/Apps/Evil.app");
    writeFile(bundle + QStringLiteral("/Contents/MacOS/evil"), eicar());
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // The line names the file three levels inside Evil.app, but the delegate is given the path of
    // the .app folder itself. The signature is passed on unchanged.
    utils.infectionFound(bundle + QStringLiteral("/Contents/MacOS/evil: Eicar-Test-Signature FOUND"));
    QCOMPARE(owner.events, QStringList { QStringLiteral("infection Eicar-Test-Signature in ") + bundle });
}

void UtilsTest::defaultsExcludeOnlyMailFolders()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // The exclusion lists are derived by this call, not when a preference is set, so it is
    // repeated after each change. Each call starts the lists afresh.
    utils.determineWhatToExcludeFromThisScan();
    QVERIFY(utils.scanEmailFiles());
    QVERIFY(utils.exclusionStrings().isEmpty());
    QVERIFY(utils.counterExcludes().isEmpty());

    utils.setPreference(false, QVPrefs::ScanEmail);
    utils.determineWhatToExcludeFromThisScan();
    QStringList expected;
    for (const QString& folder : utils.emailDirPaths())
        expected << QStringLiteral("--exclude-dir=") + folder;
    // Compared as a whole: with no patterns of the user's, the mail folders make up the entire
    // list, one argument each and in the order of emailDirPaths().
    QCOMPARE(utils.exclusionStrings(), expected);
    QCOMPARE(utils.emailDirPaths().first(), m_home->path() + QStringLiteral("/Library/Mail"));
    QCOMPARE(utils.emailDirPaths().at(5),
        m_home->path() + QStringLiteral("/Documents/Microsoft User Data/Office 2011 Identities"));
    // The counter gets the same folder as a plain "contains" test instead of a command-line
    // argument, so it leaves out what the scanner is told to skip.
    QCOMPARE(utils.counterExcludes().first(),
        QVPathPredicate::contains(m_home->path() + QStringLiteral("/Library/Mail")));
}

void UtilsTest::userExclusionsBecomeArgumentsAndPredicates()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // Five entries, of which two count. The empty pattern, the one switched off and the string
    // that is no record are passed over without upsetting the others.
    utils.setPreference(
        QVariantList { exclusion(QStringLiteral("\\.iso$"), true, true),
            exclusion(QStringLiteral("~/old (1).d"), true, false), exclusion(QString(), true, false),
            exclusion(QStringLiteral("off"), false, true), QStringLiteral("not a record") },
        QVPrefs::ExcludePatterns);
    utils.setPreference(false, QVPrefs::ScanEmail);
    utils.determineWhatToExcludeFromThisScan();
    const QStringList arguments = utils.exclusionStrings();
    // Each pattern gives two arguments, one for files and one for folders. The scanner reads both
    // as regular expressions, so "\.iso$" goes through as it is, while plain text is escaped:
    // "~/old (1).d" loses its tilde and becomes "/old \(1\)\.d". Unescaped, the brackets would
    // form a group and the dot would match any character.
    QCOMPARE(arguments.mid(0, 4),
        QStringList({ "--exclude=\\.iso$", "--exclude-dir=\\.iso$", "--exclude=/old \\(1\\)\\.d",
            "--exclude-dir=/old \\(1\\)\\.d" }));
    // Two patterns make 4 arguments; the mail folders follow after them, one each.
    QCOMPARE(arguments.size(), 4 + utils.emailDirPaths().size());
    // One predicate for each pattern here, not two. The plain one keeps the text as the user typed
    // it, tilde included and nothing escaped.
    QCOMPARE(utils.counterExcludes().mid(0, 2),
        QList<QVPathPredicate>({ QVPathPredicate::matches(QStringLiteral("\\.iso$")),
            QVPathPredicate::contains(QStringLiteral("~/old (1).d")) }));
}

void UtilsTest::missingQuarantineFolderTurnsQuarantiningOff()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    const QString folder = m_home->path() + QStringLiteral("/Quarantine");
    QDir().mkpath(folder);
    utils.setPreference(true, QVPrefs::QuarantineInfected);
    // The record form of the setting: the folder is under "path", and its tilde is expanded to the
    // home when the location is derived.
    utils.setPreference(QVariantMap { { "path", "~/Quarantine" } }, QVPrefs::QuarantineFolder);
    utils.determineQuarantineSettings();
    QVERIFY(utils.quarantineFiles());
    QCOMPARE(utils.quarantineLocation(), folder);
    QVERIFY(owner.console.isEmpty());

    QDir(folder).removeRecursively();
    utils.determineQuarantineSettings();
    QVERIFY(!utils.quarantineFiles());
    // Exactly one message for the scan, so the user learns why infected files stay where they are.
    QCOMPARE(owner.console, QStringList { Localization::text(QStringLiteral("QUARANTINE_PROBLEM")) });
    // The preference itself is left as it was.
    QCOMPARE(utils.readPreferenceForKey(QVPrefs::QuarantineInfected), QVariant(true));

    // The root folder exists, yet it is refused as a quarantine place.
    utils.setPreference(QVariant(QStringLiteral("/")), QVPrefs::QuarantineFolder);
    utils.determineQuarantineSettings();
    QVERIFY(!utils.quarantineFiles());

    // No folder chosen: the user's default one serves, made 0700 on the
    // first scan that quarantines.
    const QString defaultFolder = m_home->path() + QStringLiteral("/.local/share/quorvex/quarantine-files");
    // An empty string and an invalid value both count as "none chosen". The second pass also meets
    // the folder made by the first one, which must be accepted as it stands.
    for (const QVariant& none : { QVariant(QString()), QVariant() }) {
        owner.console.clear();
        utils.setPreference(none, QVPrefs::QuarantineFolder);
        utils.determineQuarantineSettings();
        QVERIFY(utils.quarantineFiles());
        QCOMPARE(utils.quarantineLocation(), defaultFolder);
        QCOMPARE(utils.chosenQuarantineFolder(), defaultFolder);
        QVERIFY(owner.console.isEmpty());
        // Qt keeps the permissions in four hex digits: owner, current user, group, others. The
        // mask 0x7777 takes in all four, and the expected flags add up to 0x7700, so a single
        // right for group or others makes the comparison fail.
        QCOMPARE(QFileInfo(defaultFolder).permissions() & 0x7777,
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                | QFileDevice::WriteUser | QFileDevice::ExeUser);
    }
    // A link in its place is not followed: automatic quarantine is off
    // for the scan, and says so.
    QVERIFY(QDir(defaultFolder).removeRecursively());
    // The target is a real folder, so the link is refused for being a link and not for leading
    // nowhere. The setting is still unset from the loop's last pass, which is why the default
    // folder is the one looked at.
    const QString elsewhere = m_home->path() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QVERIFY(QFile::link(elsewhere, defaultFolder));
    owner.console.clear();
    utils.determineQuarantineSettings();
    QVERIFY(!utils.quarantineFiles());
    QCOMPARE(owner.console, QStringList { Localization::text(QStringLiteral("QUARANTINE_PROBLEM")) });
    // Removes the link itself; the folder it leads to stays.
    QFile::remove(defaultFolder);

    // A link to the folder will do; a link whose folder is gone is missing.
    const QString link = m_home->path() + QStringLiteral("/QuarantineLink");
    // The chosen folder was removed further up, so the link leads nowhere at first. Once the
    // folder is made again, the same link is accepted, unlike one in place of the default folder.
    QVERIFY(QFile::link(folder, link));
    utils.setPreference(QStringLiteral("~/QuarantineLink"), QVPrefs::QuarantineFolder);
    owner.console.clear();
    utils.determineQuarantineSettings();
    QVERIFY(!utils.quarantineFiles());
    QCOMPARE(owner.console, QStringList { Localization::text(QStringLiteral("QUARANTINE_PROBLEM")) });
    QDir().mkpath(folder);
    utils.determineQuarantineSettings();
    QVERIFY(utils.quarantineFiles());
}

void UtilsTest::quarantineFolderInEitherForm()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    QDir().mkpath(m_home->path() + QStringLiteral("/Q"));
    utils.setPreference(true, QVPrefs::QuarantineInfected);
    // The other form of the setting, a bare string instead of a record with "path". The tilde is
    // expanded here too, so both forms lead to a full path.
    utils.setPreference(QStringLiteral("~/Q"), QVPrefs::QuarantineFolder);
    utils.determineQuarantineSettings();
    QVERIFY(utils.quarantineFiles());
    QCOMPARE(utils.quarantineLocation(), m_home->path() + QStringLiteral("/Q"));
    // Quarantining off still derives the location.
    utils.setPreference(false, QVPrefs::QuarantineInfected);
    utils.determineQuarantineSettings();
    QVERIFY(!utils.quarantineFiles());
    QCOMPARE(utils.quarantineLocation(), m_home->path() + QStringLiteral("/Q"));
}

void UtilsTest::mailFolderTest()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // None of these files is created here: the answer comes from the path alone.
    QVERIFY(
        utils.checkIfPathLooksLikeEmail(m_home->path() + QStringLiteral("/Library/Mail/V2/INBOX/1.emlx")));
    QVERIFY(utils.checkIfPathLooksLikeEmail(
        m_home->path() + QStringLiteral("/.thunderbird/x.default/Mail/Inbox")));
    // Upper and lower case count, and the mail folder has to lie in the user's home: the same
    // folder names directly under the system root are no match.
    QVERIFY(!utils.checkIfPathLooksLikeEmail(m_home->path() + QStringLiteral("/library/mail/x")));
    QVERIFY(!utils.checkIfPathLooksLikeEmail(QStringLiteral("/Library/Mail/x")));
}

void UtilsTest::stopWhileIdleDoesNothing()
{
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.setup();
    utils.stop();
    QVERIFY(!utils.scanning() && !utils.updating() && !utils.paused());
    // Delivers what is already queued, so that a report posted by setup() or stop() would show up
    // in events instead of being missed.
    QCoreApplication::processEvents();
    QVERIFY(owner.events.isEmpty());
}

void UtilsTest::savedSearchWithoutAnIndexIsAFileWithoutQuery()
{
    // A well-formed search: this platform has no index to run it on.
    const QString path = writeFile(m_home->path() + QStringLiteral("/Recent.savedSearch"),
        PropertyList::toXml(QVariantMap { { "RawQueryDict",
            QVariantMap { { "RawQuery", "kMDItemFSName == '*.pdf'" },
                { "SearchScopes", QVariantList { "kMDQueryScopeHome" } } } } }));
    RecordingOwner owner;
    Preferences preferences(QVPrefs::ApplicationIdentifier);
    QVUtils utils(&owner, &preferences);
    // The result is an empty optional, not an empty list, so a search that could not be run is not
    // mistaken for one that matched nothing. A file that is missing gives the same answer.
    QVERIFY(!utils.obtainFilesForSavedSearchAtPath(path).has_value());
    QVERIFY(!utils.obtainFilesForSavedSearchAtPath(m_home->path() + QStringLiteral("/missing.savedSearch"))
                 .has_value());
    // The messages may come through the event loop after the calls have returned, so the check is
    // repeated until both are there or the time runs out. One is expected for each call.
    QTRY_COMPARE(owner.console.size(), 2);
    // The message names the file without its folder.
    QCOMPARE(owner.console.first(),
        Localization::text(QStringLiteral("SPOTLIGHT_PROBLEM")).arg(QStringLiteral("Recent.savedSearch")));
}

// A QCoreApplication is enough: no test opens a window, but the last two need an event loop for
// queued calls.
QTEST_GUILESS_MAIN(UtilsTest)
#include "UtilsTest.moc"
