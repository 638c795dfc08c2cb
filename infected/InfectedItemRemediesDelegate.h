#pragma once

#include <QString>

// How the remedies reach the program that shows the list: the question asked
// before a file inside a mail store is touched, and what the program shows
// when something happened. Each program answers in its own windows.
class InfectedItemRemediesDelegate {
public:
    virtual ~InfectedItemRemediesDelegate() = default;

    // An application-modal alert with `message`, the default button
    // `firstButton` ("NO") and the second `secondButton` ("YES"); true when
    // the user chose the second.
    virtual bool runAlertChoosingSecond(
        const QString& message, const QString& firstButton, const QString& secondButton)
        = 0;

    // A message for the console (a put-back that could not be made); it
    // carries no line end of its own.
    virtual void appendToConsole(const QString& text) { Q_UNUSED(text); }
    // Something the user asked for cannot be done (no file manager to show
    // a file in): said where the user looks. The console by default.
    virtual void tellUser(const QString& text) { appendToConsole(text); }
    // The path callout must go before records leave the list.
    virtual void hideFloatingPathWindow() { }
    // Records were moved, put back or removed: the commands may change.
    virtual void infectedItemsChanged() { }
    // The list was cleared (the main application removes its Dock badge).
    virtual void infectedListCleared() { }
    // Excluded paths were written to the preferences: commit them as the
    // preferences window's Save does.
    virtual void savePrefs() { }
};
