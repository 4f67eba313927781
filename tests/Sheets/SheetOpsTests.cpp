/*
 * Checks edits that move rows, columns and tabs, and the merge map that is derived from a sheet.
 * Most tests fill a grid with numbered, where row r and column c hold r * 10 + c, so a value shows
 * where its cell came from. They place merges with mergeAt, run one operation, then compare cells
 * or rebuild the SheetMergeMap. The map is a snapshot of the sheet, so it is built after the edit
 * it has to describe.
 */
#include "SheetCellBuilders.h"
#include "Sheets/SheetMergeMap.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

#include <limits>

using sheettest::F;
using sheettest::N;
using sheettest::numbered;
using sheettest::T;

namespace {


// Puts a merge anchored at (r, c) and empties the cells it covers.
void mergeAt(SheetData& d, int r, int c, int cs, int rs, std::optional<SheetCellStyle> st = {})
{
    // The covered cells must be emptied, because a merge over a filled cell makes
    // SheetMergeMap::build drop every span. The loop clears the anchor too, so the merge is
    // written last. Note that the column span comes before the row span.
    for (int i = 0; i < rs; ++i) {
        for (int j = 0; j < cs; ++j) d.setCell(r + i, c + j, SheetCellVal());
    }
    d.setCell(r, c, SheetCellVal::merge(T(QStringLiteral("m")), cs, rs, st));
}

QStringList cfgKeys(const SheetData& d)
{
    // A missing map and an empty one both give an empty list. QMap keeps its keys sorted, so
    // callers can compare against a fixed order.
    return d.activeTab().meta.colCfg ? d.activeTab().meta.colCfg->keys() : QStringList();
}

const SheetCellStyle yellow{std::nullopt, std::nullopt, QStringLiteral("#FFFF00")};

}  // namespace

TEST(SheetOps, RowGuardsAndClamping)
{
    SheetData d = numbered(3, 2);
    // A negative row is clamped to 0, so the old first row moves to row 1. Row 99 is clamped to
    // the end, and the new row gets a full set of cells.
    d.insertRow(-3);
    EXPECT_EQ(d.cell(0, 0), SheetCellVal());
    EXPECT_EQ(d.cell(1, 0), N(0));
    d.insertRow(99);
    EXPECT_EQ(d.activeRowCount(), 5);
    EXPECT_EQ(d.activeTab().data.last().size(), 2);

    // 500 rows is the ceiling: both insert variants leave a full sheet as it is.
    SheetData full = SheetData::makeDefault(500, 1);
    full.insertRow(0);
    full.insertRowAdjustingMerges(0);
    EXPECT_EQ(full.activeRowCount(), 500);

    // The last row can be neither deleted nor archived, and the refused archive must not leave a
    // list behind.
    SheetData one = numbered(1, 1);
    one.deleteRow(0);
    one.deleteRowAdjustingMerges(0);
    one.archiveRow(0);
    EXPECT_EQ(one.activeRowCount(), 1);
    EXPECT_FALSE(one.activeTab().archive.has_value());
}

TEST(SheetOps, ColumnSettingsFollowTheirColumns)
{
    SheetData d = numbered(2, 3);
    SheetColCfg num;
    num.type = SheetColType::number;
    SheetColCfg date;
    date.type = SheetColType::date;
    SheetColCfg box;
    box.type = SheetColType::checkbox;
    d.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{
        {QStringLiteral("A"), num}, {QStringLiteral("B"), date}, {QStringLiteral("C"), box}};

    SheetData ins = d;
    // Settings are keyed by column letter, so an insert has to rename keys: at column 1, B becomes
    // C and C becomes D, while the new B has no entry.
    ins.insertCol(1);
    EXPECT_EQ(cfgKeys(ins), (QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("D")}));
    EXPECT_EQ(ins.activeTab().meta.colType(2), SheetColType::date);
    EXPECT_EQ(ins.activeColCount(), 4);
    EXPECT_EQ(ins.cell(0, 1), SheetCellVal());
    EXPECT_EQ(ins.cell(0, 2), N(1));

    ins.activeTab().meta.defaultColCfg = box;
    // The new column takes over the tab's default configuration, which gives the keys A, B, D and
    // E. The next insert, with a plain default, only shifts them to A, C, E and F.
    ins.insertCol(1);
    EXPECT_EQ(ins.activeTab().meta.colType(1), SheetColType::checkbox);
    ins.activeTab().meta.defaultColCfg = SheetColCfg{};
    ins.insertCol(1);
    EXPECT_EQ(cfgKeys(ins).size(), 4);  // a default configuration adds no entry

    SheetData del = d;
    // The entry of the deleted column goes and the later ones move down a letter, so the checkbox
    // of C is now found under B.
    del.deleteCol(1);
    EXPECT_EQ(cfgKeys(del), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(del.activeTab().meta.colType(1), SheetColType::checkbox);
    EXPECT_EQ(del.cell(0, 1), N(2));

    SheetData only = numbered(1, 2);
    only.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), num}};
    only.deleteCol(0);
    // Removing the last entry resets the map to no value instead of leaving an empty one.
    EXPECT_FALSE(only.activeTab().meta.colCfg.has_value());
    only.deleteCol(0);  // the last column stays
    EXPECT_EQ(only.activeColCount(), 1);

    SheetData wide = SheetData::makeDefault(1, 50);
    wide.insertCol(0);
    EXPECT_EQ(wide.activeColCount(), 50);
}

