// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AnchoredFiles.h"
#include "FileIdentity.h"
#include "QuarantineRecords.h"

#include <QAbstractTableModel>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class FileEventStream;
class QuarantineMoves;

// What is in quarantine: every entry of the user's quarantine folder joined
// with its record (an entry without one is "origin unknown"), and the files
// of records kept in a quarantine folder chosen earlier. A record whose file
// is gone is deleted as the folder is read.
//
// The actions go the remedies' safe way: put back only into the very folder
// the file came from (by identity, reached without links) and never over an
// existing name; delete only the file that was recorded (or, without a
// record, the one that was listed). What is refused stays where it is, and
// each refusal says why. A move to another volume runs on while the window
// goes on ("Moving…" and how far it got, in the row's date column); its
// record goes only once the file is back, and a file being moved takes no
// other action meanwhile.
class QuarantineModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { NameColumn, InfectionColumn, OriginalFolderColumn, DateColumn, SizeColumn, ColumnCount };
    // Numbers for the date and size columns, folded text for the others.
    static constexpr int SortRole = Qt::UserRole + 1;

    struct Item {
        QByteArray path;
        // The entry as it was listed.
        FileIdentity identity;
        bool isFolder = false;
        std::optional<QuarantineRecord> record;

        QString name() const;
        QString originalFolder() const;
        QDateTime date() const;
        qint64 size() const;
        // The file an action may touch: the recorded one, or without a
        // record the one that was listed.
        FileIdentity expectedIdentity() const { return record ? record->fileIdentity : identity; }
    };

    struct Outcome {
        int done = 0;
        // Moves to another volume still under way; those that fail tell
        // their problems later (putBackFailed).
        int started = 0;
        QStringList problems;
    };

    // `quarantineFolder` answers the folder the preferences name now. The
    // files move through `moves`, the program's own (the remedies'), so
    // that a file is never moved twice at once and every move is seen to
    // at the end of the program; without, the model keeps moves of its own.
    explicit QuarantineModel(
        std::function<QString()> quarantineFolder, QObject* parent = nullptr, QuarantineMoves* moves = nullptr);
    ~QuarantineModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const Item& itemAt(int row) const { return m_items.at(row); }
    // Whether the row's file is being moved just now (by this window or by
    // a remedy of the list).
    bool isMoving(int row) const;
    QuarantineMoves* moves() const { return m_moves; }
    QString quarantineFolder() const { return m_folder; }

    // Reads the folder and the records again.
    void reload();
    // Follows the quarantine folder and the records while on: a change shows
    // within a moment, without a refresh.
    void setFollowing(bool following);
    bool isFollowing() const;
    // The delay from a change to the reading (tests shorten it).
    void setFollowingDelay(int milliseconds);

    Outcome putBack(const QList<int>& rows);
    Outcome putBackTo(const QList<int>& rows, const QByteArray& folder);
    Outcome deleteForGood(const QList<int>& rows);
    void showInFolder(const QList<int>& rows);

    QStringList namesOf(const QList<int>& rows) const;

signals:
    // After every reading (the rows may be others now).
    void reloaded();
    // Show in Folder found no program to show the folder with.
    void noFileManager();
    // A file was deleted for good: lists that hold it follow. (A file put
    // back is told by the moves, QuarantineMoves::filePutBack, since the
    // window may be closed by the time a long move ends.)
    void fileDeletedForGood(const QByteArray& quarantinedPath);
    // Put backs that ran on ended without the file back: what and why.
    void putBackFailed(const QStringList& problems);

private:
    QList<Item> itemsOf(const QList<int>& rows) const;
    void follow();
    void finish(Outcome* outcome, const QString& problemKey, const Item& item, const QString& why) const;
    // Moves the item (reached at `from`, still to be `expected`) to `name`
    // in `folder`; once it is there its record goes, and the lists find it
    // at `place`, reached from `anchor`.
    void putBackItem(Outcome* outcome, const Item& item, AnchoredFiles::Place from, const FileIdentity& expected,
        AnchoredFiles::Descriptor folder, const QByteArray& name, const QByteArray& place, const QByteArray& anchor);

    std::unique_ptr<QuarantineMoves> m_ownMoves;
    QuarantineMoves* m_moves;
    std::function<QString()> m_quarantineFolderSource;
    QString m_folder;
    QList<Item> m_items;
    std::unique_ptr<FileEventStream> m_stream;
    QStringList m_followedRoots;
    QTimer m_reloadTimer;
    int m_followingDelayMs = 150;
};
