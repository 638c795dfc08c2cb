#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// One release named by the update feed.
struct SoftwareUpdateItem {
    QString title;
    QString version; // compared with CFBundleVersion
    QString shortVersionString; // shown to the user
    QUrl downloadUrl; // the enclosure
    QUrl releaseNotesUrl;
    QUrl link;
    QDateTime date;
    qint64 length = 0;
};

// The software-update check: the RSS feed named by the bundle's Info.plist
// key "SUFeedURL" is fetched, and its newest release is compared with the
// bundle's "CFBundleVersion". Only https feeds are fetched, and plain http to
// this machine. The check itself shows nothing; the owner decides what the
// user sees. After an update the program is started again by the relaunch
// tool, which waits for this process to end.
class SoftwareUpdate : public QObject {
    Q_OBJECT

public:
    // The check for the bundle at `bundlePath` (the running one when empty).
    explicit SoftwareUpdate(const QString& bundlePath = {}, QObject* parent = nullptr);
    ~SoftwareUpdate() override;

    QUrl feedUrl() const;
    QString bundleVersion() const;

    // Extra feed parameters, each a map with "key" and "value" (and the
    // display keys the owner shows); they are added to the feed URL's query.
    void setFeedParameters(const QVariantList& parameters);
    QUrl requestUrl() const;

    // Starts a check; one at a time (a second call while one runs is
    // ignored). Ends in updateFound or noUpdateFound; a failed check reports
    // checkFailed and then noUpdateFound, so the end is always heard.
    void checkForUpdates();
    bool isChecking() const;

    // The system profile the feed request could carry, as rows of "key",
    // "displayKey", "value", "displayValue".
    static QVariantList systemProfile();

    // Compares two release versions as the feed's convention does ("1.0" <
    // "1.0.1", "1.0b1" < "1.0", "2" < "10"): negative, zero or positive.
    static int compareVersions(const QString& a, const QString& b);

    // The newest release of a feed's text (highest version), or an item
    // with an empty version when the feed names none.
    static SoftwareUpdateItem newestItem(const QByteArray& feed, QString* error = nullptr);

    // The relaunch step after an update. The handler may postpone it: it is
    // handed the action that relaunches and answers true to run it later
    // itself, false to relaunch at once.
    using PostponeHandler
        = std::function<bool(const SoftwareUpdateItem& item, std::function<void()> relaunch)>;
    void setPostponeRelaunchHandler(PostponeHandler handler);
    void relaunchForUpdate(const SoftwareUpdateItem& item);

    // Starts the relaunch tool from the main bundle's resources, detached,
    // to start `bundlePath` again once the process `pid` has ended; the
    // caller then ends itself. The tool is run where it lies: a running
    // program survives its bundle being replaced, so no copy is needed.
    // Answers whether the tool was started.
    static bool relaunchAfterExit(const QString& bundlePath, qint64 pid);
    static QString relaunchToolPath();

    // The framework's own settings in an agent's domain.
    static const QString automaticChecksKey; // "SUEnableAutomaticChecks"
    static const QString lastCheckTimeKey; // "SULastCheckTime"

signals:
    void updateFound(const SoftwareUpdateItem& item);
    void noUpdateFound();
    void checkFailed(const QString& reason);
    // Asked by relaunchForUpdate once the handler lets the relaunch go; the
    // owner quits the application (the relaunch tool is already running).
    void relaunchRequested();

private:
    void finished(QNetworkReply* reply);
    void fail(const QString& reason);

    QString m_bundlePath;
    QVariantList m_parameters;
    QNetworkAccessManager* m_network = nullptr;
    QNetworkReply* m_reply = nullptr;
    PostponeHandler m_postpone;
};

Q_DECLARE_METATYPE(SoftwareUpdateItem)
