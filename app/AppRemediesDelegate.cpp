/*
 * Passes what the remedies ask for on to the controller, held here by reference, so the controller
 * must outlive this object. Nothing is stored, and the one decision made here is whether the
 * launcher count may be cleared.
 */
#include "AppRemediesDelegate.h"

#include "AppController.h"
#include "LauncherEntry.h"

AppRemediesDelegate::AppRemediesDelegate(AppController& controller)
    : m_controller(controller)
{
}

bool AppRemediesDelegate::runAlertChoosingSecond(
    const QString& message, const QString& firstButton, const QString& secondButton)
{
    return m_controller.sheets()->runAlertChoosingSecond(message, firstButton, secondButton);
}

void AppRemediesDelegate::appendToConsole(const QString& text)
{
    m_controller.appendToConsole(text);
}

void AppRemediesDelegate::hideFloatingPathWindow()
{
    m_controller.hideFloatingPathWindow();
}

void AppRemediesDelegate::infectedItemsChanged()
{
    m_controller.revalidateCommands();
}

void AppRemediesDelegate::infectedListCleared()
{
    // The count is left as it is where the controller does not allow the tile to be set.
    if (m_controller.canSetDockTile())
        LauncherEntry::clearCount();
}

void AppRemediesDelegate::savePrefs()
{
    m_controller.savePrefs();
}
