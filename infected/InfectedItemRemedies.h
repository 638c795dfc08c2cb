#pragma once

#include "InfectedItemRemediesDelegate.h"
#include "QVInfectedItem.h"

#include <QString>
#include <QVariant>

#include <functional>

class QVXInfectedViewArrayController;

// The remedies for listed infected files: quarantine, move to the Trash, put
// back, exclude from future scans, reveal, remove from the list and clear
// it. Shared by the main application and the watching agent, each with its
// own list, its own facade and its own delegate. Everything runs on the main
// thread; file moves are synchronous.
class InfectedItemRemedies {
public:
    // What the remedies ask of the scan library's facade. Each program fills
    // it from its own build of the facade (see facadeOf).
    struct Facade {
        std::function<bool(const QString&)> checkIfPathLooksLikeEmail;
        std::function<bool(const QString&)> isFileInTrash;
        // The quarantine folder derived at the start of the last scan.
        std::function<QString()> quarantineLocation;
        std::function<QVariant(const QString&)> readPreferenceForKey;
        std::function<void(const QVariant&, const QString&)> setPreference;
        // Whether a remedy may move the file at a path: one the last scan
        // reported, or one a remedy moved (the flag says so).
        std::function<bool(const QString&, bool)> remedyMayMove;
    };

    template <class Utils> static Facade facadeOf(Utils* utils)
    {
        return {
            [utils](const QString& path) { return utils->checkIfPathLooksLikeEmail(path); },
            [utils](const QString& path) { return utils->isFileInTrash(path); },
            [utils] { return utils->quarantineLocation(); },
            [utils](const QString& key) { return utils->readPreferenceForKey(key); },
            [utils](const QVariant& value, const QString& key) { utils->setPreference(value, key); },
            [utils](const QString& path, bool movedByRemedy) {
                return utils->remedyMayMove(path, movedByRemedy);
            },
        };
    }

    InfectedItemRemedies(
        QVXInfectedViewArrayController* list, Facade facade, InfectedItemRemediesDelegate* delegate);

    QVXInfectedViewArrayController* infectedList() const { return m_list; }

    // 1 if added, 0 if the path was already listed.
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    // -1 when the path lies in no mail store (go ahead without asking), 1
    // when the user confirmed, 0 when the user declined.
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    // The free name in the quarantine folder for `path`: taken names get a
    // space and the time of day ("%H.%M.%S") before the extension, again
    // and again until one is free.
    QString quarantineDestinationFor(const QString& path) const;
    bool quarantineFileAtIndex(qsizetype index);

    // The actions, on the selected records.
    void quarantineFile();
    void deleteFile();
    void putBack();
    void excludeFilesFromFutureScans();
    void revealInFinder();
    void removeSelectedFromInfectedList();
    void clearInfectedList();

private:
    // True when a remedy must leave the item's file alone, as the scan did
    // not report a file there; says so in the system log and on the console.
    bool refusesUnscannedFile(const QVInfectedItem& item);

    QVXInfectedViewArrayController* m_list;
    Facade m_facade;
    InfectedItemRemediesDelegate* m_delegate;
};
