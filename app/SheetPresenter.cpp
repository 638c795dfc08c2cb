#include "SheetPresenter.h"

#include <QMessageBox>
#include <QPushButton>

void MessageBoxSheetPresenter::beginSheet(
    QWidget* window, const Sheet& sheet, std::function<void(int returnCode)> done)
{
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setText(sheet.message);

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
        done(codes.value(box->clickedButton(), fallback));
    });
    box->open();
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
