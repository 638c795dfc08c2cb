#pragma once

#include "ChildControl.h"
#include "QVMainThread.h"
#include "QVUpdaterDelegate.h"

#include <QByteArray>
#include <QList>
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

    // One report from the updater's output: a message, or a percentage
    // (negative: none), or both.
    struct Progress {
        QString message;
        double percent = -1.0;
        bool operator==(const Progress&) const = default;
    };
    // Turns freshclam's output, block by block, into reports: the lines of
    // older engines ("Downloading daily.cvd [ 45%]"), the download bar of
    // 1.x ("Time: …, ETA: … [====>   ] 1.50MiB/3.00MiB", redrawn after
    // carriage returns) and every other line as a message.
    class ProgressParser {
    public:
        QList<Progress> take(const QByteArray& block, bool atEnd);

    private:
        void takePiece(QString piece, QList<Progress>* reports);
        QByteArray m_partial;
        int m_lastPercent = -1;
    };

    // The line that tells why an update failed: the last "ERROR:" line that
    // says more than that the update failed, else the last "WARNING:" line,
    // without that word and without the log's time stamp; empty when none.
    static QString lastProblemLine(const QString& output);

    // Why an update failed, as a user would put it.
    enum class FailureCause { Unknown, NoNetwork, MirrorRefused, DiskFull, AnotherUpdateRunning };
    // The cause one of freshclam's lines tells, Unknown when it tells none.
    static FailureCause causeOf(const QString& line);
    // The line of freshclam's output that tells best why it failed: the
    // first that names a cause (the most telling cause when several do),
    // else lastProblemLine's.
    static QString tellingProblemLine(const QString& output);
    // A failed update in the user's words: why first, then what to do,
    // then freshclam's own line with its status; and a short form for a
    // status line. `reason` is the line tellingProblemLine found (may be
    // empty).
    struct FailureWords {
        FailureCause cause = FailureCause::Unknown;
        QString why;
        QString next;
        QString detail;
        QString status;
        // why, next and detail, one a line.
        QString whole() const;
    };
    static FailureWords describeFailure(const QString& reason, int status);

private:
    // The last error and warning lines seen, for lastProblemLine's answer,
    // and the first line of the most telling cause.
    struct ProblemLines {
        QString error;
        QString warning;
        QString telling;
        FailureCause tellingCause = FailureCause::Unknown;
        void note(const QString& text);
        QString last() const { return error.isEmpty() ? warning : error; }
        QString best() const { return telling.isEmpty() ? last() : telling; }
    };

    static bool decideDNSfix();
    QStringList arguments() const;
    QString program() const;
    void readOutput(const QByteArray& block, bool atEnd);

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
    ProgressParser m_parser;
    // The last error and warning lines of the running update.
    ProblemLines m_problems;
};
