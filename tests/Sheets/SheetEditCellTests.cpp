// Cell commits by column type, typed dates and durations, validation, growth of the tab,
// checkboxes and cell timers.

#include "SheetEditTestKit.h"

using namespace sheettest;

namespace {

// Drives SheetEditVM with typed text and timer runs, then compares what comes back with what the
// sheet holds. Tests that depend on column type start from typedSheet, and the rest build plain
// tabs with sheetWith. A commit is judged from several sides: the text it returns, the stored
// cell, the banners collected by the fixture's shell, and whether an Undo became available. Timer
// tests move the fixture's clock vc by hand, so the seconds written are exact. The shell keeps its
// banners across view models within a test, so a test that loops over cases has to clear them
// itself.
class SheetEditCells : public SheetEditTest {
protected:
    // A 12-row tab whose columns are text, number, timer, date, checkbox and select, with the
    // first row frozen as a header.
    SheetData typedSheet()
    {
        // Seven columns but only six types: column 6 keeps its default configuration until a test
        // sets one. Twelve rows let the tests commit at row 3 without the growth that sets in near
        // the end of a tab.
        SheetData d = sheetWith(12, 7);
        // The order here must match enum Col below, which the tests use as column indexes.
        const SheetColType types[] = {SheetColType::text,     SheetColType::number, SheetColType::timer,
                                      SheetColType::date,     SheetColType::checkbox, SheetColType::select};
        for (int c = 0; c < 6; ++c) setCol(d, c, colOf(types[c]));
        // Makes row 0 a header, which skips column types and validation. Tests of typed behaviour
        // therefore work on lower rows.
        d.activeTab().meta.frozenRows = 1;
        return d;
    }
};

// Unscoped on purpose of use as plain int column indexes; a value moved here without the same move
// in typedSheet would point tests at a column of another type.
enum Col { textCol, numberCol, timerCol, dateCol, checkboxCol, selectCol };

}  // namespace

// Accepted input returns the text to show and stores the value. Refused input leaves the old
// value, returns that value's raw text and raises a warning: "12abc" over 7 gives back "7", and
// "abc" over a timer's 60 gives "60", not a formatted duration.
TEST_F(SheetEditCells, CommitsByColumnType)
{
    // Number, checkbox and select input is trimmed, while text keeps its spaces unless it is
    // nothing but spaces, which empties the cell. "1h30m" becomes 3600 + 1800 = 5400 seconds.
    // Slashed dates read month first, so 3/5/2024 is 5 March, but 13/5/2024 falls back to day
    // first because there is no month 13. The escaped punctuation is returned as typed yet stored
    // as plain brackets and comma; its literals are split because a hex escape would otherwise
    // swallow the "A" of "A1" as another digit.
    const struct {
        int col;
        SheetCellVal before;
        const char* typed;
        const char* returned;
        SheetCellVal stored;
        const char* warning;
    } cases[] = {
        {numberCol, {}, "1,234.5", "1234.5", N(1234.5), nullptr},
        {numberCol, {}, "1 000", "1000", N(1000), nullptr},
        {numberCol, N(7), "12abc", "7", N(7), "Invalid number"},
        {numberCol, N(7), "inf", "7", N(7), "Invalid number"},
        {numberCol, {}, " =A1*2 ", "=A1*2", F(QStringLiteral("=A1*2")), nullptr},
        {numberCol, {}, "=SUM\xEF\xBC\x88" "A1\xEF\xBC\x8C" "A2\xEF\xBC\x89", "=SUM\xEF\xBC\x88" "A1\xEF\xBC\x8C" "A2\xEF\xBC\x89",
         F(QStringLiteral("=SUM(A1,A2)")), nullptr},
        {textCol, {}, "42", "42", N(42), nullptr},
        {textCol, {}, "=SUM(A1:A5)", "=SUM(A1:A5)", F(QStringLiteral("=SUM(A1:A5)")), nullptr},
        {textCol, {}, "word ", "word ", T(QStringLiteral("word ")), nullptr},
        {textCol, T(QStringLiteral("word")), " word", " word", T(QStringLiteral(" word")), nullptr},
        {textCol, N(5), "  ", "", {}, nullptr},
        {timerCol, {}, "1h30m", "1:30:00", N(5400), nullptr},
        {timerCol, N(60), "abc", "60", N(60), "Invalid duration"},
        {dateCol, {}, "2024/03/05", "2024-03-05", T(QStringLiteral("2024-03-05")), nullptr},
        {dateCol, {}, "3/5/2024", "2024-03-05", T(QStringLiteral("2024-03-05")), nullptr},
        {dateCol, {}, "13/5/2024", "2024-05-13", T(QStringLiteral("2024-05-13")), nullptr},
        {dateCol, T(QStringLiteral("2024-01-01")), "yesterday", "2024-01-01", T(QStringLiteral("2024-01-01")),
         "Invalid date format"},
        {checkboxCol, {}, " x ", "x", T(QStringLiteral("x")), nullptr},
        {selectCol, {}, "Done ", "Done", T(QStringLiteral("Done")), nullptr},
    };
    for (const auto& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        // A new sheet and view model for each case, so canUndo below reflects this one commit.
        SheetData d = typedSheet();
        d.setCell(3, c.col, c.before);
        SheetEditVM vm(body(d), QStringLiteral("file-c"));
        shell.warningBanners.clear();
        EXPECT_EQ(vm.commitCell(typed, 3, c.col), QString::fromUtf8(c.returned)) << c.typed;
        EXPECT_EQ(vm.sheet().cell(3, c.col), c.stored) << c.typed;
        EXPECT_EQ(shell.warningBanners, c.warning ? QStringList{QString::fromLatin1(c.warning)} : QStringList()) << c.typed;
        // An undo entry exists exactly when the input was accepted; a refused commit must not
        // leave an empty step in the history.
        EXPECT_EQ(vm.canUndo(), !c.warning) << c.typed;
    }
}

