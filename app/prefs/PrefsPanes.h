#pragma once

#include <QDateTime>
#include <QString>

class PreferenceBinding;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QVXArrayController;
class QWidget;

// The seven panes of the preferences window, laid out as a desktop settings
// dialog: aligned labels, mnemonics, the lists with their add and remove
// buttons. Each control is bound to its preference key.
namespace PrefsPanes {

// What the window's controller works with after building the panes.
struct Widgets {
    QWidget* generalView = nullptr;
    QWidget* quarantineView = nullptr;
    QWidget* excludeView = nullptr;
    QWidget* loggingView = nullptr;
    QWidget* scheduleView = nullptr;
    QWidget* sentryView = nullptr;
    QWidget* advancedView = nullptr;

    QCheckBox* quarantineInfectedBox = nullptr;
    QLineEdit* quarantineDirTextField = nullptr;
    QPushButton* chooseQuarantineButton = nullptr;
    QPushButton* openQuarantineButton = nullptr;
    QLabel* RegExInfoWebsiteTextField = nullptr;
    QPushButton* openScanLogButton = nullptr;
    QPushButton* openUpdateLogButton = nullptr;
    QLabel* nextScanLabel = nullptr;
    QLabel* nextUpdateLabel = nullptr;
    // Whether the daemon the scans go through follows the scan options.
    QLabel* daemonOptionsNote = nullptr;
    // Not a preference: the password goes to the desktop's secret store.
    QLineEdit* proxyPasswordField = nullptr;
};

struct Lists {
    QVXArrayController* scheduledScans = nullptr;
    QVXArrayController* sentryFolders = nullptr;
    QVXArrayController* exclusions = nullptr;
};

Widgets build(PreferenceBinding* binding, const Lists& lists, QWidget* parent);

// The next start of a job with this day code and local time after `now`;
// invalid when the code schedules nothing.
QDateTime nextRun(qint64 dayCode, int hour, int minute, const QDateTime& now);
// "Next scan: Monday 15:45" and its kin.
QString nextRunText(const QString& key, const QString& noneKey, const QDateTime& when);

} // namespace PrefsPanes
