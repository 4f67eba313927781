/*
 * Checks the sheet's value formatting, duration parsing, conditional rules, validation, display
 * values and undo history against fixed results. Most tests are tables: a row holds an input and
 * its expected outcome, and a loop runs the rows and prints the input or a label on failure.
 * Number formats go through a helper that wraps a double as a cell value and passes it to
 * SheetFmt::format. The display test builds a whole sheet with formula results, because there the
 * start row, the frozen rows and the kind of cell decide whether a format applies. The history
 * test hands the current tabs to each undo and redo, and its outcome depends on the order of the
 * pushes.
 */
#include "Sheets/SheetDateFmt.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetFmt.h"
#include "Sheets/SheetHistoryMgr.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cmath>

using SheetDisplayHelper::DisplayVal;

namespace {

const QString red = QStringLiteral("#CC0000");

// Fields other than the category keep SheetFmt's own defaults, so the tables below pin those too:
// plain currency, for one, gives a dollar sign, two decimals and a leading minus.
SheetFmt fmtOf(SheetFmtCat cat)
{
    SheetFmt f;
    f.cat = cat;
    return f;
}

DisplayVal shown(double x, const SheetFmt& f)
{
    return SheetFmt::format(SheetCellVal::number(x), f);
}

// The empty colour is part of the comparison, so a case also fails when the formatter colours a
// value that should stay plain.
DisplayVal plainText(const char* s)
{
    return {QString::fromUtf8(s), std::nullopt};
}

}  // namespace

TEST(SheetFmt, NumberCategories)
{
    SheetFmt number = fmtOf(SheetFmtCat::number);
    SheetFmt noGroup = number;
    noGroup.thousandSep = false;
    SheetFmt dec0 = number;
    dec0.decimals = 0;
    SheetFmt dec2 = number;
    dec2.decimals = 2;
    SheetFmt currency = fmtOf(SheetFmtCat::currency);
    SheetFmt usdLower = currency;
    // The code is matched in any letter case, so usd still gives $12.00. MXN below has no symbol
    // of its own and is printed as the code, MXN12.00.
    usdLower.currCode = QStringLiteral("usd");
    SheetFmt mxn = currency;
    mxn.currCode = QStringLiteral("MXN");
    SheetFmt parens = currency;
    parens.negStyle = SheetNegStyle::parens;
    SheetFmt redMinus = currency;
    redMinus.negStyle = SheetNegStyle::redMinus;
    SheetFmt redParensNum = number;
    // The brackets replace the minus and the colour comes on top: -7 becomes (7) in red.
    redParensNum.negStyle = SheetNegStyle::redParens;
    SheetFmt accounting = fmtOf(SheetFmtCat::accounting);
    // Accounting does not follow this style: -5 still comes out as $ (5.00) in red.
    accounting.negStyle = SheetNegStyle::minus;
    // Percent adds the sign without multiplying by 100, so 0.5 shows as 0.50%.
    SheetFmt percent = fmtOf(SheetFmtCat::percent);
    SheetFmt sci = fmtOf(SheetFmtCat::scientific);
    SheetFmt sciParens = sci;
    sciParens.negStyle = SheetNegStyle::parens;

    // Ties round to the even digit: 2.5 gives 2, 3.5 gives 4, and 0.125 at two decimals gives
    // 0.12. Grouping follows rounding, so 999.999 becomes 1,000.00. A small negative keeps its
    // sign when rounded to zero (-0.00), while negative zero itself loses it. Infinite values
    // bypass the pattern and get no currency sign.
    const struct {
        double x;
        SheetFmt f;
        DisplayVal out;
    } cases[] = {
        {1234.5, fmtOf(SheetFmtCat::auto_), plainText("1234.5")},
        {3, fmtOf(SheetFmtCat::auto_), plainText("3")},
        {1234.5678, number, plainText("1,234.5678")},
        {1234567.125, noGroup, plainText("1234567.125")},
        {0.1 + 0.2, number, plainText("0.3")},
        {2.5, dec0, plainText("2")},
        {3.5, dec0, plainText("4")},
        {0.125, dec2, plainText("0.12")},
        {-0.001, dec2, plainText("-0.00")},
        {-0.0, dec2, plainText("0.00")},
        {999.999, dec2, plainText("1,000.00")},
        {1e21, dec0, plainText("1,000,000,000,000,000,000,000")},
        {-7, redParensNum, {QStringLiteral("(7)"), red}},
        {12, usdLower, plainText("$12.00")},
        {12, mxn, plainText("MXN12.00")},
        {-5, parens, plainText("($5.00)")},
        {-5, redMinus, {QStringLiteral("-$5.00"), red}},
        {1234.5, currency, plainText("$1,234.50")},
        {0, accounting, plainText("$ 0.00")},
        {-5, accounting, {QStringLiteral("$ (5.00)"), red}},
        {0.5, percent, plainText("0.50%")},
        {1234, percent, plainText("1234.00%")},
        {12345, sci, plainText("1.23E+04")},
        {-12345, sciParens, plainText("(1.23E+04)")},
        {INFINITY, number, plainText("inf")},
        {-INFINITY, currency, plainText("-inf")},
    };
    // EXPECT lets the remaining rows run after a failure, so one run shows every wrong case.
    for (const auto& c : cases) EXPECT_EQ(shown(c.x, c.f), c.out) << c.x << " " << caseName(c.f.cat).toStdString();
}

