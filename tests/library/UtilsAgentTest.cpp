/*
 * Runs QVUtils with a delegate that ignores every report and checks which scan log it names and
 * where its logging switches come from. Each QVUtils is declared after the delegate and the
 * preferences it points to, so it is destroyed before them.
 */
#include "Preferences.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "TestEnvironment.h"

#include <QTest>

using namespace TestEnvironment;

namespace {

class AgentOwner : public QVUtilsDelegate {
public:
    explicit AgentOwner(bool clamd)
        : m_clamd(clamd)
    {
    }
    void scanStarted() override { }
    void scanFinishedWithStatus(int) override { }
    void scanCrashed(const QString&) override { }
    void infectionFound(const QString&, const QString&) override { }
    bool useClamd() override { return m_clamd; }

private:
    bool m_clamd;
};

} // namespace

// The watching agent's own build of the library.
class UtilsAgentTest : public QObject {
    Q_OBJECT

private slots:
    void scanLogFollowsTheDaemonNotTheIdentifier();
    void loggingIsReadFromPreferences();
};

void UtilsAgentTest::scanLogFollowsTheDaemonNotTheIdentifier()
{
    TempHome home;
    {
        AgentOwner owner(true);
        Preferences preferences(QStringLiteral("org.example.SomeOther"));
        QVUtils utils(&owner, &preferences);
        QCOMPARE(utils.pathToScanLog(), home.path() + QStringLiteral("/.local/state/quorvex/sentry.log"));
    }
    {
        // The reverse pairing: the agent's own identifier without the daemon gives scan.log, so
        // only the delegate's useClamd() answer decides.
        AgentOwner owner(false);
        Preferences preferences(QVPrefs::SentryIdentifier);
        QVUtils utils(&owner, &preferences);
        QCOMPARE(utils.pathToScanLog(), home.path() + QStringLiteral("/.local/state/quorvex/scan.log"));
    }
}

void UtilsAgentTest::loggingIsReadFromPreferences()
{
    TempHome home;
    // Written to the application's domain, while the object under test is opened on the agent's:
    // both false values have to come across from the shared one.
    Preferences(QVPrefs::ApplicationIdentifier)
        .setValues({ { QVPrefs::LogScans, false }, { QVPrefs::LogUpdates, false } });
    AgentOwner owner(true);
    Preferences preferences(QVPrefs::SentryIdentifier);
    QVUtils utils(&owner, &preferences);
    utils.scanFiles({}); // no scanner yet: only the settings are read
    utils.updateDefs();
    QVERIFY(!utils.logScans());
    QVERIFY(!utils.logUpdates());
}

QTEST_GUILESS_MAIN(UtilsAgentTest)
#include "UtilsAgentTest.moc"
