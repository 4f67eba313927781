// The sheet editor's commands on a typed sheet: copy and paste through the clipboard hook, clear,
// fill, undo and redo, selection jumps, the grid's key rules, paging with odd row heights, and the
// settings panels' copies (the column panel's copies stay with the columns they describe).

#include "SheetScreensFixture.h"

#include "Platform/KeyMap.h"

#include <QKeyEvent>

#include <cmath>

namespace sheetscreenstest {
namespace {

// Drives a sheet form the way the grid does, with taps, key events and direct command calls, then
// checks the sheet data, the selection, the value field and the panels. A test opens a form on the
// stored sheet "s2" or on a new one, and reads results back through form.edit(). The fixture's
// copied, clipboardText and app.warningBanners stand between the form and the outside, so a test
// sets or clears them before the command that uses them. Rows and columns count from 0, so
// CellRef{1, 0} is A2.
class SheetFormCommandsTest : public SheetScreensFixture {
protected:
    // The expected values rest on this sheet's layout: row 0 holds the headers, with Item, Qty and
    // Done in A to C. A2 and B2 hold apples and 3, A3 and B3 hold pears and 5. Column C is a
    // checkbox column and D a timer column, and the rows below are empty.
    SheetFormVM& typedForm() { return editForm(QStringLiteral("s2")); }
    static QKeyEvent key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
    {
        return QKeyEvent(QEvent::KeyPress, k, mods, text);
    }
    // Looks the shortcut up by its id, so the tests follow whatever keys the platform's map gives
    // a command. Only the first key combination of the sequence is used, and the event carries no
    // text.
    static QKeyEvent chord(const char* id)
    {
        const QKeySequence seq = KeyMap::sequence(id);
        return QKeyEvent(QEvent::KeyPress, seq[0].key(), seq[0].keyboardModifiers());
    }
};

}  // namespace

TEST_F(SheetFormCommandsTest, CopyAndPasteRoundTripThroughTheClipboardHook)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 0});
    form.cellShiftTapped(CellRef{2, 1});
    ASSERT_TRUE(form.handleGridKey(chord("sheet.copy")));
    // The size is asserted before last() is read, because last() on an empty list is invalid. It
    // also shows that one key press makes one copy, not one per cell.
    ASSERT_EQ(copied.size(), 1) << "copied once, through the sensitive hook";
    EXPECT_EQ(copied.last(), QStringLiteral("apples\t3\npears\t5"));

    // Two separate cells: the gap between them is an empty field.
    form.cellTapped(CellRef{1, 0});
    // B2 holds 3 but is not selected, so its field stays empty, and the unticked checkbox C2 has
    // no text either. The three fields of A2 to C2 therefore read "apples", "" and "".
    form.cellCmdTapped(CellRef{1, 2});
    form.copySelection();
    EXPECT_EQ(copied.last(), QStringLiteral("apples\t\t"));

    // Back in at row 4: the block lands at the anchor, in one undo step.
    clipboardText = QStringLiteral("apples\t3\r\npears\t5\r\n");
    form.cellTapped(CellRef{3, 0});
    // The text has CR LF line ends and a final one. Row 3 gets apples and 3, row 4 gets pears and
    // 5, and the last line break must not count as a third, empty row.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.paste")));
    const SheetData& s = form.edit().sheet();
    EXPECT_EQ(s.cell(3, 0).rawText(), QStringLiteral("apples"));
    EXPECT_EQ(s.cell(4, 1).rawText(), QStringLiteral("5"));
    EXPECT_TRUE(s.cell(5, 0).isEmpty()) << "a final line break does not clear the next row";
    // The argument false means undo. One call has to empty both row 3 and row 4, which shows that
    // the whole block was recorded as a single step.
    form.runHistoryStep(false);
    EXPECT_TRUE(form.edit().sheet().cell(3, 0).isEmpty());
    EXPECT_TRUE(form.edit().sheet().cell(4, 1).isEmpty());

    // Nothing on the clipboard: the key is used and nothing changes.
    clipboardText.reset();
    // This has to be a copy. A reference would follow the form's sheet, and the comparison after
    // the paste would then hold whatever the paste did.
    const SheetData before = form.edit().sheet();
    EXPECT_TRUE(form.handleGridKey(chord("sheet.paste")));
    EXPECT_EQ(form.edit().sheet(), before);
}

