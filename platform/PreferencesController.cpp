#include "PreferencesController.h"

PreferencesController::PreferencesController(Preferences* preferences)
    : m_preferences(preferences)
{
}

void PreferencesController::setInitialValues(const QVariantMap& values)
{
    m_initialValues = values;
}

void PreferencesController::setAppliesImmediately(bool immediately)
{
    m_appliesImmediately = immediately;
    if (immediately)
        commit();
}

QVariant PreferencesController::value(const QString& key) const
{
    const auto pending = m_pending.constFind(key);
    // A pending removal reads as the key will read once it is stored.
    const QVariant stored = pending == m_pending.cend() ? m_preferences->value(key)
        : pending.value().isValid()                     ? pending.value()
                                                        : m_preferences->valueBehindOwnDomain(key);
    if (stored.isValid())
        return stored;
    return m_initialValues.value(key);
}

void PreferencesController::setValue(const QString& key, const QVariant& value)
{
    m_pending.insert(key, value);
    if (m_appliesImmediately)
        commit();
}

bool PreferencesController::commit()
{
    if (m_pending.isEmpty())
        return true;
    // Pending edits stay pending when they could not be stored, so nothing
    // the user changed is lost.
    if (!m_preferences->setValues(m_pending))
        return false;
    m_pending.clear();
    return true;
}

void PreferencesController::revert()
{
    m_pending.clear();
}
