/*
 * Turns cell values into the text and styling a grid cell shows, and checks typed text against a
 * column's validation rule. Control enters through the display helper: a formula result or a
 * stored cell goes to the column format, which strips the wrapper and hands numbers to the decimal
 * writer and texts to the date parser. Conditional rules read the same cells, but as numbers,
 * dates or plain text depending on the column type. The code keeps no state between calls apart
 * from constant tables. Input that does not fit a format is shown as it is, not refused.
 */
#include "Sheets/SheetFmt.h"

#include "Sheets/SheetDateFmt.h"
#include "Sheets/SheetText.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace {

const QString negativeRed = QStringLiteral("#CC0000");
// Fraction digits beyond this say nothing a double can hold; the bound also keeps a stored
// "decimals" of two billion from building a text of that size.
constexpr int maxDecimals = 20;

// Holds a stored digit count in 0 to 20: -3 becomes 0 and 50 becomes 20. Callers rely on this for
// loop bounds and text sizes.
int clampDecimals(int d)
{
    return std::clamp(d, 0, maxDecimals);
}

// The fallback for a value whose kind does not suit the format: its raw text, with no colour.
SheetDisplayHelper::DisplayVal plain(const SheetCellVal& v)
{
    return {v.rawText(), std::nullopt};
}

// Adds the sign that the writers leave out, since they format the magnitude only. The text t must
// therefore come without a sign, but with its currency or percent mark, so that the parentheses
// enclose the mark too: -5 dollars in the parens style gives "($5.00)". An absent style means a
// plain minus.
SheetDisplayHelper::DisplayVal applyNegStyle(const QString& t, double x, std::optional<SheetNegStyle> style)
{
    // Written as a negated comparison so that zero, negative zero and NaN all leave here unsigned.
    if (!(x < 0)) return {t, std::nullopt};
    switch (style.value_or(SheetNegStyle::minus)) {
    case SheetNegStyle::minus: return {QLatin1Char('-') + t, std::nullopt};
    case SheetNegStyle::parens: return {QLatin1Char('(') + t + QLatin1Char(')'), std::nullopt};
    case SheetNegStyle::redMinus: return {QLatin1Char('-') + t, negativeRed};
    case SheetNegStyle::redParens: return {QLatin1Char('(') + t + QLatin1Char(')'), negativeRed};
    }
    return {t, std::nullopt};
}

// Puts a comma wherever the count of digits still to come is a multiple of three. With "1234567" n
// is 7, so commas go in before index 1 and index 4, giving "1,234,567". The i > 0 test keeps "123"
// from starting with a comma. Expects digits only, with no sign or fraction.
QString groupDigits(const std::string& intDigits)
{
    QString out;
    const int n = int(intDigits.size());
    for (int i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
        out += QLatin1Char(intDigits[size_t(i)]);
    }
    return out;
}

}  // namespace

