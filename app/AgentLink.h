#pragma once

#include <QObject>
#include <QString>

#include <functional>

class AppController;
class DistributedNotifications;

// The main application's side of its talk with the watching agent: starting
// it, the relaunch handshake of a software update (ask a running agent to
// quit, relaunch when it says it has), telling it to take up new settings,
// and the agent's request to open the preferences.
class AgentLink : public QObject {
    Q_OBJECT

public:
    // How long after saving the preferences the agent is told to restart.
    static constexpr int RestartDelayMs = 1000;
    // How long a running agent may take to answer that it came forward.
    static constexpr int ActivateTimeoutMs = 2000;

    explicit AgentLink(AppController& app);

    // The Tools menu's command: a running agent comes forward, else it is
    // started.
    void openSentry();
    // What a save asks for: the agent is started when it does not run; a
    // running one is left where it is (the restart request reaches it).
    void startSentryUnlessRunning();
    bool sentryRunning() const;
    bool checkIfRunningApplication(const QString& name) const;
    // The relaunch waits when the agent runs: answers true and keeps
    // `relaunch` until the agent says it has quit.
    bool updaterShouldPostponeRelaunch(std::function<void()> relaunch);
    void sentryHasQuitCallback();
    // The agent's "open the preferences" request, from any sender.
    void observeOpenPrefs();
    // Tells a running agent, a moment from now, to take up saved settings.
    void postSentryShouldRestart();
    void stopObservingDistributedNotifications();

private:
    AppController& m_app;
    DistributedNotifications* m_distributedNotifications;
    std::function<void()> m_postponedRelaunchInvocation;
};
