#pragma once

// Line diffs and three-way merges of whole sheets, done on their text forms: the diff a sheet
// note update carries, and the merge of two versions edited apart from a common base (the
// editor meeting a newer server version, an editor closed after one arrived, a restored draft).
// Pure functions over values; any thread.

#include "Sheets/CellRef.h"
#include "Sheets/SheetModel.h"

#include <QList>
#include <QString>

#include <optional>

// The unified line diff from the text form of `oldSheet` to that of `newSheet`; nothing when
// the two texts do not differ, or when either sheet does not come back whole from its text
// form (the caller then sends the whole body).
std::optional<QString> sheetTextDiff(const SheetData& oldSheet, const SheetData& newSheet);

// A cell both sides changed differently, whose local value the merge did not keep: where it is
// (the tab by its id, the cell of its rows), the user's value (to offer it back) and the value
// the merge put there.
struct SheetCellConflict {
    QString tabId;
    CellRef cell;
    SheetCellVal local;
    SheetCellVal kept;
    bool operator==(const SheetCellConflict&) const = default;
};

struct SheetMergeResult {
    SheetData sheet;
    // Set when the two sides changed the same place differently; the remote side prevails there.
    bool conflict = false;
    // The cells of such places whose local value is not in `sheet`.
    QList<SheetCellConflict> cells;
    // Set when no merged sheet could be used and `sheet` is the remote version unchanged (the
    // merge broke a limit of a tab, such as two merged ranges that now overlap). The local
    // version must then be kept elsewhere (a draft): it is in none of the results.
    bool keptRemote = false;
    bool operator==(const SheetMergeResult&) const = default;
};

// Merges `local` and `remote`, both edited from `base`. Always gives a sheet; a result that
// would break a limit of a tab is never given (see keptRemote).
SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote);
