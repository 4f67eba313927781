// Rows, columns and merges; the auto-date column and archiving; column and tab settings; cell
// styles.

#include "SheetEditTestKit.h"

using namespace sheettest;

namespace {

// Every test here opens a session on the JSON of a small hand-built sheet, calls one group of
// edits and compares the resulting tab, selection and undo state with literal values. The base
// fixture sets the clock to noon on 2024-03-15, the day all dayText offsets count from, and its
// destructor waits for the thread pool, so no evaluation outlives the test's defaults store.
// Several tests count undo steps, so an edit that starts or stops recording one breaks checks far
// from its own assertions.
class SheetEditStructure : public SheetEditTest {};

}  // namespace

TEST_F(SheetEditStructure, RowAndColumnLimits)
{
    // Each case names the starting size, the edit as a member pointer and the size expected
    // afterwards. The first four sit on a limit (500 rows, 50 columns, one row, one column) and
    // must come back unchanged; the last four start at 3 x 3 and change by one.
    const struct {
        int rows, cols;
        void (SheetEditVM::*op)();
        int rowsAfter, colsAfter;
    } cases[] = {
        {500, 2, &SheetEditVM::insertRow, 500, 2}, {1, 2, &SheetEditVM::deleteRow, 1, 2},
        {2, 50, &SheetEditVM::insertCol, 2, 50},   {2, 1, &SheetEditVM::deleteCol, 2, 1},
        {3, 3, &SheetEditVM::insertRow, 4, 3},     {3, 3, &SheetEditVM::deleteRow, 2, 3},
        {3, 3, &SheetEditVM::insertCol, 3, 4},     {3, 3, &SheetEditVM::deleteCol, 3, 2},
    };
    for (const auto& c : cases) {
        SheetEditVM vm(body(numbered(c.rows, c.cols)), std::optional<QString>{});
        // Deleting needs a selection, so all cases get one; otherwise a delete could be refused
        // for that reason and not for the limit.
        vm.setSelectedCell(CellRef{0, 0});
        (vm.*c.op)();
        EXPECT_EQ(vm.sheet().activeRowCount(), c.rowsAfter);
        EXPECT_EQ(vm.sheet().activeColCount(), c.colsAfter);
        EXPECT_EQ(vm.canUndo(), c.rowsAfter != c.rows || c.colsAfter != c.cols) << "a refused edit records nothing";
    }

    SheetEditVM none(body(numbered(3, 3)), std::optional<QString>{});
    none.deleteRow();
    none.deleteCol();
    EXPECT_FALSE(none.canUndo()) << "deleting needs a selected cell";
}

// A new row goes below the selected one and a new column to the right of it, while the selection
// itself stays put. The values checked fit row * 10 + column, so N(30) marks what was row 3 and
// N(2) what was column 2 of the first row.
TEST_F(SheetEditStructure, InsertAndDeleteFollowTheSelection)
{
    SheetEditVM vm(body(numbered(5, 3)), std::optional<QString>{});
    vm.insertRow();
    EXPECT_EQ(vm.sheet().activeRowCount(), 6);
    EXPECT_EQ(vm.sheet().cell(5, 0), SheetCellVal()) << "nothing selected: a row at the bottom";

    // With row 2 selected the new row becomes row 3, so the old row 3 with its 30 is found at row
    // 4.
    vm.setSelectedCell(CellRef{2, 1});
    vm.insertRow();
    EXPECT_EQ(vm.sheet().cell(3, 0), SheetCellVal());
    EXPECT_EQ(vm.sheet().cell(4, 0), N(30));
    EXPECT_EQ(vm.selectedCell(), (CellRef{2, 1}));
    vm.insertCol();
    EXPECT_EQ(vm.sheet().cell(0, 2), SheetCellVal());
    EXPECT_EQ(vm.sheet().cell(0, 3), N(2));

    // The tab is now 7 x 4, so this is its last cell. Both deletes take the line the selection is
    // on, and the selection must step back to stay inside the tab.
    vm.setSelectedCell(CellRef{6, 3});
    vm.deleteRow();
    EXPECT_EQ(vm.selectedCell(), (CellRef{5, 3})) << "the last row went: the new last row";
    vm.deleteCol();
    EXPECT_EQ(vm.selectedCell(), (CellRef{5, 2}));
    EXPECT_EQ(vm.sheet().activeColCount(), 3);
}

