// SPDX-License-Identifier: GPL-3.0-or-later
#include "QuarantineMoves.h"

#include "Localization.h"

#include <QTimer>

#include <algorithm>
#include <utility>

// Carries out file moves, by a rename within one mount and by a copy on a thread of its own across
// mounts. start() picks the way, and run() does the work for both and leaves the outcome in the
// shared Move. A threaded move then comes back through a queued call to complete(), which joins
// the thread, settles the move and tells the listeners. Worker threads leave m_moves alone and
// share just the Move, whose atomics carry progress out and the cancel request in. Whichever of
// complete() and finish() takes an entry off the list settles it, so it is settled once.
QuarantineMoves::QuarantineMoves(QObject* parent)
    : QObject(parent)
    , m_progressTimer(new QTimer(this))
{
    m_progressTimer->setInterval(ProgressIntervalMs);
    connect(m_progressTimer, &QTimer::timeout, this, &QuarantineMoves::progressed);
}

QuarantineMoves::~QuarantineMoves()
{
    finish();
}

bool QuarantineMoves::start(const std::shared_ptr<Move>& move, Settle settle)
{
    if (AnchoredFiles::onOneMount(move->from.folder, move->toFolder)) {
        // A rename: done at once.
        run(*move);
        settle(*move, Ended::AtOnce);
        return true;
    }
    m_moves.push_back({ move, std::move(settle) });
    move->thread = std::thread([this, move] {
        run(*move);
        // Dropped unrun should the moves be gone first; they have waited for
        // this thread and settled the move themselves then.
        QMetaObject::invokeMethod(this, [this, move] { complete(move); }, Qt::QueuedConnection);
    });
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    return false;
}

void QuarantineMoves::run(Move& move)
{
    const AnchoredFiles::CopyProgress progress { [&move](qint64 done, qint64 total) {
        move.done = done;
        move.total = total;
        // False asks the copy to stop; finish() sets the flag from the main thread.
        return !move.cancel;
    } };
    if (!move.names) {
        move.result = AnchoredFiles::move(
            move.from, move.expected, move.toFolder, move.name, &move.moved, &move.error, &progress);
        return;
    }
    // Occupied lets the loop begin, and with this error it is the outcome when all 1000 attempts
    // were passed by without a move being tried.
    move.result = AnchoredFiles::MoveResult::Occupied;
    move.error = QStringLiteral("no free name in the folder");
    for (int attempt = 0; attempt < 1000 && move.result == AnchoredFiles::MoveResult::Occupied; ++attempt) {
        const QByteArray name = move.names(attempt);
        if (name.isEmpty() || AnchoredFiles::exists(move.toFolder, name))
            continue;
        move.name = name;
        move.result = AnchoredFiles::move(
            move.from, move.expected, move.toFolder, move.name, &move.moved, &move.error, &progress);
    }
}

void QuarantineMoves::complete(const std::shared_ptr<Move>& move)
{
    const auto running
        = std::find_if(m_moves.begin(), m_moves.end(), [&move](const Running& each) { return each.move == move; });
    // Settled already, by finish().
    if (running == m_moves.end())
        return;
    // Taken out first, since the erase destroys the entry. By the time it is called the move is
    // off the list, so moveOf() no longer finds it.
    const Settle settle = std::move(running->settle);
    m_moves.erase(running);
    if (move->thread.joinable())
        move->thread.join();
    if (m_moves.empty())
        m_progressTimer->stop();
    settle(*move, Ended::Later);
    emit moveEnded(move->source);
}

const QuarantineMoves::Move* QuarantineMoves::moveOf(const QByteArray& source) const
{
    for (const Running& running : m_moves)
        if (running.move->source == source)
            return running.move.get();
    return nullptr;
}

std::vector<const QuarantineMoves::Move*> QuarantineMoves::moves() const
{
    std::vector<const Move*> moves;
    for (const Running& running : m_moves)
        moves.push_back(running.move.get());
    return moves;
}

QString QuarantineMoves::statusOf(const Move& move)
{
    const qint64 total = move.total;
    // The total stays 0 until the first progress report, and dividing by it must be avoided.
    if (total <= 0)
        return Localization::text(QStringLiteral("MOVING"));
    // Multiplied before dividing: 50 of 200 gives 5000 / 200 = 25, while 50 / 200 would be 0 in
    // whole numbers.
    return Localization::text(QStringLiteral("MOVING_PERCENT")).arg(int(move.done * 100 / total));
}

void QuarantineMoves::finish()
{
    // All are told before the first join, so the copies stop side by side and not one after
    // another.
    for (const Running& running : m_moves)
        running.move->cancel = true;
    // Emptied before settling, so a complete() still queued finds nothing and returns.
    const std::vector<Running> moves = std::exchange(m_moves, {});
    m_progressTimer->stop();
    for (const Running& running : moves) {
        if (running.move->thread.joinable())
            running.move->thread.join();
        running.settle(*running.move, Ended::AsTheProgramEnds);
    }
}
