#pragma once

#include "ChildControl.h"
#include "QVMainThread.h"
#include "QVUpdaterDelegate.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class QProcess;

// Runs freshclam (or the engine's RunFreshclam wrapper) on the updater's own
// thread and reports its progress lines, percentages and exit status.
// stop, pause, suspendUpdate and resumeUpdate may be called from any thread.
class QVUpdater : public QObject {
    Q_OBJECT

public:
    // Reports go to `receiver` (the owner's); without one the updater keeps
    // a receiver of its own on the thread that makes it.
    explicit QVUpdater(QVUpdaterDelegate* delegate, QVCallQueue* receiver = nullptr);
    ~QVUpdater() override;

    // Where the owner posts this worker's jobs; it moves with the worker to
    // the worker's thread.
    QVCallQueue* jobs() const { return m_jobs; }

    // `settings` are the owner's, taken when the update was asked for.
    void runUpdate(const QVUpdateSettings& settings);
    void stop();
    bool pause();
    bool suspendUpdate();
    bool resumeUpdate();

    bool needsDNSfixForTests() const { return needsDNSfix; }

    // The status reported for an update whose program could not be started.
    static constexpr int NotStartedStatus = -1;

private:
    static bool decideDNSfix();
    QStringList arguments() const;
    QString program() const;
    void readOutput(const QByteArray& block);

    QVUpdaterDelegate* delegate;
    std::unique_ptr<QVCallQueue> m_ownReceiver;
    QVCallQueue* m_receiver;
    QVCallQueue* m_jobs;
    QVUpdateSettings m_settings;
    QProcess* unixTask = nullptr;
    bool needsExit1FreshclamFlag = false;
    bool delegateWantsUpdates = false;
    bool needsDNSfix = false;
    // The running child's pid and the paused and stop-asked states.
    ChildControl m_child;
};
