#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QVCleanFileRecord;

// The record of files found clean, for one scheduled scan: our own walk
// lists the files under the scheduled folder (with the scan's exclusions, as
// clamscan applies them), clamscan gets only those the record cannot vouch
// for in a file list, and what it did not name in the scan log goes into the
// record afterwards. The main application's clamscan scans share the record
// and its verdicts. The list is written as the walk goes, and what each
// listed file looked like goes to a second private file beside it, so that
// memory does not grow with the tree.
class KalendoCleanFiles {
public:
    // `recordPath`: the record's file; `extraWords`: the words added to the
    // engine's command line that change its verdicts.
    KalendoCleanFiles(const QString& enginePath, const QString& recordPath, bool scanMail,
        const QString& extraWords = QString());
    ~KalendoCleanFiles();

    // Replaces the scheduled path, the last of `arguments`, with a file
    // list of what the record cannot vouch for. Answers false when the
    // engine need not run at all (every file is known clean); `arguments`
    // stay as they were when the record cannot be used.
    bool choose(QStringList* arguments);

    // Files passed over because they were found clean before.
    qint64 remembered() const { return m_remembered; }
    bool used() const { return m_used; }

    // After the engine's run with `status`: `logText` is what the scan log
    // got during it. Files it names (findings, errors) stay out of the
    // record; the rest of the listed files go in when the run ended with
    // 0 or 1. Saves the record and removes the lists.
    void finish(int status, const QByteArray& logText);

private:
    QString m_enginePath;
    QString m_recordPath;
    bool m_scanMail;
    QString m_extraWords;
    std::unique_ptr<QVCleanFileRecord> m_record;
    QString m_listPath;
    QString m_statesPath;
    qint64 m_remembered = 0;
    qint64 m_listed = 0;
    bool m_used = false;
};