TEST_F(SheetFormCommandsTest, PasteKeepsToWritableCellsInsideTheLimits)
{
    // Each expect entry pairs a cell with the raw text it must hold after the paste. An empty
    // QString means that the cell was skipped or emptied.
    struct Case {
        const char* name;
        QString text;
        CellRef at;
        QList<std::pair<CellRef, QString>> expect;
    };
    // In the last case the text splits into the rows ("", "7") and ("kiwi", ""). Pasted at A2, it
    // empties apples, turns 3 into 7, turns pears into kiwi and empties the 5. Had empty fields
    // been dropped, 7 would have landed in column A.
    const QList<Case> cases{
        {"one line into a checkbox cell changes nothing", QStringLiteral("yes"), {2, 2}, {{{2, 2}, QString()}}},
        {"a checkbox in a header row takes text", QStringLiteral("Ok"), {0, 2}, {{{0, 2}, QStringLiteral("Ok")}}},
        {"a block skips the checkbox column",
         QStringLiteral("a\tb\tc"),
         {3, 0},
         {{{3, 0}, QStringLiteral("a")}, {{3, 1}, QStringLiteral("b")}, {{3, 2}, QString()}}},
        {"CR line ends", QStringLiteral("x\ry"), {3, 0}, {{{3, 0}, QStringLiteral("x")}, {{4, 0}, QStringLiteral("y")}}},
        {"an empty field empties its cell and keeps the next one in its column",
         QStringLiteral("\t7\nkiwi\t"),
         {1, 0},
         {{{1, 0}, QString()}, {{1, 1}, QStringLiteral("7")}, {{2, 0}, QStringLiteral("kiwi")}, {{2, 1}, QString()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases use the same stored sheet, so the forms held here and the editing state kept
        // for "s2" are dropped before it is opened again. Otherwise one case could start from the
        // cells that an earlier one pasted.
        forms.clear();
        vm->endEditing(QStringLiteral("s2"));
        vm->clearEditingLiveState(QStringLiteral("s2"));
        SheetFormVM& form = typedForm();
        // Calls the paste with its text and anchor directly, so neither the clipboard hook nor the
        // selection plays a part in these cases.
        form.pasteText(c.text, c.at.row, c.at.col);
        for (const auto& [cell, text] : c.expect)
            EXPECT_EQ(form.edit().sheet().cell(cell.row, cell.col).rawText(), text) << cell.row << "," << cell.col;
        form.discardAndClose();
    }
}

TEST_F(SheetFormCommandsTest, PasteAtTheEdgeOfTheLimitsDropsTheRest)
{
    SheetFormVM& form = newForm();
    // The anchor leaves room for two rows and two columns. 1, 2, 4 and 5 are written, while 3, 6
    // and the whole third line fall outside. The corner cell must therefore hold 5, and the tab
    // grows to its limits but not past them.
    form.pasteText(QStringLiteral("1\t2\t3\n4\t5\t6\n7\t8\t9"), SheetData::maxRows - 2, SheetData::maxCols - 2);
    const SheetData& s = form.edit().sheet();
    EXPECT_EQ(s.activeRowCount(), SheetData::maxRows);
    EXPECT_EQ(s.activeColCount(), SheetData::maxCols);
    EXPECT_EQ(s.cell(SheetData::maxRows - 1, SheetData::maxCols - 1).rawText(), QStringLiteral("5"));
}

// A paste that reaches past the tab's 500 rows or 50 columns writes what fits and says how much
// that was and that the rest was not pasted; a paste that fits says nothing.
TEST_F(SheetFormCommandsTest, APasteCutAtTheTabsLimitsSaysHowMuchWasPasted)
{
    // Builds rows that are all alike, with field c reading "v" and its number, so a cell's text
    // tells which pasted column reached it but not which row. The result ends in a line break,
    // which must not be counted as one more row.
    const auto block = [](int rows, int cols, const QString& end = QStringLiteral("\n")) {
        QStringList fields;
        for (int c = 0; c < cols; ++c) fields << QStringLiteral("v%1").arg(c);
        QString line = fields.join(QLatin1Char('\t'));
        QStringList lines;
        for (int r = 0; r < rows; ++r) lines << line;
        return lines.join(end) + end;
    };
    // The warnings are compared as a whole list, so their order matters: rows come before columns.
    // An empty list means that the paste must stay silent.
    struct Case {
        const char* name;
        QString text;
        CellRef at;
        QStringList warnings;
        CellRef last;  // the far corner of what was written
        const char* lastText;
    };
    // In the case "both" the paste starts in column B. Of 600 rows 500 fit, which leaves 100. Of
    // 52 columns only 50 - 1 = 49 fit, which leaves 3. The far corner (499, 49) then holds field
    // 48, hence "v48".
    const QList<Case> cases{
        {"2000 rows at A1", block(2000, 3), {0, 0}, {"Pasted 500 of 2000 rows; 1500 did not fit."}, {499, 2}, "v2"},
        {"three rows from the next to last row, CR LF", block(3, 2, "\r\n"), {498, 0},
         {"Pasted 2 of 3 rows; 1 did not fit."}, {499, 1}, "v1"},
        {"60 columns", block(2, 60), {0, 0}, {"Pasted 50 of 60 columns; 10 did not fit."}, {1, 49}, "v49"},
        {"both", block(600, 52), {0, 1},
         {"Pasted 500 of 600 rows; 100 did not fit.", "Pasted 49 of 52 columns; 3 did not fit."}, {499, 49}, "v48"},
        {"exactly the tab's rows, with a final line break", block(500, 2), {0, 0}, {}, {499, 1}, "v1"},
        {"empty lines after the last row that fits", block(500, 2) + QStringLiteral("\n\r\n\n"), {0, 0}, {}, {499, 1},
         "v1"},
        {"one line at the last row", QStringLiteral("x"), {499, 0}, {}, {499, 0}, "x"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The banners gather in the shared app object, so without this a later case would also see
        // the warnings of the earlier ones.
        app.warningBanners.clear();
        // The counter gives each case a form with a name of its own, S1, S2 and so on, so no case
        // meets cells written by another.
        SheetFormVM& form = newForm(QStringLiteral("S%1").arg(++n));
        form.pasteText(c.text, c.at.row, c.at.col);
        EXPECT_EQ(app.warningBanners, c.warnings);
        EXPECT_EQ(form.edit().sheet().cell(c.last.row, c.last.col).rawText(), QString::fromLatin1(c.lastText));
        form.discardAndClose();
    }
}

TEST_F(SheetFormCommandsTest, PasteLongerThanTheTabIsCutWhereTheTabEnds)
{
    SheetFormVM& form = newForm();
    const int last = SheetData::maxRows - 1;
    // This cell lies in the last row but left of the block pasted below. It shows that an empty
    // line clears cells only from the anchor column on, not the whole row.
    form.pasteText(QStringLiteral("keep"), last, 0);
    // A million lines of 60 fields: an empty line inside the tab still empties its cell.
    const QString line = QStringLiteral("x") + QString(59, QLatin1Char('\t')) + QLatin1Char('\n');
    QString text = QStringLiteral("a\r\n\r\n");
    // Each line is 61 characters long, an x, 59 tabs and a line break, so the text grows to about
    // 61 million characters. Reserving the room once avoids moving it again and again while the
    // loop appends.
    text.reserve(text.size() + line.size() * 1'000'000);
    for (int i = 0; i < 1'000'000; ++i) text += line;
    // The anchor is row 498, so only the line "a" and the empty line after it fit. The wide lines
    // all fall below the tab.
    form.pasteText(text, last - 1, SheetData::maxCols - 2);
    const SheetData& s = form.edit().sheet();
    EXPECT_EQ(s.activeRowCount(), SheetData::maxRows);
    EXPECT_EQ(s.activeColCount(), SheetData::maxCols);
    EXPECT_EQ(s.cell(last - 1, SheetData::maxCols - 2).rawText(), QStringLiteral("a"));
    EXPECT_EQ(s.cell(last, SheetData::maxCols - 2).rawText(), QString());
    EXPECT_EQ(s.cell(last, 0).rawText(), QStringLiteral("keep"));
    // The count is 2 + 1,000,000 lines, of which 2 were written. No column warning may appear: the
    // 60 fields belong only to lines that were cut off, and the lines that were written are not
    // too wide.
    EXPECT_EQ(app.warningBanners, QStringList{"Pasted 2 of 1000002 rows; 1000000 did not fit."});
}

TEST_F(SheetFormCommandsTest, ClearEmptiesTheSelectionAndZeroesTimers)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 3});
    form.edit().startTimer(1, 3);
    ASSERT_TRUE(form.edit().runningTimer());
    // Ticks C2 first, so that the later check for 1 can tell a checkbox left alone from one that
    // was cleared.
    form.edit().toggleCheckbox(1, 2);
    form.cellTapped(CellRef{1, 0});
    // The range A2:D2 takes in plain cells, a checkbox and a running timer, so one key press
    // covers the different ways in which a cell is cleared.
    form.cellShiftTapped(CellRef{1, 3});
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Backspace)));
    const SheetData& s = form.edit().sheet();
    EXPECT_TRUE(s.cell(1, 0).isEmpty());
    EXPECT_TRUE(s.cell(1, 1).isEmpty());
    EXPECT_EQ(s.cell(1, 2).inner().num(), 1) << "checkboxes are left alone";
    EXPECT_EQ(s.cell(1, 3).rawText(), QStringLiteral("0")) << "a timer cell becomes 0";
    EXPECT_FALSE(form.edit().runningTimer()) << "and its timer stops";

    // Cut: copy, then clear; the header row clears to empty text.
    form.cellTapped(CellRef{0, 0});
    ASSERT_TRUE(form.handleGridKey(chord("sheet.cut")));
    EXPECT_EQ(copied.last(), QStringLiteral("Item"));
    EXPECT_TRUE(form.edit().sheet().cell(0, 0).isEmpty());
}

