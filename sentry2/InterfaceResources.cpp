/*
 * Keeps a mutex-guarded set of the names marked missing, so a name counts as available until
 * setAvailable marks it missing, and again once that is undone.
 */
#include "InterfaceResources.h"

#include <QSet>

#include <mutex>

namespace {
std::mutex mutex;
QSet<QString>& missing()
{
    static QSet<QString> names;
    return names;
}
} // namespace

namespace InterfaceResources {

bool isAvailable(const QString& name)
{
    std::lock_guard lock(mutex);
    return !missing().contains(name);
}

void setAvailable(const QString& name, bool available)
{
    std::lock_guard lock(mutex);
    if (available)
        missing().remove(name);
    else
        missing().insert(name);
}

} // namespace InterfaceResources
