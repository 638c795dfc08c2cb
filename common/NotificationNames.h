#pragma once

#include <QString>

// The distributed notifications the programs of the system exchange, and the
// sender objects they carry. Header-only, so that a program linking nothing
// else of ours can speak to the others.
namespace NotificationNames {

// Names.
inline const QString SentryShouldQuit = QStringLiteral("QuorvexSentryShouldQuit");
inline const QString SentryHasQuit = QStringLiteral("QuorvexSentryHasQuit");
inline const QString SentryShouldRestart = QStringLiteral("QuorvexSentryShouldRestart");
inline const QString ShouldOpenPrefs = QStringLiteral("QuorvexShouldOpenPrefs");

// Sender objects.
inline const QString MainAppObject = QStringLiteral("QuorvexMainApp");
inline const QString SentryObject = QStringLiteral("QuorvexSentry");

} // namespace NotificationNames
