// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the scan history window under a real display (run under xvfb-run
// with a window manager): the list with a scan with findings opened, and
// the list narrowed by the find field.
//   history_screenshots DIR
#include "HistoryLogs.h"
#include "ScanHistoryWindow.h"
#include "ScreenPicture.h"

#include <QApplication>

using namespace TestEnvironment;

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    if (argc < 2) {
        qWarning("usage: history_screenshots DIR");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    TempHome home;
    const QStringList logs = writeHistoryLogs(home.path() + "/.local/state/quorvex", "/home/alex");
    ScanHistoryWindow window([&] { return logs; });
    window.resize(1000, 620);
    window.move(60, 40);
    window.show();
    window.selectRow(3);
    picture(folder, QStringLiteral("history-1-list.png"));
    window.setFindText(QStringLiteral("Downloads"));
    window.selectRow(0);
    picture(folder, QStringLiteral("history-2-find.png"));
    return 0;
}
