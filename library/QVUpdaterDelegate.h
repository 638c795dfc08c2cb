#pragma once

#include <QString>

// What the definitions updater asks of and tells its owner (the facade).
class QVUpdaterDelegate {
public:
    virtual ~QVUpdaterDelegate() = default;

    virtual void updateStarted() = 0;
    virtual void updateFinishedWithStatus(int status) = 0;
    virtual bool updaterNeedsExit1FreshclamFlag() = 0;
    virtual void setUpdaterNeedsExit1FreshclamFlag(bool needs) = 0;
    virtual bool logUpdates() = 0;
    virtual QString enginePath() = 0;
    virtual QString updateLogPath() = 0;
    virtual bool wantUpdatePercentages() = 0;

    virtual void updateProgressWithMessage(const QString& message) { Q_UNUSED(message); }
    virtual void updateProgressWithPercentDone(double percent) { Q_UNUSED(percent); }
};
