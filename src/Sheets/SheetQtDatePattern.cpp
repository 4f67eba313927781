/*
 * Writes dates by Unicode patterns through Qt, whose own pattern letters differ.
 * readUnicodePattern cuts a pattern into letter runs and literal text, and translate turns each
 * run into a Qt field where qtField knows one that writes the same. Where there is none and a
 * moment is given, resolvedField works out the text and it goes into the Qt pattern as a quoted
 * literal. format converts the moment to local time first, then builds a pattern for it and has Qt
 * fill in the rest. A pattern built for one moment may hold its text and must not be used for
 * another.
 */
#include "Sheets/SheetQtDatePattern.h"

#include <QLocale>

#include <optional>
#include <vector>

namespace SheetQtDatePattern {

namespace {

// Accepts ASCII letters only; readUnicodePattern keeps an accented or Cyrillic letter as literal
// text.
bool isUnicodeLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

// The sign is not part of the width and long numbers are not cut: -5 at width 3 gives -005, and
// 2024 at width 2 stays 2024.
QString padNumber(qint64 v, int width)
{
    const bool neg = v < 0;
    QString s = QString::number(neg ? -v : v);
    while (s.size() < width) s.prepend(QLatin1Char('0'));
    return neg ? QLatin1Char('-') + s : s;
}

QString zoneOffsetText(const QDateTime& t, QChar letter, int count)
{
    const int off = t.offsetFromUtc();
    const int a = off < 0 ? -off : off;
    const QString sign = off < 0 ? QStringLiteral("-") : QStringLiteral("+");
    const QString hh = padNumber(a / 3600, 2);
    const QString mm = padNumber((a % 3600) / 60, 2);
    // Only the capital X shortens a zero offset to Z; the small x goes on to the numeric forms
    // below and gives +00 for one letter. An offset of 19800 seconds has hh = 05 and mm = 30, so
    // ZZZ gives +0530.
    if (letter == QLatin1Char('X') && off == 0) return QStringLiteral("Z");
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

const char* const cMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
const char* const cDayNames[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// One field: the Qt letters that write it, or nothing when Qt has none that write it the same.
struct FieldForm {
    std::optional<QString> qt;     // exact Qt field
    QString nearest;               // stand-in when no moment is given
};

FieldForm qtField(const PatternPiece& f, bool hasMarker, const QDateTime* moment)
{
    const int n = f.count;
    const auto exact = [](const char* s) { return FieldForm{QString::fromLatin1(s), QString::fromLatin1(s)}; };
    const auto none = [](const char* s) { return FieldForm{std::nullopt, QString::fromLatin1(s)}; };
    switch (f.letter.unicode()) {
    case 'y':
    case 'Y':
    case 'u': {
        if (n == 2) return exact("yy");
        // Qt's four-digit year pads to four; Unicode pads to the letter count.
        const bool fits = !moment || (moment->date().year() >= 1000 && moment->date().year() <= 9999);
        // A year of four digits reads the same with one, three or four letters, so 2024 is left to
        // Qt. For the year 987 Qt would write 0987 where a single y asks for 987, so resolvedField
        // writes it.
        if ((n == 1 || n == 3 || n == 4) && fits) return exact("yyyy");
        return none("yyyy");
    }
    case 'M':
    case 'L':
        if (n == 1) return exact("M");
        if (n == 2) return exact("MM");
        if (n == 3) return exact("MMM");
        if (n == 4) return exact("MMMM");
        return none("MMM");
    case 'd':
        if (n == 1) return exact("d");
        if (n == 2) return exact("dd");
        return none("dd");
    case 'E':
        if (n <= 3) return exact("ddd");
        if (n == 4) return exact("dddd");
        return none("ddd");
    case 'e':
    case 'c':
        if (n == 3) return exact("ddd");
        if (n == 4) return exact("dddd");
        return none("ddd");
    case 'a': return exact("AP");
    case 'h':
        // Qt writes 1-12 for "h" only beside an AM/PM marker.
        if (!hasMarker) return none("h");
        if (n == 1) return exact("h");
        if (n == 2) return exact("hh");
        return none("hh");
    case 'H':
        if (n == 1) return exact("H");
        if (n == 2) return exact("HH");
        return none("HH");
    case 'm':
        if (n == 1) return exact("m");
        if (n == 2) return exact("mm");
        return none("mm");
    case 's':
        if (n == 1) return exact("s");
        if (n == 2) return exact("ss");
        return none("ss");
    case 'S':
        if (n == 3) return exact("zzz");
        return none("zzz");
    case 'z':
        if (n <= 3) return exact("t");
        return none("t");
    case 'K':
    case 'k': return none("H");
    case 'G':
    case 'D':
    case 'Z':
    case 'X':
    case 'x':
    case 'O':
    case 'v':
    case 'V': return none("");
    default: break;
    }
    return FieldForm{std::nullopt, QString()};
}

// The text of a field Qt cannot write, for the moment (local time).
QString resolvedField(const PatternPiece& f, const QDateTime& t)
{
    const QDate d = t.date();
    const QTime tm = t.time();
    const int n = f.count;
    auto named = [&](const char* full) {
        const QString s = QString::fromLatin1(full);
        if (n == 4) return s;
        if (n == 5) return s.left(1);
        if (n == 6) return s.left(2);
        return s.left(3);
    };
    switch (f.letter.unicode()) {
    case 'G':
        return n >= 4 ? (d.year() > 0 ? QStringLiteral("Anno Domini") : QStringLiteral("Before Christ"))
                      : (d.year() > 0 ? QStringLiteral("AD") : QStringLiteral("BC"));
    case 'y':
    case 'Y':
    case 'u': return padNumber(d.year(), n);
    case 'M':
    case 'L': return n <= 2 ? padNumber(d.month(), n) : named(cMonthNames[d.month() - 1]);
    case 'd': return padNumber(d.day(), n);
    case 'D': return padNumber(d.dayOfYear(), n);
    case 'E': return named(cDayNames[d.dayOfWeek() - 1]);
    case 'e':
    // Qt counts Monday as 1 and Sunday as 7; this count starts on Sunday, so 7 becomes 1 and 1
    // becomes 2.
    case 'c': return n <= 2 ? padNumber(d.dayOfWeek() % 7 + 1, n) : named(cDayNames[d.dayOfWeek() - 1]);
    case 'h': return padNumber(tm.hour() % 12 == 0 ? 12 : tm.hour() % 12, n);
    case 'H': return padNumber(tm.hour(), n);
    case 'K': return padNumber(tm.hour() % 12, n);
    case 'k': return padNumber(tm.hour() == 0 ? 24 : tm.hour(), n);
    case 'm': return padNumber(tm.minute(), n);
    case 's': return padNumber(tm.second(), n);
    case 'S': {
        // The letters give digits of the fraction, cut and not rounded: 45 ms is 045, so SS gives
        // 04 and SSSSS gives 04500.
        QString ms = padNumber(tm.msec(), 3);
        while (ms.size() < n) ms += QLatin1Char('0');
        return ms.left(n);
    }
    case 'z':
    case 'Z':
    case 'X':
    case 'x':
    case 'O':
    case 'v':
    case 'V': return zoneOffsetText(t, f.letter, n);
    default: break;
    }
    // A letter the syntax does not define stands for itself.
    return QString(n, f.letter);
}

QString quotedForQt(const QString& text)
{
    QString s = text;
    s.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

QString translate(const QString& pattern, const QDateTime* moment)
{
    const std::vector<PatternPiece> pieces = readUnicodePattern(pattern);
    // The marker may come after the hour, as in "h:mm a", so it is looked up before the first
    // field is translated.
    bool hasMarker = false;
    for (const PatternPiece& p : pieces) {
        if (p.letter == QLatin1Char('a')) hasMarker = true;
    }
    QString out;
    QString pendingLiteral;
    QChar lastQtLetter;
    // Literals are collected and written as one quoted run, because two runs side by side, 'a' and
    // 'b', would read as a, an apostrophe and b. Quoted text also parts two Qt fields, so the last
    // letter is forgotten.
    auto flushLiteral = [&] {
        if (pendingLiteral.isEmpty()) return;
        out += quotedForQt(pendingLiteral);
        pendingLiteral.clear();
        lastQtLetter = QChar();
    };
    for (const PatternPiece& p : pieces) {
        if (p.letter.isNull()) {
            pendingLiteral += p.literal;
            continue;
        }
        const FieldForm form = qtField(p, hasMarker, moment);
        bool exact = form.qt.has_value();
        const QString qtText = form.qt.value_or(QString());
        // Two Qt fields of one letter side by side would read as one longer field.
        if (exact && moment && !qtText.isEmpty() && pendingLiteral.isEmpty() && !lastQtLetter.isNull()
            && qtText.front() == lastQtLetter)
            exact = false;
        // Resolved text must end up inside the quotes, or Qt would read the letters of a name such
        // as Wednesday as fields.
        if (!exact && moment) {
            pendingLiteral += resolvedField(p, *moment);
            continue;
        }
        const QString field = exact ? qtText : form.nearest;
        if (field.isEmpty()) {
            // A letter the syntax does not define stands for itself; a zone, era or day of
            // year has no stand-in and is left out.
            if (!QStringLiteral("GDZXxOvV").contains(p.letter)) pendingLiteral += QString(p.count, p.letter);
            continue;
        }
        flushLiteral();
        out += field;
        // Kept for the check above. In "dEEE" the fields d and ddd would join into dddd, the full
        // day name, so with a moment the second one is written as resolved text.
        lastQtLetter = field.back();
    }
    flushLiteral();
    return out;
}

}  // namespace

// Literal pieces have a null letter and a count of 0, and neighbours are merged: "d 'of' MMM"
// gives d once, the literal " of " with its spaces, and M three times. A quote that is never
// closed makes the rest of the pattern literal.
std::vector<PatternPiece> readUnicodePattern(const QString& p)
{
    std::vector<PatternPiece> out;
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
        if (isUnicodeLetter(c)) {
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

// Without a moment a field may only be approximate: k becomes H, and D is left out.
QString toQt(const QString& unicodePattern)
{
    return translate(unicodePattern, nullptr);
}

// The moment is read as it stands, so pass it in local time. On 1 February the pattern D gives a
// quoted 32.
QString toQt(const QString& unicodePattern, const QDateTime& moment)
{
    return translate(unicodePattern, &moment);
}

QString format(const QDateTime& moment, const QString& unicodePattern)
{
    // Converted once, so that resolved text and Qt's own fields show the same local time. The C
    // locale writes English names, in line with the tables above.
    const QDateTime t = moment.toLocalTime();
    return QLocale::c().toString(t, toQt(unicodePattern, t));
}

}  // namespace SheetQtDatePattern
