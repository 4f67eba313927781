#pragma once

// Dates in cells are texts written and read with Unicode date-format patterns ("yyyy-MM-dd",
// "HH:mm", "d MMM y"...). This is the one translation of such patterns: fixed English
// (POSIX) names and digits, the device's current time zone, never the user's locale. Writing goes
// through the Qt pattern translation of SheetQtDatePattern.h.

#include <QDateTime>
#include <QString>

#include <optional>
#include <utility>

namespace SheetDateFmt {

inline const QString dayPattern = QStringLiteral("yyyy-MM-dd");
inline const QString timePattern = QStringLiteral("HH:mm");
inline const QString dateTimePattern = QStringLiteral("yyyy-MM-dd HH:mm");

// Writes the moment in local time with a Unicode pattern. Quoted text ('...', '' for a quote)
// is copied; letters the syntax does not define are copied as they stand.
QString format(const QDateTime& t, const QString& pattern);

// Reads a whole text with a numeric Unicode pattern (fields y, M, d, H, h, m, s, a and literal
// text) in local time; nothing when the text does not fit or names an impossible date.
std::optional<QDateTime> parse(const QString& text, const QString& pattern);

// An internet date-time ("2024-03-05T14:30:00Z", "...+08:00"), no fractional seconds.
std::optional<QDateTime> parseInternet(const QString& text);

}  // namespace SheetDateFmt

// One fixed pattern as a reusable formatter: writes a moment, reads a whole text.
class SheetDateFormatter {
public:
    explicit SheetDateFormatter(QString pattern) : m_pattern(std::move(pattern)) {}
    const QString& pattern() const { return m_pattern; }
    QString string(const QDateTime& t) const { return SheetDateFmt::format(t, m_pattern); }
    std::optional<QDateTime> date(const QString& text) const { return SheetDateFmt::parse(text, m_pattern); }

private:
    QString m_pattern;
};
