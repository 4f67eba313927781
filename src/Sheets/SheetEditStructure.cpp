// Row, column and merge edits, the auto-date column, and archiving.

#include "Sheets/SheetEditVM.h"

#include "Platform/Clock.h"

#include <algorithm>

namespace {

// Whole calendar days from `from` to `to` (0 when `to` is earlier).
qint64 wholeDaysBetween(const QDateTime& from, const QDateTime& to)
{
    const QDateTime a = from.toLocalTime();
    const QDateTime b = to.toLocalTime();
    // An invalid time counts as 0 days, like a reversed range, so callers need no check of their
    // own.
    if (!a.isValid() || !b.isValid() || b < a) return 0;
    qint64 days = a.date().daysTo(b.date());
    // daysTo counts changes of date, not full days. From Monday 18:00 to Wednesday 09:00 it gives
    // 2, but Monday plus 2 days is later than the end, so the result is 1.
    if (a.addDays(days) > b) --days;
    return std::max<qint64>(days, 0);
}

}  // namespace

// ---- Rows and columns -----------------------------------------------------------------------

void SheetEditVM::followLineEdit(bool rows, int at, int delta)
{
    // Line edits act on the active tab, so a timer running in another tab keeps its cell.
    if (!m_runningTimer || m_runningTimer->tabIdx != m_sheet.activeTabIdx) return;
    const int line = rows ? m_runningTimer->cellRef.row : m_runningTimer->cellRef.col;
    if (delta < 0 && line == at) {
        // A timer in a deleted line is written first, so that undo and the history agree.
        stopTimer();
    } else if (delta > 0 ? line >= at : line > at) {
        // A timer in row 4 moves to 5 when a row is inserted at 4, and to 3 when row 2 is deleted.
        // Lines before the edit keep their index.
        SheetRunningTimer moved = *m_runningTimer;
        (rows ? moved.cellRef.row : moved.cellRef.col) += delta;
        setRunningTimer(moved);
    }
}

