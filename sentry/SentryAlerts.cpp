/*
 * Shows a two-button modal warning and blocks until it is answered. runModal only turns keys into
 * texts, leaving an empty informative key as empty text, and runModalWithTexts builds the box.
 */
#include "SentryAlerts.h"

#include "Localization.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

int MessageBoxAlerts::runModal(const QString& messageKey, const QString& informativeKey,
    const QString& defaultButtonKey, const QString& secondButtonKey)
{
    return runModalWithTexts(Localization::text(messageKey),
        informativeKey.isEmpty() ? QString() : Localization::text(informativeKey),
        Localization::text(defaultButtonKey), Localization::text(secondButtonKey));
}

int MessageBoxAlerts::runModalWithTexts(const QString& message, const QString& informative,
    const QString& defaultButton, const QString& secondButton)
{
    QMessageBox box;
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::Warning);
    box.setText(message);
    box.setInformativeText(informative);
    QPushButton* first = box.addButton(defaultButton, QMessageBox::AcceptRole);
    box.addButton(secondButton, QMessageBox::RejectRole);
    box.setDefaultButton(first);
    // An agent has no window of its own in front: make sure the alert is seen.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
    // Anything but the first button counts as SecondButton, Escape included, as it presses the
    // lone RejectRole button. The box owns both buttons, so compare while it is alive.
    return box.clickedButton() == first ? DefaultButton : SecondButton;
}