TEST_F(SheetEditCells, UnchangedInputDoesNothing)
{
    SheetData d = typedSheet();
    d.setCell(3, numberCol, N(12));
    d.setCell(3, textCol, T(QStringLiteral("word")));
    SheetEditVM vm(body(d), QStringLiteral("file-c"));
    // Counts runs of the callback passed to commitCell. It must stay at 0, since " 12 " trims to
    // the number already stored and "word" matches the cell exactly.
    int calls = 0;
    EXPECT_EQ(vm.commitCell(QStringLiteral(" 12 "), 3, numberCol, true, true, true, [&] { ++calls; }), QStringLiteral("12"));
    EXPECT_EQ(vm.commitCell(QStringLiteral("word"), 3, textCol, true, true, true, [&] { ++calls; }), QStringLiteral("word"));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(vm.canUndo());
    EXPECT_FALSE(vm.hasChanges());
    EXPECT_EQ(vm.sheet().activeRowCount(), 12) << "nothing was expanded";
}

TEST_F(SheetEditCells, HeaderRowsTakeEverythingAsText)
{
    SheetEditVM vm(body(typedSheet()), QStringLiteral("file-c"));
    EXPECT_EQ(vm.commitCell(QStringLiteral("Due  "), 0, dateCol), QStringLiteral("Due  "));
    EXPECT_EQ(vm.sheet().cell(0, dateCol), T(QStringLiteral("Due  ")));
    // The same text in a number column below the header would be refused with a warning.
    EXPECT_EQ(vm.commitCell(QStringLiteral("abc"), 0, numberCol), QStringLiteral("abc"));
    EXPECT_TRUE(shell.warningBanners.isEmpty());
}

