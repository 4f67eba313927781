#pragma once

// The three-way merge of two versions of a sheet edited apart from a common base (the editor
// meeting a newer server version, an editor closed after one arrived, a restored draft). It works
// on the sheets as the user sees them: tabs by their id; within a tab the rows (archived ones
// included) and the columns of each side are first matched with those of the base, so that a
// row or column inserted, deleted, archived or moved on one side carries the other side's cell
// edits along to the same record; then cells, settings and the archive are merged place by
// place. The matching is one ladder (Sheets/SheetMergeLadder.h): anchors there once on each
// side, exact copies anywhere, likeness over all that is left, place; rows are matched once as
// stored, the columns through them, and the rows again through the columns. A tie the ladder
// broke counts only where the other reading would merge otherwise: then the merge names it (a
// guessed pairing, with both readings' values). Every conflict names its place: a cell, an
// archived row's cell, a row, column or tab kept against one side's taking it away, a tab's name
// or settings, a guessed pairing. Pure functions over values; any thread.

#include "Sheets/CellRef.h"
#include "Sheets/SheetModel.h"

#include <QList>
#include <QString>

#include <optional>

// A cell both sides changed differently, whose local value the merge did not keep: where it is
// in the merged sheet (the tab by its id, the cell of its rows, or of its archived rows with
// `archived`), the user's value (to offer it back) and the value the merge put there.
struct SheetCellConflict {
    QString tabId;
    CellRef cell;
    SheetCellVal local;
    SheetCellVal kept;
    bool archived = false;
    bool operator==(const SheetCellConflict&) const = default;
};

// A row or column that one side took away while the other changed it: the merge kept it, as
// the side that changed it has it, and the user decides whether it stays. A row archived on one
// side and changed on the other is not one of these: the archived record carries the change. An
// archived row one side took out of the archive while the other changed it is (`archived`).
struct SheetLineConflict {
    QString tabId;
    bool column = false;       // a column; otherwise a data row
    int index = -1;            // where it is in the merged sheet (in the archive with `archived`)
    bool takenLocally = false; // the user's side took it away (keeping it displaced that change)
    bool archived = false;
    bool operator==(const SheetLineConflict&) const = default;
};

// A tab one side deleted while the other changed it: kept, as the side that changed it has it.
struct SheetTabConflict {
    QString tabId;
    bool takenLocally = false;
    bool operator==(const SheetTabConflict&) const = default;
};

// A row or column the merge could pair with the other device's only by a guess that changes what
// the merged sheet holds: two candidates were as good, and the other device treated them
// differently. `index` is where it is in the merged sheet (in the archive with `archived`), and
// `otherIndex` the other device's row or column it may be instead (-1: one that device took
// away, or none: the row may be one of its own); `merged` holds its cells as merged, `other` its
// cells as the other reading merges them (empty: that reading leaves it out). `reading` is the
// whole tab as the other reading merges it: taking that reading is a merge of the tab as it is
// with it, from the merged tab.
struct SheetGuessConflict {
    QString tabId;
    bool column = false;
    bool archived = false;
    int index = -1;
    int otherIndex = -1;
    QList<SheetCellVal> merged;
    QList<SheetCellVal> other;
    SheetTab reading;
    bool operator==(const SheetGuessConflict&) const = default;
};

struct SheetMergeResult {
    SheetData sheet;
    // Set exactly when the merge names a place the user decides: a cell or a tab's name or
    // setting both sides changed differently (the remote side prevails, the local value waits in
    // `localBack`), a row, column or tab one side took away and the other changed (it stays, as
    // the side that changed it has it), a guessed pairing, or a merge that could not be used.
    bool conflict = false;
    // The cells (data and archived) of such places whose local value is not in `sheet`.
    QList<SheetCellConflict> cells;
    // The rows and columns, and the tabs, that stayed because one side changed what the other
    // took away: each a decision left to the user. `localBack` keeps them (it has the rows and
    // columns of `sheet`); taking the user's side of one whose `takenLocally` is set removes it.
    QList<SheetLineConflict> lines;
    QList<SheetTabConflict> tabs;
    QList<SheetGuessConflict> guesses;
    // Set when no merged sheet could be used and `sheet` is the remote version unchanged (the
    // merge broke a limit of a tab, such as two merged ranges that now overlap, or a merged
    // range one side made or grew reaches over a row or column the other side took away).
    bool keptRemote = false;
    // Every tab of `sheet` in which the remote side displaced a local change, as the user would
    // have it back: the tab, of the same rows and columns, with the local value in each such
    // place (cells, name, settings), or with keptRemote the local version of the tab. What one
    // undo of the merge restores.
    QList<SheetTab> localBack;
    // Where the data rows and the columns of a local tab are in `sheet` (-1: taken away), for
    // each tab whose rows or columns the merge moved; a tab not named keeps them in place.
    struct Places {
        QString tabId;
        QList<int> rows;
        QList<int> cols;
        bool operator==(const Places&) const = default;
    };
    QList<Places> localPlaces;
    bool operator==(const SheetMergeResult&) const = default;

    // Where a cell of the local sheet is in `sheet`: nothing when the merge took its row or its
    // column away. What follows a place the user was shown (an earlier conflict) through it.
    std::optional<CellRef> placeInMerge(const QString& tabId, const CellRef& local) const;
    // Whether the merge leaves anything for the user to decide in the editor (values of the
    // user's to offer back, lines, tabs or guesses).
    bool leavesDecisions() const
    {
        return !localBack.isEmpty() || !lines.isEmpty() || !tabs.isEmpty() || !guesses.isEmpty();
    }
};

// Merges `local` and `remote`, both edited from `base`: what only one side changed is taken
// from it, what both changed alike is kept, and where both changed one cell or setting
// differently the remote side prevails (named in `cells` and `localBack`). Rows and columns keep
// their records: each side's inserts, deletions, archived and moved rows are all applied, and
// the other side's edits follow the row or column they were made on. Blank rows are no records:
// one typed into is a new row. Always gives a sheet; a result that would break a limit of a tab
// is never given (see keptRemote).
SheetMergeResult sheetThreeWayMerge(const SheetData& base, const SheetData& local, const SheetData& remote);

// Where the rows and columns of each tab of `from` are in `to`, a later version of the same
// sheet, matched as the merge matches them: the places of the tabs whose rows or columns moved.
// What follows the user's selection, or text typed into a cell, into a version taken whole.
QList<SheetMergeResult::Places> sheetPlaces(const SheetData& from, const SheetData& to);

// Where a cell of a tab is after the moves `places` name: nothing when its row or its column
// was taken away; the cell itself when its tab is not named.
std::optional<CellRef> sheetPlaceIn(const QList<SheetMergeResult::Places>& places, const QString& tabId,
                                    const CellRef& cell);
