#pragma once

// Small readers of values in server maps that several record readers share.

#include <QString>
#include <QVariant>

#include <optional>

// A decimal integer written as an optional "+" or "-" and digits only, within the signed 64-bit
// range; nothing for anything else (blanks, fractions, an empty text, an overflow).
std::optional<qint64> decimalInt64(const QString& text);

// The value of a variant that holds an integer (of any width); nothing for any other kind, a
// text of digits included.
std::optional<qint64> variantInteger(const QVariant& value);
