#pragma once

#include <QString>

// The distributed notifications between the main application and the agents.
namespace NotificationNames {
inline const QString ShouldQuit = QStringLiteral("QuorvexSentryShouldQuit");
inline const QString HasQuit = QStringLiteral("QuorvexSentryHasQuit");
inline const QString ShouldRestart = QStringLiteral("QuorvexSentryShouldRestart");
inline const QString ShouldOpenPrefs = QStringLiteral("QuorvexShouldOpenPrefs");
// Sender objects.
inline const QString MainAppObject = QStringLiteral("QuorvexMainApp");
inline const QString SentryObject = QStringLiteral("QuorvexSentry");
} // namespace NotificationNames