TEST_F(SheetEditCells, ValidationModes)
{
    SheetData d = typedSheet();
    // No validMode is set here, so this column shows the default mode: a value outside the list is
    // refused and the cell goes back to "No".
    SheetColCfg strict = colOf(SheetColType::text);
    strict.validType = SheetValidType::oneOf;
    strict.validList = QStringList{QStringLiteral("Yes"), QStringLiteral("No")};
    setCol(d, textCol, strict);
    SheetColCfg warn = colOf(SheetColType::select);
    warn.validType = SheetValidType::textLen;
    warn.validMax = QStringLiteral("3");
    // In this mode a failed check only informs: "longer" has 6 characters against a maximum of 3,
    // yet it is stored and the column's own message appears as an info banner.
    warn.validMode = SheetValidMode::warning;
    warn.validMsg = QStringLiteral("Keep it short");
    setCol(d, selectCol, warn);
    d.setCell(2, textCol, T(QStringLiteral("No")));
    SheetEditVM vm(body(d), QStringLiteral("file-v"));

    EXPECT_EQ(vm.commitCell(QStringLiteral("maybe"), 2, textCol), QStringLiteral("No"));
    EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Invalid input")});
    // Has to come before the "Yes" commit, which does add an undo entry.
    EXPECT_FALSE(vm.canUndo());
    EXPECT_EQ(vm.commitCell(QStringLiteral("Yes"), 2, textCol), QStringLiteral("Yes"));

    EXPECT_EQ(vm.commitCell(QStringLiteral("longer"), 2, selectCol), QStringLiteral("longer"));
    EXPECT_EQ(shell.infoBanners, QStringList{QStringLiteral("Keep it short")});
    EXPECT_EQ(vm.sheet().cell(2, selectCol), T(QStringLiteral("longer")));

    // Header rows are never validated.
    EXPECT_EQ(vm.commitCell(QStringLiteral("Answer"), 0, textCol), QStringLiteral("Answer"));
    // Still only the banner from "maybe", as the banners are not cleared in between; "Answer" is
    // not in the list but raised nothing.
    EXPECT_EQ(shell.warningBanners.size(), 1);
}

TEST_F(SheetEditCells, EditsKeepStylesAndMergeSpans)
{
    // Style and merge span wrap the value, so a commit replaces only what is inside. Clearing such
    // a cell leaves an empty value in its wrapper, not a plain empty cell, and a merge keeps its 2
    // by 2 span.
    SheetData d = sheetWith(12, 4);
    const SheetCellStyle red{SheetCellAlign::right, QStringLiteral("#FF0000"), std::nullopt};
    d.setCell(2, 0, SheetCellVal::styled(N(3), red));
    d.setCell(4, 0, SheetCellVal::merge(T(QStringLiteral("m")), 2, 2, red));
    SheetEditVM vm(body(d), QStringLiteral("file-s"));
    vm.commitCell(QString(), 2, 0);
    EXPECT_EQ(vm.sheet().cell(2, 0), SheetCellVal::styled(SheetCellVal(), red));
    vm.commitCell(QStringLiteral("new"), 4, 0);
    EXPECT_EQ(vm.sheet().cell(4, 0), SheetCellVal::merge(T(QStringLiteral("new")), 2, 2, red));
    vm.commitCell(QString(), 4, 0);
    EXPECT_EQ(vm.sheet().cell(4, 0), SheetCellVal::merge(SheetCellVal(), 2, 2, red));
}

TEST_F(SheetEditCells, TabGrowsNearItsEdges)
{
    // A commit fewer than 6 rows from the end leaves 5 spare rows added, up to 500: row 10 of 12
    // gives 17, while row 6 of 12 adds none. A row beyond the tab first extends it to that row, so
    // row 20 gives 21 + 5 = 26. Columns grow by one from the last column, up to 50.
    const struct {
        int rows, cols, row, col;
        int rowsAfter, colsAfter;
    } cases[] = {
        {5, 3, 0, 2, 10, 4},      // the last column adds one column (and row 0 is within 5 of the end)
        {12, 3, 10, 0, 17, 3},    // row index 10 of 12
        {12, 3, 6, 0, 12, 3},     // far from the edges
        {498, 3, 497, 0, 500, 3}, // up to the limit only
        {500, 3, 499, 0, 500, 3},
        {5, 50, 0, 49, 10, 50},
        {5, 3, 20, 60, 26, 50},   // a cell beyond the tab: rows to it, columns to the limit
    };
    for (const auto& c : cases) {
        SheetEditVM vm(body(sheetWith(c.rows, c.cols)), QStringLiteral("file-g"));
        vm.commitCell(QStringLiteral("x"), c.row, c.col);
        EXPECT_EQ(vm.sheet().activeRowCount(), c.rowsAfter) << c.rows << " " << c.row;
        EXPECT_EQ(vm.sheet().activeColCount(), c.colsAfter) << c.cols << " " << c.col;
        vm.undo();
        EXPECT_EQ(vm.sheet(), vm.origSheet()) << "undo takes the growth back too";
    }
}

