#pragma once

#include <QProcessEnvironment>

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
    // Why an update failed, in the updater's own words (its last error or
    // warning line); told just before the failed update's end.
    virtual void updateFailedBecause(const QString& reason) { Q_UNUSED(reason); }
};

// What one update needs of its owner's settings, taken on the owner's thread
// when the update is asked for.
struct QVUpdateSettings {
    bool needsExit1FreshclamFlag = false;
    bool logUpdates = false;
    bool wantUpdatePercentages = false;
    QString enginePath;
    QString updateLogPath;
    // The updater's environment; empty: this process's own.
    QProcessEnvironment environment;

    static QVUpdateSettings of(QVUpdaterDelegate* owner)
    {
        QVUpdateSettings settings;
        settings.needsExit1FreshclamFlag = owner->updaterNeedsExit1FreshclamFlag();
        settings.logUpdates = owner->logUpdates();
        settings.wantUpdatePercentages = owner->wantUpdatePercentages();
        settings.enginePath = owner->enginePath();
        settings.updateLogPath = owner->updateLogPath();
        return settings;
    }
};
