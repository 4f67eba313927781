// Structural operations (rows, columns, merges, archive, tabs) and the two automation rules
// (auto-archive and auto-date) on the active tab of a sheet.

#include "Sheets/FormulaEngine.h"
#include "Sheets/SheetDateFmt.h"
#include "Sheets/SheetMergeMap.h"
#include "Sheets/SheetModel.h"
#include "Sheets/SheetText.h"
#include "Platform/Clock.h"

#include <QSet>

#include <algorithm>

namespace {

// A merge shrunk to one cell turns back into an ordinary cell that keeps the merge's style.
SheetCellVal dissolvedMerge(const SheetCellVal& m)
{
    const auto& st = m.style();
    if (st && st->hasAnyField()) return SheetCellVal::styled(m.inner(), *st);
    return m.inner();
}

}  // namespace

// ---- Rows and columns -----------------------------------------------------------------------

void SheetData::insertRow(int pos)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    if (t.data.size() >= maxRows) return;
    // A position out of range is pulled in, so a negative one inserts at the top and one past the
    // end appends. Merges are not touched here; shiftMergesForRowInsert has to run first when they
    // should follow.
    const int p = std::clamp(pos, 0, int(t.data.size()));
    t.data.insert(p, SheetRow(std::max(t.meta.cols, 0)));
}

void SheetData::deleteRow(int row)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    if (row < 0 || row >= t.data.size() || t.data.size() < 2) return;
    t.data.removeAt(row);
}

void SheetData::insertCol(int pos)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    SheetMeta& m = t.meta;
    if (m.cols >= maxCols) return;
    const int p = std::clamp(pos, 0, m.cols);

    if (m.colCfg) {
        // The settings are keyed by column letters, so the keys from p on are rebuilt one place to
        // the right. A second map is filled because rewriting in place could overwrite a
        // neighbour: with p = 1, index 1 becomes 2 while the old index 2 still waits to become 3.
        QMap<QString, SheetColCfg> moved;
        for (auto it = m.colCfg->cbegin(); it != m.colCfg->cend(); ++it) {
            const int idx = FormulaEngine::colIndex(it.key());
            if (idx < p) moved.insert(it.key(), it.value());
            else moved.insert(FormulaEngine::colLetters(idx + 1), it.value());
        }
        m.colCfg = moved;
    }
    // A setting moves with its column. An index past the widest sheet names no column (a file may
    // hold any number there): it stays as it is, as it would stay pointing nowhere after a move.
    const auto follow = [p](int& col) {
        if (col >= p && col < maxCols) col += 1;
    };
    if (m.autoDate) follow(m.autoDate->col);
    if (m.autoArchive) follow(m.autoArchive->col);

    while (m.colW.size() < m.cols) m.colW.append(100.0);
    m.cols += 1;
    m.colW.insert(p, 100.0);

    if (m.defaultColCfg && !m.defaultColCfg->isDefault()) {
        if (!m.colCfg) m.colCfg = QMap<QString, SheetColCfg>();
        m.colCfg->insert(FormulaEngine::colLetters(p), *m.defaultColCfg);
    }

    // Rows may be shorter than the column count. Each is padded up to p so that the insert is in
    // range, then out to the new count, which is why m.cols is raised before this loop.
    for (SheetRow& row : t.data) {
        while (row.size() < p) row.append(SheetCellVal());
        row.insert(p, SheetCellVal());
        while (row.size() < m.cols) row.append(SheetCellVal());
    }
}

void SheetData::deleteCol(int col)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    SheetMeta& m = t.meta;
    if (col < 0 || col >= m.cols || m.cols < 2) return;

    if (m.colCfg) {
        QMap<QString, SheetColCfg> moved;
        for (auto it = m.colCfg->cbegin(); it != m.colCfg->cend(); ++it) {
            const int idx = FormulaEngine::colIndex(it.key());
            if (idx == col) continue;
            if (idx > col) moved.insert(FormulaEngine::colLetters(idx - 1), it.value());
            else moved.insert(it.key(), it.value());
        }
        if (moved.isEmpty()) m.colCfg.reset();
        else m.colCfg = moved;
    }
    if (m.autoDate) {
        if (m.autoDate->col == col) m.autoDate.reset();
        else if (m.autoDate->col > col) m.autoDate->col -= 1;
    }
    if (m.autoArchive) {
        if (m.autoArchive->col == col) m.autoArchive.reset();
        else if (m.autoArchive->col > col) m.autoArchive->col -= 1;
    }

    m.cols -= 1;
    if (col < m.colW.size()) m.colW.removeAt(col);

    for (SheetRow& row : t.data) {
        if (col < row.size()) row.removeAt(col);
    }
}

