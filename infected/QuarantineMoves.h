// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AnchoredFiles.h"
#include "FileIdentity.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class QTimer;

// The moves of users' files into the quarantine and out of it (Put Back,
// Put Back To…), for the remedies and the quarantine window alike. A move
// within one volume is a rename and is done at once. One to another volume
// copies the file, which takes as long as the file is large: it runs on a
// thread of its own while the program goes on, and the lists show how far it
// got. Each move ends on the main thread, where whoever started it puts the
// outcome on its records.
//
// At the end of the program (Quit, or SIGTERM at the end of the session) a
// copy still under way is stopped and leaves nothing, the file where it was;
// one past that point is finished. Either way the records follow the file.
class QuarantineMoves : public QObject {
    Q_OBJECT

public:
    struct Move {
        // The entry as the lists know it: its path when the move began.
        QByteArray source;
        // Whoever started it (its progress shows on that one's records).
        const void* owner = nullptr;
        AnchoredFiles::Place from;
        // What the entry must still be; anything else is left alone.
        FileIdentity expected;
        AnchoredFiles::Descriptor toFolder;
        // The name it goes under. With `names`, the names tried in turn
        // (attempt 0, 1, …) while the one before is taken, a name taken
        // between the look and the move as well; an empty one is passed by.
        QByteArray name;
        std::function<QByteArray(int attempt)> names;

        // Read once the move has ended.
        AnchoredFiles::MoveResult result = AnchoredFiles::MoveResult::Failed;
        FileIdentity moved;
        QString error;

        // How far a copy got, read from the main thread meanwhile.
        std::atomic<qint64> done { 0 };
        std::atomic<qint64> total { 0 };
        std::atomic<bool> cancel { false };
        std::thread thread;
    };

    // How a move came to its end: done at once, within start(); later, on
    // its own thread; or as the program ends, when only the files and their
    // records are to be seen to (the lists and windows may be gone already).
    enum class Ended { AtOnce, Later, AsTheProgramEnds };
    // Called on the main thread once a move has ended.
    using Settle = std::function<void(const Move& move, Ended ended)>;

    explicit QuarantineMoves(QObject* parent = nullptr);
    // Finishes what is under way (see finish).
    ~QuarantineMoves() override;
    QuarantineMoves(const QuarantineMoves&) = delete;
    QuarantineMoves& operator=(const QuarantineMoves&) = delete;

    // Starts the move. True when it was done at once (a rename, or nothing
    // to copy): `settle` has been called already. False when it runs on a
    // thread of its own: `settle` follows when it has ended.
    bool start(const std::shared_ptr<Move>& move, Settle settle);
    bool underWay() const { return !m_moves.empty(); }
    // The move of the entry at `source` under way, or none.
    const Move* moveOf(const QByteArray& source) const;
    std::vector<const Move*> moves() const;
    // What a list shows for a move under way: "Moving…", then how far.
    static QString statusOf(const Move& move);
    // For the end of the program: stops the copies under way, which then
    // leave nothing, waits for those past that point, and settles each one
    // as the program ends.
    void finish();

signals:
    // Now and then while moves run: how far each got.
    void progressed();
    // A move has ended and been settled; `source` is free again.
    void moveEnded(const QByteArray& source);
    // The quarantine window put a file back (to `place`, reached from
    // `anchor`, now of identity `moved`): the lists that hold it follow.
    void filePutBack(const QByteArray& quarantinedPath, const QByteArray& place, const QByteArray& anchor,
        const FileIdentity& moved);
    // A move the quarantine window started ended without the file at its
    // new place after the window was closed: said where the user looks.
    void failedOutOfSight(const QString& problem);

private:
    struct Running {
        std::shared_ptr<Move> move;
        Settle settle;
    };
    static void run(Move& move);
    void complete(const std::shared_ptr<Move>& move);

    static constexpr int ProgressIntervalMs = 250;

    std::vector<Running> m_moves;
    QTimer* m_progressTimer;
};