TEST(SheetOps, RulesAndWidthsFollowColumns)
{
    const struct {
        bool insert;
        int at;
        std::optional<int> dateCol;
    } cases[] = {{true, 2, 3}, {true, 3, 2}, {false, 2, std::nullopt}, {false, 0, 1}, {false, 3, 2}};
    // Both rules point at column 2 of four. Inserting at 2 pushes them to 3, inserting at 3 leaves
    // them, deleting 2 removes them, deleting 0 moves them to 1, and deleting 3 changes nothing.
    for (const auto& c : cases) {
        SheetData d = numbered(1, 4);
        d.activeTab().meta.autoDate = SheetAutoDate{2, true, 1, {}};
        d.activeTab().meta.autoArchive = SheetAutoArchive{2, SheetAutoArchiveCondType::valueEquals, QStringLiteral("x")};
        c.insert ? d.insertCol(c.at) : d.deleteCol(c.at);
        const auto& m = d.activeTab().meta;
        // Turning the rule into an optional column lets one comparison cover both a moved rule and
        // a removed one.
        EXPECT_EQ(m.autoDate ? std::optional(m.autoDate->col) : std::nullopt, c.dateCol) << c.insert << c.at;
        EXPECT_EQ(m.autoArchive ? std::optional(m.autoArchive->col) : std::nullopt, c.dateCol) << c.insert << c.at;
    }
    // A file may name a column past the widest sheet (the reader holds such a number at the end
    // of the range): it names no column before an insert and none after.
    for (const int far : {SheetData::maxCols, std::numeric_limits<int>::max()}) {
        SheetData d = numbered(1, 4);
        d.activeTab().meta.autoDate = SheetAutoDate{far, true, 1, {}};
        d.activeTab().meta.autoArchive = SheetAutoArchive{far, SheetAutoArchiveCondType::valueEquals, QStringLiteral("x")};
        d.insertCol(0);
        // The stored number must come back unchanged; adding one to the largest int would
        // overflow.
        EXPECT_EQ(d.activeTab().meta.autoDate->col, far);
        EXPECT_EQ(d.activeTab().meta.autoArchive->col, far);
    }
    SheetData w = numbered(1, 3);
    // Only one width is stored for three columns. The insert fills the missing ones with 100, so
    // the list ends up with one entry for each of the four columns.
    w.activeTab().meta.colW = {40};
    w.insertCol(1);
    EXPECT_EQ(w.activeTab().meta.colW, (QList<double>{40, 100, 100, 100}));
}

