#pragma once

#include "AnchoredFiles.h"
#include "FoundFile.h"
#include "InfectedItemRemediesDelegate.h"
#include "QVInfectedItem.h"
#include "QuarantineMoves.h"

#include <QString>
#include <QVariant>

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QVXInfectedViewArrayController;

// The remedies for listed infected files: quarantine, move to the Trash, put
// back, exclude from future scans, reveal, remove from the list and clear
// it. Shared by the main application and the watching agent, each with its
// own list, its own facade and its own delegate. Everything runs on the main
// thread, save the copies of moves to another volume (see QuarantineMoves).
//
// A remedy acts only on the very file the scan saw: it reaches the record's
// bytes from their anchor without following links (AnchoredFiles), moves
// nothing whose identity differs from the recorded one, and puts back only
// into the folder the file came from. A refusal leaves the file and the
// record where they are, notes why on the record, and says so on the console
// and in the system log.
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
        // A reported path as a remedy must find it: its anchor among the
        // scanned items and its identity now.
        std::function<FoundFile(const QByteArray&)> foundFile;
        // The quarantine folder the preferences name now, for a quarantine
        // asked for when the last scan derived none.
        std::function<QString()> chosenQuarantineFolder = {};
    };

    template <class Utils> static Facade facadeOf(Utils* utils)
    {
        return {
            [utils](const QString& path) { return utils->checkIfPathLooksLikeEmail(path); },
            [utils](const QString& path) { return utils->isFileInTrash(path); },
            [utils] { return utils->quarantineLocation(); },
            [utils](const QString& key) { return utils->readPreferenceForKey(key); },
            [utils](const QVariant& value, const QString& key) { utils->setPreference(value, key); },
            [utils](const QByteArray& path) { return utils->foundFile(path); },
            [utils] { return utils->chosenQuarantineFolder(); },
        };
    }

    InfectedItemRemedies(
        QVXInfectedViewArrayController* list, Facade facade, InfectedItemRemediesDelegate* delegate);
    // Waits for the moves under way (see finishMoves).
    ~InfectedItemRemedies();
    InfectedItemRemedies(const InfectedItemRemedies&) = delete;
    InfectedItemRemedies& operator=(const InfectedItemRemedies&) = delete;

    QVXInfectedViewArrayController* infectedList() const { return m_list; }

    // 1 if added, 0 if the path was already listed. The text form finds the
    // file through the facade; a finding carries its own bytes and identity.
    int addToInfectedListTheFile(
        const QString& fileName, const QString& path, const QString& infectionName, const QString& status);
    int addToInfectedListTheFoundFile(
        const FoundFile& file, const QString& infectionName, const QString& status = QString());
    // -1 when the path lies in no mail store (go ahead without asking), 1
    // when the user confirmed, 0 when the user declined.
    int checkIfLooksLikeMailAndPromptForFile(const QString& path);
    // The free name in the quarantine folder for `path`: taken names get a
    // space and the time of day ("%H.%M.%S") before the extension, again
    // and again until one is free. Past the longest file name, a number is
    // added instead, and the name cut before its extension only where even
    // that leaves no room.
    QString quarantineDestinationFor(const QString& path) const;
    // A move within a volume is done at once; one to another volume runs on
    // a thread of its own (the record shows "Moving…" and how far it got)
    // and is answered true when it has started. A failure there beeps and
    // leaves the record as it was, when it ends.
    bool quarantineFileAtIndex(qsizetype index);
    bool movesUnderWay() const;
    // The moves of this program's files into the quarantine and out of it;
    // the quarantine window moves through them too.
    QuarantineMoves* moves() const { return m_moves.get(); }
    // Stops the copies under way, which then leave nothing and the files
    // where they were, and finishes those past that point; for the end of
    // the program.
    void finishMoves();

    // The actions, on the selected records. A put back to another volume
    // runs on as a quarantine does ("Moving…" on the record until it is
    // done); its quarantine record goes only once the file is back.
    void quarantineFile();
    void deleteFile();
    void putBack();
    void excludeFilesFromFutureScans();
    void revealInFinder();
    void removeSelectedFromInfectedList();
    void clearInfectedList();

    // What the quarantine window did to a file this list may hold: put it
    // back (to `place`, reached from `anchor`, now of identity `moved`), or
    // deleted it for good. The record follows; a file the list does not
    // hold changes nothing.
    void quarantinedFilePutBack(const QByteArray& quarantinedPath, const QByteArray& place,
        const QByteArray& anchor, const FileIdentity& moved);
    void quarantinedFileDeleted(const QByteArray& quarantinedPath);

private:
    int addRecord(QVInfectedItem item);
    // Reaches the record's file and checks it is the recorded one; else
    // answers false with the reason.
    bool reachRecordedFile(const QVInfectedItem& item, AnchoredFiles::Place* place, QString* why) const;
    // Leaves the file alone and tells why: log, console, the record's note.
    void refuse(qsizetype row, const QString& why);
    QString quarantineFolder() const;
    // What the quarantine window reads of a file this list moved there;
    // false when it is kept to be written later.
    static bool writeQuarantineRecord(const QVInfectedItem& item, const FileIdentity& moved);

    // What a move into quarantine needs once it has ended.
    struct Quarantining {
        QVInfectedItem item;
        QByteArray folderBytes;
        FileIdentity originalFolder;
        FileIdentity quarantineFolder;
    };
    // Puts the outcome on the record the move began with, wherever it is in
    // the list now (none: only the quarantine record), and writes the
    // quarantine record.
    void finishQuarantine(
        const Quarantining& quarantining, const QuarantineMoves::Move& move, QuarantineMoves::Ended ended);
    static QVInfectedItem quarantinedItem(const Quarantining& quarantining, const QuarantineMoves::Move& move);
    // The same for a put back of `was` (from a Trash when `fromTrash`).
    void finishPutBack(
        const QVInfectedItem& was, bool fromTrash, const QuarantineMoves::Move& move, QuarantineMoves::Ended ended);
    void showMoveProgress();
    // A record whose file is being moved just now takes no other remedy
    // meanwhile: the user is told, and true answered.
    bool refuseWhileMoving(const QVInfectedItem& item);

    QVXInfectedViewArrayController* m_list;
    Facade m_facade;
    InfectedItemRemediesDelegate* m_delegate;
    // Shared with the quarantine window, so that no file is moved twice at
    // once and every move is seen to at the end of the program.
    std::unique_ptr<QuarantineMoves> m_moves;
    QSet<QByteArray> m_checkedQuarantines;
};
