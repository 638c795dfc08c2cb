#include "DefaultQuarantine.h"

#include "AnchoredFiles.h"
#include "PathBytes.h"
#include "Paths.h"

#include <QList>

namespace DefaultQuarantine {

namespace {

struct Place {
    QByteArray base;
    QList<QByteArray> below;
};

Place place()
{
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG base
    // directory rules ask.
    const QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.startsWith('/'))
        return { data, { "quorvex", "quarantine-files" } };
    return { PathBytes::fromText(Paths::home()), { ".local", "share", "quorvex", "quarantine-files" } };
}

} // namespace

QString path()
{
    const Place where = place();
    QByteArray bytes = where.base;
    for (const QByteArray& component : where.below)
        bytes = PathBytes::join(bytes, component);
    return PathBytes::display(bytes);
}

bool make(QString* error)
{
    // The data folder kept by this user all the way, as every folder of
    // ours; below it, each folder reached without following links.
    const Place where = place();
    return AnchoredFiles::openOwnFolder(where.base, where.below, true, error).isOpen();
}

} // namespace DefaultQuarantine
