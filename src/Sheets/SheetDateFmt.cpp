/*
 * Turns date texts into moments and back. Writing is handed whole to SheetQtDatePattern, and
 * pattern reading takes its field list from there too, then walks the text once from left to
 * right. Internet date-times have a fixed layout, so they are read by character position without a
 * pattern. Both readers reject a text on the first mismatch and give local time.
 */
#include "Sheets/SheetDateFmt.h"

#include "Sheets/SheetQtDatePattern.h"

#include <QTimeZone>

#include <vector>

namespace SheetDateFmt {

namespace {

using Field = SheetQtDatePattern::PatternPiece;

}  // namespace

QString format(const QDateTime& moment, const QString& pattern)
{
    return SheetQtDatePattern::format(moment, pattern);
}

std::optional<QDateTime> parse(const QString& text, const QString& pattern)
{
    const std::vector<Field> fields = SheetQtDatePattern::readUnicodePattern(pattern);
    // Fields the pattern lacks keep these values, so "14:30" read with "HH:mm" is 14:30 on 1
    // January 1970.
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int hour12 = -1;
    int pm = -1;
    qsizetype pos = 0;
    for (size_t fi = 0; fi < fields.size(); ++fi) {
        const Field& f = fields[fi];
        if (f.letter.isNull()) {
            // Near the end of the text mid() returns a shorter string, so a text cut off here
            // fails the comparison instead of being read out of bounds.
            if (text.mid(pos, f.literal.size()) != f.literal) return std::nullopt;
            pos += f.literal.size();
            continue;
        }
        if (f.letter == QLatin1Char('a')) {
            const QString ap = text.mid(pos, 2).toUpper();
            if (ap == QLatin1String("AM")) pm = 0;
            else if (ap == QLatin1String("PM")) pm = 1;
            else return std::nullopt;
            pos += 2;
            continue;
        }
        // A numeric field: fixed width when another numeric field follows directly, else as many
        // digits as there are (at most 9).
        const bool adjacent = fi + 1 < fields.size() && !fields[fi + 1].letter.isNull();
        // In "yyyyMMdd" the widths split "20240305" into 2024, 03 and 05; without them the year
        // would swallow all eight digits. The limit of 9 keeps the value within int.
        const qsizetype maxDigits = adjacent ? f.count : 9;
        qsizetype n = 0;
        qint64 v = 0;
        while (pos + n < text.size() && n < maxDigits && text[pos + n] >= QLatin1Char('0')
               && text[pos + n] <= QLatin1Char('9')) {
            v = v * 10 + (text[pos + n].unicode() - '0');
            ++n;
        }
        if (n == 0 || (adjacent && n != f.count)) return std::nullopt;
        pos += n;
        switch (f.letter.unicode()) {
        case 'y':
        // With "yy", "24" becomes 2024, while a longer run such as "1999" is kept as written.
        case 'u': year = int(v); if (f.count == 2 && n == 2) year += 2000; break;
        case 'M': month = int(v); break;
        case 'd': day = int(v); break;
        case 'H': hour = int(v); if (v > 23) return std::nullopt; break;
        case 'h': hour12 = int(v); if (v < 1 || v > 12) return std::nullopt; break;
        case 'm': minute = int(v); if (v > 59) return std::nullopt; break;
        case 's': second = int(v); if (v > 59) return std::nullopt; break;
        default: return std::nullopt;
        }
    }
    if (pos != text.size()) return std::nullopt;
    // Applied after the loop because the AM/PM marker may stand before or after the hour. 12 AM
    // gives 0, 12 PM gives 12 and 3 PM gives 15.
    if (hour12 >= 0) hour = (hour12 % 12) + (pm == 1 ? 12 : 0);
    const QDate date(year, month, day);
    if (!date.isValid() || year < 1) return std::nullopt;
    const QDateTime dt(date, QTime(hour, minute, second), Qt::LocalTime);
    if (!dt.isValid()) return std::nullopt;
    return dt;
}

std::optional<QDateTime> parseInternet(const QString& text)
{
    // yyyy-MM-ddTHH:mm:ss followed by Z or ±hh:mm (also ±hhmm)
    if (text.size() < 20) return std::nullopt;
    // Reads exactly `len` ASCII digits at a fixed place; `out` is set only on success.
    auto digits = [&](qsizetype at, qsizetype len, int& out) {
        if (at + len > text.size()) return false;
        int v = 0;
        for (qsizetype i = 0; i < len; ++i) {
            const QChar c = text[at + i];
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
            v = v * 10 + (c.unicode() - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!digits(0, 4, y) || text[4] != QLatin1Char('-') || !digits(5, 2, mo) || text[7] != QLatin1Char('-')
        || !digits(8, 2, d) || text[10].toUpper() != QLatin1Char('T') || !digits(11, 2, h)
        || text[13] != QLatin1Char(':') || !digits(14, 2, mi) || text[16] != QLatin1Char(':') || !digits(17, 2, s))
        return std::nullopt;
    int offset = 0;
    const QStringView zone = QStringView(text).mid(19);
    if (zone.size() == 1 && zone[0].toUpper() == QLatin1Char('Z')) {
        offset = 0;
    } else if (zone.size() == 6 || zone.size() == 5) {
        const QChar sign = zone[0];
        if (sign != QLatin1Char('+') && sign != QLatin1Char('-')) return std::nullopt;
        int oh, om;
        if (!digits(20, 2, oh)) return std::nullopt;
        // Offset minutes start at 22 in "+0800" and at 23 in "+08:00", after the colon.
        qsizetype mAt = 22;
        if (zone.size() == 6) {
            if (zone[3] != QLatin1Char(':')) return std::nullopt;
            mAt = 23;
        }
        if (!digits(mAt, 2, om) || oh > 23 || om > 59) return std::nullopt;
        // Seconds east of UTC: "-05:30" gives -(18000 + 1800) = -19800.
        offset = (oh * 3600 + om * 60) * (sign == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const QDateTime dt(date, QTime(h, mi, s), QTimeZone(offset));
    if (!dt.isValid()) return std::nullopt;
    // Same instant on the device's clock: 14:30Z reads 22:30 at +08:00.
    return dt.toLocalTime();
}

}  // namespace SheetDateFmt
