#pragma once

// Display text of cell values under a column's format, duration texts and their parsing, and
// the display helper that picks what a grid cell of the active tab shows.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetModel.h"

#include <array>
#include <optional>

// A number of seconds as a duration ("1:01:01", "1:01", "1h 1m 1s"); absent style means hms.
QString formatDuration(std::optional<SheetDurationFmt> style, double seconds);
// Hours, minutes and seconds texts that prefill the timer's manual input fields.
std::array<QString, 3> durationFieldTexts(double seconds);
// The timer fields back to seconds; nothing when a field is not a finite, non-negative number.
std::optional<double> parseDurationFields(const QString& h, const QString& m, const QString& s);

// The number writer of the formats: |value| with fixed or automatic (0 to 10) fraction digits,
// rounded half to even on the shortest decimal form of the double, "." as the decimal point and
// "," between groups of three when grouping is on.
QString formatDecimal(double magnitude, std::optional<int> decimals, bool grouping);

namespace SheetDisplayHelper {

bool isBeforeStartRow(const SheetData& sheet, int row, int col);
DisplayVal displayVal(const SheetData& sheet, const FormulaEngine::Results& results, int row, int col);
std::optional<SheetCondStyle> condStyle(const SheetData& sheet, int row, int col);

}  // namespace SheetDisplayHelper