// Works on the decimal digits as text, so rounding is not disturbed by further binary arithmetic.
// The sign is dropped and is the caller's to add. NaN and the infinities give an empty string,
// which the callers in format take as the signal to fall back to the plain number text.
QString formatDecimal(double magnitude, std::optional<int> decimals, bool grouping)
{
    if (!std::isfinite(magnitude)) return QString();
    const double mag = std::fabs(magnitude);
    const bool automatic = !decimals;
    // Automatic mode rounds at 10 digits and strips the trailing zeros at the end, so
    // 0.30000000000000004 shows as "0.3". A fixed count keeps its zeros.
    const int dec = automatic ? 10 : clampDecimals(*decimals);

    // Shortest decimal form: digits d0 d1 d2 ... with value 0.d0d1d2... x 10^point. The first
    // digit is a zero that takes the carry of a round-up such as 9.99 -> 10.0.
    std::string digits("0");
    // With the extra leading zero, a value of 0 is already complete here: digits "0" and one
    // integer place.
    int point = 1;
    if (mag != 0) {
        char buf[64];
        // The shortest scientific form of a double is far below 64 characters, so the result code
        // needs no check.
        const auto r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
        const std::string s(buf, r.ptr);
        const size_t e = s.find('e');
        for (size_t i = 0; i < e; ++i) {
            if (s[i] != '.') digits.push_back(s[i]);
        }
        // The exponent counts places after the first real digit. One is added for that digit and
        // one for the zero put in front: 9.99 is "9.99e+00", so digits are "0999" and point is 2.
        point = std::stoi(s.substr(e + 1)) + 2;
    }

    // Round half to even at `dec` fraction digits.
    const int keep = point + dec;
    // keep is the index of the first digit to drop. When the number has no digits there, it is
    // exact at this precision and the zeros are filled in below.
    if (keep < int(digits.size())) {
        bool up = false;
        // A negative keep means the value starts beyond the place after the last one shown, as
        // 1e-30 does at two decimals, so it rounds to zero.
        if (keep >= 0) {
            const char next = digits[size_t(keep)];
            const bool restZero = digits.find_first_not_of('0', size_t(keep) + 1) == std::string::npos;
            const int prev = keep > 0 ? digits[size_t(keep) - 1] - '0' : 0;
            // An exact tie goes to the even neighbour: at no decimals 2.5 gives 2 and 3.5 gives 4.
            // Any nonzero digit after the 5 makes it more than a tie and rounds up.
            up = next > '5' || (next == '5' && (!restZero || prev % 2 == 1));
        }
        digits.resize(size_t(std::max(keep, 0)));
        if (up) {
            // The carry runs left over the nines. For 9.99 at one decimal the kept "099" becomes
            // "100", which reads as 10.0. It stops at the leading zero at the latest, so no digit
            // has to be inserted and point stays right.
            int i = int(digits.size()) - 1;
            while (i >= 0 && digits[size_t(i)] == '9') digits[size_t(i--)] = '0';
            if (i >= 0) digits[size_t(i)] += 1;
        }
    }

    std::string intPart;
    std::string fracPart;
    // Places past the last digit are filled with zeros, so 1e21 is written out in full instead of
    // with an exponent.
    for (int i = 0; i < point; ++i) intPart += i < int(digits.size()) ? digits[size_t(i)] : '0';
    for (int i = 0; i < dec; ++i) {
        // The index is negative for small values: 0.005 has digits "05" and point -1, so its first
        // fraction place lies before the digits and is a zero.
        const int at = point + i;
        fracPart += (at >= 0 && at < int(digits.size())) ? digits[size_t(at)] : '0';
    }
    const size_t nz = intPart.find_first_not_of('0');
    // Removes the carry digit when it was not used, but leaves one zero for values below 1.
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    if (automatic) {
        while (!fracPart.empty() && fracPart.back() == '0') fracPart.pop_back();
    }
    QString out = grouping ? groupDigits(intPart) : QString::fromStdString(intPart);
    if (!fracPart.empty()) out += QLatin1Char('.') + QString::fromStdString(fracPart);
    return out;
}

// The lookup ignores case. A code that is not in the table comes back as it was given, so the
// amount still names its currency. The table is built once, on the first call.
QString SheetFmt::currencySymbol(const QString& code)
{
    static const QHash<QString, QString> table{
        {QStringLiteral("USD"), QStringLiteral("$")},    {QStringLiteral("TWD"), QStringLiteral("NT$")},
        {QStringLiteral("EUR"), QStringLiteral("€")},    {QStringLiteral("HKD"), QStringLiteral("HK$")},
        {QStringLiteral("GBP"), QStringLiteral("£")},    {QStringLiteral("CAD"), QStringLiteral("CA$")},
        {QStringLiteral("JPY"), QStringLiteral("¥")},    {QStringLiteral("AUD"), QStringLiteral("A$")},
        {QStringLiteral("CNY"), QStringLiteral("¥")},    {QStringLiteral("CHF"), QStringLiteral("CHF")},
        {QStringLiteral("KRW"), QStringLiteral("₩")},    {QStringLiteral("SGD"), QStringLiteral("S$")},
    };
    return table.value(code.toUpper(), code);
}

