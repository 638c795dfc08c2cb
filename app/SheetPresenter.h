#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>

class QWidget;

// Sheets and alerts go through here, so a test can answer them. A sheet is
// window-modal on its window and answers later through `done`; an alert is
// application-modal and answers at once.
class SheetPresenter {
public:
    // Return codes of a sheet, by the button that ended it.
    static constexpr int FirstButton = 1;
    static constexpr int SecondButton = 0;
    static constexpr int ThirdButton = -1;

    struct Sheet {
        QString contextTag;
        QString message;
        // Button titles; an empty title means the sheet has no such button.
        QString firstButton;
        QString secondButton;
        QString thirdButton;
        // Escape and the window manager's close leave the sheet up: only a
        // button ends it.
        bool endsOnlyByButton = false;
        // The window's menus stay usable while the sheet is up (what the
        // menus offer is the window's to decide); the rest of the window
        // waits for the sheet.
        bool leavesMenusUsable = false;
    };

    virtual ~SheetPresenter() = default;

    virtual void beginSheet(QWidget* window, const Sheet& sheet, std::function<void(int returnCode)> done)
        = 0;

    // Takes down the sheet with this context tag that is still up, without
    // an answer (what it asked about has settled itself).
    virtual void endSheet(const QString& contextTag) { Q_UNUSED(contextTag); }

    // An application-modal alert with two buttons; answers true when the
    // user chose the second button.
    virtual bool runAlertChoosingSecond(
        const QString& message, const QString& defaultButton, const QString& secondButton)
        = 0;

    // An application-modal alert with one button; returns when the user
    // dismissed it.
    virtual void runAlert(const QString& message, const QString& button)
    {
        runAlertChoosingSecond(message, button, QString());
    }
};

// The desktop's form: window-modal message boxes opened with open().
class MessageBoxSheetPresenter : public SheetPresenter {
public:
    void beginSheet(QWidget* window, const Sheet& sheet, std::function<void(int returnCode)> done) override;
    void endSheet(const QString& contextTag) override;
    bool runAlertChoosingSecond(
        const QString& message, const QString& defaultButton, const QString& secondButton) override;
    void runAlert(const QString& message, const QString& button) override;

private:
    QList<QPointer<QWidget>> m_open;
};
