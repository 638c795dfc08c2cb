// Saving and reverting the preferences: the consistency rules, the commit,
// the restart request on the session bus a second later, the scheduled jobs
// rewritten at every save, the login item, the update log path.
#include "PrefsSaving.h"
#include "LoginItem.h"
#include "PrefsFixture.h"

#include <QDir>

namespace {

// Wires a PrefsSaving to the fixture's preferences and puts counters where the window, the agent
// and the restart would be, so a test reads what a save asked for. The callbacks capture this and
// the fixture by reference: a Saving has to stay where it was built, and the fixture has to
// outlive it.
struct Saving {
    explicit Saving(PrefsFixture& f)
    {
        PrefsSaving::Environment environment;
        environment.utils = f.utils.get();
        environment.closePrefsWindow = [this] { ++closed; };
        environment.startSentry = [this] { ++sentryStarted; };
        // Appends the value found in storage at the moment of the request, so the list shows the
        // order of events as well as their number. A request made too early would record the value
        // from before the edit.
        environment.requestSentryRestart = [this, &f] {
            // Asked for after the commit.
            restartRequestedWithCommitted << f.storedValue(QVPrefs::AlertOnDetect);
        };
        // Member initialisers run before the constructor body, so sentryBundle already holds its
        // path here although it is declared further down.
        environment.sentryBundlePath = sentryBundle;
        saving = std::make_unique<PrefsSaving>(environment);
    }
    QString sentryBundle = TestEnvironment::buildDir() + "/Quorvex.app/Contents/Resources/QuorvexSentry.app";
    int closed = 0;
    int sentryStarted = 0;
    QVariantList restartRequestedWithCommitted;
    std::unique_ptr<PrefsSaving> saving;
};

// Names only, without the folder, in QDir's default order by name, which is why the expected lists
// are written alphabetically. A folder that does not exist gives an empty list.
QStringList autostartEntries()
{
    return QDir(LoginItem::autostartFolder()).entryList({ "*.desktop" }, QDir::Files);
}

} // namespace

class PrefsSavingTest : public QObject {
    Q_OBJECT

private slots:
    void bothRemediesTurnBothOff();
    void noQuarantineFolderKeepsAutomaticQuarantine();
    void restartRequestAfterTheCommit();
    void unchangedSettingsStillRewriteTheJobs();
    void loginItemOn();
    void loginItemOffRemovesEntriesInsideTheBundle();
    void addedWatchedFolderStartsTheAgent();
    void revertKeepsTheStoredValues();
};

void PrefsSavingTest::bothRemediesTurnBothOff()
{
    // Declared before the Saving so that it is destroyed after it: the PrefsSaving inside works on
    // a raw pointer to these utils.
    PrefsFixture f;
    Saving s(f);
    f.utils->setPreference(true, QVPrefs::SentryQuarantineFiles);
    f.utils->setPreference(true, QVPrefs::SentryTrashFiles);
    // With a folder set, the rule about a missing quarantine folder cannot be what turns
    // SentryQuarantineFiles off.
    f.utils->setPreference(QVariantMap { { "path", "~/Q" } }, QVPrefs::QuarantineFolder);
    s.saving->savePrefs();
    QCOMPARE(f.storedValue(QVPrefs::SentryQuarantineFiles), QVariant(false));
    QCOMPARE(f.storedValue(QVPrefs::SentryTrashFiles), QVariant(false));
    QCOMPARE(s.closed, 1);

    // One of them alone stays.
    f.utils->setPreference(true, QVPrefs::SentryTrashFiles);
    // The first save stored false for SentryQuarantineFiles, so this one sees a single remedy and
    // has no conflict to settle.
    s.saving->savePrefs();
    QCOMPARE(f.storedValue(QVPrefs::SentryTrashFiles), QVariant(true));
}

