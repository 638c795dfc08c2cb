// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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

// What is in quarantine: every entry of the user's quarantine folder joined
// with its record (an entry without one is "origin unknown"), and the files
// of records kept in a quarantine folder chosen earlier. A record whose file
// is gone is deleted as the folder is read.
//
// The actions go the remedies' safe way: put back only into the very folder
// the file came from (by identity, reached without links) and never over an
// existing name; delete only the file that was recorded (or, without a
// record, the one that was listed). What is refused stays where it is, and
// each refusal says why.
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
        QStringList problems;
    };

    // `quarantineFolder` answers the folder the preferences name now.
    explicit QuarantineModel(std::function<QString()> quarantineFolder, QObject* parent = nullptr);
    ~QuarantineModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const Item& itemAt(int row) const { return m_items.at(row); }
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
    // A file left quarantine: put back to `place` (reached from `anchor`,
    // of identity `moved` now), or deleted for good. Lists that hold the
    // file follow.
    void filePutBack(const QByteArray& quarantinedPath, const QByteArray& place, const QByteArray& anchor,
        const FileIdentity& moved);
    void fileDeletedForGood(const QByteArray& quarantinedPath);

private:
    QList<Item> itemsOf(const QList<int>& rows) const;
    void follow();
    void finish(Outcome* outcome, const QString& problemKey, const Item& item, const QString& why) const;

    std::function<QString()> m_quarantineFolderSource;
    QString m_folder;
    QList<Item> m_items;
    std::unique_ptr<FileEventStream> m_stream;
    QStringList m_followedRoots;
    QTimer m_reloadTimer;
    int m_followingDelayMs = 150;
};
