// Quarantines a 1 GB file from the temporary folder to /dev/shm (another
// volume) through the remedies both windowed programs use, and prints the
// longest the main thread waited meanwhile (a 5 ms heartbeat) beside the
// whole move's time, the anchor measured in the same run.
#include "InfectedItemRemedies.h"
#include "QVXInfectedViewArrayController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <sys/stat.h>

namespace {

class QuietDelegate : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
};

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
    QTemporaryDir quarantine(QStringLiteral("/dev/shm/bench-quarantine-XXXXXX"));
    const QString path = found.filePath(QStringLiteral("big.iso"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'q');
        for (int i = 0; i < 1024; ++i)
            file.write(block);
    }

    QVXInfectedViewArrayController list;
    QuietDelegate delegate;
    InfectedItemRemedies remedies(&list,
        { [](const QString&) { return false; }, [](const QString&) { return false; },
            [&quarantine] { return quarantine.path(); }, [](const QString&) { return QVariant(); },
            [](const QVariant&, const QString&) {},
            [](const QByteArray& bytes) {
                return FoundFile { bytes, "/", AnchoredFiles::identify("/", bytes) };
            } },
        &delegate);
    remedies.addToInfectedListTheFile(QStringLiteral("big.iso"), path, QStringLiteral("Eicar"), QString());

    QElapsedTimer beat;
    qint64 longestWaitMs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(
        &heartbeat, &QTimer::timeout, [&] { longestWaitMs = std::max(longestWaitMs, beat.restart()); });
    QElapsedTimer whole;
    whole.start();
    beat.start();
    heartbeat.start();
    QTimer::singleShot(0, [&] {
        beat.restart();
        remedies.quarantineFileAtIndex(0);
        longestWaitMs = std::max(longestWaitMs, beat.restart());
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (whole.elapsed() > 100 && !remedies.movesUnderWay())
            application.quit();
    });
    poll.start();
    application.exec();
    const qint64 wholeMs = whole.elapsed();
    std::printf("bench_quarantine_move: 1 GB to another volume in %lld ms; longest main-thread wait %lld ms "
                "(%.1f %% of the move)\n",
        static_cast<long long>(wholeMs), static_cast<long long>(longestWaitMs),
        100.0 * double(longestWaitMs) / double(std::max<qint64>(1, wholeMs)));
    return 0;
}