TEST(SheetOps, MergeAdjustmentOnRows)
{
    // a 1 x 3 merge anchored at row 2 of column 0
    auto base = [] {
        SheetData d = numbered(6, 2);
        mergeAt(d, 2, 0, 1, 3);
        return d;
    };
    // The merge covers rows 2 to 4. A row inserted at 3 falls inside and stretches it to four, one
    // at 2 pushes the whole merge down, and one at 5 lies just past its end. Deleting the anchor
    // row keeps the text: the next row moves up to row 2 and becomes the anchor of the remaining
    // two.
    const struct {
        const char* what;
        bool insert;
        int row;
        int anchorRow;
        int rs;
    } cases[] = {
        {"insert inside", true, 3, 2, 4},
        {"insert at the anchor", true, 2, 3, 3},
        {"insert below", true, 5, 2, 3},
        {"delete the anchor row", false, 2, 2, 2},
        {"delete a covered row", false, 3, 2, 2},
        {"delete above", false, 0, 1, 3},
    };
    for (const auto& c : cases) {
        SheetData d = base();
        c.insert ? d.insertRowAdjustingMerges(c.row) : d.deleteRowAdjustingMerges(c.row);
        const SheetMergeMap map = SheetMergeMap::build(d);
        // This also proves that the covered cells stayed empty, since a damaged tab would give no
        // spans at all.
        EXPECT_EQ(map._spans.size(), 1) << c.what;
        EXPECT_EQ(map.span(CellRef{c.anchorRow, 0}), std::make_pair(1, c.rs)) << c.what;
        EXPECT_EQ(d.cell(c.anchorRow, 0).rawText(), QStringLiteral("m")) << c.what;
        EXPECT_TRUE(SheetTab::isWithinLimits(d.activeTab())) << c.what;
    }
}

TEST(SheetOps, TwoRowMergesDissolveIntoStyledCells)
{
    for (bool styled : {true, false}) {
        for (int removed : {0, 1}) {
            SheetData d = numbered(3, 2);
            mergeAt(d, 0, 0, 1, 2, styled ? std::optional(yellow) : std::nullopt);
            d.deleteRowAdjustingMerges(removed);
            // Losing either row leaves a span of one by one, which is no merge any more. The cell
            // becomes its bare value, or a styled one if the merge had a style, and the text
            // survives even when the anchor row is the one removed.
            const SheetCellVal expect = styled ? SheetCellVal::styled(T(QStringLiteral("m")), yellow) : T(QStringLiteral("m"));
            EXPECT_EQ(d.cell(0, 0), expect) << styled << removed;
            EXPECT_TRUE(SheetMergeMap::build(d)._spans.isEmpty());
        }
    }
    // a wide merge keeps one row of span
    SheetData w = numbered(3, 3);
    mergeAt(w, 0, 0, 2, 2, yellow);
    w.deleteRowAdjustingMerges(1);
    // Two columns are still joined after the row is gone, so the merge and its style stay with a
    // row span of 1.
    EXPECT_EQ(w.cell(0, 0), SheetCellVal::merge(T(QStringLiteral("m")), 2, 1, yellow));
    // a merge of one row goes away with its row
    SheetData g = numbered(3, 3);
    mergeAt(g, 1, 0, 2, 1);
    g.deleteRowAdjustingMerges(1);
    EXPECT_TRUE(SheetMergeMap::build(g)._spans.isEmpty());
    // The former row 2 has moved up, which shows that the merged row itself was removed.
    EXPECT_EQ(g.cell(1, 0), N(20));
}

TEST(SheetOps, MergeAdjustmentOnColumns)
{
    // The merge covers columns 0 to 2. An insert at 1 widens it to four, while one at 0 only moves
    // the anchor to column 1. Deleting the anchor or a covered column leaves two columns, and the
    // text stays at column 0.
    const struct {
        const char* what;
        bool insert;
        int col;
        std::optional<SheetCellVal> anchor;  // the cell at (0, anchorCol) afterwards
        int anchorCol;
    } cases[] = {
        {"insert inside", true, 1, SheetCellVal::merge(T(QStringLiteral("m")), 4, 1), 0},
        {"insert at the anchor", true, 0, SheetCellVal::merge(T(QStringLiteral("m")), 3, 1), 1},
        {"delete the anchor column", false, 0, SheetCellVal::merge(T(QStringLiteral("m")), 2, 1), 0},
        {"delete a covered column", false, 2, SheetCellVal::merge(T(QStringLiteral("m")), 2, 1), 0},
    };
    for (const auto& c : cases) {
        SheetData d = numbered(2, 5);
        mergeAt(d, 0, 0, 3, 1);
        c.insert ? d.insertColAdjustingMerges(c.col) : d.deleteColAdjustingMerges(c.col);
        EXPECT_EQ(d.cell(0, c.anchorCol), *c.anchor) << c.what;
        EXPECT_TRUE(SheetTab::isWithinLimits(d.activeTab())) << c.what;
    }
    SheetData two = numbered(2, 3);
    mergeAt(two, 0, 0, 2, 2, yellow);
    two.deleteColAdjustingMerges(1);
    // One column wide but still two rows high, so this remains a merge.
    EXPECT_EQ(two.cell(0, 0), SheetCellVal::merge(T(QStringLiteral("m")), 1, 2, yellow));
    SheetData flat = numbered(2, 3);
    mergeAt(flat, 0, 1, 2, 1, yellow);
    flat.deleteColAdjustingMerges(1);
    // The anchor column itself was deleted here, so the text and its style pass to the column that
    // takes its place, as a plain styled cell.
    EXPECT_EQ(flat.cell(0, 1), SheetCellVal::styled(T(QStringLiteral("m")), yellow));
}

