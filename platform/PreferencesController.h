#pragma once

#include "Preferences.h"

#include <QHash>
#include <QVariant>

// The buffered editing layer over a program's preferences. Reads see pending
// edits first, then the stored values and registered defaults, then the
// controller's initial values. Pending edits are stored together by commit,
// or dropped by revert. With appliesImmediately on, each edit is stored as it
// is made.
class PreferencesController {
public:
    explicit PreferencesController(Preferences* preferences);

    Preferences* preferences() const { return m_preferences; }

    void setInitialValues(const QVariantMap& values);
    QVariantMap initialValues() const { return m_initialValues; }

    void setAppliesImmediately(bool immediately);
    bool appliesImmediately() const { return m_appliesImmediately; }

    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void removeValue(const QString& key) { setValue(key, QVariant()); }

    bool hasUnappliedChanges() const { return !m_pending.isEmpty(); }
    bool commit();
    void revert();

private:
    Preferences* m_preferences;
    QVariantMap m_initialValues;
    QHash<QString, QVariant> m_pending;
    bool m_appliesImmediately = false;
};
