#include "Trash.h"

#include "Paths.h"

#include <QFile>

namespace Trash {

QString trashFolderForVolume(const QString& volumePath)
{
    Q_UNUSED(volumePath);
    return {};
}

QString moveToTrash(const QString& path, QString* error)
{
    QFile file(path);
    QString place;
    if (!file.moveToTrash()) {
        if (error)
            *error = file.errorString();
        return {};
    }
    return file.fileName();
}

} // namespace Trash
