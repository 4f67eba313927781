#pragma once

// Small text helpers shared by the sheet code: C-locale number reading and writing (never the
// user's locale), blank trimming and user-perceived characters.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace SheetText {

// Reads the whole text as C strtod in the "C" locale would (sign, digits, ".", exponent, inf,
// nan, hexadecimal); no leading white space, every character consumed. May give a non-finite
// value: callers that store numbers refuse those.
std::optional<double> cNumber(QStringView text);
// cNumber, refused unless finite.
std::optional<double> finiteNumber(QStringView text);
// A whole decimal integer with an optional sign, no blanks.
std::optional<qint64> cInteger(QStringView text);

// The shortest decimal text that reads back as the same double, with a fraction part for whole
// numbers ("2.0"), an exponent where the shortest form has one ("1e+16"), "inf", "-inf", "nan".
QString shortestDouble(double d);

// "%.<precision>f" and "%.<precision>E" of the C library, locale-independent.
QString fixed(double d, int precision);
QString scientific(double d, int precision);

// Space separators (Unicode Zs) and tab: the blanks trimmed from typed input; line breaks stay.
bool isBlank(char32_t c);
QString trimBlanks(const QString& s);
// Any Unicode white space, line breaks included.
bool isWhiteSpace(char32_t c);

// The text split into user-perceived characters (grapheme clusters).
QStringList graphemes(const QString& s);
qsizetype graphemeCount(const QString& s);

}  // namespace SheetText
