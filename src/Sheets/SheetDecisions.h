#pragma once

// What another version leaves to the user to decide on one tab of a sheet being edited, each
// decision held on the record it is about (the cell, row or column where that record is now),
// with both sides' values: the cell, name or settings shows one of them and the decision keeps the
// other. Decisions follow their records through the user's own edits, through later versions and
// through Undo and Redo; only the user makes them (taking a side, typing over the cell, deleting
// the row). Pure values and functions; any thread.

#include "Sheets/SheetMerge.h"
#include "Sheets/SheetModel.h"

#include <QList>
#include <QString>

#include <optional>

// A tab's name and settings as one side has them.
struct SheetTabFields {
    QString name;
    SheetMeta meta;
    bool operator==(const SheetTabFields&) const = default;
};

// A pairing a merge could only guess, waiting on its record: `guess.index` is where its row or
// column is now (-1: the tab alone names it), and `from` the tab as that merge gave it, of which
// the guess's other reading is another version: taking that reading changes the tab as it is now
// the way the reading changes `from`.
struct SheetGuessWaiting {
    SheetGuessConflict guess;
    SheetTab from;
    bool operator==(const SheetGuessWaiting&) const = default;
};

// Everything that waits for the user on one tab, as the tab is now: cells both sides changed
// (`local` the user's value, `kept` the other device's), rows and columns (data or archived) one
// side took away while the other changed them, pairings the merge could only guess, the tab's
// name and settings as each side has them (set together, only while they differ), and the tab
// itself when one side deleted it.
struct SheetTabWaiting {
    QString tabId;
    QList<SheetCellConflict> cells;  // data rows, then archived ones, in row, then column order
    QList<SheetLineConflict> lines;  // data rows, then archived ones, then columns, each in order
    std::optional<SheetTabFields> myFields;
    std::optional<SheetTabFields> theirFields;
    std::optional<SheetTabConflict> tab;
    QList<SheetGuessWaiting> guesses;  // in the order of their places, as lines
    bool operator==(const SheetTabWaiting&) const = default;

    bool isEmpty() const { return cells.isEmpty() && lines.isEmpty() && guesses.isEmpty() && !myFields && !tab; }
    // Puts the lists in their order, drops what no longer differs, and names the tab in each.
    void normalize();
};

// Where the rows, columns and archived rows of a tab went in one change: for each index before,
// the index after (-1: gone). An absent list keeps its lines in place.
struct SheetLineMap {
    std::optional<QList<int>> rows;
    std::optional<QList<int>> cols;
    std::optional<QList<int>> archived;

    int rowOf(int row) const { return placeIn(rows, row); }
    int colOf(int col) const { return placeIn(cols, col); }
    int archivedOf(int row) const { return placeIn(archived, row); }
    // A data row, archived row or column by its kind.
    int lineOf(bool column, bool inArchive, int index) const
    {
        return column ? colOf(index) : inArchive ? archivedOf(index) : rowOf(index);
    }
    bool keepsPlaces() const { return !rows && !cols && !archived; }
    // One row (or column) inserted at `at` (delta 1) or deleted there (delta -1) in a tab of
    // `count` rows (or columns) before.
    static SheetLineMap shifted(bool rows, int at, int delta, int count);
    // One archived row deleted at `at` from an archive of `count` rows.
    static SheetLineMap archivedRowDeleted(int at, int count);
    // Where `from`'s rows and columns, and its archived rows, are in `to`, a later state of the
    // same tab, as the merge matches them.
    static SheetLineMap between(const SheetTab& from, const SheetTab& to);
    // Where `from`'s archived rows are in `to`'s archive (the data rows and columns kept).
    static SheetLineMap archiveBetween(const SheetTab& from, const SheetTab& to);

private:
    static int placeIn(const std::optional<QList<int>>& at, int index)
    {
        if (!at) return index;
        return index >= 0 && index < at->size() ? (*at)[index] : -1;
    }
};

namespace SheetDecisions {

// What waits on tab `tabId` in `list`, added (empty) when nothing did.
SheetTabWaiting& waitingFor(QList<SheetTabWaiting>& list, const QString& tabId);
// Adds the decisions `add` to those of the same tabs in `into` (a name or settings decision of
// `add` replaces one before).
void join(QList<SheetTabWaiting>& into, const QList<SheetTabWaiting>& add);
// The decisions moved to where `map` put their records in `now`; those whose record went are gone.
SheetTabWaiting moved(const SheetTabWaiting& w, const SheetLineMap& map, const SheetTab& now);
// The decisions after the user changed the tab from `was` to `now`: they move with their records,
// and the user made those whose cell the change wrote, whose row or column it took away, and the
// name or setting it set.
SheetTabWaiting followEdit(const SheetTabWaiting& w, const SheetTab& was, const SheetTab& now, const SheetLineMap& map);
// The tab with one side of every decision on it: the user's (`mine`) or the other device's. The
// rows and columns stay; see without().
SheetTab withSide(const SheetTab& shown, const SheetTabWaiting& w, bool mine);
// The tab without the rows, archived rows and columns `lines` name (by their place in it).
SheetTab without(const SheetTab& tab, const QList<SheetLineConflict>& lines);
// The tab `now` with the other reading of the guess `g` taken: `now` changed as the reading
// changes the tab the guess was made on, what the user changed since then kept.
SheetTab withReading(const SheetTab& now, const SheetGuessWaiting& g);
// The cell of a tab's data rows, or of its archived rows with `archived` (empty outside them).
SheetCellVal cellOf(const SheetTab& tab, const CellRef& at, bool archived);
QList<SheetLineConflict> linesTaken(const QList<SheetLineConflict>& lines, bool takenLocally);
// `meta`, set on the tab `was`, carried to `now` (a later state of that tab): the settings `now`
// changed take their new value, the others keep `meta`'s, on `now`'s columns.
SheetMeta carriedMeta(const SheetMeta& meta, const SheetTab& was, const SheetTab& now);

}  // namespace SheetDecisions