void PrefsSavingTest::noQuarantineFolderKeepsAutomaticQuarantine()
{
    // Without a chosen folder the default one serves: automatic quarantine
    // stays as the user set it.
    PrefsFixture f;
    Saving s(f);
    f.utils->setPreference(true, QVPrefs::QuarantineInfected);
    f.utils->setPreference(true, QVPrefs::SentryQuarantineFiles);
    s.saving->savePrefs();
    QCOMPARE(f.storedValue(QVPrefs::QuarantineInfected), QVariant(true));
    QCOMPARE(f.storedValue(QVPrefs::SentryQuarantineFiles), QVariant(true));

    // The plain-string form of the folder counts as a folder.
    f.utils->setPreference("~/Quarantine", QVPrefs::QuarantineFolder);
    f.utils->setPreference(true, QVPrefs::QuarantineInfected);
    s.saving->savePrefs();
    QCOMPARE(f.storedValue(QVPrefs::QuarantineInfected), QVariant(true));
}

// The restart request goes out after the commit; the request's one-second
// delay is the application's (tested there, on the bus).
void PrefsSavingTest::restartRequestAfterTheCommit()
{
    PrefsFixture f;
    Saving s(f);
    // False is the opposite of the registered default, so finding it in storage shows that this
    // very edit was committed before the request.
    f.utils->setPreference(false, QVPrefs::AlertOnDetect);
    s.saving->savePrefs();
    QCOMPARE(s.restartRequestedWithCommitted, QVariantList { false });
    // Unchanged settings: still a request.
    s.saving->savePrefs();
    QCOMPARE(s.restartRequestedWithCommitted.size(), 2);
}

void PrefsSavingTest::unchangedSettingsStillRewriteTheJobs()
{
    PrefsFixture f;
    Saving s(f);
    // The settings cover both the update and the scan, so the call list below has a pair of calls
    // for each job.
    f.utils->setPreference(qint64(3), QVPrefs::ScheduledUpdateDays);
    f.utils->setPreference(
        QVariantList { QVariantMap { { "schedulePaths", "~" } } }, QVPrefs::ScheduledScans);
    f.utils->setPreference(qint64(5), QVPrefs::ScheduledScanDays);
    f.utils->setPreference("/var/log/clamav/freshclam.log", QVPrefs::PathToUpdateLog);
    s.saving->savePrefs();
    QCOMPARE(f.utils->updateLogPath(), QString("/var/log/clamav/freshclam.log"));
    // Drops the calls recorded during the first save; the four expected below then come from the
    // second save alone, which changes no setting.
    QFile::remove(f.recordPath());
    s.saving->savePrefs();
    // The order counts: freshclam before clamscan, and for each job the unload before the load.
    QCOMPARE(f.launchctlCalls(),
        QStringList({ "unload -w " + f.jobPath("freshclam") + " present",
            "load -w " + f.jobPath("freshclam") + " present",
            "unload -w " + f.jobPath("clamscan") + " present",
            "load -w " + f.jobPath("clamscan") + " present" }));
}

// The entry starts the agent's program inside the main bundle; saving twice
// leaves one entry.
void PrefsSavingTest::loginItemOn()
{
    PrefsFixture f;
    Saving s(f);
    f.utils->setPreference(true, QVPrefs::LaunchSentryAtLogin);
    s.saving->savePrefs();
    s.saving->savePrefs();
    QCOMPARE(autostartEntries(), QStringList({ "org.quorvex.Quorvex.Quorvex-Sentry.desktop" }));
    const QString entry = LoginItem::autostartFolder() + "/org.quorvex.Quorvex.Quorvex-Sentry.desktop";
    QCOMPARE(LoginItem::programOfEntry(entry), s.sentryBundle + "/Contents/MacOS/QuorvexSentry");
    // Each save with the login item on also starts the agent, so two saves give two starts
    // although they leave one entry.
    QCOMPARE(s.sentryStarted, 2);

    // A bundle path that needs quoting in the entry comes back unchanged.
    const QString odd = f.home.path() + "/My Apps/50% \"odd\" $x\\y/QuorvexSentry.app";
    QVERIFY(LoginItem::addBundle(odd, "odd", "QuorvexSentry"));
    // The second argument of addBundle names the entry file and the third the program below
    // Contents/MacOS. The path holds a space, a percent sign, quotes, a dollar sign and a
    // backslash, all special in an Exec line, so reading has to undo exactly what writing escaped.
    QCOMPARE(LoginItem::programOfEntry(LoginItem::autostartFolder() + "/odd.desktop"),
        odd + "/Contents/MacOS/QuorvexSentry");
    QCOMPARE(LoginItem::removeEntriesInsideBundle(odd),
        QStringList({ LoginItem::autostartFolder() + "/odd.desktop" }));
}

