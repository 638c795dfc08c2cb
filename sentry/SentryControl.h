#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class QuorvexSentry_AppDelegate;

// The agent's own life and its requests to the main application: restart
// through the relaunch tool, quit and the end of the agent, starting Quorvex
// and asking it for its preferences, About, and aborting the agent's scans.
class SentryControl : public QObject {
    Q_OBJECT

public:
    // How long the agent looks for the main application to come up.
    static constexpr int QuorvexWaitLimitSeconds = 30;

    explicit SentryControl(QuorvexSentry_AppDelegate& agent);

    void restartSentry();
    void bringForward();
    void quit();
    void terminate();
    bool terminating() const { return m_terminating; }
    // Ending only to start again at once (the relaunch tool).
    bool restarting() const { return m_restarting; }

    void launchQuorvex();
    void addRemoveFoldersThen(std::function<void()> then);
    // Nothing to watch: the preferences are asked for, then the agent quits.
    void openPrefsThenQuit();
    void about();
    void abortScans();
    void reallyAbortScans();

private:
    void lookForQuorvex();

    QuorvexSentry_AppDelegate& m_agent;
    bool m_terminating = false;
    bool m_restarting = false;
    QTimer m_waitForQuorvex;
    int m_waitedForQuorvex = 0;
    std::function<void()> m_afterAddRemove;
};
