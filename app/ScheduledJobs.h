#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

class QVUtils;

// The scheduled scan and the scheduled definitions update: turned, at each
// save of the preferences, into two job files in the user's jobs folder
// ($XDG_CONFIG_HOME/quorvex/jobs) that the job scheduler loads. At their times the scheduler starts
// this bundle's Kalendo with "scan" or "update". Also removes the schedule
// lines an earlier build left in the user's crontab.
class ScheduledJobs {
public:
    // `alert` shows a modal alert with one button and returns when the user
    // dismissed it.
    using Alert = std::function<void(const QString& message, const QString& button)>;

    ScheduledJobs(QVUtils* utils, Alert alert);

    void saveSchedule();
    void saveUpdateSchedule();
    void saveScanSchedule();
    // The job files an earlier version kept in ~/Library/LaunchAgents: each
    // is unloaded there, moved to the jobs folder and loaded from there, so
    // that its job keeps running; a job this version saved already wins.
    // The emptied earlier folders go. Logged; nothing to do is quick.
    void moveEarlierJobFiles();

    // The calendar entries a day code gives (Weekday 1 is Monday ... 7 Sunday).
    static QVariantList calendarEntries(qint64 dayCode, int hour, int minute);
    static QVariantMap jobDictionary(const QString& label, const QString& helperPath, const QString& argument,
        const QVariantList& entries);
    static QString scanJobLabel();
    static QString updateJobLabel();
    // /bin/launchctl when the system has it, otherwise ours in the bundle.
    static QString launchctlPath();
    static QString helperPath();
    // Where the crontab lines the clean-up took away are kept.
    static QString removedCrontabLinesPath();

    // The lines of a crontab that mention an earlier build's schedule, and
    // the rest, both byte for byte and in order.
    struct CrontabSplit {
        QByteArray kept;
        QByteArray removed;
    };
    static CrontabSplit splitLegacyCrontab(const QByteArray& crontab);

private:
    void removeLegacyCrontabLines();
    void saveJob(const QString& label, const QString& daysKey, const QString& timeKey,
        const QString& argument, bool needsScheduledScans);
    void runLaunchctl(const QString& verb, const QString& path);

    QVUtils* m_utils;
    Alert m_alert;
};
