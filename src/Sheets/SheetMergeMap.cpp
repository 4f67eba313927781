/*
 * Turns the merge cells of the active tab into hash lookups that tell whether a cell is an anchor,
 * is hidden under one, or may join a new merge. One pass in build() fills the tables together and
 * the lookups only read them, so a map describes the sheet as it was when built. A remembered tab
 * choice is matched against the current sheet here too.
 */
#include "Sheets/SheetMergeMap.h"

#include "Sheets/SheetModel.h"

#include <algorithm>

SheetMergeMap SheetMergeMap::build(const SheetData& sheet)
{
    SheetMergeMap map;
    if (sheet.tabs.isEmpty()) return map;
    const SheetTab& tab = sheet.activeTab();
    if (!SheetTab::isWithinLimits(tab)) return map;
    for (int r = 0; r < tab.data.size(); ++r) {
        const SheetRow& row = tab.data[r];
        // A stored row may be shorter than the column count, so both bounds are needed.
        for (int c = 0; c < tab.meta.cols && c < row.size(); ++c) {
            const SheetCellVal& cell = row[c];
            if (cell.kind() != SheetCellVal::Kind::merge) continue;
            const int cs = cell.cs();
            const int rs = cell.rs();
            const CellRef anchor{r, c};
            map._spans.insert(anchor, {cs, rs});
            if (rs != 1) {
                map._rowSpanEntries.append({anchor, cs, rs});
                map.hasRowSpan = true;
            }
            // An anchor at (2,1) with cs 2 and rs 2 covers (2,2), (3,1) and (3,2); the anchor
            // itself is left out.
            for (int dr = 0; dr < rs; ++dr) {
                for (int dc = 0; dc < cs; ++dc) {
                    if (dr == 0 && dc == 0) continue;
                    map._covered.insert(CellRef{r + dr, c + dc}, anchor);
                }
            }
        }
    }
    return map;
}

std::optional<std::pair<int, int>> SheetMergeMap::span(const CellRef& cell) const
{
    // Covered wins: a cell found in both tables reports no span.
    if (_covered.contains(cell)) return std::nullopt;
    auto it = _spans.constFind(cell);
    if (it == _spans.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<CellRef> SheetMergeMap::coveredBy(const CellRef& cell) const
{
    auto it = _covered.constFind(cell);
    if (it == _covered.constEnd()) return std::nullopt;
    return it.value();
}

std::optional<CellRef> SheetMergeMap::anchorOf(const CellRef& cell) const
{
    if (_spans.contains(cell)) return cell;
    return coveredBy(cell);
}

std::optional<std::array<int, 4>> SheetMergeMap::bounds(const QSet<CellRef>& cells)
{
    if (cells.isEmpty()) return std::nullopt;
    const CellRef first = *cells.cbegin();
    std::array<int, 4> b{first.row, first.row, first.col, first.col};
    for (const CellRef& c : cells) {
        b[0] = std::min(b[0], c.row);
        b[1] = std::max(b[1], c.row);
        b[2] = std::min(b[2], c.col);
        b[3] = std::max(b[3], c.col);
    }
    return b;
}

bool SheetMergeMap::canMerge(const QSet<CellRef>& selection, const SheetData& sheet)
{
    if (selection.size() < 2) return false;
    if (sheet.tabs.isEmpty() || !SheetTab::isWithinLimits(sheet.activeTab())) return false;
    const auto b = bounds(selection);
    // At least two cells are selected, so bounds() has a value here.
    const auto [minR, maxR, minC, maxC] = *b;
    const SheetTab& tab = sheet.activeTab();
    if (minR < 0 || minC < 0 || maxR >= tab.data.size() || maxC >= tab.meta.cols) return false;
    // A set holds no duplicates, so equal counts mean a full rectangle: (0,0), (0,1) and (1,0)
    // span 2 x 2 = 4 cells but number 3, and are refused.
    if (qint64(maxR - minR + 1) * (maxC - minC + 1) != selection.size()) return false;
    const int f = sheet.frozenRowCount();
    // A merge may not straddle the frozen edge: with f = 1, rows 0 to 1 are refused, rows 1 to 2
    // are not.
    if (minR < f && maxR >= f) return false;
    const int g = sheet.frozenColCount();
    if (g > 0 && minC < g && maxC >= g) return false;
    const SheetMergeMap map = build(sheet);
    for (const CellRef& c : selection) {
        if (map._spans.contains(c) || map._covered.contains(c)) return false;
    }
    return true;
}

std::optional<int> SheetTabPick::tabIndexIn(const QString& note, const QString& body, const SheetData& sheet) const
{
    if (note != noteId || body != content) return std::nullopt;
    for (int i = 0; i < sheet.tabs.size(); ++i) {
        if (sheet.tabs[i].id == tabId) return i;
    }
    return std::nullopt;
}
