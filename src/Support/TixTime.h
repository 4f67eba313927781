#pragma once

// The short time label of the ticket screens: "Today 09:05", "Yesterday 23:59", or
// "03-03 14:20" (no year) for anything earlier or later, in local time.

#include <QDateTime>
#include <QString>
#include <QTimeZone>

// `seconds` since 1970 UTC, judged against now on the shared clock in the system time zone.
QString fmtTime(qint64 seconds);
// The same against an injected now and time zone.
QString fmtTime(qint64 seconds, const QDateTime& now, const QTimeZone& zone);