void PrefsSavingTest::loginItemOffRemovesEntriesInsideTheBundle()
{
    PrefsFixture f;
    Saving s(f);
    const QString folder = LoginItem::autostartFolder();
    QDir().mkpath(folder);
    const auto write = [&folder](const QString& name, const QString& exec) {
        TestEnvironment::writeFile(
            folder + "/" + name, ("[Desktop Entry]\nType=Application\nName=x\n" + exec + "\n").toUtf8());
    };
    write("ours.desktop", "Exec=\"" + s.sentryBundle + "/Contents/MacOS/QuorvexSentry\"");
    // Quoted, as an entry must write a program whose path holds a space
    // (a clone in "/tmp/Prüfung 1").
    write("inside.desktop", "Exec=env A=1 \"" + s.sentryBundle + "/Contents/Resources/helper\" --flag");
    write("elsewhere.desktop", "Exec=/opt/Other/QuorvexSentry.app/Contents/MacOS/QuorvexSentry");
    write("lookalike.desktop", "Exec=\"" + s.sentryBundle + "2/Contents/MacOS/QuorvexSentry\"");
    write("bare.desktop", "Exec=QuorvexSentry");
    write("noexec.desktop", "Comment=nothing to start");
    f.utils->setPreference(false, QVPrefs::LaunchSentryAtLogin);
    s.saving->savePrefs();
    QCOMPARE(autostartEntries(),
        QStringList({ "bare.desktop", "elsewhere.desktop", "lookalike.desktop", "noexec.desktop" }));
    QCOMPARE(s.sentryStarted, 0);
}

// With the agent not started at login, a save that adds a watched folder
// starts it (the agent itself is not started twice, see AppPrefsTest); other
// saves leave it alone.
void PrefsSavingTest::addedWatchedFolderStartsTheAgent()
{
    PrefsFixture f;
    Saving s(f);
    // Replaces the whole list at each call, so a folder left out of the argument counts as taken
    // away.
    const auto watch = [&f](const QStringList& paths) {
        QVariantList records;
        for (const QString& path : paths)
            records << QVariantMap { { "pathName", path }, { "WatchSubdirs", true } };
        f.utils->setPreference(records, QVPrefs::SentryFolderArray);
    };
    // The counts are running totals and each row builds on the one before. In the last row
    // ~/Downloads starts the agent a third time although it was watched earlier, because the
    // comparison is with the previous save only.
    const struct {
        QStringList folders;
        int started;
    } saves[] = {
        { {}, 0 },
        { { "~/Downloads" }, 1 },
        { { "~/Downloads" }, 1 }, // unchanged
        { { "~/Downloads", "/srv/shared" }, 2 },
        { { "/srv/shared" }, 2 }, // one taken away
        { { "/srv/shared", "~/Downloads" }, 3 },
    };
    for (const auto& save : saves) {
        watch(save.folders);
        s.saving->savePrefs();
        QCOMPARE(s.sentryStarted, save.started);
    }
    // None of these saves turned the login item on, so starting the agent must not leave an entry
    // behind.
    QVERIFY(autostartEntries().isEmpty());
}

void PrefsSavingTest::revertKeepsTheStoredValues()
{
    PrefsFixture f;
    Saving s(f);
    f.utils->setPreference("--max-filesize=1M", QVPrefs::AdditionalCmdLineArgs);
    s.saving->savePrefs();
    f.utils->setPreference("--changed", QVPrefs::AdditionalCmdLineArgs);
    s.saving->revertPrefs();
    // Read both through the editing layer and from storage: the first shows that the pending edit
    // is gone, the second that it was never written.
    QCOMPARE(f.utils->readPreferenceForKey(QVPrefs::AdditionalCmdLineArgs), QVariant("--max-filesize=1M"));
    QCOMPARE(f.storedValue(QVPrefs::AdditionalCmdLineArgs), QVariant("--max-filesize=1M"));
    // One close from the save and one from the revert.
    QCOMPARE(s.closed, 2);
}

QTEST_GUILESS_MAIN(PrefsSavingTest)
#include "PrefsSavingTest.moc"