TEST_F(SheetFormCommandsTest, FillUndoAndRedo)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 1});
    form.cellShiftTapped(CellRef{4, 1});
    // The top cell of the range is the source: B2's 3 goes into B3, B4 and B5 and replaces the 5
    // in B3. The selected cell stays B2, so the value field still shows 3.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.fillDown")));
    EXPECT_EQ(form.edit().sheet().cell(4, 1).rawText(), form.edit().sheet().cell(1, 1).rawText());
    EXPECT_EQ(form.cellEditorText(), QStringLiteral("3"));

    form.cellTapped(CellRef{3, 0});
    form.cellShiftTapped(CellRef{3, 1});
    // The source A4 is empty while B4 holds the 3 from the fill before. Filling right therefore
    // empties B4, since an empty source overwrites its targets too.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.fillRight")));
    EXPECT_EQ(form.edit().sheet().cell(3, 1).rawText(), form.edit().sheet().cell(3, 0).rawText());

    // Undo commits the text still in the editor first, then steps back.
    form.cellTapped(CellRef{5, 0});
    form.setCellEditorText(QStringLiteral("typed"));
    // The typed text is only in the value field at this point. If undo did not commit it first,
    // the step taken back would be the fill, and redo could not bring "typed" back.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.undo")));
    EXPECT_TRUE(form.edit().sheet().cell(5, 0).isEmpty()) << "the committed text was the step undone";
    ASSERT_TRUE(form.handleGridKey(chord("sheet.redo")));
    EXPECT_EQ(form.edit().sheet().cell(5, 0).rawText(), QStringLiteral("typed"));
    EXPECT_EQ(form.cellEditorText(), QStringLiteral("typed"));
    // With no cell selected (Escape let it go) the grid still takes the history's chords.
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Escape)));
    ASSERT_FALSE(form.edit().selectedCell());
    ASSERT_TRUE(form.handleGridKey(chord("sheet.undo")));
    EXPECT_TRUE(form.edit().sheet().cell(5, 0).isEmpty());
    ASSERT_TRUE(form.handleGridKey(chord("sheet.redo")));
    EXPECT_EQ(form.edit().sheet().cell(5, 0).rawText(), QStringLiteral("typed"));
}

