// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the quarantine window under a real display (run under xvfb-run with
// a window manager): the window with a few items, and the confirmation of
// Delete for Good.
//   quarantine_screenshots DIR
#include "AnchoredFiles.h"
#include "InfectedItemRemedies.h"
#include "Localization.h"
#include "QVXInfectedViewArrayController.h"
#include "QuarantineModel.h"
#include "QuarantineWindow.h"
#include "ScreenPicture.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

using namespace TestEnvironment;

namespace {

class QuietDelegate : public InfectedItemRemediesDelegate {
public:
    bool runAlertChoosingSecond(const QString&, const QString&, const QString&) override { return true; }
};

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
    const QByteArray homeBytes = QFile::encodeName(home.path());
    for (const char* name : { "/Quarantine", "/Documents", "/Downloads", "/Downloads/setup" })
        QDir().mkpath(home.path() + QLatin1String(name));

    QuietDelegate delegate;
    QVXInfectedViewArrayController list;
    InfectedItemRemedies remedies(&list,
        { [](const QString&) { return false; }, [](const QString&) { return false; },
            [&] { return quarantine; }, [](const QString&) { return QVariant(); },
            [](const QVariant&, const QString&) {},
            [](const QByteArray& path) { return FoundFile { path, "/", AnchoredFiles::identify("/", path) }; } },
        &delegate);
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
    QTimer::singleShot(0, &window, [&] {
        QTimer::singleShot(0, &window, [&] {
            picture(folder, QStringLiteral("quarantine-delete-confirmation.png"));
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        QuarantineWindow::askToDelete(&window, window.model()->namesOf(window.selectedRows()));
    });
    QTest::qWait(4000);
    // Gone by their bytes: the temporary home cannot remove a name that is
    // not UTF-8 itself.
    QList<int> rows;
    for (int row = 0; row < window.model()->rowCount(); ++row)
        rows << row;
    window.model()->deleteForGood(rows);
    return 0;
}
