#pragma once

// Small readers of values in server maps that several record readers share.

#include <QString>

#include <optional>

// A decimal integer written as an optional "+" or "-" and digits only, within the signed 64-bit
// range; nothing for anything else (blanks, fractions, an empty text, an overflow).
std::optional<qint64> decimalInt64(const QString& text);