TEST(SheetOps, ArchiveRowAndDeleteTab)
{
    SheetData d = numbered(6, 1);
    d.archiveRow(4);
    ASSERT_TRUE(d.activeTab().archive);
    EXPECT_EQ(d.activeTab().archive->size(), 1);
    d.archiveRow(0);
    // Archived rows are appended in the order they were archived, not by row number: 40 from row 4
    // comes first, then 0 from row 0.
    EXPECT_EQ(*d.activeTab().archive, (QList<SheetRow>{{N(40)}, {N(0)}}));
    EXPECT_EQ(d.activeRowCount(), 4);

    SheetData t = SheetData::makeDefault(1, 1);
    t.tabs.append(t.tabs[0]);
    t.tabs.append(t.tabs[0]);
    for (int i = 0; i < 3; ++i) t.tabs[i].name = QString::number(i);
    t.activeTabIdx = 2;
    // Removing a tab in front of the active one lowers the index from 2 to 1, so the same tab
    // stays active. Deleting that active tab at the end then moves the index back to 0.
    t.deleteTab(0);
    EXPECT_EQ(t.activeTab().name, QStringLiteral("2"));
    EXPECT_EQ(t.activeTabIdx, 1);
    t.deleteTab(1);
    EXPECT_EQ(t.activeTabIdx, 0);
    t.deleteTab(0);  // the last tab stays
    t.deleteTab(5);
    EXPECT_EQ(t.tabs.size(), 1);
}

TEST(SheetMergeMap, BuildAndLookups)
{
    SheetData d = numbered(5, 4);
    mergeAt(d, 1, 1, 2, 3);
    const SheetMergeMap m = SheetMergeMap::build(d);
    // Two columns by three rows make six cells; the anchor is not counted as covered, which leaves
    // five.
    EXPECT_EQ(m._covered.size(), 5);
    for (CellRef c : {CellRef{1, 2}, CellRef{2, 1}, CellRef{2, 2}, CellRef{3, 1}, CellRef{3, 2}})
        EXPECT_EQ(m.coveredBy(c), (CellRef{1, 1}));
    EXPECT_EQ(m.span(CellRef{1, 1}), std::make_pair(2, 3));
    // Only the anchor has a span. For a covered cell, go through anchorOf first, as two lines
    // below.
    EXPECT_FALSE(m.span(CellRef{2, 2}));
    EXPECT_FALSE(m.span(CellRef{0, 0}));
    EXPECT_EQ(m.anchorOf(CellRef{3, 2}), (CellRef{1, 1}));
    EXPECT_EQ(m._rowSpanEntries, (QList<SheetMergeSpanEntry>{{CellRef{1, 1}, 2, 3}}));
    EXPECT_TRUE(m.hasRowSpan);

    SheetData wide = numbered(2, 4);
    mergeAt(wide, 0, 0, 3, 1);
    const SheetMergeMap w = SheetMergeMap::build(wide);
    EXPECT_EQ(w._covered.size(), 2);
    // The flag needs a merge more than one row high; this one is three columns wide on a single
    // row.
    EXPECT_FALSE(w.hasRowSpan);

    // a damaged tab shows every cell unmerged
    SheetData broken = numbered(3, 3);
    broken.setCell(0, 0, SheetCellVal::merge(T(QStringLiteral("m")), 2, 1));  // covers a number
    EXPECT_TRUE(SheetMergeMap::build(broken)._spans.isEmpty());
    // A span of zero columns counts as damage too, so the map stays empty.
    SheetData zero = numbered(3, 3);
    zero.setCell(0, 0, SheetCellVal::merge(T(QStringLiteral("m")), 0, 1));
    EXPECT_TRUE(SheetMergeMap::build(zero)._spans.isEmpty());
    EXPECT_TRUE(SheetMergeMap::build(SheetData{})._spans.isEmpty());
}