// A column given by index, wherever the selection is: the selection keeps its cells, each edit
// is one undo step, and an index outside the tab changes nothing.
TEST_F(SheetEditStructure, ColumnEditsAtAGivenColumn)
{
    SheetEditVM vm(body(numbered(3, 4)), std::optional<QString>{});
    const SheetTab opened = vm.sheet().tabs[0];
    vm.setSelectedCell(CellRef{1, 2});
    vm.setSelectionEnd(CellRef{2, 0});
    // With an index the new column takes that very place, unlike the call without one, which
    // inserts to the right of the selection. The first row goes from 0 1 2 3 to 0 _ 1 2 3.
    vm.insertCol(1);
    EXPECT_EQ(vm.sheet().activeColCount(), 5);
    EXPECT_EQ(vm.sheet().cell(0, 1), SheetCellVal());
    EXPECT_EQ(vm.sheet().cell(0, 2), N(1));
    EXPECT_EQ(vm.selectedCell(), (CellRef{1, 3})) << "right of the new column: moves with its cell";
    EXPECT_EQ(vm.selectionEnd(), (CellRef{2, 0})) << "left of it: stays";

    vm.deleteCol(4);
    EXPECT_EQ(vm.sheet().cell(0, 3), N(2));
    EXPECT_EQ(vm.selectedCell(), (CellRef{1, 3})) << "left of the deleted column: stays";
    // The first row is 0 _ 1 2 before this and _ 1 2 after it. The selected cell moves from column
    // 3 to 2 and still holds 12, the value it was opened with.
    vm.deleteCol(0);
    EXPECT_EQ(vm.sheet().activeColCount(), 3);
    EXPECT_EQ(vm.sheet().cell(1, 2), N(12));
    EXPECT_EQ(vm.selectedCell(), (CellRef{1, 2}));
    EXPECT_EQ(vm.selectionEnd(), (CellRef{2, 0})) << "in the deleted column: keeps its place";
    vm.deleteCol(2);
    EXPECT_EQ(vm.selectedCell(), (CellRef{1, 1})) << "its own column went, the last one: held inside the tab";

    const SheetTab edited = vm.sheet().tabs[0];
    // Two columns are left, so 3 lies beyond even the place just after the last one. These calls
    // must also record nothing, or the undo count below would no longer fit.
    for (const int at : {-1, 3}) {
        vm.insertCol(at);
        vm.deleteCol(at);
    }
    EXPECT_EQ(vm.sheet().tabs[0], edited) << "indexes outside the tab";

    // One insertion and three deletions were accepted, which makes four steps.
    for (int step = 0; step < 4; ++step) vm.undo();
    EXPECT_EQ(vm.sheet().tabs[0], opened) << "one undo step per column";
    EXPECT_FALSE(vm.canUndo());

    // Nothing selected: the column still goes, and nothing becomes selected.
    SheetEditVM none(body(numbered(2, 3)), std::optional<QString>{});
    none.deleteCol(1);
    EXPECT_EQ(none.sheet().activeColCount(), 2);
    EXPECT_EQ(none.sheet().cell(0, 1), N(2));
    EXPECT_FALSE(none.selectedCell());
}