TEST_F(SheetEditCells, CheckboxToggles)
{
    // Any number other than zero counts as checked and goes to 0; zero, including negative zero,
    // goes to 1. Empty, text and formula cells also go to 1, so "=1" is replaced without regard to
    // its result.
    const std::pair<SheetCellVal, SheetCellVal> cases[] = {
        {SheetCellVal(), N(1)}, {N(1), N(0)}, {N(0.5), N(0)}, {N(0), N(1)}, {N(-0.0), N(1)},
        {T(QStringLiteral("yes")), N(1)}, {F(QStringLiteral("=1")), N(1)},
    };
    for (const auto& [before, after] : cases) {
        SheetEditVM vm(body(sheetWith(12, 3, {{1, 0, before}})), QStringLiteral("file-b"));
        vm.toggleCheckbox(1, 0);
        EXPECT_EQ(vm.sheet().cell(1, 0), after) << before.rawText().toStdString();
        EXPECT_TRUE(vm.canUndo());
    }
}

TEST_F(SheetEditCells, SelectedCellSettersAndMovingDown)
{
    SheetEditVM vm(body(typedSheet()), QStringLiteral("file-p"));
    // Nothing is selected yet, so the setter has no cell to write and adds no undo step.
    vm.setSelectedCellText(QStringLiteral("ignored"));
    EXPECT_FALSE(vm.canUndo());
    vm.setSelectedCell(CellRef{3, numberCol});
    vm.setSelectedCellText(QStringLiteral(" 2024-01-01 "));  // stored as given, whatever the column
    EXPECT_EQ(vm.sheet().cell(3, numberCol), T(QStringLiteral(" 2024-01-01 ")));
    vm.setSelectedCellFormula(QStringLiteral("=SUM(A1:A5)"));
    EXPECT_EQ(vm.sheet().cell(3, numberCol), F(QStringLiteral("=SUM(A1:A5)")));
    EXPECT_EQ(vm.selectedCellText(), QStringLiteral("=SUM(A1:A5)"));
    EXPECT_EQ(vm.formulaRefCells().size(), 5);
    // Passing no text clears the cell, formula included.
    vm.setSelectedCellText(std::nullopt);
    EXPECT_EQ(vm.sheet().cell(3, numberCol), SheetCellVal());

    vm.setSelectedCell(CellRef{11, 0});
    vm.moveSelectionDown();
    EXPECT_EQ(vm.selectedCell(), (CellRef{11, 0})) << "already on the last row";
    vm.setSelectedCell(CellRef{2, 1});
    vm.moveSelectionDown();
    EXPECT_EQ(vm.selectedCell(), (CellRef{3, 1}));
}

TEST_F(SheetEditCells, DatesFollowTheColumnFormat)
{
    SheetData d = typedSheet();
    SheetColCfg withTime = colOf(SheetColType::date);
    withTime.fmtCat = SheetFmtCat::dateTime;
    setCol(d, 6, withTime);
    SheetColCfg timeOnly = colOf(SheetColType::date);
    timeOnly.fmtCat = SheetFmtCat::time;
    // Replaces the select column of typedSheet with a second date column.
    setCol(d, 5, timeOnly);
    SheetEditVM vm(body(d), QStringLiteral("file-d"));
    // A date typed without a time counts as midnight: the date and time column gets 00:00
    // appended, and the time column keeps nothing but 00:00.
    EXPECT_EQ(vm.parseDateInput(QStringLiteral("3/4/2024"), 6), QStringLiteral("2024-03-04 00:00"));
    EXPECT_EQ(vm.parseDateInput(QStringLiteral("20240304"), 5), QStringLiteral("00:00"));
    EXPECT_EQ(vm.parseDateInput(QStringLiteral("2024.3.4"), dateCol), QStringLiteral("2024-03-04"));
    EXPECT_EQ(vm.parseDateInput(QStringLiteral("3-4-2024"), dateCol), QStringLiteral("2024-03-04"));
    // An impossible day yields no value; it does not roll over into March.
    EXPECT_FALSE(vm.parseDateInput(QStringLiteral("2024-02-30"), dateCol));
}

// ---- Timers -----------------------------------------------------------------------------------

