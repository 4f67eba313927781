#pragma once

// Line diffs of whole sheets, done on their text forms: the diff a sheet note update carries.
// Pure functions over values; any thread. The three-way merge of sheets, which works on the
// sheets themselves, is in SheetMerge.h; it comes along for the callers that use both.

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetModel.h"

#include <QString>

#include <optional>

// The unified line diff from the text form of `oldSheet` to that of `newSheet`; nothing when
// the two texts do not differ, or when either sheet does not come back whole from its text
// form (the caller then sends the whole body).
std::optional<QString> sheetTextDiff(const SheetData& oldSheet, const SheetData& newSheet);