TEST_F(SheetFormCommandsTest, SelectionJumpsAndSelectAll)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 0});
    // Selecting near the end grows the tab (as an edit there would).
    const int lastRow = form.edit().sheet().activeRowCount() - 1;
    const int lastCol = form.edit().sheet().activeColCount() - 1;
    // The arguments are the starting row and column, then the step in rows and columns. From A2
    // downwards A3 is filled and A4 is not, so the jump stops at A3.
    EXPECT_EQ(form.dataEdge(1, 0, 1, 0), (CellRef{2, 0})) << "to the end of the filled run";
    EXPECT_EQ(form.dataEdge(3, 0, 1, 0), (CellRef{lastRow, 0})) << "no filled cell below: the table's edge";
    EXPECT_EQ(form.dataEdge(4, 1, -1, 0), (CellRef{2, 1})) << "from an empty cell: the next filled one";
    // Extending moves only the far end of the selection. The selected cell stays at A2 as the
    // anchor, and the end goes where dataEdge leads from there, to A3.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.extendEdgeDown")));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 0}));
    EXPECT_EQ(form.edit().selectionEnd(), (CellRef{2, 0}));
    ASSERT_TRUE(form.handleGridKey(chord("sheet.selectAll")));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{0, 0}));
    EXPECT_EQ(form.edit().selectionEnd(), (CellRef{2, 3})) << "first the cells in use";
    // The same chord gives a wider result because the cells in use, A1:D3, are already selected.
    // The two presses have to follow each other directly for this.
    ASSERT_TRUE(form.handleGridKey(chord("sheet.selectAll")));
    EXPECT_EQ(form.edit().selectionEnd(), (CellRef{lastRow, lastCol})) << "then the whole table";
    ASSERT_TRUE(form.handleGridKey(chord("sheet.lastCell")));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{2, 3}));
    EXPECT_EQ(form.lastFilledCol(4), std::nullopt);
    form.cellTapped(CellRef{4, 0});
    // The count is read after the tap, because selecting a cell can add columns to the tab.
    const int cols = form.edit().sheet().activeColCount();
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_End)));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{4, cols - 1})) << "an empty row ends at the last column";
}

// A key that selects the cell already selected (or moves towards the sheet's edge from it) asks
// the grid for it in view again: the grid may have been scrolled away from it since.
TEST_F(SheetFormCommandsTest, AKeyThatSelectsTheSelectedCellAsksForItInViewAgain)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{0, 0});
    // Each event is built in place inside its array element. Qt's event classes have no public
    // copy constructor, which is why the loop also takes the entries by reference.
    const struct {
        const char* name;
        QKeyEvent key;
    } selecting[] = {{"Home", key(Qt::Key_Home)},
                     {"first cell", chord("sheet.firstCell")},
                     {"Left at the first column", key(Qt::Key_Left)},
                     {"Up at the first row", key(Qt::Key_Up)}};
    for (const auto& c : selecting) {
        // The selection is the same before and after these keys, so it cannot show that anything
        // happened. Only the rising count tells the grid to scroll the cell back into view.
        const int before = form.revealCount();
        ASSERT_TRUE(form.handleGridKey(c.key)) << c.name;
        EXPECT_EQ(form.edit().selectedCell(), (CellRef{0, 0})) << c.name;
        EXPECT_GT(form.revealCount(), before) << c.name;
    }
}