// Tries the forms in turn and takes the first that reads; nothing when none does. The date formats
// and the date comparison of the conditional rules both go through here, so a new form added here
// affects both.
std::optional<QDateTime> SheetFmt::parseDate(const QString& text)
{
    if (auto t = SheetDateFmt::parse(text, SheetDateFmt::dayPattern)) return t;
    if (auto t = SheetDateFmt::parseInternet(text)) return t;
    if (auto t = SheetDateFmt::parse(text, SheetDateFmt::dateTimePattern)) return t;
    return SheetDateFmt::parse(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Works on the inner value, so a styled or merged cell is formatted like a plain one. Number
// formats apply to number cells only and date formats to nonempty text cells only; everything else
// shows its raw text. A text that looks like a number is not converted.
SheetDisplayHelper::DisplayVal SheetFmt::format(const SheetCellVal& value, const SheetFmt& fmt)
{
    const SheetCellVal& v = value.inner();
    const bool isNum = v.kind() == SheetCellVal::Kind::number;
    const bool isText = v.kind() == SheetCellVal::Kind::text && !v.str().isEmpty();
    const double x = v.num();

    // An empty formatted text stands for a value that is not finite. It is caught here, before
    // finish could add a sign or a currency symbol to nothing.
    auto numberOrPlain = [&](const QString& formatted, auto&& finish) -> SheetDisplayHelper::DisplayVal {
        if (formatted.isEmpty()) return {SheetCellVal::numberText(x), std::nullopt};
        return finish(formatted);
    };
    // A text that does not read as a date is shown unchanged, so the user still sees what was
    // typed.
    auto dateText = [&](const QString& pattern) -> SheetDisplayHelper::DisplayVal {
        const auto t = parseDate(v.str());
        if (!t) return {v.str(), std::nullopt};
        return {SheetDateFmt::format(*t, pattern), std::nullopt};
    };

    switch (fmt.cat) {
    case SheetFmtCat::auto_: return plain(v);
    case SheetFmtCat::number:
        if (!isNum) return plain(v);
        // This is the one format where absent decimals mean automatic digits; currency, percent
        // and the others fall back to two. Grouping is on unless the column turns it off.
        return numberOrPlain(formatDecimal(x, fmt.decimals, fmt.thousandSep.value_or(true)),
                             [&](const QString& t) { return applyNegStyle(t, x, fmt.negStyle); });
    case SheetFmtCat::currency:
        if (!isNum) return plain(v);
        return numberOrPlain(formatDecimal(x, fmt.decimals.value_or(2), true), [&](const QString& t) {
            // The symbol is joined before the sign is applied, which puts the minus in front of
            // it: "-$5.00".
            return applyNegStyle(currencySymbol(fmt.currCode.value_or(QStringLiteral("USD"))) + t, x, fmt.negStyle);
        });
    case SheetFmtCat::percent:
        if (!isNum) return plain(v);
        // The stored number is taken as the percentage itself and is not multiplied by 100, so
        // 12.5 shows as "12.50%".
        return numberOrPlain(formatDecimal(x, fmt.decimals.value_or(2), false), [&](const QString& t) {
            return applyNegStyle(t + QLatin1Char('%'), x, fmt.negStyle);
        });
    case SheetFmtCat::scientific: {
        if (!isNum) return plain(v);
        // Finiteness is tested here because this path does not go through formatDecimal; the empty
        // text then triggers the same fallback.
        const QString t = std::isfinite(x) ? SheetText::scientific(std::fabs(x), clampDecimals(fmt.decimals.value_or(2)))
                                           : QString();
        return numberOrPlain(t, [&](const QString& s) { return applyNegStyle(s, x, fmt.negStyle); });
    }
    case SheetFmtCat::accounting:
        if (!isNum) return plain(v);
        return numberOrPlain(formatDecimal(x, fmt.decimals.value_or(2), true), [&](const QString& t) {
            const QString sym = currencySymbol(fmt.currCode.value_or(QStringLiteral("USD")));
            // The column's negative style is not consulted here. Negatives get red parentheses
            // with the symbol left outside, as in "$ (5.00)", and other values show as "$ 5.00".
            if (x < 0) return SheetDisplayHelper::DisplayVal{sym + QStringLiteral(" (") + t + QLatin1Char(')'), negativeRed};
            return SheetDisplayHelper::DisplayVal{sym + QLatin1Char(' ') + t, std::nullopt};
        });
    case SheetFmtCat::date:
        if (!isText) return plain(v);
        return dateText(fmt.datePattern.value_or(SheetDateFmt::dayPattern));
    case SheetFmtCat::time:
        if (!isText) return plain(v);
        return dateText(fmt.timePattern.value_or(SheetDateFmt::timePattern));
    case SheetFmtCat::dateTime:
        if (!isText) return plain(v);
        // The two patterns are joined with one space, and each falls back on its own when the
        // column sets only the other.
        return dateText(fmt.datePattern.value_or(SheetDateFmt::dayPattern) + QLatin1Char(' ')
                        + fmt.timePattern.value_or(SheetDateFmt::timePattern));
    case SheetFmtCat::duration:
        if (!isNum) return plain(v);
        return {formatDuration(fmt.durationFmt, x), std::nullopt};
    }
    return plain(v);
}

// ---- Durations ------------------------------------------------------------------------------

namespace {

// Whole seconds of |x|, or nothing when that is no number or leaves the 64-bit range.
std::optional<qint64> wholeSeconds(double x)
{
    // Truncates towards zero, so 59.9 seconds count as 59.
    const double a = std::trunc(std::fabs(x));
    // The bound is 2 to the power of 63, the first double too large for the type. Casting it or
    // anything above would be undefined, and the infinities are caught by the same test.
    if (std::isnan(a) || a >= 9223372036854775808.0) return std::nullopt;
    return qint64(a);
}

QString two(qint64 v)
{
    // Two is a minimum width, so 5 gives "05" while 120 stays "120".
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

// An empty field counts as zero, which lets a user fill in the minutes alone. Text that is no
// number, a negative value and an infinite one give nothing.
std::optional<double> fieldValue(const QString& f)
{
    if (f.isEmpty()) return 0.0;
    auto v = SheetText::cNumber(f);
    if (!v || !std::isfinite(*v) || *v < 0) return std::nullopt;
    return v;
}

}  // namespace

// Splits the whole seconds into hours, minutes and seconds, and takes the sign from x at the end.
// Hours are not wrapped into days: 90000 gives "25:00:00". A value without a 64-bit second count
// shows as its plain number text.
QString formatDuration(std::optional<SheetDurationFmt> style, double x)
{
    const auto whole = wholeSeconds(x);
    if (!whole) return SheetCellVal::numberText(x);
    const qint64 s = *whole;
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    QString out;
    switch (style.value_or(SheetDurationFmt::hms)) {
    case SheetDurationFmt::hms: out = QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(r); break;
    // The seconds are cut off here, not rounded: 3659 shows as "1:00".
    case SheetDurationFmt::hm: out = QString::number(h) + QLatin1Char(':') + two(m); break;
    case SheetDurationFmt::readable: {
        QStringList parts;
        // Parts that are zero are left out, so 3605 gives "1h 5s". The parts.isEmpty() test below
        // makes a zero duration show "0s" instead of an empty text.
        if (s >= 3600) parts << QString::number(h) + QLatin1Char('h');
        if (s % 3600 >= 60) parts << QString::number(m) + QLatin1Char('m');
        if (r > 0 || parts.isEmpty()) parts << QString::number(r) + QLatin1Char('s');
        out = parts.join(QLatin1Char(' '));
        break;
    }
    }
    return x < 0 ? QLatin1Char('-') + out : out;
}

// Zero gives three empty fields, which parseDurationFields reads back as zero. A fraction of a
// second is dropped, so 3661.9 gives "01", "01", "01". A negative value or one outside the 64-bit
// range cannot be split and goes into the seconds field as a whole.
std::array<QString, 3> durationFieldTexts(double x)
{
    const auto whole = wholeSeconds(x);
    if (x >= 0 && whole) {
        const qint64 s = *whole;
        if (s == 0) return {QString(), QString(), QString()};
        return {two(s / 3600), two((s % 3600) / 60), two(s % 60)};
    }
    return {QString(), QString(), SheetText::shortestDouble(x)};
}

std::optional<double> parseDurationFields(const QString& h, const QString& m, const QString& s)
{
    const auto hv = fieldValue(h);
    const auto mv = fieldValue(m);
    const auto sv = fieldValue(s);
    if (!hv || !mv || !sv) return std::nullopt;
    // The fields are not held below 60: 1 hour and 90 minutes give 3600 + 5400 = 9000 seconds.
    // Large finite fields can still overflow to infinity in the sum, hence the test that follows.
    const double total = *hv * 3600 + *mv * 60 + *sv;
    if (!std::isfinite(total)) return std::nullopt;
    return total;
}

// ---- Conditional rules ----------------------------------------------------------------------

namespace {

// Number cells and texts that read as numbers give a value. Empty cells and formulas give nothing,
// so they fail every numeric comparison instead of counting as zero.
std::optional<double> cellNumber(const SheetCellVal& v)
{
    if (v.kind() == SheetCellVal::Kind::number) return v.num();
    if (v.kind() == SheetCellVal::Kind::text) return SheetText::cNumber(v.str());
    return std::nullopt;
}

// Rule operands are stored as text; an absent or unreadable one gives nothing, and the comparison
// that needs it does not hold.
std::optional<double> operand(const std::optional<QString>& s)
{
    if (!s) return std::nullopt;
    return SheetText::cNumber(*s);
}

// A side of a date comparison: the moment, and whether the text named only a day.
struct CondDateSide {
    QDateTime at;
    bool dayOnly = false;
};

// The day form is tried first because parseDate also tries a day pattern and would report a bare
// day as a moment.
std::optional<CondDateSide> condDateSide(const QString& text)
{
    if (auto day = SheetData::parseDay(text)) return CondDateSide{QDateTime(*day, QTime(0, 0)), true};
    if (auto t = SheetFmt::parseDate(text)) return CondDateSide{*t, false};
    return std::nullopt;
}

// -1, 0 or 1; a day against a moment compares their days, so "on or before 2024-03-05" holds
// for the whole of that day.
int condDateOrder(const CondDateSide& a, const CondDateSide& b)
{
    // One side without a time is enough to drop the time of the other. A cell at 14:00 on
    // 2024-03-05 therefore equals the operand "2024-03-05" and is not greater than it.
    if (a.dayOnly || b.dayOnly) {
        const QDate x = a.at.date();
        const QDate y = b.at.date();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.at < b.at ? -1 : (a.at > b.at ? 1 : 0);
}

// Date columns hold "yyyy-MM-dd" texts, which read as no number; nothing when a side is not a
// date, so the number reading still applies.
std::optional<bool> condDateMatch(const SheetCondRule& r, const SheetCellVal& v)
{
    if (v.kind() != SheetCellVal::Kind::text || !r.v) return std::nullopt;
    const auto x = condDateSide(v.str());
    const auto a = condDateSide(*r.v);
    if (!x || !a) return std::nullopt;
    const int c = condDateOrder(*x, *a);
    switch (r.op) {
    case SheetCondOp::gt: return c > 0;
    case SheetCondOp::gte: return c >= 0;
    case SheetCondOp::lt: return c < 0;
    case SheetCondOp::lte: return c <= 0;
    case SheetCondOp::eq: return c == 0;
    case SheetCondOp::neq: return c != 0;
    default: break;
    }
    // A range rule whose second bound is missing or no date gives a definite false, for notBetween
    // as well, so no number reading follows.
    if (!r.v2) return false;
    const auto b = condDateSide(*r.v2);
    if (!b) return false;
    // Both ends count as inside. The bounds are not swapped when they come in the wrong order, so
    // such a range contains nothing.
    const bool inside = c >= 0 && condDateOrder(*x, *b) <= 0;
    return r.op == SheetCondOp::between ? inside : !inside;
}

}  // namespace

// Picks how the two sides are read. Date columns try dates first; then eq and neq outside number
// and timer columns may compare as text; what is left goes to the overload without a column type.
// The order matters, because that overload answers false for both eq and neq when a side is no
// number.
bool SheetCondRule::matches(const SheetCellVal& value, SheetColType colType) const
{
    const SheetCellVal& v = value.inner();
    const bool comparison = op == SheetCondOp::gt || op == SheetCondOp::gte || op == SheetCondOp::lt
                            || op == SheetCondOp::lte || op == SheetCondOp::eq || op == SheetCondOp::neq
                            || op == SheetCondOp::between || op == SheetCondOp::notBetween;
    if (comparison && colType == SheetColType::date) {
        if (auto m = condDateMatch(*this, v)) return *m;
    }
    const bool numeric = colType == SheetColType::number || colType == SheetColType::timer;
    if (!numeric && (op == SheetCondOp::eq || op == SheetCondOp::neq) && this->v) {
        const bool plainValue = v.kind() == SheetCellVal::Kind::text || v.kind() == SheetCellVal::Kind::number
                                || v.kind() == SheetCellVal::Kind::empty;
        // Text is compared only when at least one side is no number, and then exactly, case
        // included. With "open" against "done" neq holds, while two sides that both read as
        // numbers, such as "1.0" and "1", go on to the numeric comparison.
        if (plainValue && (!cellNumber(v) || !operand(this->v))) {
            const bool same = v.rawText() == *this->v;
            return op == SheetCondOp::eq ? same : !same;
        }
    }
    return matches(v);
}

// The order of the rules is their priority: the first match supplies the whole style, and later
// matches add nothing to it.
std::optional<SheetCondStyle> SheetCondRule::firstMatch(const SheetCellVal& value, const QList<SheetCondRule>& rules,
                                                        SheetColType colType)
{
    for (const SheetCondRule& r : rules) {
        if (r.matches(value, colType)) return SheetCondStyle{r.bgColor, r.textColor, r.bold, r.italic};
    }
    return std::nullopt;
}

bool SheetCondRule::matches(const SheetCellVal& value) const
{
    const SheetCellVal& v = value.inner();
    switch (op) {
    case SheetCondOp::gt:
    case SheetCondOp::gte:
    case SheetCondOp::lt:
    case SheetCondOp::lte:
    case SheetCondOp::eq:
    case SheetCondOp::neq:
    case SheetCondOp::between:
    case SheetCondOp::notBetween: {
        // The local v is the cell's value and this->v is the rule's operand; the two are easy to
        // mix up here.
        const auto x = cellNumber(v);
        const auto a = operand(this->v);
        if (!x || !a) return false;
        switch (op) {
        case SheetCondOp::gt: return *x > *a;
        case SheetCondOp::gte: return *x >= *a;
        case SheetCondOp::lt: return *x < *a;
        case SheetCondOp::lte: return *x <= *a;
        // The tolerance absorbs binary rounding, so a cell holding 0.1 + 0.2 equals 0.3. neq below
        // uses the same limit and must stay its exact opposite.
        case SheetCondOp::eq: return std::fabs(*x - *a) < 1e-10;
        case SheetCondOp::neq: return std::fabs(*x - *a) >= 1e-10;
        // Only between and notBetween get past this switch, since they need the second operand.
        default: break;
        }
        const auto b = operand(v2);
        if (!b) return false;
        if (op == SheetCondOp::between) return *a <= *x && *x <= *b;
        return *x < *a || *x > *b;
    }
    case SheetCondOp::contains:
    case SheetCondOp::notContains:
    case SheetCondOp::startsWith:
    case SheetCondOp::endsWith: {
        QString text;
        // Text operators see numbers in their plain form, without the column's format. An empty or
        // formula cell matches none of the four, notContains included.
        if (v.kind() == SheetCellVal::Kind::text) text = v.str();
        else if (v.kind() == SheetCellVal::Kind::number) text = SheetCellVal::numberText(v.num());
        else return false;
        if (!this->v) return false;
        // Lower case makes the search ignore case, and composing both sides makes an accented
        // letter match whether it was stored as one character or as a letter plus a combining
        // mark.
        const QString hay = text.toLower().normalized(QString::NormalizationForm_C);
        const QString needle = this->v->toLower().normalized(QString::NormalizationForm_C);
        // An empty operand is found nowhere, as with a plain substring search.
        const bool found = !needle.isEmpty() && hay.contains(needle);
        if (op == SheetCondOp::contains) return found;
        if (op == SheetCondOp::notContains) return !found;
        if (op == SheetCondOp::startsWith) return hay.startsWith(needle);
        return hay.endsWith(needle);
    }
    case SheetCondOp::isEmpty: return v.kind() == SheetCellVal::Kind::empty;
    case SheetCondOp::notEmpty: return v.kind() != SheetCellVal::Kind::empty;
    // Checkbox state is kept as a number: nonzero is checked, and zero or an empty cell is
    // unchecked. A text cell is neither, so both operators are false for it.
    case SheetCondOp::isChecked: return v.kind() == SheetCellVal::Kind::number && v.num() != 0;
    case SheetCondOp::notChecked:
        return (v.kind() == SheetCellVal::Kind::number && v.num() == 0) || v.kind() == SheetCellVal::Kind::empty;
    }
    return false;
}

std::optional<SheetCondStyle> SheetCondRule::firstMatch(const SheetCellVal& value, const QList<SheetCondRule>& rules)
{
    for (const SheetCondRule& r : rules) {
        if (r.matches(value)) return SheetCondStyle{r.bgColor, r.textColor, r.bold, r.italic};
    }
    return std::nullopt;
}

// ---- Validation -----------------------------------------------------------------------------

namespace {

// The rule's pattern with the engine's step limit in front, or nothing when it does not count
// as a pattern. A pattern may lower the limit with its own leading option but must not raise
// it, so any limit option of its own disqualifies it.
std::optional<QRegularExpression> boundedPattern(const QString& pattern)
{
    if (pattern.size() > SheetValidation::maxPatternLength || pattern.contains(QLatin1String("(*LIMIT_")))
        return std::nullopt;
    // The limit has to stand at the very start to be read as an option. The pattern is joined
    // after arg has run, so a "%1" inside it stays untouched.
    QRegularExpression re(QStringLiteral("(*LIMIT_MATCH=%1)").arg(SheetValidation::patternMatchLimit) + pattern);
    if (!re.isValid()) return std::nullopt;
    return re;
}

}  // namespace

// Judges the trimmed text, and blank input passes every rule type. A failure carries the rule's
// message. Bounds are inclusive, and one that is absent or unreadable is not enforced, so a
// half-filled rule checks only the side it has.
SheetValidation::Outcome SheetValidation::check(const QString& typed, const SheetValidation& rule)
{
    const QString t = SheetText::trimBlanks(typed);
    if (t.isEmpty()) return {};
    const Outcome broken{false, rule.msg};
    auto bound = [](const std::optional<QString>& s) { return s ? SheetText::cNumber(*s) : std::nullopt; };
    auto intBound = [](const std::optional<QString>& s) { return s ? SheetText::cInteger(*s) : std::nullopt; };
    switch (rule.type) {
    case SheetValidType::numRange: {
        // "inf" or "1e400" is no number a cell can hold, so it never passes a numeric rule.
        const auto x = SheetText::finiteNumber(t);
        if (!x) return broken;
        if (auto lo = bound(rule.min); lo && *lo > *x) return broken;
        if (auto hi = bound(rule.max); hi && *x > *hi) return broken;
        return {};
    }
    case SheetValidType::wholeNum: {
        const auto x = SheetText::finiteNumber(t);
        // Tests the value and not the spelling: a number equal to its rounded self passes.
        if (!x || *x != std::round(*x)) return broken;
        return {};
    }
    case SheetValidType::textLen: {
        // Counts what a reader sees as characters, so a letter with a combining accent is one.
        const qint64 len = SheetText::graphemeCount(t);
        if (auto lo = intBound(rule.min); lo && len < *lo) return broken;
        if (auto hi = intBound(rule.max); hi && len > *hi) return broken;
        return {};
    }
    case SheetValidType::textRegex: {
        if (!rule.pattern) return {};
        const auto re = boundedPattern(*rule.pattern);
        // A pattern that cannot be used lets every text through, so a broken rule does not block
        // typing.
        if (!re) return {};
        // The match may lie anywhere in the text; a rule for the whole text needs its own anchors.
        // A match stopped by the step limit counts as no match and breaks the rule.
        return re->match(t).hasMatch() ? Outcome{} : broken;
    }
    case SheetValidType::dateRange: {
        const auto d = SheetData::parseDay(t);
        if (!d) return broken;
        if (rule.min) {
            if (auto lo = SheetData::parseDay(*rule.min); lo && *d < *lo) return broken;
        }
        if (rule.max) {
            if (auto hi = SheetData::parseDay(*rule.max); hi && *d > *hi) return broken;
        }
        return {};
    }
    case SheetValidType::oneOf:
        if (!rule.list || rule.list->isEmpty()) return {};
        return rule.list->contains(t) ? Outcome{} : broken;
    }
    return {};
}

// ---- Display helper -------------------------------------------------------------------------

namespace SheetDisplayHelper {

bool isBeforeStartRow(const SheetData& sheet, int row, int col)
{
    return sheet.activeTab().meta.isBeforeStartRow(row, col);
}

// A computed result takes precedence over the stored cell, which would otherwise show the
// formula's source. Numeric results get the column's format, while text results are shown as they
// are.
DisplayVal displayVal(const SheetData& sheet, const FormulaEngine::Results& results, int row, int col)
{
    const SheetMeta& meta = sheet.activeTab().meta;
    auto it = results.constFind(CellRef{row, col});
    if (it != results.constEnd()) {
        if (it->isNumber()) return SheetFmt::format(SheetCellVal::number(it->num), meta.fmt(col));
        return {it->str, std::nullopt};
    }
    // Held by value, so it does not depend on the lifetime of what cell returns.
    const SheetCellVal v = sheet.cell(row, col).inner();
    // Frozen rows and rows above the column's start row act as headings, so they skip the format
    // and show raw text.
    if (row >= sheet.frozenRowCount() && !isBeforeStartRow(sheet, row, col)) return SheetFmt::format(v, meta.fmt(col));
    return {v.rawText(), std::nullopt};
}

std::optional<SheetCondStyle> condStyle(const SheetData& sheet, int row, int col)
{
    // Headings are exempt from conditional styles by the same two tests that displayVal uses; keep
    // them in step.
    if (row < sheet.frozenRowCount() || isBeforeStartRow(sheet, row, col)) return std::nullopt;
    const QList<SheetCondRule> rules = sheet.activeTab().meta.condRules(col);
    if (rules.isEmpty()) return std::nullopt;
    return SheetCondRule::firstMatch(sheet.cell(row, col).inner(), rules, sheet.activeTab().meta.colType(col));
}

}  // namespace SheetDisplayHelper