TEST(SheetFmt, IgnoresTheUserLocale)
{
    // A default-constructed QLocale copies the current default, so it has to be taken before
    // setDefault. German swaps the two separators and would give 1.234,5 if the formatter followed
    // the default locale.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    SheetFmt number = fmtOf(SheetFmtCat::number);
    EXPECT_EQ(shown(1234.5, number).text, QStringLiteral("1,234.5"));
    EXPECT_EQ(SheetCellVal::parse(QStringLiteral("1.5")), SheetCellVal::number(1.5));
    // The default locale is shared by the whole process and would carry over into later tests. The
    // checks above are EXPECT, which do not leave the test on failure, so this line is still
    // reached.
    QLocale::setDefault(saved);
}

TEST(SheetFmt, KindsAPatternDoesNotApplyTo)
{
    SheetFmt date = fmtOf(SheetFmtCat::date);
    // A number under a date format is not read as a day count; it keeps its plain number text.
    EXPECT_EQ(SheetFmt::format(SheetCellVal::number(5), date), plainText("5"));
    // format() sees only the formula's source and shows it as it is. Computed results come in
    // through displayVal, tested further down.
    EXPECT_EQ(SheetFmt::format(SheetCellVal::formula(QStringLiteral("=SUM(A1:A3)")), fmtOf(SheetFmtCat::number)),
              plainText("=SUM(A1:A3)"));
    // Text that looks like a number stays text: the currency format does not turn it into $12.00.
    EXPECT_EQ(SheetFmt::format(SheetCellVal::text(QStringLiteral("12")), fmtOf(SheetFmtCat::currency)), plainText("12"));
    EXPECT_EQ(SheetFmt::format(SheetCellVal(), date), plainText(""));
}

