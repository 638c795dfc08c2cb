#pragma once

#include <QString>

// The agent's modal alerts. Abstract so that tests can answer them.
class SentryAlerts {
public:
    virtual ~SentryAlerts() = default;

    enum Answer { SecondButton = 0, DefaultButton = 1 };

    // An application-modal alert; every text is a localisation key, looked
    // up when shown.
    virtual int runModal(const QString& messageKey, const QString& informativeKey,
        const QString& defaultButtonKey, const QString& secondButtonKey)
        = 0;
    // The same with texts already looked up.
    virtual int runModalWithTexts(const QString& message, const QString& informative,
        const QString& defaultButton, const QString& secondButton)
        = 0;
};

// The real ones: a QMessageBox run modally.
class MessageBoxAlerts : public SentryAlerts {
public:
    int runModal(const QString& messageKey, const QString& informativeKey, const QString& defaultButtonKey,
        const QString& secondButtonKey) override;
    int runModalWithTexts(const QString& message, const QString& informative, const QString& defaultButton,
        const QString& secondButton) override;
};
