#pragma once

// Line diffs and three-way merges of whole sheets, done on their text forms: the diff a sheet
// note update carries, and the merge of two versions edited apart from a common base (the
// editor meeting a newer server version, an editor closed after one arrived, a restored draft).
// Pure functions over values; any thread.

#include "Sheets/SheetModel.h"

#include <QString>

#include <optional>

// The unified line diff from the text form of `oldSheet` to that of `newSheet`; nothing when
// the two texts do not differ, or when either sheet does not come back whole from its text
// form (the caller then sends the whole body).
std::optional<QString> sheetTextDiff(const SheetData& oldSheet, const SheetData& newSheet);

struct SheetMergeResult {
    SheetData sheet;
    // Set when the two sides changed the same place differently; the remote side prevails there.
    bool conflict = false;
    // Set when no merged sheet could be used and `sheet` is the remote version unchanged (the
    // merge broke a limit of a tab, such as two merged ranges that now overlap). The local
    // version must then be kept elsewhere (a draft): it is in none of the results.
    bool keptRemote = false;
    bool operator==(const SheetMergeResult&) const = default;
};

// Merges `local` and `remote`, both edited from `base`. Always gives a sheet; a result that
// would break a limit of a tab is never given (see keptRemote).
SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote);
