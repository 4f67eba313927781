#pragma once

// The merged cells of the active tab as lookups: which cells are covered and by which anchor,
// how far each anchor spans, and which merges reach over more than one row. Derived from the
// stored cells and rebuilt whole after every change; never stored.

#include "Sheets/CellRef.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <optional>
#include <utility>

struct SheetData;

struct SheetMergeSpanEntry {
    CellRef ref;
    int cs = 1;
    int rs = 1;
    bool operator==(const SheetMergeSpanEntry&) const = default;
};

inline size_t qHash(const SheetMergeSpanEntry& e, size_t seed = 0) noexcept
{
    return qHashMulti(seed, e.ref.row, e.ref.col, e.cs, e.rs);
}

struct SheetMergeMap {
    QHash<CellRef, CellRef> _covered;
    QHash<CellRef, std::pair<int, int>> _spans;  // anchor -> (cs, rs)
    QList<SheetMergeSpanEntry> _rowSpanEntries;
    bool hasRowSpan = false;

    // The map of the sheet's active tab; empty when the tab breaks a structural limit.
    static SheetMergeMap build(const SheetData& sheet);

    // (cs, rs) of an anchor; nothing for a covered or ordinary cell.
    std::optional<std::pair<int, int>> span(const CellRef& cell) const;
    // The anchor that hides the cell, or nothing.
    std::optional<CellRef> coveredBy(const CellRef& cell) const;
    // The anchor of the merge containing the cell (itself when it is an anchor), or nothing.
    std::optional<CellRef> anchorOf(const CellRef& cell) const;

    // (min row, max row, min column, max column), or nothing for an empty set.
    static std::optional<std::array<int, 4>> bounds(const QSet<CellRef>& cells);
    static bool canMerge(const QSet<CellRef>& selection, const SheetData& sheet);
};

// The tab the user picked in a sheet's read-only detail, with the body it was picked on; it
// applies again only to the same note, the same body and a tab that still exists.
struct SheetTabPick {
    QString noteId;
    QString tabId;
    QString content;
    bool operator==(const SheetTabPick&) const = default;

    // The index of the picked tab when the pick still applies to this note body.
    std::optional<int> tabIndexIn(const QString& noteId, const QString& content, const SheetData& sheet) const;
};
