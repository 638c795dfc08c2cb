// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the quarantine window under a real display (run under xvfb-run with
// a window manager): the window with a few items, the confirmation of
// Delete for Good, and a Put Back from another volume under way.
//   quarantine_screenshots DIR
#include "AnchoredFiles.h"
#include "InfectedItemRemedies.h"
#include "Localization.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineMoves.h"
#include "QuarantineWindow.h"
#include "ScreenPicture.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

// Answers each of these alerts with true at once, so no modal dialog holds up the run or gets into
// a picture by accident.
class QuietDelegate : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
};

// Creates or truncates the file and hands the path back, so that a caller can write a file and use
// its path in one expression.
QByteArray put(const QByteArray& path, const QByteArray& contents)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, contents.constData(), size_t(contents.size()));
        ::close(fd);
    }
    return path;
}

} // namespace

// Returns 2 when no folder is given and 0 otherwise, also when the last picture has to be left
// out.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        qWarning("usage: quarantine_screenshots DIR");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    TempHome home;
    const QString quarantine = home.path() + QStringLiteral("/Quarantine");
    // The paths are joined as bytes from here on, because one of the names below is not UTF-8 and
    // would not survive as a QString.
    const QByteArray homeBytes = QFile::encodeName(home.path());
    for (const char* name : { "/Quarantine", "/Documents", "/Downloads", "/Downloads/setup" })
        QDir().mkpath(home.path() + QLatin1String(name));

    // The delegate and the list come before the remedies, which keep pointers to them, so both are
    // destroyed after them.
    QuietDelegate delegate;
    QVXInfectedViewArrayController list;
    InfectedItemRemedies remedies(&list,
        { [](const QString&) { return false; }, [](const QString&) { return false; },
            [&] { return quarantine; }, [](const QString&) { return QVariant(); },
            [](const QVariant&, const QString&) {},
            [](const QByteArray& path) { return FoundFile { path, "/", AnchoredFiles::identify("/", path) }; } },
        &delegate);
    // Each size is the number of filler bytes written. The byte 0xff never occurs in UTF-8, and
    // the dot after it ends the hex escape.
    const struct {
        const char* path;
        const char* infection;
        qsizetype size;
    } found[] = {
        { "/Downloads/invoice-2024.pdf.exe", "Win.Trojan.Agent-1234", 48213 },
        { "/Documents/budget.xlsm", "Doc.Macro.Downloader-77", 182044 },
        { "/Downloads/setup/install\xff.js", "Js.Dropper.Generic", 3120 },
        { "/Documents/eicar.com", "Eicar-Test-Signature", 68 },
    };
    for (const auto& file : found) {
        const QByteArray path = put(homeBytes + file.path, QByteArray(file.size, 'x'));
        // The identity is taken after the file is written, since it has to describe the file that
        // is then moved.
        remedies.addToInfectedListTheFoundFile({ path, "/", AnchoredFiles::identify("/", path) },
            QString::fromLatin1(file.infection));
        remedies.quarantineFileAtIndex(list.count() - 1);
    }
    // One put there by hand: no record.
    put(QFile::encodeName(quarantine) + "/old-sample.zip", QByteArray(9000, 'x'));

    QuarantineWindow window([&] { return quarantine; });
    window.show();
    window.selectNames({ QStringLiteral("budget.xlsm") });
    picture(folder, QStringLiteral("quarantine-window.png"));

    window.selectNames({ QStringLiteral("invoice-2024.pdf.exe"), QStringLiteral("old-sample.zip") });
    // The outer timer fires inside the wait below. The inner one must be set before the question
    // opens, because the question holds this function up; it fires in the question's own event
    // loop, takes the picture and closes the box.
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &window, [&] {
            picture(folder, QStringLiteral("quarantine-delete-confirmation.png"));
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        // The answer is dropped, so this picture deletes nothing.
        QuarantineWindow::askToDelete(&window, window.model()->namesOf(window.selectedRows()));
    });
    QTest::qWait(4000);
    // Gone by their bytes: the temporary home cannot remove a name that is
    // not UTF-8 itself.
    QList<int> rows;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        rows << row;
    window.model()->deleteForGood(rows);
    window.close();

    // A Put Back from a quarantine on another volume (/dev/shm) runs on: its
    // row shows how far it got, and its actions wait until it is done.
    struct stat shm, ours;
    // With equal device numbers both folders are on one file system, where a move is a mere rename
    // and there is no progress to draw.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(homeBytes.constData(), &ours) != 0 || shm.st_dev == ours.st_dev) {
        qWarning("/dev/shm is not a volume of its own here: no picture of a Put Back under way");
        return 0;
    }
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/quorvex-pictures-XXXXXX"));
    const QString otherQuarantine = elsewhere.path();
    InfectedItemRemedies moving(&list,
        { [](const QString&) { return false; }, [](const QString&) { return false; },
            [&] { return otherQuarantine; }, [](const QString&) { return QVariant(); },
            [](const QVariant&, const QString&) {},
            [](const QByteArray& path) { return FoundFile { path, "/", AnchoredFiles::identify("/", path), {} }; } },
        &delegate);
    // The first part's items leave the list, which both remedies share.
    list.removeAllObjects();
    const QByteArray big = put(homeBytes + "/Downloads/holiday-2025.mkv", QByteArray());
    {
        // 1024 blocks of 1 << 20 bytes make 1 GiB, enough for the copy to be still running when
        // the picture is taken.
        QFile file(QFile::decodeName(big));
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, 'v');
        for (int i = 0; i < 1024; ++i)
            file.write(block);
    }
    for (const QByteArray& path : { big, put(homeBytes + "/Documents/macro.docm", QByteArray(40960, 'x')) }) {
        moving.addToInfectedListTheFoundFile({ path, "/", AnchoredFiles::identify("/", path), {} },
            path == big ? QStringLiteral("Win.Trojan.Dropper-9") : QStringLiteral("Doc.Macro.Agent-3"));
        moving.quarantineFileAtIndex(list.count() - 1);
        // Moving to the other volume goes on after the call returns, so each file gets up to a
        // minute to arrive before the next step.
        QTest::qWaitFor([&] { return !moving.movesUnderWay(); }, 60000);
    }
    // The window is given the moves of these remedies, so the Put Back it starts is the one looked
    // up and waited for below.
    QuarantineWindow putting([&] { return otherQuarantine; }, nullptr, moving.moves());
    putting.show();
    QTest::qWait(1500);
    putting.selectNames({ QStringLiteral("holiday-2025.mkv") });
    putting.putBack();
    // Once the copy is well under way and the row has shown it.
    const QuarantineMoves::Move* move = moving.moves()->moveOf(QFile::encodeName(otherQuarantine) + "/holiday-2025.mkv");
    if (move) {
        // True from a fifth of the way on: with a total of 1000, at 200. Without the check for a
        // total above 0, a move that has not begun would pass, as 0 * 5 >= 0.
        QTest::qWaitFor([&] { return move->total > 0 && move->done * 5 >= move->total; }, 20000);
        // The spy is set up after the fifth is reached, so it waits for a fresh progress signal,
        // for a second at most.
        QSignalSpy shown(moving.moves(), &QuarantineMoves::progressed);
        shown.wait(1000);
    }
    QTest::qWait(60);
    const QString file = folder + QStringLiteral("/quarantine-putting-back.png");
    // Window 0 stands for the whole screen.
    QGuiApplication::primaryScreen()->grabWindow(0).save(file);
    qInfo("%s", qPrintable(file));
    // Lets the copy end before the temporary folders and the remedies it works with are destroyed.
    QTest::qWaitFor([&] { return !moving.movesUnderWay(); }, 60000);
    return 0;
}
