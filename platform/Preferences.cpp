/*
 * Reads and stores preferences in one property list file per domain, with an in-memory copy of
 * each. Reads and stores reach a domain through file(), which compares the file's stat data with
 * what was last seen and reads it again when they differ. A lookup tries the own domain, then the
 * suites, then the defaults; a store merges the changes into the own domain's values and replaces
 * the whole file. The mutex guards the suites, the defaults and the cached files, and file()
 * relies on its caller to hold it.
 */
#include "Preferences.h"

#include "AnchoredFiles.h"
#include "Paths.h"
#include "PropertyList.h"
#include "SystemLog.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

// One domain file, cached until the file on disk changes.
struct Preferences::DomainFile {
    QString path;
    QVariantMap values;
    bool loaded = false;
    bool damaged = false;
    // Outlives a refresh, so a file that stays damaged is logged once; a successful read clears it
    // and later damage is logged again.
    bool damageReported = false;
    QString keptAs; // where the damaged file was moved, in this run
    struct stat seen { };
    bool existed = false;

    bool changedOnDisk() const
    {
        struct stat now { };
        const bool exists = ::stat(QFile::encodeName(path).constData(), &now) == 0;
        if (exists != existed)
            return true;
        if (!exists)
            return false;
        // A file put in place by a rename has another inode; one written in place shows by its
        // size or time. The nanoseconds tell apart two writes within one second.
        return now.st_ino != seen.st_ino || now.st_size != seen.st_size
            || now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec;
    }

    void refresh()
    {
        if (loaded && !changedOnDisk())
            return;
        loaded = true;
        values.clear();
        damaged = false;
        // Taken before the content is read. If the file is replaced in between, the older stat
        // data no longer match and the next access reads it again; the other order could keep old
        // values for good.
        existed = ::stat(QFile::encodeName(path).constData(), &seen) == 0;
        if (!existed)
            return;
        // Only a folder of ours that nobody else could have made or changed
        // is read (the user is told once of one that is not), and in it
        // only a file of ours alone.
        const QFileInfo file(path);
        const AnchoredFiles::Descriptor folder
            = AnchoredFiles::openOwnFolder(QFile::encodeName(file.absolutePath()), false);
        // The values stay empty but the file does not count as damaged, so it is not moved aside.
        if (!folder.isOpen())
            return;
        QByteArray data;
        QVariant root;
        QString error;
        if (AnchoredFiles::readSmallFile(
                folder, QFile::encodeName(file.fileName()), qint64(InputFile::preferencesLimit), &data, &error)
            && PropertyList::fromData(data, &root, &error) && root.typeId() == QMetaType::QVariantMap) {
            values = root.toMap();
            damageReported = false;
            return;
        }
        damaged = true;
        if (!damageReported) {
            damageReported = true;
            SystemLog::write(QStringLiteral("preferences file %1 cannot be read (%2); reading it as empty")
                                 .arg(path, error.isEmpty() ? QStringLiteral("not a dictionary") : error));
        }
    }

