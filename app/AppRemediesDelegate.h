#pragma once

#include "InfectedItemRemediesDelegate.h"

class AppController;

// The main application's answers for the remedies: the mail question as an
// alert, messages on the main window's console, the Dock badge removed with
// the list, and the commands revalidated after each remedy.
class AppRemediesDelegate : public InfectedItemRemediesDelegate {
public:
    explicit AppRemediesDelegate(AppController& controller);

    bool runAlertChoosingSecond(
        const QString& message, const QString& firstButton, const QString& secondButton) override;
    void appendToConsole(const QString& text) override;
    void hideFloatingPathWindow() override;
    void infectedItemsChanged() override;
    void infectedListCleared() override;
    void savePrefs() override;

private:
    AppController& m_controller;
};