TEST_F(SheetEditStructure, RunningTimerMovesWithItsCell)
{
    // The second tab has the same size, so a row or column shift applied to the wrong tab would
    // hit an existing cell there and show up in the last check.
    SheetData d = numbered(8, 3);
    setCol(d, 2, colOf(SheetColType::timer));
    d.tabs.append(numbered(8, 3).tabs[0]);
    SheetEditVM vm(body(d), std::optional<QString>{});
    vm.startTimer(5, 2);
    vm.setSelectedCell(CellRef{2, 0});
    // The new row 3 lies above the timer, which goes from row 5 to 6. The timer's reference has to
    // shift along with the cells, or the measured time would end up in a neighbouring cell.
    vm.insertRow();
    EXPECT_EQ(vm.runningTimer()->cellRef, (CellRef{6, 2}));
    vm.insertCol();  // right of column 0
    EXPECT_EQ(vm.runningTimer()->cellRef, (CellRef{6, 3}));
    vm.setSelectedCell(CellRef{0, 0});
    vm.deleteRow();
    EXPECT_EQ(vm.runningTimer()->cellRef, (CellRef{5, 3}));

    // Deleting the timer's own row writes its time first; undo brings the row back as it was.
    vc->advance(7'000);
    // The snapshot is taken while the timer still runs. A single undo has to lead back to it, so
    // the written time and the deletion must be taken back together.
    const SheetTab before = vm.sheet().tabs[0];
    vm.setSelectedCell(CellRef{5, 1});
    vm.deleteRow();
    EXPECT_FALSE(vm.runningTimer());
    vm.undo();
    EXPECT_EQ(vm.sheet().tabs[0], before);

    // A timer on another tab stays where it is.
    vm.switchTab(1);
    // Row 4 is below the row inserted on the first tab, so the reference would turn into row 5 if
    // the tab were ignored.
    vm.startTimer(4, 1);
    vm.switchTab(0);
    vm.setSelectedCell(CellRef{0, 0});
    vm.insertRow();
    EXPECT_EQ(vm.runningTimer()->cellRef, (CellRef{4, 1}));
}

TEST_F(SheetEditStructure, AutoDateColumnStaysContinuous)
{
    // Dates up to today, so that opening adds none.
    SheetData d = sheetWith(5, 2);
    // The anchor is the date of the first row. Row r holds day r - 4, so the fifth row is today.
    d.activeTab().meta.autoDate = SheetAutoDate{0, false, 1, dayText(-4)};
    for (int r = 0; r < 5; ++r) d.setCell(r, 0, T(dayText(r - 4)));
    SheetEditVM vm(body(d), std::optional<QString>{});
    vm.setSelectedCell(CellRef{1, 1});
    // The column is numbered on from the anchor, row by row, and not just filled at the gap: the
    // new row 2 gets day -2, the rows below move on by one, and the sixth row becomes tomorrow.
    vm.insertRow();
    EXPECT_EQ(columnTexts(vm.sheet(), 0),
              (QStringList{dayText(-4), dayText(-3), dayText(-2), dayText(-1), dayText(0), dayText(1)}));
    // Deleting the first row must not make the column start at day -3. The dates are written again
    // from the anchor, and the last one is today once more.
    vm.setSelectedCell(CellRef{0, 1});
    vm.deleteRow();
    EXPECT_EQ(columnTexts(vm.sheet(), 0), (QStringList{dayText(-4), dayText(-3), dayText(-2), dayText(-1), dayText(0)}))
        << "dates start at the anchor";

    // Without an anchor the first row's date leads; a first row that is no date changes nothing.
    vm.setAutoDate(SheetAutoDate{0, false, 1, std::nullopt});
    // This date replaces the first row's text and becomes the start of the series: the insertion
    // below makes six rows, so row 5 is five days later, 2024-06-06.
    vm.commitCell(QStringLiteral("2024-06-01"), 0, 0, true, true, false);
    vm.setSelectedCell(CellRef{0, 1});
    vm.insertRow();
    EXPECT_EQ(vm.sheet().cell(5, 0), T(QStringLiteral("2024-06-06")));
    // The sync copies the first row's date into the settings. From then on the start no longer
    // depends on that cell, as the next step shows by putting a heading there.
    vm.syncAutoDateAnchor();
    EXPECT_EQ(vm.sheet().activeTab().meta.autoDate->anchor, QStringLiteral("2024-06-01"));
    vm.commitCell(QStringLiteral("Date"), 0, 0, true, true, false);
    vm.syncAutoDateAnchor();
    EXPECT_EQ(vm.sheet().activeTab().meta.autoDate->anchor, QStringLiteral("2024-06-01"));
}

TEST_F(SheetEditStructure, MergeAndUnmerge)
{
    SheetData d = sheetWith(4, 4, {{0, 0, N(1)}, {0, 1, N(2)}, {1, 0, N(3)}, {1, 1, N(4)}});
    // The anchor starts with a style, yet after merging it must equal a merge built from the bare
    // N(1).
    d.setCell(0, 0, SheetCellVal::styled(N(1), SheetCellStyle{SheetCellAlign::left, std::nullopt, std::nullopt}));
    d.activeTab().meta.frozenRows = 1;
    SheetEditVM vm(body(d), std::optional<QString>{});

    // Refused: not a full rectangle, across the frozen rows, or into an existing merge.
    vm.setSelectedCell(CellRef{1, 0});
    // Two cells on a diagonal span a 2 x 2 box but fill only half of it, so there is no rectangle
    // to merge.
    vm.setExtraSelectedCells({CellRef{2, 1}});
    vm.mergeCells();
    vm.setExtraSelectedCells({});
    vm.setSelectedCell(CellRef{0, 0});
    // Row 0 is frozen and row 1 is not, so this block would straddle the border between the two
    // areas.
    vm.setSelectionEnd(CellRef{1, 1});
    vm.mergeCells();
    EXPECT_FALSE(vm.canUndo());

    // The session was opened from a JSON copy, so changing d does not reach it; the same block is
    // tried again in a new session without frozen rows.
    d.activeTab().meta.frozenRows.reset();
    SheetEditVM free(body(d), std::optional<QString>{});
    free.setSelectedCell(CellRef{0, 0});
    free.setSelectionEnd(CellRef{1, 1});
    free.mergeCells();
    // Only the top left value survives. The 2, 3 and 4 of the covered cells are cleared, and the
    // range selection shrinks to the anchor.
    EXPECT_EQ(free.sheet().cell(0, 0), SheetCellVal::merge(N(1), 2, 2));
    for (const CellRef c : {CellRef{0, 1}, CellRef{1, 0}, CellRef{1, 1}}) EXPECT_EQ(free.sheet().cell(c.row, c.col), SheetCellVal());
    EXPECT_EQ(free.selectedCell(), (CellRef{0, 0}));
    EXPECT_FALSE(free.selectionEnd());
    EXPECT_TRUE(free.isSelectedCellMerged());

    free.setSelectedCell(CellRef{1, 1});
    free.setSelectionEnd(CellRef{2, 2});
    free.mergeCells();
    EXPECT_EQ(free.sheet().cell(2, 2), SheetCellVal()) << "overlaps the first merge";

    // Unmerging from a covered cell: the anchor keeps its value, loses the merge's style.
    free.setCellBgColor(0, 0, QStringLiteral("#00FF00"));
    // Cell (1,1) holds no merge itself; it has to be traced to its anchor (0,0), which is also
    // where the selection ends up.
    free.setSelectedCell(CellRef{1, 1});
    free.unmergeCells();
    EXPECT_EQ(free.sheet().cell(0, 0), N(1));
    EXPECT_EQ(free.selectedCell(), (CellRef{0, 0}));
    EXPECT_FALSE(free.isSelectedCellMerged());
}

TEST_F(SheetEditStructure, MergesFollowInsertedAndDeletedLines)
{
    SheetData d = sheetWith(5, 5);
    // The two numbers of a merge are columns, then rows: this one covers columns 0 to 2 of row 0,
    // the next one rows 1 to 3 of column 4.
    d.setCell(0, 0, SheetCellVal::merge(T(QStringLiteral("wide")), 3, 1));
    d.setCell(1, 4, SheetCellVal::merge(T(QStringLiteral("tall")), 1, 3));
    SheetEditVM vm(body(d), std::optional<QString>{});
    vm.setSelectedCell(CellRef{3, 0});
    vm.insertCol();  // a new column 1, inside the wide merge
    EXPECT_EQ(vm.sheet().cell(0, 0).cs(), 4);
    // Row 1 holds the anchor and the text of the tall merge. Both must pass to the next covered
    // row, which moves up into row 1, and the height drops from 3 to 2. The column is 5 by now
    // because of the insertion before.
    vm.setSelectedCell(CellRef{1, 1});
    vm.deleteRow();  // the tall merge's anchor row
    EXPECT_EQ(vm.sheet().cell(1, 5), SheetCellVal::merge(T(QStringLiteral("tall")), 1, 2));
    EXPECT_EQ(vm.mergeMap().coveredBy(CellRef{2, 5}), (CellRef{1, 5}));
}

TEST_F(SheetEditStructure, ColumnSettings)
{
    SheetData d = sheetWith(3, 5);
    d.activeTab().meta.colW = {120, 80};
    SheetEditVM vm(body(d), std::optional<QString>{});
    // The width list may be shorter than the tab. Setting column 4 first pads the missing columns
    // 2 and 3 with 100, so that positions in the list keep matching column numbers.
    vm.setColWidth(4, 150);
    EXPECT_EQ(vm.sheet().activeTab().meta.colW, (QList<double>{120, 80, 100, 100, 150}));
    // The tab's columns end at 4, so this width has no column and the list must not grow.
    vm.setColWidth(5, 10);
    EXPECT_EQ(vm.sheet().activeTab().meta.colW.size(), 5);

    // Turning a column into a select gives it the default options, but only if it has none:
    // choosing the type again below must keep the column's own list.
    vm.setColType(1, SheetColType::select);
    EXPECT_EQ(vm.sheet().activeTab().meta.selectOpts(1), SheetSelectOpt::defaultOpts());
    const QList<SheetSelectOpt> own{{QStringLiteral("A"), QStringLiteral("#000000")}};
    vm.setColSelectOpts(1, own);
    vm.setColType(1, SheetColType::select);
    EXPECT_EQ(vm.sheet().activeTab().meta.selectOpts(1), own);

    vm.setColType(2, SheetColType::number);
    vm.setColType(2, SheetColType::text);
    EXPECT_FALSE(vm.sheet().activeTab().meta.colEntry(2)) << "back to the default: no entry";
    SheetFmt fmt;
    fmt.cat = SheetFmtCat::auto_;
    // A setting equal to its default is not stored. An automatic format therefore leaves no entry,
    // while the currency format below creates one.
    vm.setColFmt(3, fmt);
    EXPECT_FALSE(vm.sheet().activeTab().meta.colEntry(3));
    fmt.cat = SheetFmtCat::currency;
    fmt.decimals = 0;
    vm.setColFmt(3, fmt);
    EXPECT_EQ(vm.sheet().activeTab().meta.fmt(3), fmt);

    SheetCondRule rule;
    rule.op = SheetCondOp::isEmpty;
    vm.setColCondRules(4, {rule});
    SheetValidation valid;
    valid.type = SheetValidType::wholeNum;
    vm.setColValidation(4, valid);
    EXPECT_EQ(vm.sheet().activeTab().meta.validation(4), valid);
    // An entry lives as long as one of its settings differs from the default. The rules go first
    // and the validation second, and only then is column 4 without an entry.
    vm.setColCondRules(4, {});
    vm.setColValidation(4, std::nullopt);
    EXPECT_FALSE(vm.sheet().activeTab().meta.colEntry(4));
    vm.setColStartRow(4, 3);
    EXPECT_TRUE(vm.sheet().activeTab().meta.isBeforeStartRow(1, 4));
    vm.setColStartRow(4, std::nullopt);

    // Columns 2, 3 and 4 are back to their defaults by now. Entries are keyed by column letters,
    // so B is column 1, which keeps its entry because of its options although its type is text
    // again.
    vm.setColFmt(3, SheetFmt{});
    vm.setColType(1, SheetColType::text);
    EXPECT_EQ(vm.sheet().activeTab().meta.colCfg->keys(), QStringList{QStringLiteral("B")}) << "its options stay";
    vm.setColSelectOpts(1, {});
    EXPECT_EQ(vm.sheet().activeTab().meta.colCfg->keys(), QStringList{QStringLiteral("B")})
        << "an empty option list is a setting of its own";
    EXPECT_FALSE(vm.canUndo()) << "column settings are not in the history";

    SheetEditVM plain(body(sheetWith(2, 2)), std::optional<QString>{});
    plain.setColType(0, SheetColType::timer);
    plain.setColType(0, SheetColType::text);
    EXPECT_FALSE(plain.sheet().activeTab().meta.colCfg) << "no entry left: no settings map";
}

TEST_F(SheetEditStructure, TabSettings)
{
    SheetEditVM vm(body(sheetWith(2, 4)), std::optional<QString>{});
    // Returns a copy of the settings, taken anew at each call, so each check sees the state after
    // the latest setter.
    auto m = [&] { return vm.sheet().activeTab().meta; };
    // Frozen lines are held to one less than the tab has, so one row and one column can still
    // scroll: 3 becomes 1 of 2 rows, and 10 becomes 3 of 4 columns. Zero removes the setting.
    vm.setFrozenRows(3);
    EXPECT_EQ(m().frozenRows, 1);
    vm.setFrozenRows(0);
    EXPECT_FALSE(m().frozenRows);
    vm.setFrozenCols(10);
    EXPECT_EQ(m().frozenCols, 3);
    vm.setRowHeight(40);
    // 36 is the default height, as 13 is the default font size. Setting a default removes the
    // stored value.
    vm.setRowHeight(36);
    EXPECT_FALSE(m().rowHeight);
    vm.setFontSize(14);
    EXPECT_EQ(m().fontSize, 14);
    vm.setFontSize(13);
    EXPECT_FALSE(m().fontSize);
    vm.setDefaultColCfg(SheetColCfg{});
    EXPECT_FALSE(m().defaultColCfg);
    vm.setDefaultColCfg(colOf(SheetColType::checkbox));
    EXPECT_EQ(m().defaultColCfg, colOf(SheetColType::checkbox));
    EXPECT_TRUE(vm.hasChanges());
    EXPECT_FALSE(vm.canUndo());

    // With a single row and column the bound is zero, which again means no setting at all.
    SheetEditVM one(body(sheetWith(1, 1)), std::optional<QString>{});
    one.setFrozenRows(1);
    one.setFrozenCols(1);
    EXPECT_FALSE(one.sheet().activeTab().meta.frozenRows);
    EXPECT_FALSE(one.sheet().activeTab().meta.frozenCols);
}

TEST_F(SheetEditStructure, CellStyles)
{
    SheetData d = sheetWith(3, 3, {{0, 0, N(5)}});
    SheetColCfg right = colOf(SheetColType::text);
    right.align = SheetCellAlign::right;
    setCol(d, 0, right);
    d.setCell(1, 1, SheetCellVal::merge(T(QStringLiteral("m")), 2, 2));
    SheetEditVM vm(body(d), std::optional<QString>{});

    // Column 0 is already aligned right, so the cell needs no style for it and no undo step is
    // recorded.
    vm.setCellAlign(0, 0, SheetCellAlign::right);
    EXPECT_EQ(vm.sheet().cell(0, 0), N(5)) << "the column's own alignment is no cell style";
    vm.setCellAlign(0, 0, SheetCellAlign::left);
    vm.setCellTextColor(0, 0, QStringLiteral("#112233"));
    EXPECT_EQ(vm.sheet().cell(0, 0),
              SheetCellVal::styled(N(5), SheetCellStyle{SheetCellAlign::left, QStringLiteral("#112233"), std::nullopt}));
    vm.setCellAlign(0, 0, std::nullopt);
    vm.setCellTextColor(0, 0, std::nullopt);
    EXPECT_EQ(vm.sheet().cell(0, 0), N(5)) << "no style left: a plain cell again";

    vm.setCellBgColor(1, 1, QStringLiteral("#FFFF00"));
    vm.setCellBgColor(1, 1, std::nullopt);
    EXPECT_EQ(vm.sheet().cell(1, 1), SheetCellVal::merge(T(QStringLiteral("m")), 2, 2)) << "the merge stays";

    // Row 9 lies outside the three rows, so the tab grows to 10. Growing and colouring together
    // make one undo step.
    vm.setCellBgColor(9, 0, QStringLiteral("#FFFF00"));
    EXPECT_EQ(vm.sheet().activeRowCount(), 10);
    EXPECT_EQ(vm.sheet().cell(9, 0).style()->bgColor, QStringLiteral("#FFFF00"));
    // The seven steps are four changes to the alignment and text colour of (0,0), two to the
    // background of the merge and one for the styled cell in row 9.
    int undos = 0;
    while (vm.canUndo()) {
        vm.undo();
        ++undos;
    }
    EXPECT_EQ(undos, 7) << "a style edit that changes nothing adds no second entry";
    EXPECT_EQ(vm.sheet(), vm.origSheet());
}

// ---- Automatic dates and archiving ----------------------------------------------------------

TEST_F(SheetEditStructure, DateFillGivesRoomFromTheAnchorToToday)
{
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(noonMarch15());
    // The first dated row is the later of the frozen rows and the start row, which counts from 1:
    // start row 3 gives row 2 with one frozen row, and two frozen rows give row 2 with start row
    // 1. At least 30 dated rows follow, hence 32, and more when the anchor is further back, up to
    // the limit of 500 rows.
    const struct {
        int rows;
        std::optional<int> frozen;
        int startRow;
        QDateTime anchor;
        int rowsAfter;
        int firstDated;
    } cases[] = {
        {5, {}, 1, now.addDays(-40), 45, 0},
        {5, {}, 1, now.addDays(3), 30, 0},
        {498, {}, 1, now.addDays(-600), 500, 0},
        {5, 1, 3, now.addDays(-1), 32, 2},
        {5, 2, 1, now.addDays(-1), 32, 2},
    };
    for (const auto& c : cases) {
        SheetData d = sheetWith(c.rows, 2);
        d.activeTab().meta.frozenRows = c.frozen;
        d.activeTab().meta.colW = {100, 150};
        SheetEditVM vm(body(d), std::optional<QString>{});
        vm.applyAutoDateFill(0, c.anchor, c.startRow);
        // The second fill has the same anchor and start, so it must find enough rows already
        // there; the row count is checked after both.
        vm.applyAutoDateFill(1, c.anchor, c.startRow);
        EXPECT_EQ(vm.sheet().activeRowCount(), c.rowsAfter) << c.rows;
        EXPECT_EQ(vm.sheet().cell(c.firstDated, 0), T(SheetData::dayText(c.anchor.date())));
        if (c.firstDated > 0) {
            EXPECT_EQ(vm.sheet().cell(c.firstDated - 1, 0), SheetCellVal());
        }
        // The dates run without a gap to the last row. From an anchor 40 days back, 45 rows end
        // four days after today; from 600 days back the limit stops them 101 days before it.
        EXPECT_EQ(vm.sheet().cell(vm.sheet().activeRowCount() - 1, 0),
                  T(SheetData::dayText(c.anchor.date().addDays(vm.sheet().activeRowCount() - 1 - c.firstDated))));
        // A date column is widened to at least 130: 100 is raised, 150 is left alone.
        EXPECT_EQ(vm.sheet().activeTab().meta.colW, (QList<double>{130, 150}));
        EXPECT_FALSE(vm.canUndo());
    }
}

TEST_F(SheetEditStructure, DatesAddedWhenOpened)
{
    // Without gap filling only today is added, with it also each missed day. In the last case
    // today is already present, so nothing is added even though the bottom row is five days old.
    const struct {
        bool fillGaps;
        QStringList column;
        QStringList expected;
    } cases[] = {
        {false, {dayText(-3)}, {dayText(-3), dayText(0)}},
        {true, {dayText(-3)}, {dayText(-3), dayText(-2), dayText(-1), dayText(0)}},
        {true, {dayText(0), dayText(-5)}, {dayText(0), dayText(-5)}},
    };
    for (const auto& c : cases) {
        SheetData d = sheetWith(int(c.column.size()), 2);
        for (int r = 0; r < c.column.size(); ++r) d.setCell(r, 0, T(c.column[r]));
        d.activeTab().meta.autoDate = SheetAutoDate{0, c.fillGaps, 1, std::nullopt};
        // Opening the session is what adds the dates; no edit is made before the check.
        SheetEditVM vm(body(d), std::optional<QString>{});
        EXPECT_EQ(columnTexts(vm.sheet(), 0), c.expected);
    }
}

TEST_F(SheetEditStructure, ArchiveRules)
{
    // Opens a tab with the given first column, runs one rule on it and returns a copy of the
    // sheet, which outlives the session.
    auto run = [&](const QList<SheetCellVal>& column, SheetAutoArchiveCondType type, const QString& value,
                   std::optional<int> frozen = {}) {
        SheetData d = sheetWith(int(column.size()), 2);
        for (int r = 0; r < column.size(); ++r) d.setCell(r, 0, column[r]);
        d.activeTab().meta.frozenRows = frozen;
        SheetEditVM vm(body(d), std::optional<QString>{});
        vm.setSelectedCell(CellRef{int(column.size()) - 1, 1});
        vm.setAutoArchive(SheetAutoArchive{0, type, value});
        vm.runAutoArchive();
        EXPECT_FALSE(vm.canUndo());
        return vm.sheet();
    };
    using enum SheetAutoArchiveCondType;
    // Older than 7 days is strict: day -8 goes and day -7 stays. A text that is no date never
    // matches.
    const SheetData days = run({T(dayText(-8)), T(dayText(-7)), T(QStringLiteral("x"))}, olderThanDays, QStringLiteral("7"));
    EXPECT_EQ(columnTexts(days, 0), (QStringList{dayText(-7), QStringLiteral("x")}));
    EXPECT_EQ(days.activeTab().archive->size(), 1);
    EXPECT_FALSE(run({T(dayText(-30))}, olderThanDays, QStringLiteral("7.5")).activeTab().archive);
    EXPECT_EQ(columnTexts(run({T(dayText(-40)), T(dayText(-20))}, olderThanMonths, QStringLiteral("0")), 0),
              (QStringList{dayText(-20)}));

    // The comparison is case-sensitive, so only the first of the five rows goes.
    const SheetData done = run({T(QStringLiteral("Done")), T(QStringLiteral("done")), N(1), T(QStringLiteral("1.0")), N(2)},
                               valueEquals, QStringLiteral("Done"));
    EXPECT_EQ(done.activeRowCount(), 4);
    // Values are compared as text: the number 1 reads as "1" and is archived, while the text "1.0"
    // is a different value.
    const SheetData one = run({T(QStringLiteral("Done")), N(1), T(QStringLiteral("1.0"))}, valueEquals, QStringLiteral("1"));
    EXPECT_EQ(columnTexts(one, 0), (QStringList{QStringLiteral("Done"), QStringLiteral("1.0")}));

    const SheetData all = run({N(1), N(1), N(1)}, valueEquals, QStringLiteral("1"));
    EXPECT_EQ(all.activeRowCount(), 1) << "the last row stays";
    EXPECT_EQ(all.activeTab().archive->size(), 2);

    // The frozen first row matches as well, but is left out of the rule; only the second row goes.
    const SheetData header = run({N(1), N(1), N(2)}, valueEquals, QStringLiteral("1"), 1);
    EXPECT_EQ(columnTexts(header, 0), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
}

TEST_F(SheetEditStructure, ArchivingByHand)
{
    SheetData d = sheetWith(5, 2);
    for (int r = 0; r < 5; ++r) d.setCell(r, 0, N(r));
    SheetEditVM vm(body(d), std::optional<QString>{});
    vm.setSelectedCell(CellRef{4, 0});
    // Row numbers refer to the tab as it is at each call. Archiving row 1 leaves 0 2 3 4, so row 3
    // is then the one with the 4, and the selection has moved up with it.
    vm.archiveRow(1);
    vm.archiveRow(3);  // the row that held 4
    EXPECT_EQ(vm.selectedCell(), (CellRef{2, 0})) << "the selected row is gone: the last row";
    vm.setAutoArchive(SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("3")});
    vm.runAutoArchive();
    // Rows archived by hand are added at the end, 1 and then 4, while the rule's row 3 is put in
    // front of them.
    QStringList archived;
    for (const SheetRow& row : *vm.sheet().activeTab().archive) archived << row[0].rawText();
    EXPECT_EQ(archived, (QStringList{"3", "1", "4"}));
    // Undo puts back the whole tab from before the second hand archiving, rule run included.
    vm.undo();
    EXPECT_EQ(columnTexts(vm.sheet(), 0), (QStringList{"0", "2", "3", "4"}));
    EXPECT_EQ(vm.sheet().activeTab().archive->size(), 1);

    // A tab keeps at least one row, so archiving its only one is refused and leaves no undo step.
    SheetEditVM single(body(sheetWith(1, 1)), std::optional<QString>{});
    single.archiveRow(0);
    EXPECT_FALSE(single.canUndo());
}
