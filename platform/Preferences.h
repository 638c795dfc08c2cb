#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// A program's preferences: its own domain, other domains added behind it for
// reading, and registered defaults behind those (in memory only, never
// stored). Each domain is one XML property list at
// $XDG_CONFIG_HOME/quorvex/<domain>.plist. A change another program stored is
// seen on the next read.
//
// A domain file that cannot be read or is not a property list reads as empty
// and is said so once in the system log; before anything is stored in it, the
// damaged file is kept beside it as <domain>.plist.damaged.
class Preferences {
public:
    explicit Preferences(const QString& domain);
    ~Preferences();
    Preferences(const Preferences&) = delete;
    Preferences& operator=(const Preferences&) = delete;

    static QString folder();
    static QString pathForDomain(const QString& domain);

    QString domain() const;
    void addSuiteNamed(const QString& domain);
    void registerDefaults(const QVariantMap& defaults);

    // Own domain, then the added domains in the order added, then the
    // registered defaults; a null QVariant when no one has the key.
    QVariant value(const QString& key) const;
    QVariant storedValue(const QString& key) const;
    // What a read would show once the key is removed from the own domain.
    QVariant valueBehindOwnDomain(const QString& key) const;

    // Stores all changes in the own domain at once; a null QVariant removes
    // the key. Answers false when the file could not be written.
    bool setValues(const QHash<QString, QVariant>& changes);
    bool setValue(const QString& key, const QVariant& value);
    bool removeValue(const QString& key);

    // The own domain's stored values.
    QVariantMap persistentDomain() const;

    // Where this object set the own domain's damaged file aside; empty when
    // it did not.
    QString damagedFileKeptAs() const;
    // Sets a damaged own domain file aside now, as the first store would;
    // answers false when it is damaged and could not be moved.
    bool setDamagedFileAside();

private:
    struct DomainFile;
    DomainFile& file(const QString& domain) const;

    QString m_domain;
    QStringList m_suites;
    QVariantMap m_defaults;
    mutable QMutex m_mutex;
    mutable QHash<QString, std::shared_ptr<DomainFile>> m_files;
};
