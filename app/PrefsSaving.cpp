#include "PrefsSaving.h"

#include "LoginItem.h"
#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QVUtils.h"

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
    if (QVPrefs::quarantineFolderPath(utils->readPreferenceForKey(QVPrefs::QuarantineFolder)).isEmpty()) {
        utils->setPreference(false, QVPrefs::QuarantineInfected);
        utils->setPreference(false, QVPrefs::SentryQuarantineFiles);
    }
    utils->syncPrefs();
    if (m_environment.closePrefsWindow)
        m_environment.closePrefsWindow();
    // The request goes out after the steps below.
    if (m_environment.requestSentryRestart)
        m_environment.requestSentryRestart();
    m_jobs.saveSchedule();
    updateLoginItem();
    utils->setUpdateLogPath(QVPrefs::stringValue(utils->readPreferenceForKey(QVPrefs::PathToUpdateLog)));
}

void PrefsSaving::updateLoginItem()
{
    const QString bundle = m_environment.sentryBundlePath;
    if (QVPrefs::boolValue(m_environment.utils->readPreferenceForKey(QVPrefs::LaunchSentryAtLogin))) {
        LoginItem::addBundle(bundle, QVPrefs::SentryIdentifier, QStringLiteral("QuorvexSentry"));
        if (m_environment.openSentry)
            m_environment.openSentry();
    } else {
        LoginItem::removeEntriesInsideBundle(bundle);
    }
}

void PrefsSaving::revertPrefs()
{
    m_environment.utils->revertPrefs();
    if (m_environment.closePrefsWindow)
        m_environment.closePrefsWindow();
}
