#pragma once

#include "ScheduledJobs.h"

#include <QObject>
#include <QString>

#include <functional>

class QVUtils;

// Saving and discarding the preferences the preferences window edited: the
// consistency rules, the commit, and carrying the new settings out to the
// rest of the system (the agent's restart, the scheduled jobs, the login
// item, the update log).
class PrefsSaving : public QObject {
    Q_OBJECT

public:
    struct Environment {
        QVUtils* utils = nullptr;
        // Hides the preferences window (it stays loaded).
        std::function<void()> closePrefsWindow;
        // Starts the watching agent.
        std::function<void()> openSentry;
        ScheduledJobs::Alert alert;
        // The agent's bundle inside the main application's resources.
        QString sentryBundlePath;
    };

    explicit PrefsSaving(const Environment& environment, QObject* parent = nullptr);

    void savePrefs();
    void revertPrefs();
    // Asks a running watching agent to take up the new settings.
    static void updateSentry();

    ScheduledJobs& scheduledJobs() { return m_jobs; }
    // How long after a save the restart request goes out; tests may not wait.
    static constexpr int restartRequestDelayMs = 1000;

private:
    void updateLoginItem();

    Environment m_environment;
    ScheduledJobs m_jobs;
};
