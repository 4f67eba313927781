/*
 * Formats a time as a short label by comparing its calendar day with the day of now, both taken in
 * the same zone.
 */
#include "Support/TixTime.h"

#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QLocale>

namespace {
QString localised(const char* english)
{
    return QCoreApplication::translate("Mirvanta", english);
}
}  // namespace

QString fmtTime(qint64 seconds)
{
    return fmtTime(seconds, Clock::shared().now(), QTimeZone::systemTimeZone());
}

QString fmtTime(qint64 seconds, const QDateTime& now, const QTimeZone& zone)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds, zone);
    const QDate today = now.toTimeZone(zone).date();
    // Only the pattern is fixed: digits follow the current locale.
    const QLocale locale;
    if (t.date() == today)
        return localised("Today %@").replace(QLatin1String("%@"), locale.toString(t.time(), QStringLiteral("HH:mm")));
    // Calendar days count, not elapsed hours: at 00:05 a time of 23:59 is six minutes old and
    // already reads "Yesterday 23:59" in English.
    if (t.date() == today.addDays(-1))
        return localised("Yesterday %@").replace(QLatin1String("%@"), locale.toString(t.time(), QStringLiteral("HH:mm")));
    return locale.toString(t, QStringLiteral("MM-dd HH:mm"));
}