// ---- Merge adjustment -----------------------------------------------------------------------

void SheetData::shiftMergesForRowInsert(int p)
{
    SheetTab& t = activeTab();
    // Runs before the row goes in, on the old row numbers. A merge grows when p falls inside it,
    // below its first row: one on rows 2 to 4 grows for p = 3 or 4 and stays as it is for p = 5.
    // For p = 2 it moves down whole, so rows from p on need no scan.
    for (int a = 0; a < t.data.size() && a < p; ++a) {
        SheetRow& row = t.data[a];
        for (int c = 0; c < row.size() && c < t.meta.cols; ++c) {
            const SheetCellVal& cell = row[c];
            if (cell.kind() != SheetCellVal::Kind::merge) continue;
            if (a + cell.rs() - 1 >= p) row[c] = SheetCellVal::merge(cell.inner(), cell.cs(), cell.rs() + 1, cell.style());
        }
    }
}

// The same rule for columns: a merge anchored in column c grows when c < p <= c + cs - 1.
void SheetData::shiftMergesForColInsert(int p)
{
    SheetTab& t = activeTab();
    for (SheetRow& row : t.data) {
        for (int c = 0; c < row.size() && c < t.meta.cols && c < p; ++c) {
            const SheetCellVal& cell = row[c];
            if (cell.kind() != SheetCellVal::Kind::merge) continue;
            if (c + cell.cs() - 1 >= p) row[c] = SheetCellVal::merge(cell.inner(), cell.cs() + 1, cell.rs(), cell.style());
        }
    }
}

// Runs while the row is still there. A merge that starts above r and covers it loses one row at
// its anchor. A merge that starts in r hands its value, style and remaining span to the cell
// below, which moves up when the row is removed. That cell lies below r, so the scan does not
// shrink it a second time.
void SheetData::shiftMergesForRowDelete(int r)
{
    SheetTab& t = activeTab();
    const int cols = t.meta.cols;
    for (int a = 0; a < t.data.size(); ++a) {
        for (int c = 0; c < t.data[a].size() && c < cols; ++c) {
            const SheetCellVal cell = t.data[a][c];
            if (cell.kind() != SheetCellVal::Kind::merge) continue;
            const int cs = cell.cs();
            const int rs = cell.rs();
            if (a == r) {
                const bool nextUsable = r + 1 < t.data.size() && c < t.data[r + 1].size();
                if (!nextUsable || rs < 2) continue;  // the merge goes away with the row
                SheetCellVal& next = t.data[r + 1][c];
                // With rs = 3 a merge two rows high remains. With rs = 2 and cs = 1 a single cell
                // remains, so the merge dissolves. With rs = 2 and cs = 3 it is still a merge, one
                // row high and three columns wide.
                if (rs >= 3) next = SheetCellVal::merge(cell.inner(), cs, rs - 1, cell.style());
                else if (cs == 1) next = dissolvedMerge(cell);
                else next = SheetCellVal::merge(cell.inner(), cs, 1, cell.style());
            } else if (a < r && r < a + rs) {
                SheetCellVal& anchor = t.data[a][c];
                if (rs >= 3) anchor = SheetCellVal::merge(cell.inner(), cs, rs - 1, cell.style());
                else if (cs == 1) anchor = dissolvedMerge(cell);
                else anchor = SheetCellVal::merge(cell.inner(), cs, 1, cell.style());
            }
        }
    }
}

