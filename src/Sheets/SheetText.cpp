/*
 * Converts between text and numbers without regard to the user's locale, and trims, classifies and
 * splits Unicode text. Reading goes through cNumber, which filters characters before strtod_l sees
 * them; finiteNumber adds a range check on top. Writing uses std::to_chars, which knows no locale,
 * with NaN and infinity spelled out by hand first. The functions share no state except one C
 * locale object, created on first use.
 */
#include "Sheets/SheetText.h"

#include <QTextBoundaryFinder>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace SheetText {

namespace {

// Created once, by the thread-safe initialisation of a local static, and kept for the life of the
// process.
locale_t cLocale()
{
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return loc;
}

}  // namespace

std::optional<double> cNumber(QStringView text)
{
    if (text.isEmpty()) return std::nullopt;
    // Anything outside ASCII can never be part of a C number; this also keeps strtod from
    // seeing a multi-byte sequence or an embedded NUL.
    QByteArray bytes;
    bytes.reserve(text.size());
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u == 0 || u > 0x7e) return std::nullopt;
        bytes.append(char(u));
    }
    const unsigned char first = static_cast<unsigned char>(bytes.at(0));
    // strtod skips leading white space by itself, so " 1" has to be refused here.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    char* end = nullptr;
    const double d = strtod_l(bytes.constData(), &end, cLocale());
    // strtod stops at the first character it cannot use: for "12x" end points at the x, and the
    // text is refused.
    if (end != bytes.constData() + bytes.size() || end == bytes.constData()) return std::nullopt;
    return d;
}

std::optional<double> finiteNumber(QStringView text)
{
    auto d = cNumber(text);
    // Text such as "1e999" overflows to infinity in strtod, so this refuses more than the literal
    // words inf and nan.
    if (!d || !std::isfinite(*d)) return std::nullopt;
    return d;
}

std::optional<qint64> cInteger(QStringView text)
{
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    bool neg = false;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) {
        neg = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size()) return std::nullopt;
    qint64 v = 0;
    for (; i < text.size(); ++i) {
        const ushort u = text[i].unicode();
        if (u < '0' || u > '9') return std::nullopt;
        const int digit = u - '0';
        // Tests before multiplying, so v never overflows: at v = 922337203685477580 a 7 still fits
        // and an 8 is refused. The magnitude is limited to the qint64 maximum for both signs.
        if (v > (std::numeric_limits<qint64>::max() - digit) / 10) return std::nullopt;
        v = v * 10 + digit;
    }
    return neg ? -v : v;
}

QString shortestDouble(double d)
{
    if (std::isnan(d)) return QStringLiteral("nan");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    QString s = QString::fromLatin1(buf, r.ptr - buf);
    // to_chars writes 2.0 as "2", which needs the ".0"; 100000.0 comes out as "1e+05" and stays as
    // it is.
    if (!s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QStringLiteral(".0");
    return s;
}

QString fixed(double d, int precision)
{
    if (std::isnan(d)) return std::signbit(d) ? QStringLiteral("-nan") : QStringLiteral("nan");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, precision);
    // The largest doubles have 309 digits before the point, so a large precision can overrun the
    // buffer; the result is then an empty string.
    if (r.ec != std::errc()) return QString();
    return QString::fromLatin1(buf, r.ptr - buf);
}

QString scientific(double d, int precision)
{
    if (std::isnan(d)) return std::signbit(d) ? QStringLiteral("-NAN") : QStringLiteral("NAN");
    if (std::isinf(d)) return d < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, precision);
    if (r.ec != std::errc()) return QString();
    // Upper case turns the exponent mark into E: 1234.5 with precision 2 gives "1.23E+03".
    return QString::fromLatin1(buf, r.ptr - buf).toUpper();
}

bool isBlank(char32_t c)
{
    return c == U'\t' || QChar::category(c) == QChar::Separator_Space;
}

bool isWhiteSpace(char32_t c)
{
    // These are control characters by Unicode category, so the separator test below would miss
    // them.
    if (c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == 0x85) return true;
    const auto cat = QChar::category(c);
    return cat == QChar::Separator_Space || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

QString trimBlanks(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    // Reads a surrogate pair as one code point and sets len to 2; an unpaired surrogate counts as
    // a single unit.
    auto codePointAt = [&](qsizetype i, qsizetype& len) -> char32_t {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            len = 2;
            return QChar::surrogateToUcs4(c, s.at(i + 1));
        }
        len = 1;
        return c.unicode();
    };
    while (b < e) {
        qsizetype len = 1;
        if (!isBlank(codePointAt(b, len))) break;
        b += len;
    }
    while (e > b) {
        qsizetype start = e - 1;
        // Steps back to the first half of a pair, but never below b, where the leading blanks
        // ended.
        if (s.at(start).isLowSurrogate() && start > b && s.at(start - 1).isHighSurrogate()) --start;
        qsizetype len = 1;
        if (!isBlank(codePointAt(start, len))) break;
        e = start;
    }
    return (b == 0 && e == s.size()) ? s : s.mid(b, e - b);
}

QStringList graphemes(const QString& s)
{
    QStringList out;
    if (s.isEmpty()) return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype prev = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype pos = finder.position();
        if (pos > prev) out.append(s.mid(prev, pos - prev));
        prev = pos;
    }
    if (prev < s.size()) out.append(s.mid(prev));
    return out;
}

qsizetype graphemeCount(const QString& s)
{
    if (s.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype n = 0;
    while (finder.toNextBoundary() != -1) {
        // Counts boundaries past the start, so no substrings are built; "e" followed by U+0301
        // counts as one.
        if (finder.position() > 0) ++n;
    }
    return n;
}

}  // namespace SheetText