TEST_F(SheetEditCells, TimerStartStopAndFlush)
{
    SheetData d = typedSheet();
    d.setCell(3, timerCol, N(90));
    const SheetCellStyle blue{SheetCellAlign::center, std::nullopt, QStringLiteral("#0000FF")};
    d.setCell(4, timerCol, SheetCellVal::styled(T(QStringLiteral("x")), blue));
    SheetEditVM vm(body(d), QStringLiteral("file-timer"));

    vm.startTimer(3, timerCol);
    // The clock advances in milliseconds: 30'000 is 30 seconds, which on top of the stored 90
    // gives 120.
    vc->advance(30'000);
    vm.stopTimer();
    EXPECT_EQ(vm.sheet().cell(3, timerCol), N(120));
    EXPECT_FALSE(vm.runningTimer());
    EXPECT_TRUE(vm.hasChanges());
    vm.undo();
    EXPECT_EQ(vm.sheet().cell(3, timerCol), N(90));
    EXPECT_FALSE(vm.canUndo()) << "one undo entry";

    // A text cell counts from 0 and keeps its style; starting another timer stops this one.
    vm.startTimer(4, timerCol);
    vc->advance(5'000);
    vm.startTimer(3, timerCol);
    EXPECT_EQ(vm.sheet().cell(4, timerCol), SheetCellVal::styled(N(5), blue));
    // The base is 90 again because the Undo above took the first run back.
    EXPECT_EQ(vm.runningTimer()->baseSeconds, 90);

    // Flushing writes without an undo step and keeps counting from what it wrote.
    vm.clearHistory();
    // Empties the history left by the earlier stops, so the canUndo check below speaks for the
    // flush alone.
    vc->advance(10'000);
    vm.flushRunningTimer();
    EXPECT_EQ(vm.sheet().cell(3, timerCol), N(100));
    EXPECT_FALSE(vm.canUndo());
    ASSERT_TRUE(vm.runningTimer());
    // The base and the counting start must move together at a flush. The last second then gives
    // 100 + 1 = 101; with the base moved alone, the 10 flushed seconds would count twice and give
    // 111.
    EXPECT_EQ(vm.runningTimer()->baseSeconds, 100);
    vc->advance(1'000);
    vm.stopTimer();
    EXPECT_EQ(vm.sheet().cell(3, timerCol), N(101));
}

TEST_F(SheetEditCells, TimerOnAnotherTabWritesThere)
{
    SheetData d = typedSheet();
    d.tabs.append(typedSheet().tabs[0]);
    SheetEditVM vm(body(d), QStringLiteral("file-tt"));
    vm.switchTab(1);
    vm.startTimer(11, timerCol);  // the last row
    // The timer stays tied to the tab it started on, so stopping it from tab 0 writes to tab 1
    // without switching the user there.
    vm.switchTab(0);
    vc->advance(3'000);
    vm.stopTimer();
    EXPECT_EQ(vm.sheet().activeTabIdx, 0);
    EXPECT_EQ(vm.sheet().tabs[1].data[11][timerCol], N(3));
    EXPECT_EQ(vm.sheet().tabs[1].data.size(), 17) << "writing the last row grows its tab";
    vm.undo();
    // Unlike the stop, the Undo does switch to the tab it changes, and it takes back the 5 added
    // rows with the value.
    EXPECT_EQ(vm.sheet().activeTabIdx, 1);
    EXPECT_EQ(vm.sheet().tabs[1].data.size(), 12);
}

TEST_F(SheetEditCells, TypingIntoARunningTimerCell)
{
    SheetEditVM vm(body(typedSheet()), QStringLiteral("file-tr"));
    vm.startTimer(3, timerCol);
    vc->advance(4'000);
    // A batch commit leaves the timer running.
    EXPECT_TRUE(vm.applyBatchEdits({{CellRef{3, timerCol}, QStringLiteral("60")}}));
    EXPECT_TRUE(vm.runningTimer());
    // A typed commit replaces it, and its time is not written.
    vm.commitCell(QStringLiteral("2m"), 3, timerCol);
    EXPECT_FALSE(vm.runningTimer());
    // "2m" is 120 seconds; the 4 seconds counted so far are neither added to it nor written over
    // it.
    EXPECT_EQ(vm.sheet().cell(3, timerCol), N(120));
}