// Mirrors the row version: an anchor in the deleted column moves one cell to the right, and an
// anchor further left gives up one column of its span. It must run before deleteCol, because it
// writes to col + 1.
void SheetData::shiftMergesForColDelete(int col)
{
    SheetTab& t = activeTab();
    const int cols = t.meta.cols;
    for (SheetRow& row : t.data) {
        for (int c = 0; c < row.size() && c < cols; ++c) {
            const SheetCellVal cell = row[c];
            if (cell.kind() != SheetCellVal::Kind::merge) continue;
            const int cs = cell.cs();
            const int rs = cell.rs();
            if (c == col) {
                const bool nextUsable = col + 1 < cols && col + 1 < row.size();
                if (!nextUsable || cs < 2) continue;  // the merge goes away with the column
                SheetCellVal& next = row[col + 1];
                if (cs >= 3) next = SheetCellVal::merge(cell.inner(), cs - 1, rs, cell.style());
                else if (rs == 1) next = dissolvedMerge(cell);
                else next = SheetCellVal::merge(cell.inner(), 1, rs, cell.style());
            } else if (c < col && col < c + cs) {
                if (cs >= 3) row[c] = SheetCellVal::merge(cell.inner(), cs - 1, rs, cell.style());
                else if (rs == 1) row[c] = dissolvedMerge(cell);
                else row[c] = SheetCellVal::merge(cell.inner(), 1, rs, cell.style());
            }
        }
    }
}

void SheetData::insertRowAdjustingMerges(int pos)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t = activeTab();
    // The limit of insertRow is checked here as well. Otherwise insertRow could refuse after the
    // merges had already grown, leaving them one row too tall. The other three wrappers repeat
    // their checks for the same reason.
    if (t.data.size() >= maxRows) return;
    const int p = std::clamp(pos, 0, int(t.data.size()));
    shiftMergesForRowInsert(p);
    insertRow(p);
}

void SheetData::deleteRowAdjustingMerges(int row)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t = activeTab();
    if (row < 0 || row >= t.data.size() || t.data.size() < 2) return;
    shiftMergesForRowDelete(row);
    deleteRow(row);
}

void SheetData::insertColAdjustingMerges(int pos)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t = activeTab();
    if (t.meta.cols >= maxCols) return;
    const int p = std::clamp(pos, 0, t.meta.cols);
    shiftMergesForColInsert(p);
    insertCol(p);
}

void SheetData::deleteColAdjustingMerges(int col)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t = activeTab();
    if (col < 0 || col >= t.meta.cols || t.meta.cols < 2) return;
    shiftMergesForColDelete(col);
    deleteCol(col);
}

void SheetData::archiveRow(int row)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t = activeTab();
    if (row < 0 || row >= t.data.size() || t.data.size() < 2) return;
    // Copied before the delete, so the archived row keeps its merge cells with their full spans.
    // It goes to the end of the archive, whereas applyAutoArchive puts its rows at the front.
    const SheetRow copy = t.data[row];
    deleteRowAdjustingMerges(row);
    SheetTab& tab = activeTab();
    if (!tab.archive) tab.archive = QList<SheetRow>();
    tab.archive->append(copy);
}

void SheetData::deleteTab(int index)
{
    if (tabs.size() <= 1 || index < 0 || index >= tabs.size()) return;
    tabs.removeAt(index);
    // Removing a tab to the left moves the active index down, so the same tab stays active. If the
    // active tab itself goes, the index now names the tab after it, or is pulled back when there
    // is none: with three tabs and index 2 active, deleting 2 leaves 1.
    if (index < activeTabIdx) activeTabIdx -= 1;
    if (activeTabIdx >= tabs.size()) activeTabIdx = int(tabs.size()) - 1;
}

// ---- Days -----------------------------------------------------------------------------------

std::optional<QDate> SheetData::parseDay(const QString& text)
{
    auto t = SheetDateFmt::parse(text, SheetDateFmt::dayPattern);
    if (!t) return std::nullopt;
    return t->date();
}

