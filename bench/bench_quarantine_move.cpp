// Moves a 1 GB file between the temporary folder and /dev/shm (another
// volume) the ways both windowed programs do: into the quarantine through
// the remedies, and back out by the list's Put Back and the quarantine
// window's Put Back and Put Back To…. For each it prints the longest the
// main thread waited meanwhile (a 5 ms heartbeat) beside its anchors
// measured in the same run: the whole move's time, and the time of the same
// copy made at once on the main thread (what Put Back did before).
//   QUORVEX_BENCH_MOVE_MB   the file's size (1024)
#include "AnchoredFiles.h"
#include "InfectedItemRemedies.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

namespace {

class QuietDelegate : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
};

struct Measured {
    qint64 wholeMs = 0;
    qint64 longestWaitMs = 0;
};

// Runs `start` from the event loop and keeps the loop going until `done`:
// how long that took, and the longest the loop was kept from its heartbeat.
Measured measure(const std::function<void()>& start, const std::function<bool()>& done)
{
    QEventLoop loop;
    Measured measured;
    QElapsedTimer beat;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout,
        [&] { measured.longestWaitMs = std::max(measured.longestWaitMs, beat.restart()); });
    QElapsedTimer whole;
    whole.start();
    beat.start();
    heartbeat.start();
    QTimer::singleShot(0, [&] {
        beat.restart();
        start();
        measured.longestWaitMs = std::max(measured.longestWaitMs, beat.restart());
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (whole.elapsed() > 100 && done())
            loop.quit();
    });
    poll.start();
    loop.exec();
    measured.wholeMs = whole.elapsed();
    return measured;
}

// The same copy made at once, on the calling thread; its time in ms, or -1.
qint64 copyAtOnce(const QByteArray& fromFolder, const QByteArray& toFolder, const QByteArray& name)
{
    AnchoredFiles::Place from;
    if (!AnchoredFiles::reach(fromFolder, fromFolder + '/' + name, &from))
        return -1;
    const FileIdentity seen = AnchoredFiles::identityOf(from);
    QElapsedTimer timer;
    timer.start();
    const AnchoredFiles::MoveResult result = AnchoredFiles::move(from, seen, AnchoredFiles::openFolder(toFolder), name);
    return result == AnchoredFiles::MoveResult::Moved ? timer.elapsed() : -1;
}

void print(const char* what, const Measured& measured, qint64 anchorMs)
{
    std::printf("bench_quarantine_move: %-28s %6lld ms; longest main-thread wait %4lld ms (%.1f %% of the move, "
                "%.1f %% of the same copy made at once on the main thread)\n",
        what, static_cast<long long>(measured.wholeMs), static_cast<long long>(measured.longestWaitMs),
        100.0 * double(measured.longestWaitMs) / double(std::max<qint64>(1, measured.wholeMs)),
        100.0 * double(measured.longestWaitMs) / double(std::max<qint64>(1, anchorMs)));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home, found;
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    struct stat shm, tmp;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(found.path()).constData(), &tmp) != 0
        || shm.st_dev == tmp.st_dev) {
        std::printf("bench_quarantine_move: /dev/shm is not a volume of its own here; nothing measured\n");
        return 0;
    }
    const int megabytes = qEnvironmentVariableIsSet("QUORVEX_BENCH_MOVE_MB")
        ? std::max(1, qEnvironmentVariableIntValue("QUORVEX_BENCH_MOVE_MB"))
        : 1024;
    QTemporaryDir quarantine(QStringLiteral("/dev/shm/bench-quarantine-XXXXXX"));
    const QString path = found.filePath(QStringLiteral("big.iso"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'q');
        for (int i = 0; i < megabytes; ++i)
            file.write(block);
    }
    const QByteArray foundBytes = QFile::encodeName(found.path());
    const QByteArray quarantineBytes = QFile::encodeName(quarantine.path());
    const QString chosen = found.filePath(QStringLiteral("Chosen"));
    QDir().mkpath(chosen);

    // The anchors: the same copies made at once, as a Put Back made them.
    const qint64 intoAtOnceMs = copyAtOnce(foundBytes, quarantineBytes, "big.iso");
    const qint64 backAtOnceMs = copyAtOnce(quarantineBytes, foundBytes, "big.iso");
    if (intoAtOnceMs < 0 || backAtOnceMs < 0) {
        std::printf("bench_quarantine_move: the copies made at once failed; nothing measured\n");
        return 1;
    }

    QVXInfectedViewArrayController list;
    QuietDelegate delegate;
    InfectedItemRemedies remedies(&list,
        { [](const QString&) { return false; }, [](const QString&) { return false; },
            [&quarantine] { return quarantine.path(); }, [](const QString&) { return QVariant(); },
            [](const QVariant&, const QString&) {},
            [](const QByteArray& bytes) {
                return FoundFile { bytes, "/", AnchoredFiles::identify("/", bytes), {} };
            } },
        &delegate);
    QuarantineModel window([&quarantine] { return quarantine.path(); }, nullptr, remedies.moves());
    const auto settled = [&remedies] { return !remedies.movesUnderWay(); };
    const auto quarantineIt = [&] {
        list.removeAllObjects();
        remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString());
        return measure([&] { remedies.quarantineFileAtIndex(0); }, settled);
    };

    std::printf("bench_quarantine_move: %d MB; the same copy at once on the main thread: into the quarantine "
                "%lld ms, back %lld ms\n",
        megabytes, static_cast<long long>(intoAtOnceMs), static_cast<long long>(backAtOnceMs));
    print("quarantine", quarantineIt(), intoAtOnceMs);
    print("Put Back (list)", measure(
                                 [&] {
                                     list.setSelectionIndexes({ 0 });
                                     remedies.putBack();
                                 },
                                 settled),
        backAtOnceMs);
    quarantineIt();
    window.reload();
    print("Put Back (window)", measure([&] { window.putBack({ 0 }); }, settled), backAtOnceMs);
    quarantineIt();
    window.reload();
    print("Put Back To (window)", measure([&] { window.putBackTo({ 0 }, QFile::encodeName(chosen)); }, settled),
        backAtOnceMs);
    if (!QFile::exists(chosen + QStringLiteral("/big.iso")))
        std::printf("bench_quarantine_move: the file did not arrive in the chosen folder\n");
    return 0;
}