// With no cell selected (Escape deselected it) the grid keeps the keyboard: a key that moves or
// opens the cell brings back the cell the keyboard was on (A1 when none was), without moving on
// from it or opening it; every other key passes, as it did.
TEST_F(SheetFormCommandsTest, WithNoCellSelectedAKeyThatMovesOrOpensBringsTheCellBack)
{
    SheetFormVM& form = typedForm();
    form.setGridFocused(true);
    const SheetData before = form.edit().sheet();
    // The selection is cleared before any cell was tapped in this test, so there is no earlier
    // position to return to and the first moving key falls back to A1.
    form.edit().setSelectedCell(std::nullopt);
    const struct {
        const char* name;
        QKeyEvent key;
    } passing[] = {{"Escape", key(Qt::Key_Escape)},
                   {"Tab", key(Qt::Key_Tab)},
                   {"a letter", key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"))},
                   {"Space", key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "))},
                   {"Delete", key(Qt::Key_Delete)},
                   {"copy", chord("sheet.copy")}};
    for (const auto& c : passing) {
        EXPECT_FALSE(form.handleGridKey(c.key)) << c.name;
        EXPECT_FALSE(form.edit().selectedCell()) << c.name;
    }
    // Down selects A1 and not A2: the key is used up by bringing the cell back and makes no move
    // of its own.
    EXPECT_TRUE(form.handleGridKey(key(Qt::Key_Down)));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{0, 0})) << "none remembered: A1";
    EXPECT_EQ(form.edit().sheet(), before) << "selecting by key grows nothing";

    form.cellTapped(CellRef{2, 1});
    const struct {
        const char* name;
        QKeyEvent key;
    } bringing[] = {{"Right", key(Qt::Key_Right)},         {"Shift+Down", key(Qt::Key_Down, Qt::ShiftModifier)},
                    {"Page Down", key(Qt::Key_PageDown)},  {"Home", key(Qt::Key_Home)},
                    {"first cell", chord("sheet.firstCell")}, {"F2", key(Qt::Key_F2)},
                    {"Return", key(Qt::Key_Return)}};
    for (const auto& c : bringing) {
        // One Escape is enough in each round only because the round before left neither a range
        // nor an open editor, which the checks at the end of the loop make sure of.
        ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Escape)));
        ASSERT_FALSE(form.edit().selectedCell());
        EXPECT_TRUE(form.handleGridKey(c.key)) << c.name;
        EXPECT_EQ(form.edit().selectedCell(), (CellRef{2, 1})) << c.name;
        EXPECT_FALSE(form.edit().selectionEnd()) << c.name;
        EXPECT_FALSE(form.edit().isEditingCell()) << c.name;
        // The value field must be loaded again along with the selection. Otherwise it would show
        // text that does not belong to the cell brought back.
        EXPECT_EQ(form.cellEditorText(), form.edit().selectedCellText()) << c.name;
    }
}

// The pane's chords that pick the previous or the next tab are the pane's, also where the grid
// or the value field has the keyboard: on a platform that folds them onto Tab or the page keys
// (Ctrl+Tab, Ctrl+PgDown), the grid neither moves nor pages on them, and the value field keeps
// its text.
TEST_F(SheetFormCommandsTest, ThePanesTabChordsPassTheGridAndTheValueField)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 1});
    // These go through handleKeyDown, the form's wider entry point, and not straight to the grid.
    // A result of false leaves the chord to the pane.
    for (const char* id : {"detail.previousTab", "detail.nextTab", "detail.previousTabAlt", "detail.nextTabAlt"}) {
        EXPECT_FALSE(form.handleKeyDown(chord(id))) << id;
        EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 1})) << id;
    }
    form.setCellEditorFocused(true);
    // The 9 is typed over B2's 3 but not committed. If the form took one of the chords as Tab or a
    // page key, the selection or this text would change.
    form.setCellEditorText(QStringLiteral("9"));
    for (const char* id : {"detail.previousTabAlt", "detail.nextTabAlt"}) {
        EXPECT_FALSE(form.handleKeyDown(chord(id))) << id;
        EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 1})) << id;
        EXPECT_EQ(form.cellEditorText(), QStringLiteral("9")) << id;
    }
}