    // Moves a damaged file aside so that storing never destroys it.
    bool keepDamagedCopy()
    {
        QString aside = path + QStringLiteral(".damaged");
        // Looks for a free name, ".damaged", then ".damaged.1", ".damaged.2" and so on, so earlier
        // kept copies stay.
        for (int n = 1; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged.%1").arg(n);
        if (!QFile::rename(path, aside)) {
            SystemLog::write(
                QStringLiteral("cannot move damaged preferences file %1 aside; not storing").arg(path));
            return false;
        }
        SystemLog::write(QStringLiteral("damaged preferences file kept as %1").arg(aside));
        keptAs = aside;
        return true;
    }
};

Preferences::Preferences(const QString& domain)
    : m_domain(domain)
{
}

Preferences::~Preferences() = default;

QString Preferences::folder()
{
    return Paths::preferencesFolder();
}

QString Preferences::pathForDomain(const QString& domain)
{
    return Paths::join(folder(), domain + QStringLiteral(".plist"));
}

QString Preferences::domain() const
{
    return m_domain;
}

void Preferences::addSuiteNamed(const QString& domain)
{
    QMutexLocker locker(&m_mutex);
    if (domain != m_domain && !m_suites.contains(domain))
        m_suites.append(domain);
}

void Preferences::registerDefaults(const QVariantMap& defaults)
{
    QMutexLocker locker(&m_mutex);
    // A key registered again takes the newer default; the other defaults stay.
    m_defaults.insert(defaults);
}

// Call with m_mutex held: this changes the cache even though it is const. The reference stays
// valid while other domains are added, because the hash holds pointers and not the objects
// themselves.
Preferences::DomainFile& Preferences::file(const QString& domain) const
{
    // The folder is looked up on each access so that a changed
    // XDG_CONFIG_HOME (as in tests) is honoured.
    const QString path = pathForDomain(domain);
    auto& slot = m_files[domain];
    if (!slot || slot->path != path) {
        slot = std::make_shared<DomainFile>();
        slot->path = path;
    }
    slot->refresh();
    return *slot;
}

QVariant Preferences::storedValue(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    const DomainFile& own = file(m_domain);
    if (own.values.contains(key))
        return own.values.value(key);
    for (const QString& suite : m_suites) {
        const DomainFile& added = file(suite);
        if (added.values.contains(key))
            return added.values.value(key);
    }
    return {};
}

QVariant Preferences::valueBehindOwnDomain(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    for (const QString& suite : m_suites) {
        const DomainFile& added = file(suite);
        if (added.values.contains(key))
            return added.values.value(key);
    }
    return m_defaults.value(key);
}

QVariant Preferences::value(const QString& key) const
{
    // storedValue locks and releases the mutex itself. It is not recursive, so taking it before
    // this call would deadlock.
    const QVariant stored = storedValue(key);
    if (stored.isValid())
        return stored;
    QMutexLocker locker(&m_mutex);
    return m_defaults.value(key);
}

QString Preferences::damagedFileKeptAs() const
{
    QMutexLocker locker(&m_mutex);
    return file(m_domain).keptAs;
}

bool Preferences::setDamagedFileAside()
{
    QMutexLocker locker(&m_mutex);
    DomainFile& own = file(m_domain);
    return !own.damaged || own.keepDamagedCopy();
}

bool Preferences::setValues(const QHash<QString, QVariant>& changes)
{
    if (changes.isEmpty())
        return true;
    QMutexLocker locker(&m_mutex);
    DomainFile& own = file(m_domain);
    if (own.damaged && !own.keepDamagedCopy())
        return false;
    // Works on a copy, so a failed store leaves the cached values as they were. Stored {a: 1, b:
    // 2} with the changes {b: null, c: 3} becomes {a: 1, c: 3}. The damaged flag is still set
    // after the move above and makes the store start from nothing.
    QVariantMap values = own.damaged ? QVariantMap() : own.values;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            values.insert(it.key(), it.value());
        else
            values.remove(it.key());
    }
    // Made private (0700) when missing; never written into a folder someone
    // else could have made or changed.
    QString error;
    const AnchoredFiles::Descriptor ownFolder = AnchoredFiles::openOwnFolder(QFile::encodeName(folder()), true, &error);
    if (!ownFolder.isOpen()
        || !AnchoredFiles::replace(
            ownFolder, QFile::encodeName(QFileInfo(own.path).fileName()), PropertyList::toXml(values), &error)) {
        SystemLog::write(QStringLiteral("cannot store preferences in %1: %2").arg(own.path, error));
        own.loaded = false;
        return false;
    }
    // Clearing loaded forces a reread whatever the stat data say, so the cache holds what the file
    // really gives back.
    own.loaded = false;
    own.refresh();
    return true;
}

bool Preferences::setValue(const QString& key, const QVariant& value)
{
    return setValues({ { key, value } });
}

bool Preferences::removeValue(const QString& key)
{
    return setValues({ { key, QVariant() } });
}

QVariantMap Preferences::persistentDomain() const
{
    QMutexLocker locker(&m_mutex);
    return file(m_domain).values;
}
