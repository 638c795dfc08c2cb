#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

// The current time, replaceable in tests, and the one date form the logs use:
// "2001-03-24 15:45:00 +0000".
namespace Clock {

QDateTime now();
void setNowFunction(std::function<QDateTime()> function);
QString formatted(const QDateTime& when);
QDateTime parse(const QString& text);

} // namespace Clock