TEST_F(SheetFormCommandsTest, GridKeyRules)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{1, 0});
    form.cellShiftTapped(CellRef{2, 1});
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Escape)));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 0})) << "the range collapses";
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Escape)));
    EXPECT_FALSE(form.edit().selectedCell()) << "then the cell is deselected";
    EXPECT_FALSE(form.handleGridKey(key(Qt::Key_Escape)));

    form.cellTapped(CellRef{1, 2});
    form.cellShiftTapped(CellRef{2, 2});
    // The range is C2:C3. Tab moves from the selected cell C2 and not from the range's end, so it
    // lands on D2, the timer cell that the next steps need.
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Tab)));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 3})) << "Tab collapses the range and moves right";
    EXPECT_FALSE(form.edit().selectionEnd());
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "))));
    ASSERT_TRUE(form.edit().runningTimer()) << "Space starts the timer";
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "))));
    EXPECT_FALSE(form.edit().runningTimer()) << "and stops it";

    form.cellTapped(CellRef{1, 2});
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "))));
    EXPECT_EQ(form.edit().sheet().cell(1, 2).inner().num(), 1) << "Space ticks a checkbox";
    EXPECT_FALSE(form.handleGridKey(key(Qt::Key_X, Qt::NoModifier, QStringLiteral("x"))))
        << "typing on a checkbox cell passes";

    form.cellTapped(CellRef{1, 0});
    // The key code says A while the text says é. The cell must take the event's text, or input
    // from other keyboard layouts would come out wrong.
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_A, Qt::NoModifier, QStringLiteral("é"))));
    EXPECT_TRUE(form.edit().isEditingCell());
    EXPECT_EQ(form.cellEditorText(), QStringLiteral("é")) << "typing replaces the cell's text";
    EXPECT_FALSE(form.handleGridKey(key(Qt::Key_Down))) << "the open editor gets every key";
    // Cancelling closes the editor and drops the é, so the cell still holds apples when Return
    // opens it further down.
    form.handleInlineCmd(SheetInlineEditCmd::cancel);
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("apples"));

    const QKeySequence save = KeyMap::sequence("editor.save");
    EXPECT_FALSE(form.handleGridKey(QKeyEvent(QEvent::KeyPress, save[0].key(), save[0].keyboardModifiers())))
        << "Command-S goes on to the editor's shortcut";
    // Return keeps the cell's text in the editor, unlike typing a letter, which replaces it.
    ASSERT_TRUE(form.handleGridKey(key(Qt::Key_Return)));
    EXPECT_TRUE(form.edit().isEditingCell()) << "Return edits the cell";
    EXPECT_EQ(form.cellEditorText(), QStringLiteral("apples"));
}

TEST_F(SheetFormCommandsTest, PagingMovesAtLeastOneRowWhateverTheRowHeight)
{
    SheetFormVM& form = newForm();
    // Adds enough rows for the longest page in the table, 30 rows, to have somewhere to go.
    for (int i = 0; i < 30; ++i) form.edit().insertRow();
    struct Case {
        const char* name;
        int rowHeight;
        double viewport;
        int page;
    };
    // A page is the viewport's height divided by the row height, rounded down and never less than
    // 1. So 360 / 36 gives 10, 35 / 36 gives 0 and is raised to 1, and a stored height of 0 or -40
    // is drawn as 12, which gives 360 / 12 = 30.
    const Case cases[] = {{"regular rows", 36, 360, 10},
                          {"a viewport lower than two rows", 36, 35, 1},
                          // Stored heights out of range are held to the smallest row the grid draws (12).
                          {"a stored height of 0", 0, 360, 30},
                          {"a negative stored height", -40, 360, 30},
                          {"a huge stored height", 100000, 360, 1},
                          {"no viewport yet", 36, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The height is written into a copy that then replaces the sheet, so values that are out
        // of range reach the form as they would from stored data.
        SheetData s = form.edit().sheet();
        s.tabs[0].meta.rowHeight = c.rowHeight;
        form.edit().replaceSheet(s);
        form.viewportSizeChanged(400, c.viewport);
        EXPECT_GE(form.pageRows(), 1);
        EXPECT_EQ(form.pageRows(), c.page);
        form.cellTapped(CellRef{0, 0});
        ASSERT_TRUE(form.handleGridKey(key(Qt::Key_PageDown)));
        // The move is held to the last row, so the expected row is the smaller of the page and
        // that row. This matters for the pages of 30.
        EXPECT_EQ(form.edit().selectedCell()->row, std::min(c.page, form.edit().sheet().activeRowCount() - 1));
        ASSERT_TRUE(form.handleGridKey(key(Qt::Key_PageUp)));
        EXPECT_EQ(form.edit().selectedCell()->row, 0);
    }
}

TEST_F(SheetFormCommandsTest, ColumnPanelCopiesStayWithTheirColumnsAcrossAnInsert)
{
    SheetFormVM& form = typedForm();
    // The checkbox column C opens the panel; the selected cell sits in column A, left of it.
    form.cellTapped(CellRef{1, 0});
    form.colHeaderTapped(2);
    ASSERT_TRUE(form.showColCfg());
    EXPECT_EQ(form.colCopies().colType, SheetColType::checkbox);
    // Changes only the panel's copy. The sheet keeps its checkbox type until confirmColSettings
    // writes the copies back, which is what makes the insert in between a risk.
    form.colCopies().colType = SheetColType::number;
    form.panelInsertCol();
    // The columns are now text, text, checkbox, the new text column and timer. A confirm that went
    // by a shifted position would write number to the wrong one of them.
    ASSERT_EQ(form.edit().sheet().activeColCount(), 5);
    EXPECT_EQ(form.editingCols(), QSet<int>{2}) << "the new column goes right of the panel's, which stays put";
    form.confirmColSettings();
    const SheetMeta& meta = form.edit().sheet().activeTab().meta;
    EXPECT_EQ(meta.colType(2), SheetColType::number) << "the column the copies were loaded from";
    EXPECT_EQ(meta.colType(3), SheetColType::text) << "the inserted column keeps the default";
    EXPECT_EQ(meta.colType(1), SheetColType::text) << "the column left of the panel's is untouched";
    EXPECT_EQ(meta.colType(4), SheetColType::timer);
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("apples"));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{1, 0})) << "the selection stays where it was";

    // Deleting the panel's own column leaves nothing to configure.
    form.colHeaderTapped(3);
    form.panelDeleteCol();
    EXPECT_FALSE(form.showColCfg());
    EXPECT_EQ(form.edit().sheet().activeColCount(), 4);
    EXPECT_EQ(form.edit().sheet().activeTab().meta.colType(3), SheetColType::timer);
}