void SheetEditVM::insertRow()
{
    if (!editable() || m_sheet.tabs.isEmpty() || m_sheet.activeRowCount() >= SheetData::maxRows) return;
    recordHistory();
    // The new row goes below the selected one, or at the end without a selection: row 2 selected
    // gives 3, and an unselected tab of 5 rows gives 5.
    const int p = m_selectedCell ? m_selectedCell->row + 1 : m_sheet.activeRowCount();
    mutateSheet([p](SheetData& s) { s.insertRowAdjustingMerges(p); });
    followLineEdit(true, p, 1);
    refillAutoDate();
    // The evaluator gets the sheet as it is at this call, so this follows the last mutation.
    // Formula results and merges are both looked up by cell position, and the shift has made the
    // old ones stale.
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::deleteRow()
{
    if (!editable() || !m_selectedCell || m_sheet.activeRowCount() < 2) return;
    recordHistory();
    // Copied, because the selection may be replaced further down while the deleted row's index is
    // still needed.
    const CellRef sel = *m_selectedCell;
    // Called before the deletion, unlike on insert: a timer in this row has to write its time
    // while its cell still exists.
    followLineEdit(true, sel.row, -1);
    mutateSheet([&](SheetData& s) { s.deleteRowAdjustingMerges(sel.row); });
    // The selection keeps its index and so lands on the row that moved up. Only after deleting the
    // last row is it pulled back: from row 4 of 5 rows to row 3.
    if (sel.row >= m_sheet.activeRowCount()) setSelectedCell(CellRef{m_sheet.activeRowCount() - 1, sel.col});
    refillAutoDate();
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::insertCol()
{
    insertCol(m_selectedCell ? m_selectedCell->col + 1 : m_sheet.activeColCount());
}

void SheetEditVM::deleteCol()
{
    if (m_selectedCell) deleteCol(m_selectedCell->col);
}

void SheetEditVM::insertCol(int at)
{
    if (!editable() || m_sheet.tabs.isEmpty() || m_sheet.activeColCount() >= SheetData::maxCols) return;
    // An index equal to the column count is valid here and appends a column; deleteCol refuses it,
    // since no such column exists.
    if (at < 0 || at > m_sheet.activeColCount()) return;
    recordHistory();
    mutateSheet([at](SheetData& s) { s.insertColAdjustingMerges(at); });
    followLineEdit(false, at, 1);
    followColEdit(at, 1);
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::deleteCol(int at)
{
    if (!editable() || m_sheet.tabs.isEmpty() || m_sheet.activeColCount() < 2) return;
    if (at < 0 || at >= m_sheet.activeColCount()) return;
    recordHistory();
    followLineEdit(false, at, -1);
    mutateSheet([at](SheetData& s) { s.deleteColAdjustingMerges(at); });
    followColEdit(at, -1);
    recomputeFormulas();
    rebuildMergeMap();
}

// Must run after the sheet has changed, because the limit for the selection comes from the new
// column count.
void SheetEditVM::followColEdit(int at, int delta)
{
    // The selection keeps its cells: those right of the edit move with them, one in a deleted
    // column stays at its place, held inside the tab.
    const int lastCol = std::max(0, m_sheet.activeColCount() - 1);
    const auto moved = [&](const std::optional<CellRef>& cell) -> std::optional<CellRef> {
        if (!cell) return cell;
        // With column 3 selected, an insert at 3 moves the selection to 4 and a delete at 1 moves
        // it to 2. Deleting column 3 itself leaves 3, which the clamp turns into 2 if it was the
        // last of four.
        const int col = (delta > 0 ? cell->col >= at : cell->col > at) ? cell->col + delta : cell->col;
        return CellRef{cell->row, std::clamp(col, 0, lastCol)};
    };
    // The setters emit a signal whether or not the value differs, and setSelectedCell also saves
    // the position, so they are called for real moves only.
    if (const std::optional<CellRef> sel = moved(m_selectedCell); sel != m_selectedCell) setSelectedCell(sel);
    if (const std::optional<CellRef> end = moved(m_selectionEnd); end != m_selectionEnd) setSelectionEnd(end);
}

// ---- Merges ---------------------------------------------------------------------------------

void SheetEditVM::mergeCells()
{
    if (!editable()) return;
    const QSet<CellRef> sel = selectedCells();
    // Checked before the history is recorded, so a refused merge leaves no undo step behind.
    if (!SheetMergeMap::canMerge(sel, m_sheet)) return;
    const std::array<int, 4> b = *SheetMergeMap::bounds(sel);
    // The bounds come as top, bottom, left, right, not as two corners.
    const int top = b[0], bottom = b[1], left = b[2], right = b[3];
    recordHistory();
    mutateSheet([&](SheetData& s) {
        // The anchor keeps its value and loses its style; the covered cells are emptied.
        s.setCell(top, left, SheetCellVal::merge(s.cell(top, left).inner(), right - left + 1, bottom - top + 1));
        // For rows 1 to 2 and columns 0 to 2 the anchor spans 3 columns and 2 rows, and this loop
        // empties the other five cells.
        for (int r = top; r <= bottom; ++r) {
            for (int c = left; c <= right; ++c) {
                if (r != top || c != left) s.setCell(r, c, SheetCellVal::empty());
            }
        }
    });
    setSelectedCell(CellRef{top, left});
    setSelectionEnd(std::nullopt);
    setExtraSelectedCells({});
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::unmergeCells()
{
    if (!editable() || !m_selectedCell) return;
    // Any cell of the merged area will do as the selection; the map leads from it to the anchor,
    // which holds the value and the span.
    const auto anchor = m_mergeMap.anchorOf(*m_selectedCell);
    if (!anchor || !m_mergeMap._spans.contains(*anchor)) return;
    const CellRef at = *anchor;
    recordHistory();
    // Taking the inner value removes the span. The cells it covered were emptied by the merge and
    // stay empty.
    mutateSheet([&](SheetData& s) { s.setCell(at.row, at.col, s.cell(at.row, at.col).inner()); });
    setSelectedCell(at);
    setSelectionEnd(std::nullopt);
    setExtraSelectedCells({});
    recomputeFormulas();
    rebuildMergeMap();
}

// ---- The auto-date column -------------------------------------------------------------------

int SheetEditVM::firstAutoDateRow(int startRow) const
{
    // startRow counts from 1 and the result from 0; a startRow below 2 sets no limit. One frozen
    // row with startRow 4 gives index 3, while two frozen rows with startRow 0 give 2.
    return std::max({m_sheet.frozenRowCount(), startRow >= 2 ? startRow - 1 : 0, 0});
}

void SheetEditVM::refillAutoDate()
{
    if (!editable()) return;
    const auto rule = currentTab().meta.autoDate;
    if (!rule) return;
    std::optional<QDateTime> anchor;
    // The first date is looked for in three places: the rule's stored anchor, then the text of the
    // first dated cell, then today. An anchor that cannot be parsed falls through to the cell.
    if (rule->anchor) anchor = dayFormatter().date(*rule->anchor);
    if (!anchor) {
        const int first = firstAutoDateRow(rule->startRow);
        if (first < m_sheet.activeRowCount()) {
            const SheetCellVal v = m_sheet.cell(first, rule->col).inner();
            if (v.kind() == SheetCellVal::Kind::text) anchor = dayFormatter().date(v.str());
        }
    }
    const QDate day = anchor ? anchor->date() : Clock::shared().now().toLocalTime().date();
    mutateSheet([&](SheetData& s) { s.fillAutoDates(rule->col, day, rule->startRow); });
}

// The reverse of refillAutoDate: the first dated cell sets the rule's anchor. When rows for 1 to 3
// May leave the top of the tab, the first cell reads 4 May and becomes the anchor; otherwise the
// next refill would start from 1 May again.
void SheetEditVM::syncAutoDateAnchor()
{
    if (!editable()) return;
    const auto rule = currentTab().meta.autoDate;
    if (!rule) return;
    const int first = firstAutoDateRow(rule->startRow);
    if (first >= m_sheet.activeRowCount()) return;
    const SheetCellVal v = m_sheet.cell(first, rule->col).inner();
    // Text that is no date leaves the stored anchor as it was.
    if (v.kind() != SheetCellVal::Kind::text || !dayFormatter().date(v.str())) return;
    if (rule->anchor == v.str()) return;
    mutateSheet([&](SheetData& s) { s.activeTab().meta.autoDate->anchor = v.str(); });
}

// ---- Automatic dates and archiving ----------------------------------------------------------

void SheetEditVM::setAutoDate(const std::optional<SheetAutoDate>& rule)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // This stores the rule and writes no dates; applyAutoDateFill and refillAutoDate do the
    // filling.
    mutateSheet([&](SheetData& s) { s.activeTab().meta.autoDate = rule; });
}

void SheetEditVM::setAutoArchive(const std::optional<SheetAutoArchive>& rule)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    mutateSheet([&](SheetData& s) { s.activeTab().meta.autoArchive = rule; });
}

void SheetEditVM::applyAutoDateFill(int col, const QDateTime& anchor, int startRow)
{
    if (!editable() || m_sheet.tabs.isEmpty()) return;
    // Room for at least 30 dated rows, and for every day from the anchor to today and 5 more.
    const qint64 days = wholeDaysBetween(anchor, Clock::shared().now());
    // With the first dated row at index 1 and an anchor 40 whole days ago, 1 + max(30, 45) asks
    // for 46 rows. An anchor today or later asks for 31.
    const qint64 needed = firstAutoDateRow(startRow) + std::max<qint64>(30, days + 5);
    if (m_sheet.activeRowCount() < needed && m_sheet.activeRowCount() < SheetData::maxRows) {
        mutateSheet([needed](SheetData& s) {
            while (s.activeRowCount() < needed && s.activeRowCount() < SheetData::maxRows) s.insertRow(s.activeRowCount());
        });
    }
    mutateSheet([&](SheetData& s) { s.fillAutoDates(col, anchor.toLocalTime().date(), startRow); });
    const QList<double>& widths = m_sheet.activeTab().meta.colW;
    // The column is widened for dates but not narrowed: a missing width or one of 100 becomes 130,
    // and 200 stays.
    if (col >= 0 && col < m_sheet.activeColCount() && (col >= widths.size() || widths[col] < 130)) setColWidth(col, 130);
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::autoDateOnOpen()
{
    if (!editable()) return;
    mutateSheet([](SheetData& s) { s.appendAutoDateRows(Clock::shared().now()); });
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::keepSelectionInRows()
{
    if (!m_selectedCell || m_selectedCell->row < m_sheet.activeRowCount()) return;
    // The column is kept; the lower bound gives row 0 if no rows are left.
    setSelectedCell(CellRef{std::max(m_sheet.activeRowCount() - 1, 0), m_selectedCell->col});
}

void SheetEditVM::runAutoArchive()
{
    if (!editable()) return;
    // No history is recorded, so archiving while the sheet opens adds no undo step. The steps
    // after it need the reduced row count.
    mutateSheet([](SheetData& s) { s.applyAutoArchive(Clock::shared().now()); });
    keepSelectionInRows();
    syncAutoDateAnchor();
    recomputeFormulas();
    rebuildMergeMap();
}

void SheetEditVM::archiveRow(int row)
{
    if (!editable() || m_sheet.activeRowCount() < 2) return;
    recordHistory();
    mutateSheet([row](SheetData& s) { s.archiveRow(row); });
    keepSelectionInRows();
    // The anchor has to be updated before the refill, which starts from it. In the other order,
    // archiving the first dated row would write its date into the row that took its place.
    syncAutoDateAnchor();
    refillAutoDate();
    recomputeFormulas();
    rebuildMergeMap();
}
