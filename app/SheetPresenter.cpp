#include "SheetPresenter.h"

#include "WindowPlacement.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>

namespace {

// Keeps a box up against Escape and the window manager's close.
class OnlyByButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::Close) {
            // The buttons end the box without a close event; this one comes
            // from the window manager or a close request.
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// What of the window waits while a sheet that leaves the menus usable is
// up: everything but the menu bar.
QList<QWidget*> partsBesideTheMenus(QWidget* window)
{
    QList<QWidget*> parts;
    auto* main = qobject_cast<QMainWindow*>(window);
    if (!main)
        return parts;
    if (main->centralWidget())
        parts.append(main->centralWidget());
    for (QToolBar* bar : main->findChildren<QToolBar*>(Qt::FindDirectChildrenOnly))
        parts.append(bar);
    return parts;
}

} // namespace

void MessageBoxSheetPresenter::beginSheet(
    QWidget* window, const Sheet& sheet, std::function<void(int returnCode)> done)
{
    auto* box = new QMessageBox(window);
    box->setObjectName(sheet.contextTag);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(sheet.message);
    if (sheet.endsOnlyByButton)
        box->installEventFilter(new OnlyByButton(box));
    if (sheet.leavesMenusUsable && qobject_cast<QMainWindow*>(window)) {
        // Not modal, so that the menu bar answers; the window's other parts
        // wait until the box has gone.
        box->setWindowModality(Qt::NonModal);
        QList<QPointer<QWidget>> waiting;
        for (QWidget* part : partsBesideTheMenus(window)) {
            if (part->isEnabled()) {
                part->setEnabled(false);
                waiting.append(part);
            }
        }
        // The menus' shortcuts work from the box too (Quit above all).
        for (QAction* action : window->findChildren<QAction*>()) {
            if (!action->shortcut().isEmpty() && action->shortcut() != QKeySequence(Qt::Key_Escape))
                box->addAction(action);
        }
        QObject::connect(box, &QObject::destroyed, window, [waiting] {
            for (const QPointer<QWidget>& part : waiting)
                if (part)
                    part->setEnabled(true);
        });
    } else {
        box->setWindowModality(Qt::WindowModal);
    }
    m_open.removeAll(nullptr);
    m_open.append(box);

    QHash<QAbstractButton*, int> codes;
    auto addButton = [&](const QString& title, QMessageBox::ButtonRole role, int code) {
        if (title.isEmpty())
            return;
        QPushButton* button = box->addButton(title, role);
        codes.insert(button, code);
        if (code == FirstButton)
            box->setDefaultButton(button);
    };
    addButton(sheet.firstButton, QMessageBox::AcceptRole, FirstButton);
    addButton(sheet.secondButton, QMessageBox::RejectRole, SecondButton);
    addButton(sheet.thirdButton, QMessageBox::HelpRole, ThirdButton);

    // A box closed without a button (Escape, the window manager) counts as
    // its last button, the choice that changes the least.
    const int fallback = !sheet.thirdButton.isEmpty() ? ThirdButton
        : !sheet.secondButton.isEmpty()               ? SecondButton
                                                      : FirstButton;
    QObject::connect(box, &QMessageBox::finished, box, [box, codes, fallback, done = std::move(done)](int) {
        if (box->property("endedWithoutAnswer").toBool())
            return;
        done(codes.value(box->clickedButton(), fallback));
    });
    // A sheet belongs on its window: the window is shown first (a sheet at
    // start-up may come before it).
    if (window && !window->isVisible()) {
        window->show();
        window->activateWindow();
    }
    // open() would make the box window-modal again.
    if (box->windowModality() == Qt::NonModal) {
        box->show();
        box->raise();
        box->activateWindow();
    } else
        box->open();
    // Over its window once the box has its size, which a message box only
    // knows once shown (its text is laid out then).
    QTimer::singleShot(0, box, [box, parent = QPointer<QWidget>(window)] { WindowPlacement::place(box, parent); });
}

void MessageBoxSheetPresenter::endSheet(const QString& contextTag)
{
    for (const QPointer<QWidget>& open : std::as_const(m_open)) {
        if (!open || open->objectName() != contextTag)
            continue;
        open->setProperty("endedWithoutAnswer", true);
        if (auto* box = qobject_cast<QMessageBox*>(open.data()))
            box->done(0);
    }
    m_open.removeAll(nullptr);
}

bool MessageBoxSheetPresenter::runAlertChoosingSecond(
    const QString& message, const QString& defaultButton, const QString& secondButton)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    QPushButton* first = box.addButton(defaultButton, QMessageBox::RejectRole);
    QPushButton* second = box.addButton(secondButton, QMessageBox::AcceptRole);
    box.setDefaultButton(first);
    box.exec();
    return box.clickedButton() == second;
}

void MessageBoxSheetPresenter::runAlert(const QString& message, const QString& button)
{
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setDefaultButton(box.addButton(button, QMessageBox::AcceptRole));
    box.exec();
}