TEST(SheetMergeMap, BoundsAndCanMerge)
{
    EXPECT_FALSE(SheetMergeMap::bounds({}));
    // The order is first row, last row, first column, last column.
    EXPECT_EQ(SheetMergeMap::bounds({CellRef{3, 4}}), (std::array<int, 4>{3, 3, 4, 4}));

    SheetData d = numbered(5, 4);
    // Both ends of each range are included, rows first and then columns.
    auto block = [](int r0, int r1, int c0, int c1) {
        QSet<CellRef> s;
        for (int r = r0; r <= r1; ++r) {
            for (int c = c0; c <= c1; ++c) s.insert(CellRef{r, c});
        }
        return s;
    };
    // A selection can merge only if it has at least two cells, fills its bounding rectangle and
    // lies within the 5 by 4 sheet. The L shape fails because its bounds hold four cells but only
    // three are selected.
    const struct {
        const char* what;
        QSet<CellRef> sel;
        bool ok;
    } plain[] = {
        {"one cell", block(0, 0, 0, 0), false},
        {"two apart", QSet<CellRef>{CellRef{0, 0}, CellRef{0, 2}}, false},
        {"L shape", QSet<CellRef>{CellRef{0, 0}, CellRef{0, 1}, CellRef{1, 0}}, false},
        {"2 x 2", block(0, 1, 0, 1), true},
        {"past the last row", block(4, 5, 0, 0), false},
        {"past the last column", block(0, 0, 3, 4), false},
        {"negative", block(-1, 0, 0, 0), false},
    };
    for (const auto& c : plain) EXPECT_EQ(SheetMergeMap::canMerge(c.sel, d), c.ok) << c.what;

    SheetData merged = d;
    // This covers (1, 1) and (1, 2). Overlap with either cell blocks a new merge, while the block
    // starting at row 2 only borders on it and is allowed.
    mergeAt(merged, 1, 1, 2, 1);
    EXPECT_FALSE(SheetMergeMap::canMerge(block(0, 1, 0, 1), merged));  // touches the anchor
    EXPECT_FALSE(SheetMergeMap::canMerge(block(1, 2, 2, 3), merged));  // touches a covered cell
    EXPECT_TRUE(SheetMergeMap::canMerge(block(2, 3, 0, 1), merged));

    SheetData frozen = d;
    // A merge may not cross the freeze line. With one frozen row, rows 0 and 1 lie on different
    // sides of it, while rows 1 and 2 both scroll. Columns follow the same rule below.
    frozen.activeTab().meta.frozenRows = 1;
    EXPECT_FALSE(SheetMergeMap::canMerge(block(0, 1, 0, 0), frozen));
    EXPECT_TRUE(SheetMergeMap::canMerge(block(1, 2, 0, 0), frozen));
    frozen.activeTab().meta.frozenCols = 1;
    EXPECT_FALSE(SheetMergeMap::canMerge(block(1, 1, 0, 1), frozen));
    EXPECT_TRUE(SheetMergeMap::canMerge(block(1, 1, 1, 2), frozen));
}

TEST(SheetTabPick, AppliesOnlyToTheSameBody)
{
    SheetData d = SheetData::makeDefault(1, 1);
    d.tabs.append(SheetData::makeDefault(1, 1).tabs[0]);
    // The pick stores the tab's id, not its position, together with "n1" and the body text it was
    // made for. A difference in either string makes it void.
    const SheetTabPick pick{QStringLiteral("n1"), d.tabs[1].id, QStringLiteral("body")};
    EXPECT_EQ(pick.tabIndexIn(QStringLiteral("n1"), QStringLiteral("body"), d), 1);
    EXPECT_FALSE(pick.tabIndexIn(QStringLiteral("n1"), QStringLiteral("body2"), d));
    EXPECT_FALSE(pick.tabIndexIn(QStringLiteral("n2"), QStringLiteral("body"), d));
    d.tabs.removeAt(1);
    // Both strings still match here, but the id is gone from the sheet, so no index comes back
    // instead of a stale 1.
    EXPECT_FALSE(pick.tabIndexIn(QStringLiteral("n1"), QStringLiteral("body"), d));
}
