#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QuorvexSentry_AppDelegate;
class SoftwareUpdate;

// The agent's start-up in order behind the engine check and clamd (the
// engine's and the daemon's reports, the watch started once the daemon
// answers), the definitions update, and the periodic check for a newer
// Quorvex.
class SentryStartup : public QObject {
    Q_OBJECT

public:
    // How long after a definitions update the engine is checked again.
    static constexpr int EngineCheckAfterUpdateMs = 2000;

    explicit SentryStartup(QuorvexSentry_AppDelegate& agent);
    ~SentryStartup() override;

    void applicationDidFinishLaunching();
    void continueStartup();
    bool startingUp() const { return m_startingUp; }

    void engineNotFound();
    void needToUpdateDB();
    void engineFoundWithVersionString(const QString& version);
    void clamdFailedToStart();

    void updateDefs();
    void updateStarted();
    void updateFinishedWithStatus(int status);
    // freshclam's line that tells why the update that is ending failed.
    void updateFailedBecause(const QString& reason) { m_updateFailure = reason; }

    void scheduleVersionCheck();
    void checkForQuorvexUpdate(bool userAsked);
    void stopVersionChecks() { m_quorVexUpdateTimer.stop(); }
    bool versionCheckScheduled() const { return m_quorVexUpdateTimer.isActive(); }

private:
    void versionFound();

    QuorvexSentry_AppDelegate& m_agent;
    bool m_startingUp = true;
    bool m_clamdFailureTold = false;
    QTimer m_quorVexUpdateTimer;
    std::unique_ptr<SoftwareUpdate> m_updater;
    QString m_updateFailure;
};
