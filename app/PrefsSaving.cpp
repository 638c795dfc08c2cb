#include "PrefsSaving.h"

#include "LoginItem.h"
#include "Paths.h"
#include "PreferencesController.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"
#include "SystemLog.h"

#include <QSet>

PrefsSaving::PrefsSaving(const Environment& environment)
    : m_environment(environment)
    , m_jobs(environment.utils, environment.alert)
{
}

void PrefsSaving::savePrefs()
{
    QVUtils* utils = m_environment.utils;
    const auto isOn
        = [utils](const QString& key) { return QVPrefs::boolValue(utils->readPreferenceForKey(key)); };
    // The two remedies exclude each other; a conflicting choice turns both off.
    if (isOn(QVPrefs::SentryQuarantineFiles) && isOn(QVPrefs::SentryTrashFiles)) {
        utils->setPreference(false, QVPrefs::SentryQuarantineFiles);
        utils->setPreference(false, QVPrefs::SentryTrashFiles);
    }
    // Without a chosen quarantine folder the default one of the user's own
    // serves, so automatic quarantine stays as the user set it.
    // A folder the user has just added is watched from now on: the agent is
    // started when it does not run, whether or not it starts at login.
    const bool startWatching = addsAWatchedFolder();
    utils->syncPrefs();
    // The engine's own clamd takes the scan options now, before the agent
    // is told to take up the new settings.
    QString optionsError;
    if (utils->applyScanOptionsToDaemon(&optionsError) == QVScanOptions::DaemonFollows::Failed)
        SystemLog::write(QStringLiteral("could not give the scan options to clamd: %1").arg(optionsError));
    if (m_environment.closePrefsWindow)
        m_environment.closePrefsWindow();
    // The request goes out after the steps below.
    if (m_environment.requestSentryRestart)
        m_environment.requestSentryRestart();
    m_jobs.saveSchedule();
    if (updateLoginItem() || startWatching) {
        if (m_environment.startSentry)
            m_environment.startSentry();
    }
    utils->setUpdateLogPath(QVPrefs::stringValue(utils->readPreferenceForKey(QVPrefs::PathToUpdateLog)));
}

bool PrefsSaving::updateLoginItem()
{
    const QString bundle = m_environment.sentryBundlePath;
    if (QVPrefs::boolValue(m_environment.utils->readPreferenceForKey(QVPrefs::LaunchSentryAtLogin))) {
        LoginItem::addBundle(bundle, QVPrefs::SentryIdentifier, QStringLiteral("QuorvexSentry"));
        return true;
    }
    LoginItem::removeEntriesInsideBundle(bundle);
    return false;
}

bool PrefsSaving::addsAWatchedFolder() const
{
    const auto folders = [](const QVariant& list) {
        QSet<QString> paths;
        for (const QVariant& record : list.toList()) {
            const QString path = QVPrefs::stringValue(record.toMap().value(QStringLiteral("pathName")));
            if (!path.isEmpty())
                paths.insert(path);
        }
        return paths;
    };
    // What the save is about to store, against what is stored.
    const QSet<QString> saved = folders(m_environment.utils->readPreferenceForKey(QVPrefs::SentryFolderArray));
    const QSet<QString> before
        = folders(m_environment.utils->preferences()->preferences()->value(QVPrefs::SentryFolderArray));
    return !(saved - before).isEmpty();
}

void PrefsSaving::revertPrefs()
{
    m_environment.utils->revertPrefs();
    if (m_environment.closePrefsWindow)
        m_environment.closePrefsWindow();
}
