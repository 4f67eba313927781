#pragma once

// The recent log as the Logs page shows, copies and sends it: one line per entry, newest first,
// "<level symbol> HH:mm:ss <message>".

#include "Platform/AppLogger.h"

#include <QList>
#include <QString>
#include <QTimeZone>
#include <QUuid>

namespace SettingsLogs {

QString levelSymbol(LogLevel level);

// One entry's line, with the entry's id so that a view can follow the log entry by entry.
struct Line {
    QUuid id;
    QString text;
};
// The lines of `entries`, in their order (oldest first); the time in `zone`.
QList<Line> lines(const QList<LogEntry>& entries, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The text of `lines` as shown: newest first, joined with "\n".
QString joined(const QList<Line>& lines);
// Newest entry first, lines joined with "\n"; the time in `zone`.
QString formatted(const QList<LogEntry>& entries, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The text to send when it must fit `maxBytes` of UTF-8: the newest entries that fit, whole,
// behind a note that older ones were left out; the formatted text unchanged when it fits.
// An entry too long for the budget on its own is cut at its end.
QString reportText(const QList<LogEntry>& entries, qint64 maxBytes, const QTimeZone& zone = QTimeZone::systemTimeZone());

inline const QString omittedNote = QStringLiteral("[Older debug logs were left out]");

}  // namespace SettingsLogs
