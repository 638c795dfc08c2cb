// Kalendo's scheduled scan of a folder of 20,020 small files, run as the job
// scheduler runs it: the first run (an empty record of clean files), the
// second of the unchanged folder (the anchor is the first, in the same run),
// one after 30 files changed, and one with the record off.
#include "BenchEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// Spread over 200 folders by i % 200, this gives 100 files each plus 20 left over, so d0 to d19
// hold 101.
constexpr int fileCount = 20020;

// The parent folder must exist already. Truncate lets a short text replace a longer one whole, and
// the file is closed on return, so the next run sees the full contents.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(contents);
}

// Both paths go into the XML as they are, so they must hold no characters special to XML, such as
// & or <.
QByteArray plist(const QString& engine, const QString& folder, bool remember)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\"><dict>"
           "<key>PathToClamav</key><string>"
        + engine.toUtf8() + "</string><key>ScheduledScans</key><array><dict><key>schedulePaths</key><string>"
        + folder.toUtf8() + "</string></dict></array><key>RememberCleanFiles</key>"
        + (remember ? "<true/>" : "<false/>") + "</dict></plist>\n";
}

double runKalendo(const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These four folders must agree with the ones main fills: the preferences under .config and
    // the log under .local/state. Only the child process gets this environment.
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    // No desktop to tell of findings.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer wall;
    wall.start();
    process.start(QStringLiteral(QUORVEX_BUILD_DIR "/Quorvex.app/Contents/Resources/Kalendo"),
        { QStringLiteral("scan") });
    // -1 turns off the default limit of 30 seconds, which a long scan could pass.
    process.waitForFinished(-1);
    return double(wall.elapsed()) / 1000.0;
}

// The engine's count of files read, in what the log got from `offset` on.
QString lastScannedCount(const QString& log, qint64 offset)
{
    // Starting at the offset keeps an earlier run's count from being taken for this one's; a run
    // that logged no count gives "0".
    QFile file(log);
    file.open(QIODevice::ReadOnly);
    file.seek(offset);
    const QByteArray text = file.readAll();
    const qsizetype at = text.lastIndexOf("Scanned files: ");
    const qsizetype remembered = text.lastIndexOf("Files found clean before and unchanged: ");
    // 15 is the length of "Scanned files: ", so "Scanned files: 30" followed by a line end gives
    // "30".
    QString result = at < 0 ? QStringLiteral("0")
                            : QString::fromUtf8(text.mid(at + 15, text.indexOf('\n', at) - at - 15));
    // Counts only when it follows the last scanned count, or when there is no such count; with
    // neither line both positions are -1 and nothing is added. 40 is the length of its label.
    if (remembered > at)
        result += QStringLiteral(", remembered ")
            + QString::fromUtf8(text.mid(remembered + 40, text.indexOf('\n', remembered) - remembered - 40));
    return result;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QTemporaryDir home;
    const QString engine = home.path() + QStringLiteral("/engine");
    if (!layOutBenchEngine(engine)) {
        std::printf("bench_kalendo_rescan: the engine installer script failed; nothing measured\n");
        return 0;
    }
    const QString folder = home.path() + QStringLiteral("/Documents");
    for (int i = 0; i < fileCount; ++i) {
        // The first 200 files visit each folder once, so the folders are made only then.
        const QString sub = folder + QStringLiteral("/d%1").arg(i % 200);
        if (i < 200)
            QDir().mkpath(sub);
        writeFile(sub + QStringLiteral("/note%1.txt").arg(i),
            "note " + QByteArray::number(i) + QByteArray(2000, 'x'));
    }
    QDir().mkpath(home.path() + QStringLiteral("/.local/state/quorvex"));
    QDir().mkpath(home.path() + QStringLiteral("/.config/quorvex"));
    const QString log = home.path() + QStringLiteral("/.local/state/quorvex/scan.log");
    writeFile(log, "");
    const QString prefs = home.path() + QStringLiteral("/.config/quorvex/org.quorvex.Quorvex.plist");
    writeFile(prefs, plist(engine, folder, true));
    // Files are remembered once their times are a second old.
    QThread::msleep(1100);

    // Taken before each run, and from a new QFileInfo, as one object may keep the size it read
    // first.
    qint64 offset = QFileInfo(log).size();
    const double first = runKalendo(home.path());
    const QString firstCount = lastScannedCount(log, offset);
    offset = QFileInfo(log).size();
    const double second = runKalendo(home.path());
    const QString secondCount = lastScannedCount(log, offset);
    // For i below 200 this is the path file i got above, so 30 existing files are overwritten,
    // with a new size and time, and none are added.
    for (int i = 0; i < 30; ++i)
        writeFile(folder + QStringLiteral("/d%1/note%2.txt").arg(i % 200).arg(i), "changed");
    // The rewritten files have new times, which must age again before the run.
    QThread::msleep(1100);
    offset = QFileInfo(log).size();
    const double changed = runKalendo(home.path());
    const QString changedCount = lastScannedCount(log, offset);
    // Each run is a new process, so the changed preferences hold from the next one on.
    writeFile(prefs, plist(engine, folder, false));
    offset = QFileInfo(log).size();
    const double off = runKalendo(home.path());
    const QString offCount = lastScannedCount(log, offset);
    std::printf(
        "bench_kalendo_rescan: %d files; first run %.2f s (read %s); second %.2f s (read %s), "
        "%.1f x faster than the first; after 30 changed %.2f s (read %s); record off %.2f s (read %s)\n",
        fileCount, first, qPrintable(firstCount), second, qPrintable(secondCount), first / second, changed,
        qPrintable(changedCount), off, qPrintable(offCount));
    return 0;
}