namespace {

// Whole calendar days from the start of `day` to `now` (truncated toward zero, as a calendar
// difference is).
qint64 wholeDaysSince(const QDate& day, const QDateTime& nowLocal)
{
    const QDate today = nowLocal.date();
    if (day <= today) return day.daysTo(today);
    const qint64 n = today.daysTo(day);  // day lies ahead
    // A day ahead counts full days only. At 10:00, tomorrow gives 0 and the day after gives -1; at
    // midnight exactly they give -1 and -2.
    return nowLocal.time() == QTime(0, 0) ? -n : -(n - 1);
}

qint64 wholeMonthsSince(const QDate& day, const QDateTime& nowLocal)
{
    const QDate today = nowLocal.date();
    qint64 m = qint64(today.year() - day.year()) * 12 + (today.month() - day.month());
    if (m > 0) {
        // The difference in months ignores the day of the month, so it is moved one toward zero
        // when the last month is not complete. From 15 January to 10 March it starts at 2, but 15
        // March is still ahead, so the result is 1.
        if (QDateTime(day.addMonths(int(m)), QTime(0, 0), Qt::LocalTime) > nowLocal) --m;
    } else if (m < 0) {
        if (QDateTime(day.addMonths(int(m)), QTime(0, 0), Qt::LocalTime) < nowLocal) ++m;
    }
    return m;
}

}  // namespace

// ---- Auto-archive ---------------------------------------------------------------------------

void SheetData::applyAutoArchive()
{
    applyAutoArchive(Clock::shared().now());
}

// Works in two passes, first collecting the matching rows and then removing them. The tests thus
// see the sheet as it was, and a merged value that moves down when its row goes is not tested
// again in this run.
void SheetData::applyAutoArchive(const QDateTime& now)
{
    if (tabs.isEmpty()) return;
    SheetTab& t = activeTab();
    if (!t.meta.autoArchive) return;
    const SheetAutoArchive rule = *t.meta.autoArchive;
    const int c = rule.col;
    if (c < 0 || c >= t.meta.cols) return;
    const QDateTime nowLocal = now.toLocalTime();
    const std::optional<qint64> threshold = SheetText::cInteger(rule.condVal);

    QList<int> selected;
    for (int r = frozenRowCount(); r < t.data.size(); ++r) {
        const SheetRow& row = t.data[r];
        if (c >= row.size()) continue;
        const SheetCellVal& v = row[c].inner();
        bool match = false;
        switch (rule.condType) {
        case SheetAutoArchiveCondType::valueEquals:
            if (v.kind() == SheetCellVal::Kind::text) match = v.str() == rule.condVal;
            else if (v.kind() == SheetCellVal::Kind::number) match = SheetCellVal::numberText(v.num()) == rule.condVal;
            break;
        case SheetAutoArchiveCondType::olderThanDays:
        case SheetAutoArchiveCondType::olderThanMonths: {
            if (v.kind() != SheetCellVal::Kind::text || !threshold) break;
            const auto day = parseDay(v.str());
            if (!day) break;
            const qint64 n = rule.condType == SheetAutoArchiveCondType::olderThanDays ? wholeDaysSince(*day, nowLocal)
                                                                                      : wholeMonthsSince(*day, nowLocal);
            // Strictly more: with a threshold of 30, a day 30 days back stays and one 31 days back
            // goes.
            match = n > *threshold;
            break;
        }
        }
        if (match) selected.append(r);
    }
    if (selected.isEmpty()) return;
    if (!t.archive) t.archive = QList<SheetRow>();
    // From the bottom up, so that the indexes still to come stay valid. Prepending in that order
    // keeps sheet order: for rows 2 and 5, row 5 goes in first and row 2 then lands before it,
    // ahead of anything archived earlier.
    for (int i = int(selected.size()) - 1; i >= 0; --i) {
        // The last row cannot be deleted, so it must not be copied either; if all rows matched,
        // the topmost stays in the sheet.
        if (activeTab().data.size() < 2) break;
        const SheetRow copy = activeTab().data[selected[i]];
        deleteRowAdjustingMerges(selected[i]);
        activeTab().archive->prepend(copy);
    }
}

// ---- Auto-date ------------------------------------------------------------------------------