// The panel's Insert and Delete act on the panel's column, wherever the selected cell is.
TEST_F(SheetFormCommandsTest, ColumnPanelInsertAndDeleteActOnThePanelsColumn)
{
    SheetFormVM& form = typedForm();
    form.cellTapped(CellRef{0, 0});
    form.colHeaderTapped(3);
    ASSERT_TRUE(form.showColCfg());
    form.panelDeleteCol();
    // This refers to the form's own sheet and is not a copy, so the checks below see each insert
    // and delete without fetching it again.
    const SheetData& s = form.edit().sheet();
    ASSERT_EQ(s.activeColCount(), 3);
    EXPECT_EQ(s.cell(1, 0).rawText(), QStringLiteral("apples")) << "column A and its data stay";
    // The sheet has three columns left, so index 3 lies past the last one and reads as empty text.
    // The column's type must go as well, or a column added there later would come up as a timer.
    EXPECT_EQ(s.cell(0, 3).rawText(), QString()) << "the timer column D is gone";
    EXPECT_EQ(s.cell(0, 2).rawText(), QStringLiteral("Done"));
    EXPECT_NE(s.activeTab().meta.colType(3), SheetColType::timer);
    EXPECT_FALSE(form.showColCfg());
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{0, 0}));

    // Several columns in the panel: the insert goes right of the rightmost, the delete takes all.
    form.cellTapped(CellRef{2, 2});
    form.colHeaderTapped(0);
    form.colHeaderShiftTapped(1);
    const int cols = s.activeColCount();
    form.panelInsertCol();
    ASSERT_EQ(s.activeColCount(), cols + 1);
    EXPECT_EQ(s.cell(0, 1).rawText(), QStringLiteral("Qty"));
    EXPECT_EQ(s.cell(0, 2).rawText(), QString()) << "the new column sits right of B";
    EXPECT_EQ(s.cell(0, 3).rawText(), QStringLiteral("Done"));
    // The insert at index 2 pushes the selected cell from C3 to D3.
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{2, 3})) << "the selection moved with its cell";
    form.panelDeleteCol();
    // Three columns became four with the insert, and deleting A and B leaves two, which is cols -
    // 1. The selected cell moves two columns left, from D3 to B3.
    ASSERT_EQ(s.activeColCount(), cols - 1);
    EXPECT_EQ(s.cell(0, 1).rawText(), QStringLiteral("Done"));
    EXPECT_EQ(form.edit().selectedCell(), (CellRef{2, 1}));
}

TEST_F(SheetFormCommandsTest, SettingsCopiesLoadAndApply)
{
    SheetFormVM& form = typedForm();
    // Several columns get the configuration loaded from the lowest; cancel reloads it.
    form.colHeaderTapped(0);
    form.colHeaderShiftTapped(1);
    EXPECT_EQ(form.editingCols(), (QSet<int>{0, 1}));
    // Edits the copy only, so that the cancel below has something to throw away.
    form.colCopies().colType = SheetColType::select;
    form.cancelColSettings();
    EXPECT_EQ(form.colCopies().colType, SheetColType::text);
    EXPECT_EQ(form.edit().sheet().activeTab().meta.colType(0), SheetColType::text) << "cancel writes nothing";
    form.colHeaderTapped(0);
    form.colHeaderShiftTapped(1);
    form.colCopies().colType = SheetColType::number;
    form.confirmColSettings();
    EXPECT_EQ(form.edit().sheet().activeTab().meta.colType(0), SheetColType::number);
    EXPECT_EQ(form.edit().sheet().activeTab().meta.colType(1), SheetColType::number);

    // The tab panel: the frozen header shows as on; 36 and 13 are stored as unset.
    form.toggleTabSettings();
    ASSERT_TRUE(form.showTabCfg());
    EXPECT_FALSE(form.showColCfg());
    EXPECT_TRUE(form.tabCopies().frozenRowEnabled);
    EXPECT_EQ(form.tabCopies().rowHeight, 36);
    EXPECT_EQ(form.tabCopies().tabName, QStringLiteral("Tasks"));
    // Edits to the tab's copies reach the sheet when the panel is closed with the same toggle that
    // opened it. Escape, tested further down, closes it without writing them.
    form.tabCopies().frozenRowEnabled = false;
    form.tabCopies().rowHeight = 50;
    form.toggleTabSettings();
    EXPECT_FALSE(form.showTabCfg());
    const SheetMeta meta = form.edit().sheet().activeTab().meta;
    EXPECT_FALSE(meta.frozenRows);
    EXPECT_EQ(meta.rowHeight, 50);
    EXPECT_EQ(form.edit().sheet().activeTab().name, QStringLiteral("Tasks"));
    // Escape with a panel open discards its edits.
    form.toggleTabSettings();
    form.tabCopies().tabName = QStringLiteral("Renamed");
    ASSERT_TRUE(form.handleKeyDown(key(Qt::Key_Escape)));
    EXPECT_FALSE(form.showTabCfg());
    EXPECT_EQ(form.tabCopies().tabName, QStringLiteral("Tasks"));
    EXPECT_EQ(form.edit().sheet().activeTab().name, QStringLiteral("Tasks"));
}

