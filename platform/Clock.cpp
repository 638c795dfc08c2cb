/*
 * Formats and parses moments with a numeric UTC offset, and reads the current time through one
 * process-wide function slot: setNowFunction fills it, and now falls back to the system clock
 * while it is empty.
 */
#include "Clock.h"

#include <QTimeZone>

namespace {

std::function<QDateTime()>& nowFunction()
{
    static std::function<QDateTime()> function;
    return function;
}

} // namespace

namespace Clock {

QDateTime now()
{
    return nowFunction() ? nowFunction()() : QDateTime::currentDateTime();
}

void setNowFunction(std::function<QDateTime()> function)
{
    // An empty function brings the system clock back. The slot has no lock, so set it while no
    // other thread calls now.
    nowFunction() = std::move(function);
}

QString formatted(const QDateTime& when)
{
    const int offset = when.offsetFromUtc();
    // The sign is taken off before dividing: -12600 seconds give 210 minutes and so "-0330".
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
        + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        + QStringLiteral("%1%2")
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime parse(const QString& text)
{
    // "yyyy-MM-dd HH:mm:ss +hhmm"
    if (text.size() != 25)
        return {};
    const QDateTime local = QDateTime::fromString(text.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    bool okH = false, okM = false;
    const int hours = text.mid(21, 2).toInt(&okH);
    const int mins = text.mid(23, 2).toInt(&okM);
    const QChar sign = text.at(20);
    if (!local.isValid() || !okH || !okM || (sign != QLatin1Char('+') && sign != QLatin1Char('-')))
        return {};
    // "-0330" gives -(3 * 3600 + 30 * 60) = -12600 seconds.
    const int offset = (sign == QLatin1Char('-') ? -1 : 1) * (hours * 3600 + mins * 60);
    QDateTime result(local.date(), local.time(), QTimeZone(offset));
    return result;
}

} // namespace Clock
