#pragma once

#include <QByteArray>
#include <QHash>
#include <QDialog>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVariantList>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class QuorvexSentry;

// One of the agent's two scanning threads: it sleeps until the dispatcher
// has ready paths, takes a batch of at most 200, drops the excluded ones,
// scans the rest with one clamdscan run over a list file, and reacts to
// every output line as it arrives.
class PatientScanner : public QObject {
    Q_OBJECT

public:
    // The controller is bound at creation, before the parameters are first
    // set.
    explicit PatientScanner(QuorvexSentry* controller);
    ~PatientScanner() override;

    void setMyName(const QString& name);
    QString myName() const;

    // The scan parameter list: element 0 the status animator, then the
    // clamdscan path and its options. Also reloads the exclusions, the
    // action mode, the quarantine folder and "SuppressInfoDialogs". A batch
    // already running keeps what it started with.
    void setMenuAndParams(const QVariantList& parameters);

    // Thread body; returns only after shutdown().
    void mainLoop(QuorvexSentry* controller);
    void shutdown();

    void getItemsToScan();
    void determineWhatToScan();
    void performScan();
    // One chunk of the scanner's output; an empty chunk ends the output and
    // handles the unfinished last line.
    void dealWithOutput(const QByteArray& chunk);

    // Ends this scanner's clamdscan run, if one runs (an abort).
    void killScan();

    QStringList scanList() const { return m_scanList; }
    void setScanList(const QStringList& paths) { m_scanList = paths; }
    QStringList scanParams() const;
    QStringList excludePatterns() const;
    QString scanListFilePath() const;

    static bool search(const QString& path, const QString& pattern);
    static QString literalPattern(const QString& text);
    static int getLastColon(const QString& text);
    // The path of this batch that a report line's path stands for, or ""
    // when it names none.
    QString scannedPathFor(const QString& reported) const;
    // The dead-daemon report of clamdscan, in its older and its 1.x form.
    static bool reportsDeadDaemon(const QString& line);
    // What the scan log gets for one output line ("" for nothing).
    static QString logTextFor(const QString& line, const QString& timestamp);

    // Dialog parts of the "QuarantinedDialog" last loaded with this scanner
    // as owner (main thread only).
    QPointer<QDialog> theDialog;
    QPointer<QLabel> theMessage;
    QPointer<QPushButton> deleteButton;

public slots:
    void openQuarantineFolder();

private:
    struct Settings {
        QStringList scanParams;
        QStringList excludePatterns;
        QString quarantineOrTrash;
        QString quarantineLocation;
        bool suppressInfoDialogs = false;
    };
    std::shared_ptr<const Settings> settings() const;
    void handleLine(const QString& line, const QString& timestamp);
    bool loadQuarantinedDialog();
    // Writes the quarantine record of a file the engine's client moved.
    void recordQuarantined(const QString& original, const QString& destination, const QString& folder);

    QuorvexSentry* m_controller;
    QString m_myName;
    QStringList m_scanList;
    mutable std::mutex m_settingsLock;
    std::shared_ptr<const Settings> m_settings;
    std::shared_ptr<const Settings> m_batchSettings; // the running batch's
    QByteArray m_unfinishedLine;
    // This batch's findings in quarantine mode, by path, until their move.
    QHash<QString, QString> m_foundInBatch;
    std::atomic<qint64> m_childPid { 0 };
    std::atomic<bool> m_shutdown { false };
};