// A panel opened and closed without a change (its header or the gear pressed again, or its
// check mark) leaves the sheet as it was: the tab does not count as changed.
TEST_F(SheetFormCommandsTest, APanelClosedUnchangedChangesNothing)
{
    SheetFormVM& form = typedForm();
    const SheetData before = form.edit().sheet();
    ASSERT_FALSE(form.hasUnsavedChanges());
    // The cases run one after another on the same form, so a change made by one would show up in
    // the later ones too. In the case with columns A and D, the panel shows A's text type while D
    // is a timer: confirming without an edit must not spread A's type to D.
    const struct {
        const char* name;
        std::function<void()> openAndClose;
    } roads[] = {
        {"a column's header pressed twice", [&] { form.colHeaderTapped(1); form.colHeaderTapped(1); }},
        {"a checkbox column's panel confirmed", [&] { form.colHeaderTapped(2); form.confirmColSettings(); }},
        {"two columns' panel confirmed", [&] { form.colHeaderTapped(0); form.colHeaderShiftTapped(3); form.confirmColSettings(); }},
        {"the tab's settings toggled twice", [&] { form.toggleTabSettings(); form.toggleTabSettings(); }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        road.openAndClose();
        EXPECT_FALSE(form.showColCfg() || form.showTabCfg());
        EXPECT_EQ(form.edit().sheet(), before);
        EXPECT_FALSE(form.hasUnsavedChanges());
    }
}

TEST_F(SheetFormCommandsTest, ToolbarStateFollowsTheSelection)
{
    SheetFormVM& form = typedForm();
    form.edit().setSelectedCell(std::nullopt);  // no remembered position
    EXPECT_TRUE(form.isCellEditorDisabled());
    EXPECT_EQ(form.cellRefLabel(), QString());
    EXPECT_FALSE(form.isFormulaMenuEnabled());
    form.cellTapped(CellRef{2, 2});
    EXPECT_TRUE(form.isCellEditorDisabled()) << "a checkbox cell";
    form.cellTapped(CellRef{0, 2});
    EXPECT_FALSE(form.isCellEditorDisabled()) << "a header row of any type";
    form.cellTapped(CellRef{9, 26});
    // Index 26 is the first column after Z, which has index 25, so it reads AA. Row index 9 is
    // shown as 10.
    EXPECT_EQ(form.cellRefLabel(), QStringLiteral("AA10"));
    form.cellTapped(CellRef{1, 1});
    form.insertFormula(QStringLiteral("AVG"));
    // The formula goes straight into B2 in place of its 3, with no editor to confirm first.
    EXPECT_EQ(form.edit().sheet().cell(1, 1).rawText(), QStringLiteral("=AVG(A1:A5)"));
    form.toggleAlign(SheetCellAlign::center);
    EXPECT_EQ(form.effectiveAlign(), SheetCellAlign::center);
    form.toggleAlign(SheetCellAlign::center);
    EXPECT_EQ(form.effectiveAlign(), SheetCellAlign::left) << "pressing the active one clears it";
    form.toggleColorPop(false);
    // The argument true stands for the background colour and false for the text colour. Opening
    // the background's pop-over has to close the text's, and picking a colour closes the pop-over
    // it came from.
    form.toggleColorPop(true);
    EXPECT_FALSE(form.showTextColorPop()) << "one pop-over at a time";
    form.pickColor(true, QStringLiteral("#CC0000"));
    EXPECT_EQ(form.cellColor(true), QStringLiteral("#CC0000"));
    EXPECT_FALSE(form.showBgColorPop());
    form.requestDeleteRow();
    ASSERT_TRUE(form.showDeleteRowConfirm());
    // Asking to delete only opens the question. The count is read here, after the tap on row 10
    // that may have added rows and before the answer that removes one.
    const int rows = form.edit().sheet().activeRowCount();
    form.answerDeleteRow(true);
    EXPECT_EQ(form.edit().sheet().activeRowCount(), rows - 1);
}

}  // namespace sheetscreenstest
