#pragma once

// Line diffs of whole sheets, done on their text forms (the diff a sheet note update carries),
// and the three-way merge of two versions of a sheet edited apart from a common base (the editor
// meeting a newer server version, an editor closed after one arrived, a restored draft), done on
// the sheets themselves: tabs by their id, cells by their place, settings one by one.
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
    // Set when the two sides changed the same thing differently: a cell, a tab's name or one of
    // its settings (the remote side prevails there; for the settings of new columns the local
    // side does), or a tab one side deleted and the other changed (it stays).
    bool conflict = false;
    // The cells of such places whose local value is not in `sheet`.
    QList<SheetCellConflict> cells;
    // Set when no merged sheet could be used and `sheet` is the remote version unchanged (the
    // merge broke a limit of a tab, such as two merged ranges that now overlap).
    bool keptRemote = false;
    // Every tab of `sheet` in which the remote side displaced a local change, as the user would
    // have it back: the tab with the local value in each such place (cells, name, settings), or
    // with keptRemote the local version of the tab. What one undo of the merge restores.
    QList<SheetTab> localBack;
    bool operator==(const SheetMergeResult&) const = default;
};

// Merges `local` and `remote`, both edited from `base`: what only one side changed is taken
// from it, what both changed alike is kept, and where both changed one thing differently the
// remote side prevails (named in `cells` and `localBack`). Rows and columns grow to hold every
// cell either side wrote, and the rows each side archived are all kept. Always gives a sheet;
// a result that would break a limit of a tab is never given (see keptRemote).
SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote);
