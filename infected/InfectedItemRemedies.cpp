#include "InfectedItemRemedies.h"

#include "Clock.h"
#include "FileMove.h"
#include "Localization.h"
#include "Paths.h"
#include "QVPreferenceKeys.h"
#include "QVXInfectedViewArrayController.h"
#include "Sound.h"
#include "SystemLog.h"
#include "Trash.h"
#include "Workspace.h"

#include <exception>

namespace {

// The extension of a path's last component; a leading dot does not start one.
QString pathExtension(const QString& path)
{
    const QString name = Paths::lastComponent(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString deletingPathExtension(const QString& path)
{
    const QString extension = pathExtension(path);
    return extension.isEmpty() ? path : path.left(path.size() - extension.size() - 1);
}

// Onto another volume too (a quarantine folder on the home volume for a file
// found on a stick).
bool moveItem(const QString& from, const QString& to)
{
    QString error;
    if (FileMove::move(from, to, &error))
        return true;
    SystemLog::write(QStringLiteral("could not move %1 to %2: %3").arg(from, to, error));
    return false;
}

} // namespace

InfectedItemRemedies::InfectedItemRemedies(
    QVXInfectedViewArrayController* list, Facade facade, InfectedItemRemediesDelegate* delegate)
    : m_list(list)
    , m_facade(std::move(facade))
    , m_delegate(delegate)
{
}

int InfectedItemRemedies::addToInfectedListTheFile(
    const QString& fileName, const QString& path, const QString& infectionName, const QString& status)
{
    if (m_list->indexOfPath(path) >= 0)
        return 0;
    QVInfectedItem item;
    item.fileName = fileName;
    item.infectionName = infectionName;
    item.filePath = path;
    item.status = status;
    m_list->addObject(item);
    return 1;
}

int InfectedItemRemedies::checkIfLooksLikeMailAndPromptForFile(const QString& path)
{
    if (!m_facade.checkIfPathLooksLikeEmail(path))
        return -1;
    const QString message
        = Localization::text(QStringLiteral("ARE_YOU_SURE")).arg(Paths::lastComponent(path));
    return m_delegate->runAlertChoosingSecond(
               message, Localization::text(QStringLiteral("NO")), Localization::text(QStringLiteral("YES")))
        ? 1
        : 0;
}

QString InfectedItemRemedies::quarantineDestinationFor(const QString& path) const
{
    QString destination = Paths::join(m_facade.quarantineLocation(), Paths::lastComponent(path));
    const QString extension = pathExtension(destination);
    const QString stamp = Clock::now().toLocalTime().toString(QStringLiteral("HH.mm.ss"));
    while (Paths::exists(destination)) {
        destination = deletingPathExtension(destination) + QLatin1Char(' ') + stamp;
        if (!extension.isEmpty())
            destination += QLatin1Char('.') + extension;
    }
    return destination;
}

bool InfectedItemRemedies::refusesUnscannedFile(const QVInfectedItem& item)
{
    if (m_facade.remedyMayMove(item.filePath, item.originalFilePath.has_value()))
        return false;
    SystemLog::write(
        QStringLiteral("left %1 where it is: the scan did not report a file there").arg(item.filePath));
    m_delegate->appendToConsole(
        Localization::text(QStringLiteral("NOT_IN_SCANNED_ITEMS")).arg(item.filePath));
    return true;
}

bool InfectedItemRemedies::quarantineFileAtIndex(qsizetype index)
{
    if (index < 0 || index >= m_list->count())
        return false;
    QVInfectedItem item = m_list->objectAt(index);
    const QString path = item.filePath;
    if (checkIfLooksLikeMailAndPromptForFile(path) == 0)
        return false;
    if (!item.untouched())
        return false;
    if (refusesUnscannedFile(item))
        return false;
    // Without a quarantine folder the name would land beside the program.
    if (m_facade.quarantineLocation().isEmpty()) {
        Sound::beep();
        return false;
    }
    const QString destination = quarantineDestinationFor(path);
    if (!moveItem(path, destination)) {
        Sound::beep();
        return false;
    }
    item.status = Localization::text(QStringLiteral("QUARANTINED"));
    item.originalFilePath = path;
    item.filePath = destination;
    m_list->replaceObjectAt(index, item);
    return true;
}

void InfectedItemRemedies::quarantineFile()
{
    for (int row : m_list->selectionIndexes())
        quarantineFileAtIndex(row);
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::deleteFile()
{
    for (int row : m_list->selectionIndexes()) {
        QVInfectedItem item = m_list->objectAt(row);
        const QString path = item.filePath;
        if (m_facade.isFileInTrash(path) || refusesUnscannedFile(item)
            || checkIfLooksLikeMailAndPromptForFile(path) == 0)
            continue;
        QString error;
        // The Trash answers the file's new place, which the record follows.
        const QString newPlace = Trash::moveToTrash(path, &error);
        if (newPlace.isEmpty()) {
            SystemLog::write(QStringLiteral("could not move %1 to the Trash: %2").arg(path, error));
            Sound::beep();
            continue;
        }
        item.status = Localization::text(QStringLiteral("TRASHED"));
        item.originalFilePath = path;
        item.filePath = newPlace;
        m_list->replaceObjectAt(row, item);
    }
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::putBack()
{
    for (int row : m_list->selectionIndexes()) {
        QVInfectedItem item = m_list->objectAt(row);
        if (!item.canBePutBack())
            continue;
        const QString filePath = item.filePath;
        const QString original = *item.originalFilePath;
        if (Paths::exists(original)) {
            Sound::beep();
            m_delegate->appendToConsole(QStringLiteral(
                "File %1 cannot be put back to %2 as something already exists in that location.")
                                            .arg(filePath, original));
            continue;
        }
        const bool fromTrash = m_facade.isFileInTrash(filePath);
        if (!moveItem(filePath, original)) {
            Sound::beep();
            m_delegate->appendToConsole(
                QStringLiteral("Something prevented %1 from being put back to %2. Please investigate "
                               "this and put the file back manually.")
                    .arg(filePath, original));
            continue;
        }
        if (fromTrash)
            Trash::forgetTrashedItem(filePath);
        item.status.clear();
        item.filePath = original;
        item.originalFilePath = QString();
        m_list->replaceObjectAt(row, item);
    }
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::excludeFilesFromFutureScans()
{
    QVariantList patterns = m_facade.readPreferenceForKey(QVPrefs::ExcludePatterns).toList();
    for (const QVInfectedItem& item : m_list->selectedObjects()) {
        patterns.append(QVariantMap {
            { QVPrefs::ExcludePattern, item.filePath },
            { QVPrefs::ExcludeEnabled, true },
            { QVPrefs::ExcludeRegEx, false },
            { QVPrefs::ExcludeComments, QString() },
        });
    }
    m_facade.setPreference(patterns, QVPrefs::ExcludePatterns);
    m_delegate->savePrefs();
}

void InfectedItemRemedies::revealInFinder()
{
    for (const QVInfectedItem& item : m_list->selectedObjects())
        Workspace::revealFile(item.filePath);
}

void InfectedItemRemedies::removeSelectedFromInfectedList()
{
    m_delegate->hideFloatingPathWindow();
    m_list->remove();
    m_list->clearSelection();
    m_delegate->infectedItemsChanged();
}

void InfectedItemRemedies::clearInfectedList()
{
    try {
        m_list->removeAllObjects();
    } catch (const std::exception&) {
        SystemLog::write(
            QStringLiteral("Caught a crash here (clearInfectedList:). Hopefully we can just carry on..."));
    }
    m_delegate->hideFloatingPathWindow();
    m_delegate->infectedListCleared();
}