TEST(SheetFmt, DatesAndTimes)
{
    SheetFmt date = fmtOf(SheetFmtCat::date);
    SheetFmt custom = date;
    // Two quotes in a pattern stand for one literal apostrophe, so the year prints as '24. Day and
    // month names are expected in English.
    custom.datePattern = QStringLiteral("EEEE, d MMMM ''yy");
    SheetFmt time = fmtOf(SheetFmtCat::time);
    SheetFmt time12 = time;
    time12.timePattern = QStringLiteral("h:mm a");
    SheetFmt both = fmtOf(SheetFmtCat::dateTime);
    // Dates are kept as text and parsed when shown. A missing time counts as midnight, seconds are
    // cut rather than rounded (14:30:59 gives 14:30), and text that cannot be read as a date comes
    // back unchanged.
    const struct {
        const char* text;
        SheetFmt f;
        const char* out;
    } cases[] = {
        {"2024-03-05 14:30", date, "2024-03-05"},
        {"2024-03-05", date, "2024-03-05"},
        {"2024-03-05 14:30:59", time, "14:30"},
        {"2024-03-05 14:30", time12, "2:30 PM"},
        {"2024-03-05", both, "2024-03-05 00:00"},
        {"2024-03-05", custom, "Tuesday, 5 March '24"},
        {"next week", date, "next week"},
        {"2024-3-5x", date, "2024-3-5x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SheetFmt::format(SheetCellVal::text(QString::fromUtf8(c.text)), c.f).text, QString::fromUtf8(c.out)) << c.text;

    const auto utc = SheetFmt::parseDate(QStringLiteral("2024-03-05T14:30:00Z"));
    ASSERT_TRUE(utc);
    // Converting to UTC first keeps the check independent of the time zone of the machine running
    // it.
    EXPECT_EQ(utc->toUTC().time(), QTime(14, 30));
    // Fractions of a second are refused, although the same moment in whole seconds is read.
    EXPECT_FALSE(SheetFmt::parseDate(QStringLiteral("2024-03-05T14:30:00.5Z")));
    // A code with a known symbol is found in any letter case; one without is returned exactly as
    // given, not upper-cased.
    EXPECT_EQ(SheetFmt::currencySymbol(QStringLiteral("twd")), QStringLiteral("NT$"));
    EXPECT_EQ(SheetFmt::currencySymbol(QStringLiteral("mxn")), QStringLiteral("mxn"));
}

TEST(SheetDuration, Texts)
{
    // Values are seconds, and no style behaves like hms: 3661 is 3600 + 60 + 1, so 1:01:01.
    // Smaller units are cut, not rounded: 59 seconds in hm give 0:00. The minus stands before the
    // whole text, as in -0:01:30. The readable style leaves out zero parts (3605 gives 1h 5s) but
    // keeps 0s for zero.
    const struct {
        double x;
        std::optional<SheetDurationFmt> style;
        const char* out;
    } cases[] = {
        {3661, std::nullopt, "1:01:01"}, {0, SheetDurationFmt::hms, "0:00:00"},  {36000, SheetDurationFmt::hms, "10:00:00"},
        {-90, SheetDurationFmt::hms, "-0:01:30"}, {-0.0, SheetDurationFmt::hms, "0:00:00"},
        {3661, SheetDurationFmt::hm, "1:01"},  {59, SheetDurationFmt::hm, "0:00"},
        {3661, SheetDurationFmt::readable, "1h 1m 1s"}, {3605, SheetDurationFmt::readable, "1h 5s"},
        {90, SheetDurationFmt::readable, "1m 30s"}, {7200, SheetDurationFmt::readable, "2h"},
        {0, SheetDurationFmt::readable, "0s"}, {59.9, SheetDurationFmt::readable, "59s"},
                {NAN, SheetDurationFmt::hms, "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.style, c.x), QString::fromLatin1(c.out)) << c.x;
    // beyond the 64-bit range of whole seconds: the plain number text
    const QString huge = formatDuration(SheetDurationFmt::hms, 1e300);
    // 1e300 written out in full has 301 digits, so this size leaves no room for an exponent,
    // decimals or separators.
    EXPECT_EQ(huge.size(), 301);
    EXPECT_FALSE(huge.contains(QLatin1Char(':')));
    SheetFmt dur = fmtOf(SheetFmtCat::duration);
    dur.durationFmt = SheetDurationFmt::readable;
    EXPECT_EQ(shown(5400, dur), plainText("1h 30m"));
}

TEST(SheetDuration, FieldsAndTypedText)
{
    // 3725 is 1 * 3600 + 2 * 60 + 5, and each part is padded to two digits.
    EXPECT_EQ(durationFieldTexts(3725), (std::array<QString, 3>{QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("05")}));
    EXPECT_EQ(durationFieldTexts(36000), (std::array<QString, 3>{QStringLiteral("10"), QStringLiteral("00"), QStringLiteral("00")}));
    // Half a second fills none of the fields. A negative value is not split either: it goes whole
    // into the seconds field, with one decimal.
    EXPECT_EQ(durationFieldTexts(0.5), (std::array<QString, 3>{}));
    EXPECT_EQ(durationFieldTexts(-5), (std::array<QString, 3>{QString(), QString(), QStringLiteral("-5.0")}));

    // Fractions are allowed in a field: 1.5 hours is 5400 seconds. Three empty fields mean 0,
    // which differs from the empty result for text that cannot be read.
    EXPECT_EQ(parseDurationFields(QStringLiteral("1.5"), QString(), QString()), 5400);
    EXPECT_EQ(parseDurationFields(QString(), QString(), QString()), 0);
    // Minutes may exceed 59: 75 * 60 + 1 is 4501.
    EXPECT_EQ(parseDurationFields(QString(), QStringLiteral("75"), QStringLiteral("1")), 4501);
    for (const char* bad : {"-1", " 1", "1,5", "inf", "nan", "x"}) {
        EXPECT_FALSE(parseDurationFields(QString::fromLatin1(bad), QString(), QString())) << bad;
        EXPECT_FALSE(parseDurationFields(QString(), QString(), QString::fromLatin1(bad))) << bad;
    }

    // Two parts split by colons are minutes and seconds, three are hours, minutes and seconds. An
    // empty part in the middle is dropped, so 1::30 equals 1:30, but a leading one makes the text
    // unreadable. Outer blanks are trimmed, inner ones refused. Negative input is raised to 0,
    // even -inf, while inf and the overflowing 1e400 give no value.
    const struct {
        const char* text;
        std::optional<double> secs;
    } cases[] = {
        {"1h30m", 5400}, {"1H30M", 5400}, {"90m", 5400}, {"1:30", 90}, {"1::30", 90}, {"1:01:01", 3661},
        {"-20", 0},      {"-1:30", 0},    {" 90 ", 90},  {"45s", 45},  {"1h 30m", std::nullopt},
        {"1.5h", std::nullopt}, {":30", std::nullopt}, {"", std::nullopt}, {"abc", std::nullopt},
        {"inf", std::nullopt}, {"1e400", std::nullopt}, {"inf:0", std::nullopt}, {"-inf", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(SheetEditVM::parseDurationText(QString::fromLatin1(c.text)), c.secs) << c.text;
}

TEST(SheetCondRule, Operators)
{
    // A missing operand is not an empty one: notContains with an empty string matches xaby, and
    // with no operand it does not match.
    auto rule = [](SheetCondOp op, std::optional<QString> v = {}, std::optional<QString> v2 = {}) {
        SheetCondRule r;
        r.op = op;
        r.v = v;
        r.v2 = v2;
        r.bgColor = QStringLiteral("#FF0000");
        return r;
    };
    const SheetCellVal abc = SheetCellVal::text(QStringLiteral("abc"));
    const SheetCellVal xaby = SheetCellVal::text(QStringLiteral("xaby"));
    const SheetCellVal five = SheetCellVal::number(5);
    const SheetCellVal fiveText = SheetCellVal::text(QStringLiteral("5"));
    // The numeric reading of a cell does not trim, so this text fails gte 5 although the text 5
    // passes.
    const SheetCellVal blank5 = SheetCellVal::text(QStringLiteral(" 5"));
    // Rules see the formula itself, not its result, so in this table only notEmpty matches it.
    const SheetCellVal formula = SheetCellVal::formula(QStringLiteral("=1"));
    const SheetCellVal none;
    const QString s5 = QStringLiteral("5");
    // Equality needs a tolerance because 0.3 - 0.2 is slightly below 0.1 in binary. Bounds are
    // inclusive and used in the order given, so between 6 and 5 matches nothing. A rule lacking an
    // operand it needs does not match, even in its negated form.
    const struct {
        const char* what;
        SheetCondRule r;
        SheetCellVal v;
        // For the checked operators a number other than zero counts as checked, and NaN does too
        // because it does not equal zero. Negative zero and an empty cell count as unchecked, and
        // text matches neither operator.
        bool match;
    } cases[] = {
        {"text never gt", rule(SheetCondOp::gt, QStringLiteral("1")), abc, false},
        {"number text reads", rule(SheetCondOp::gte, s5), fiveText, true},
        {"blank before 5", rule(SheetCondOp::gte, s5), blank5, false},
        {"formula never numeric", rule(SheetCondOp::gte, QStringLiteral("0")), formula, false},
        {"eq tolerance", rule(SheetCondOp::eq, QStringLiteral("0.1")), SheetCellVal::number(0.3 - 0.2), true},
        {"neq", rule(SheetCondOp::neq, QStringLiteral("0.1")), SheetCellVal::number(0.3 - 0.2), false},
        {"lt", rule(SheetCondOp::lt, QStringLiteral("6")), five, true},
        {"lte", rule(SheetCondOp::lte, s5), five, true},
        {"no operand", rule(SheetCondOp::gt), five, false},
        {"operand not a number", rule(SheetCondOp::gt, QStringLiteral("x")), five, false},
        {"between inclusive", rule(SheetCondOp::between, s5, QStringLiteral("6")), five, true},
        {"between not swapped", rule(SheetCondOp::between, QStringLiteral("6"), s5), five, false},
        {"notBetween without v2", rule(SheetCondOp::notBetween, QStringLiteral("1")), five, false},
        {"notBetween", rule(SheetCondOp::notBetween, QStringLiteral("6"), QStringLiteral("9")), five, true},
        {"contains any case", rule(SheetCondOp::contains, QStringLiteral("AB")), xaby, true},
        {"contains empty", rule(SheetCondOp::contains, QString()), xaby, false},
        {"notContains empty", rule(SheetCondOp::notContains, QString()), xaby, true},
        {"contains number text", rule(SheetCondOp::contains, QStringLiteral("5")), five, true},
        {"contains no v", rule(SheetCondOp::notContains), xaby, false},
        {"startsWith", rule(SheetCondOp::startsWith, QStringLiteral("XA")), xaby, true},
        {"endsWith", rule(SheetCondOp::endsWith, QStringLiteral("bY")), xaby, true},
        {"text op on formula", rule(SheetCondOp::notContains, QStringLiteral("q")), formula, false},
        {"isEmpty", rule(SheetCondOp::isEmpty), none, true},
        {"empty text is not empty", rule(SheetCondOp::isEmpty), SheetCellVal::text(QString()), false},
        {"notEmpty formula", rule(SheetCondOp::notEmpty), formula, true},
        {"isChecked", rule(SheetCondOp::isChecked), SheetCellVal::number(1), true},
        {"isChecked NaN", rule(SheetCondOp::isChecked), SheetCellVal::number(NAN), true},
        {"isChecked text", rule(SheetCondOp::isChecked), SheetCellVal::text(QStringLiteral("1")), false},
        {"notChecked -0", rule(SheetCondOp::notChecked), SheetCellVal::number(-0.0), true},
        {"notChecked empty", rule(SheetCondOp::notChecked), none, true},
        {"notChecked text", rule(SheetCondOp::notChecked), SheetCellVal::text(QStringLiteral("0")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.r.matches(c.v), c.match) << c.what;

    SheetCondRule first = rule(SheetCondOp::gt);  // skipped: no operand
    SheetCondRule second = rule(SheetCondOp::gt, QStringLiteral("1"));
    second.bgColor = QStringLiteral("#FFFF00");
    second.bold = true;
    // Rules are tried in list order, and the one that matches supplies the whole style. The
    // skipped rule adds nothing of its red, and fields the matching rule leaves unset stay unset.
    EXPECT_EQ(SheetCondRule::firstMatch(five, {first, second}),
              (SheetCondStyle{QStringLiteral("#FFFF00"), std::nullopt, true, std::nullopt}));
    EXPECT_FALSE(SheetCondRule::firstMatch(five, {}));
}

TEST(SheetValidation, Check)
{
    auto rule = [](SheetValidType t, std::optional<QString> min = {}, std::optional<QString> max = {}) {
        SheetValidation v;
        v.type = t;
        v.min = min;
        v.max = max;
        return v;
    };
    SheetValidation regexDigit = rule(SheetValidType::textRegex);
    // The pattern is searched for anywhere in the text, so a1b passes. A rule for the whole text
    // needs its own anchors, as in the next one.
    regexDigit.pattern = QStringLiteral("[0-9]");
    SheetValidation regexWhole = regexDigit;
    regexWhole.pattern = QStringLiteral("^[0-9]+$");
    SheetValidation regexBad = regexDigit;
    // An unclosed group does not compile, and a rule whose pattern cannot be used lets the input
    // pass.
    regexBad.pattern = QStringLiteral("(");
    SheetValidation oneOf = rule(SheetValidType::oneOf);
    // The value is trimmed but letter case counts: " Yes" passes and yes does not. A oneOf rule
    // without a list accepts anything.
    oneOf.list = QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
    const SheetValidation num = rule(SheetValidType::numRange, QStringLiteral("1"), QStringLiteral("10"));
    const SheetValidation dates = rule(SheetValidType::dateRange, QStringLiteral("2024-01-01"), QStringLiteral("2024-12-31"));
    // Blank input passes before the rule is applied. A bound that cannot be read is ignored while
    // the other still holds: with abc to 10, -20 passes and 20 fails. Bounds are not trimmed as
    // values are, so a minimum of " 6" is no limit and 5 passes.
    const struct {
        // Length counts characters as a reader sees them: e with its combining accent, the thumb
        // with its skin tone and z make 3, though the string holds more code units. A length bound
        // must be a whole number, so 2.5 is ignored while 2 refuses a single letter.
        const char* text;
        SheetValidation r;
        bool passed;
    } cases[] = {
        {"   ", num, true},           {"10", num, true},          {"10.5", num, false},      {" 5 ", num, true},
        {"1e1", num, true},           {"1,000", num, false},       {"0", num, false},         {"x", num, false},
        {"inf", rule(SheetValidType::numRange), false},
        {"20", rule(SheetValidType::numRange, QStringLiteral("abc"), QStringLiteral("10")), false},
        {"-20", rule(SheetValidType::numRange, QStringLiteral("abc"), QStringLiteral("10")), true},
        {"5", rule(SheetValidType::numRange, QStringLiteral(" 6"), std::nullopt), true},
        {"3", rule(SheetValidType::wholeNum), true},  {"3.0", rule(SheetValidType::wholeNum), true},
        {"-7", rule(SheetValidType::wholeNum), true}, {"2.5", rule(SheetValidType::wholeNum), false},
        {"x", rule(SheetValidType::wholeNum), false}, {"1e400", rule(SheetValidType::wholeNum), false},
        {"abc", rule(SheetValidType::textLen, {}, QStringLiteral("3")), true},
        {"abcd", rule(SheetValidType::textLen, {}, QStringLiteral("3")), false},
        {"e\u0301\U0001F44D\U0001F3FDz", rule(SheetValidType::textLen, {}, QStringLiteral("3")), true},
        {"a", rule(SheetValidType::textLen, QStringLiteral("2.5"), {}), true},
        {"a", rule(SheetValidType::textLen, QStringLiteral("2"), {}), false},
        {"a1b", regexDigit, true},   {"a1b", regexWhole, false}, {"anything", regexBad, true},
        {"2024-01-01", dates, true}, {"2024-12-31", dates, true}, {"2025-01-01", dates, false},
        {"2024/05/01", dates, false}, {"yes", oneOf, false},     {" Yes", oneOf, true},
        {"maybe", rule(SheetValidType::oneOf), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SheetValidation::check(QString::fromUtf8(c.text), c.r).passed, c.passed) << c.text;

    SheetValidation withMsg = num;
    withMsg.msg = QStringLiteral("1 to 10");
    EXPECT_EQ(SheetValidation::check(QStringLiteral("11"), withMsg).msg, QStringLiteral("1 to 10"));
    // A failed check carries only the rule's own message, so callers must allow for a failure
    // without one.
    EXPECT_FALSE(SheetValidation::check(QStringLiteral("11"), num).msg.has_value());
}

// A validation pattern comes with the sheet, possibly from someone else: its work is bounded,
// and running out of steps counts as no match.
TEST(SheetValidation, PatternsFromOthersAreBounded)
{
    auto regex = [](const QString& pattern) {
        SheetValidation v;
        v.type = SheetValidType::textRegex;
        v.pattern = pattern;
        return v;
    };
    // Needs about a quarter of a million backtracking steps before it finds the match at the end.
    const QString slow = QString(18, QLatin1Char('a')) + QStringLiteral("cab");
    // The text does contain a match, the final ab, so this failure can only come from the step
    // bound. The same pattern on a short text passes below, which shows that the pattern itself is
    // valid.
    EXPECT_FALSE(SheetValidation::check(slow, regex(QStringLiteral("(a+)+b"))).passed);
    EXPECT_TRUE(SheetValidation::check(QStringLiteral("aab"), regex(QStringLiteral("(a+)+b"))).passed);
    // A pattern cannot lift the bound, and an oversized one is no pattern.
    EXPECT_TRUE(SheetValidation::check(slow, regex(QStringLiteral("(*LIMIT_MATCH=99999999)(a+)+z"))).passed);
    // A pattern of x cannot match y, so passing shows that the oversized pattern was ignored. Cut
    // to exactly the maximum length it applies again, and y fails.
    const QString huge = QStringLiteral("x").repeated(SheetValidation::maxPatternLength + 1);
    EXPECT_TRUE(SheetValidation::check(QStringLiteral("y"), regex(huge)).passed);
    EXPECT_FALSE(SheetValidation::check(QStringLiteral("y"), regex(huge.left(SheetValidation::maxPatternLength))).passed);
}

TEST(SheetDisplayHelper, DisplayValues)
{
    SheetData d = SheetData::makeDefault(4, 2);
    SheetColCfg cur;
    cur.fmtCat = SheetFmtCat::currency;
    // The start row counts from 1: row 3 is index 2, so indexes 0 and 1 stay raw.
    cur.startRow = 3;
    // The order decides: 12 meets all three rules and takes the first, 7 falls through to the
    // second, and a formula reaches only notEmpty.
    cur.condFmt = QList<SheetCondRule>{{SheetCondOp::gt, QStringLiteral("10"), {}, QStringLiteral("#FF0000"), {}, {}, {}},
                                       {SheetCondOp::gt, QStringLiteral("5"), {}, QStringLiteral("#FFFF00"), {}, {}, {}},
                                       {SheetCondOp::notEmpty, {}, {}, QStringLiteral("#0000FF"), {}, {}, {}}};
    d.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), cur}};
    d.setCell(0, 0, SheetCellVal::number(1));
    d.setCell(1, 0, SheetCellVal::number(12));
    d.setCell(2, 0, SheetCellVal::styled(SheetCellVal::number(12), SheetCellStyle{SheetCellAlign::left, QStringLiteral("#123456"), {}}));
    d.setCell(3, 0, SheetCellVal::formula(QStringLiteral("=SUM(A1:A3)")));
    d.setCell(3, 1, SheetCellVal::formula(QStringLiteral("=1/0")));
    d.setCell(0, 1, SheetCellVal::formula(QStringLiteral("=B3")));

    // Results are looked up by cell. A4 holds a formula but gets no entry here, so its source is
    // what is displayed.
    FormulaEngine::Results results;
    results.insert(CellRef{0, 1}, FormulaEngine::Result::text(QStringLiteral("hi")));
    results.insert(CellRef{3, 1}, FormulaEngine::Result::error(FormulaEngine::errDiv0));

    using SheetDisplayHelper::displayVal;
    EXPECT_EQ(displayVal(d, results, 0, 0), plainText("1"));        // above the start row: raw
    EXPECT_EQ(displayVal(d, results, 2, 0), plainText("$12.00"));   // styled cells format their value
    EXPECT_EQ(displayVal(d, results, 3, 0), plainText("=SUM(A1:A3)"));
    EXPECT_EQ(displayVal(d, results, 0, 1), plainText("hi"));
    EXPECT_EQ(displayVal(d, results, 3, 1), plainText("#DIV/0!"));
    // A position outside the 4 by 2 sheet gives empty text instead of failing.
    EXPECT_EQ(displayVal(d, results, 9, 9), plainText(""));

    // a numeric result in a frozen header row is formatted; a stored number there is not
    d.activeTab().meta.frozenRows = 2;
    d.activeTab().meta.colCfg->first().startRow.reset();
    // A1 still stores 1, and the result given for it takes precedence in the display.
    results.insert(CellRef{0, 0}, FormulaEngine::Result::number(-3));
    EXPECT_EQ(displayVal(d, results, 0, 0), plainText("-$3.00"));
    EXPECT_EQ(displayVal(d, results, 1, 0), plainText("12"));

    using SheetDisplayHelper::condStyle;
    EXPECT_FALSE(condStyle(d, 1, 0));  // header row
    // This cell is the styled 12: rules look through the style to the number inside.
    EXPECT_EQ(condStyle(d, 2, 0)->bgColor, QStringLiteral("#FF0000"));
    EXPECT_EQ(condStyle(d, 3, 0)->bgColor, QStringLiteral("#0000FF"));  // a formula matches only notEmpty
    EXPECT_FALSE(condStyle(d, 3, 1));  // column without rules
    d.activeTab().meta.frozenRows.reset();
    d.activeTab().meta.colCfg->first().startRow = 3;
    EXPECT_FALSE(condStyle(d, 1, 0));
    // 7 fails the rule above 10 and meets the one above 5, so the second colour applies.
    d.setCell(2, 0, SheetCellVal::number(7));
    EXPECT_EQ(condStyle(d, 2, 0)->bgColor, QStringLiteral("#FFFF00"));
}

TEST(SheetHistoryMgr, PushUndoRedo)
{
    // The fixed id makes two tabs with the same name equal, which the checks for repeated pushes
    // rely on.
    auto tab = [](const char* name) {
        SheetTab t = SheetData::makeDefault(1, 1).tabs[0];
        t.id = QStringLiteral("TAB");
        t.name = QString::fromLatin1(name);
        return t;
    };
    SheetHistoryMgr h;
    h.push(0, tab("a"));
    // A push equal to the newest entry is dropped. Only that entry is compared, so the later a,
    // pushed after b, is kept and makes three.
    h.push(0, tab("a"));
    EXPECT_EQ(h.undoEntries().size(), 1);
    h.push(0, tab("b"));
    h.push(0, tab("a"));
    EXPECT_EQ(h.undoEntries().size(), 3);

    SheetHistoryMgr cap;
    // 51 pushes against a limit of 50 drop the oldest, named 0, so the list starts at 1. The byte
    // array behind constData lives until the end of the full statement, long enough for tab() to
    // copy the name.
    for (int i = 0; i < 51; ++i) cap.push(0, tab(QByteArray::number(i).constData()));
    EXPECT_EQ(cap.undoEntries().size(), 50);
    EXPECT_EQ(cap.undoEntries().first().tab.name, QStringLiteral("1"));

    // undo then redo restores the state before the undo
    SheetHistoryMgr u;
    u.push(0, tab("before"));
    // undo needs the present tabs because it stores the state being replaced for redo; that is how
    // after comes back below.
    const QList<SheetTab> current{tab("after")};
    auto undone = u.undo(current);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->tab.name, QStringLiteral("before"));
    EXPECT_TRUE(u.canRedo());
    // redo works the same way in reverse: the tab passed in goes back on the undo list, where
    // before is the last entry again.
    auto redone = u.redo({undone->tab});
    ASSERT_TRUE(redone);
    EXPECT_EQ(redone->tab.name, QStringLiteral("after"));
    EXPECT_EQ(u.undoEntries().last().tab.name, QStringLiteral("before"));

    // a push equal to the top keeps redo; a different one clears it
    SheetHistoryMgr r;
    r.push(0, tab("x"));
    r.push(0, tab("y"));
    // This takes y off, leaving x as the newest undo entry and z waiting for redo. That is why
    // pushing x next changes nothing, while w starts a new branch.
    r.undo({tab("z")});
    r.push(0, tab("x"));
    EXPECT_TRUE(r.canRedo());
    r.push(0, tab("w"));
    EXPECT_FALSE(r.canRedo());

    // an entry whose tab is gone stays put
    SheetHistoryMgr gone;
    gone.push(1, tab("second"));
    // The entry belongs to tab index 1 and only one tab is passed in. undo then returns nothing
    // and must not remove the entry, or the snapshot would be lost.
    EXPECT_FALSE(gone.undo({tab("only")}));
    EXPECT_TRUE(gone.canUndo());
    gone.push(0, tab("x"));
    ASSERT_TRUE(gone.undo({tab("now")}));
    EXPECT_FALSE(gone.redo({}));
    EXPECT_TRUE(gone.canRedo());

    // snapshots of different tabs interleave
    SheetHistoryMgr mix;
    // All tabs share one list, undone newest first whatever the tab; tabIdx tells the caller which
    // tab to put the snapshot into.
    mix.push(0, tab("t0"));
    mix.push(1, tab("t1"));
    EXPECT_EQ(mix.undo({tab("a"), tab("b")})->tabIdx, 1);
    EXPECT_EQ(mix.undo({tab("a"), tab("b")})->tabIdx, 0);
    // The two undos above left entries for redo, so this checks that clear empties both lists.
    mix.clear();
    EXPECT_FALSE(mix.canUndo() || mix.canRedo());
}