int SheetData::lastUsedRow() const
{
    const SheetTab& t = activeTab();
    const int last = int(t.data.size()) - 1;
    // Zero stands both for a tab with nothing in it and for one that uses only its first row.
    int best = 0;
    for (int i = 0; i < t.data.size(); ++i) {
        for (const SheetCellVal& cell : t.data[i]) {
            if (cell.kind() == SheetCellVal::Kind::merge) {
                // A merge counts down to its bottom row, even when it holds no value: at row 4
                // with rs = 3 it gives 6 in a tab of ten rows.
                best = std::max(best, std::min(i + std::max(cell.rs(), 1) - 1, last));
            } else if (!cell.isEmpty()) {
                best = std::max(best, i);
            }
        }
    }
    return best;
}

void SheetData::appendAutoDateRows()
{
    appendAutoDateRows(Clock::shared().now());
}

void SheetData::appendAutoDateRows(const QDateTime& now)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t0 = activeTab();
    if (!t0.meta.autoDate) return;
    const SheetAutoDate rule = *t0.meta.autoDate;
    const int c = rule.col;
    const int cols = t0.meta.cols;
    if (c < 0 || c >= cols) return;

    const QDate todayDate = now.toLocalTime().date();
    const QString today = dayText(todayDate);
    // startRow counts from 1, so 5 means index 4, and values below 2 mean the top. Frozen rows are
    // skipped in either case.
    const int s = std::max(frozenRowCount(), rule.startRow >= 2 ? rule.startRow - 1 : 0);

    QSet<QString> seen;
    std::optional<QDate> latest;
    for (int r = s; r < t0.data.size(); ++r) {
        const SheetRow& row = t0.data[r];
        if (c >= row.size()) continue;
        const SheetCellVal& v = row[c].inner();
        if (v.kind() != SheetCellVal::Kind::text) continue;
        seen.insert(v.str());
        if (auto d = parseDay(v.str()); d && (!latest || *d > *latest)) latest = d;
    }
    if (seen.contains(today)) return;

    // New rows go right below the last used row, ahead of blank rows at the bottom, or at s when
    // that is lower. lastUsedRow counts merges at their full height, so no merge shift is made
    // here.
    const int p = std::max(lastUsedRow() + 1, s);
    int k = 0;
    auto insertDayRow = [&](const QString& text) {
        SheetTab& t = activeTab();
        SheetRow row(cols);
        row[c] = SheetCellVal::text(text);
        t.data.insert(std::min(p + k, int(t.data.size())), row);
        ++k;
    };

    if (rule.fillGaps && latest) {
        const QDate yesterday = todayDate.addDays(-1);
        // With 3 March as the latest day and 7 March as today, this adds the 4th, 5th and 6th, and
        // today follows after the loop if maxRows still leaves room.
        for (QDate d = latest->addDays(1); d.isValid() && d <= yesterday; d = d.addDays(1)) {
            if (activeTab().data.size() >= maxRows) break;
            const QString text = dayText(d);
            if (seen.contains(text)) continue;
            insertDayRow(text);
            seen.insert(text);
        }
    }
    if (activeTab().data.size() < maxRows) insertDayRow(today);
}

void SheetData::fillAutoDates(int c, const QDate& anchor, int startRow)
{
    if (tabs.isEmpty()) return;
    const SheetTab& t0 = activeTab();
    if (c < 0 || c >= t0.meta.cols) return;
    const int f = std::max(startRow >= 2 ? startRow - 1 : 0, frozenRowCount());
    if (f >= t0.data.size()) return;
    const SheetMergeMap map = SheetMergeMap::build(*this);

    SheetTab& t = activeTab();
    for (int i = f; i < t.data.size(); ++i) {
        if (map.coveredBy(CellRef{i, c})) continue;
        // The day follows the distance in rows, not the number of cells written. If the row after
        // the first is covered by a merge it is skipped, and the next one gets the anchor plus two
        // days.
        const QDate d = anchor.addDays(i - f);
        if (!d.isValid()) continue;
        SheetRow& row = t.data[i];
        while (row.size() <= c) row.append(SheetCellVal());
        row[c] = row[c].withValue(SheetCellVal::text(dayText(d)));
    }
}
