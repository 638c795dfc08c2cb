#pragma once

#include "ScheduledJobs.h"

#include <QString>

#include <functional>

class QVUtils;

// Saving and discarding the preferences the preferences window edited: the
// consistency rules, the commit, and carrying the new settings out to the
// rest of the system (the agent's restart, the scheduled jobs, the login
// item, the update log).
class PrefsSaving {
public:
    struct Environment {
        QVUtils* utils = nullptr;
        // Hides the preferences window (it stays loaded).
        std::function<void()> closePrefsWindow;
        // Starts the watching agent unless it runs already (a running one
        // takes up the saved settings at the restart request).
        std::function<void()> startSentry;
        // Tells a running agent, a moment from now, to take up the saved
        // settings.
        std::function<void()> requestSentryRestart;
        ScheduledJobs::Alert alert;
        // The agent's bundle inside the main application's resources.
        QString sentryBundlePath;
    };

    explicit PrefsSaving(const Environment& environment);

    void savePrefs();
    void revertPrefs();

    ScheduledJobs& scheduledJobs() { return m_jobs; }

private:
    // Answers whether the agent starts at login.
    bool updateLoginItem();
    bool addsAWatchedFolder() const;

    Environment m_environment;
    ScheduledJobs m_jobs;
};
