#include "Sheets/SheetDateFmt.h"

#include <QTimeZone>

#include <vector>

namespace SheetDateFmt {

namespace {

struct Field {
    QChar letter;  // 0 for literal text
    int count = 0;
    QString literal;
};

bool isPatternLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

std::vector<Field> splitPattern(const QString& p)
{
    std::vector<Field> out;
    auto addLiteral = [&](const QString& s) {
        if (s.isEmpty()) return;
        if (!out.empty() && out.back().letter.isNull()) out.back().literal += s;
        else out.push_back({QChar(), 0, s});
    };
    qsizetype i = 0;
    while (i < p.size()) {
        const QChar c = p[i];
        if (c == QLatin1Char('\'')) {
            if (i + 1 < p.size() && p[i + 1] == QLatin1Char('\'')) {
                addLiteral(QStringLiteral("'"));
                i += 2;
                continue;
            }
            QString lit;
            ++i;
            while (i < p.size()) {
                if (p[i] == QLatin1Char('\'')) {
                    if (i + 1 < p.size() && p[i + 1] == QLatin1Char('\'')) {
                        lit += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                lit += p[i++];
            }
            addLiteral(lit);
            continue;
        }
        if (isPatternLetter(c)) {
            int n = 0;
            while (i < p.size() && p[i] == c) {
                ++n;
                ++i;
            }
            out.push_back({c, n, {}});
            continue;
        }
        addLiteral(QString(c));
        ++i;
    }
    return out;
}

const char* const monthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const dayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

QString pad(qint64 v, int width)
{
    const bool neg = v < 0;
    QString s = QString::number(neg ? -v : v);
    while (s.size() < width) s.prepend(QLatin1Char('0'));
    return neg ? QLatin1Char('-') + s : s;
}

QString textForm(const QString& full, int count)
{
    if (count == 4) return full;
    if (count >= 5) return full.left(1);
    return full.left(3);
}

QString zoneText(const QDateTime& t, QChar letter, int count)
{
    const int off = t.offsetFromUtc();
    const int a = off < 0 ? -off : off;
    const QString sign = off < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const QString hh = pad(a / 3600, 2);
    const QString mm = pad((a % 3600) / 60, 2);
    if ((letter == QLatin1Char('X')) && off == 0) return QStringLiteral("Z");
    if (letter == QLatin1Char('z')) {
        if (count >= 4) return QStringLiteral("GMT") + (off ? sign + hh + QLatin1Char(':') + mm : QString());
        return t.timeZoneAbbreviation();
    }
    if (letter == QLatin1Char('Z') && count == 4) return QStringLiteral("GMT") + sign + hh + QLatin1Char(':') + mm;
    if (letter == QLatin1Char('Z') && count <= 3) return sign + hh + mm;
    if (count == 1) return sign + hh;
    if (count == 2 || count == 4) return sign + hh + mm;
    return sign + hh + QLatin1Char(':') + mm;
}

}  // namespace

QString format(const QDateTime& moment, const QString& pattern)
{
    const QDateTime t = moment.toLocalTime();
    const QDate d = t.date();
    const QTime tm = t.time();
    QString out;
    for (const Field& f : splitPattern(pattern)) {
        if (f.letter.isNull()) {
            out += f.literal;
            continue;
        }
        const int n = f.count;
        switch (f.letter.unicode()) {
        case 'G': out += n >= 4 ? (d.year() > 0 ? QStringLiteral("Anno Domini") : QStringLiteral("Before Christ"))
                                : (d.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC"));
            break;
        case 'y':
        case 'Y':
        case 'u': {
            const int y = d.year();
            if (n == 2) out += pad(((y % 100) + 100) % 100, 2);
            else out += pad(y, n);
            break;
        }
        case 'M':
        case 'L':
            if (n <= 2) out += pad(d.month(), n);
            else out += textForm(QString::fromLatin1(monthNames[d.month() - 1]), n);
            break;
        case 'd': out += pad(d.day(), n); break;
        case 'D': out += pad(d.dayOfYear(), n); break;
        case 'E': out += textForm(QString::fromLatin1(dayNames[d.dayOfWeek() - 1]), std::max(n, 3)); break;
        case 'e':
        case 'c':
            if (n <= 2) out += pad(d.dayOfWeek() % 7 + 1, n);
            else out += textForm(QString::fromLatin1(dayNames[d.dayOfWeek() - 1]), n);
            break;
        case 'a': out += tm.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"); break;
        case 'h': out += pad(tm.hour() % 12 == 0 ? 12 : tm.hour() % 12, n); break;
        case 'H': out += pad(tm.hour(), n); break;
        case 'K': out += pad(tm.hour() % 12, n); break;
        case 'k': out += pad(tm.hour() == 0 ? 24 : tm.hour(), n); break;
        case 'm': out += pad(tm.minute(), n); break;
        case 's': out += pad(tm.second(), n); break;
        case 'S': {
            QString ms = pad(tm.msec(), 3);
            while (ms.size() < n) ms += QLatin1Char('0');
            out += ms.left(n);
            break;
        }
        case 'z':
        case 'Z':
        case 'X':
        case 'x':
        case 'O':
        case 'v':
        case 'V': out += zoneText(t, f.letter, n); break;
        default: out += QString(n, f.letter); break;
        }
    }
    return out;
}

std::optional<QDateTime> parse(const QString& text, const QString& pattern)
{
    const std::vector<Field> fields = splitPattern(pattern);
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int hour12 = -1;
    int pm = -1;
    qsizetype pos = 0;
    for (size_t fi = 0; fi < fields.size(); ++fi) {
        const Field& f = fields[fi];
        if (f.letter.isNull()) {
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
        qsizetype mAt = 22;
        if (zone.size() == 6) {
            if (zone[3] != QLatin1Char(':')) return std::nullopt;
            mAt = 23;
        }
        if (!digits(mAt, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600 + om * 60) * (sign == QLatin1Char('-') ? -1 : 1);
    } else {
        return std::nullopt;
    }
    const QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const QDateTime dt(date, QTime(h, mi, s), QTimeZone(offset));
    if (!dt.isValid()) return std::nullopt;
    return dt.toLocalTime();
}

}  // namespace SheetDateFmt
