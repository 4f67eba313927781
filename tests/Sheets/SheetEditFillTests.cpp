// Batch edits, fill down and right, the fill-handle drag and moving formula references.

#include "SheetEditTestKit.h"

#include <limits>

using namespace sheettest;

namespace {

// Runs the view model's fills and batch edits on small sheets, after checking the static reference
// shifter by itself on formula strings. The view-model tests serialise a prepared sheet with body,
// open a SheetEditVM on it, run the edit, then compare cells, selection and undo state. A fill
// takes its sources from the current selection, so select has to run before each fill call. Rows
// and columns are zero-based in CellRef but one-based inside formulas: row 3 of column 1 is B4.
class SheetEditFill : public SheetEditTest {
protected:
    // Returns the view model so that a fill can be chained onto the selection. Leaving out `to`
    // also resets the selection end, so a range from an earlier call does not leak into the next
    // one.
    static SheetEditVM* select(SheetEditVM& vm, CellRef from, std::optional<CellRef> to = {})
    {
        vm.setSelectedCell(from);
        vm.setSelectionEnd(to);
        return &vm;
    }
};

// Compares raw text only, so a number 5 and a text "5" look alike here. Where the kind of cell
// matters, the tests compare whole cells with N, T or F.
QStringList texts(const SheetData& d, const QList<CellRef>& cells)
{
    QStringList out;
    for (const CellRef& c : cells) out << d.cell(c.row, c.col).rawText();
    return out;
}

// Both ends are included: refsDown(0, 1, 3) gives rows 1, 2 and 3 of column 0.
QList<CellRef> refsDown(int col, int from, int to)
{
    QList<CellRef> out;
    for (int r = from; r <= to; ++r) out << CellRef{r, col};
    return out;
}

}  // namespace

TEST(SheetEditShiftRefs, MovesEveryReferenceThatStaysInsideTheTable)
{
    // The shift applies to both corners of a range separately: A1:B2 moved by 2 rows and 1 column
    // becomes B3:C4. Column letters carry over, so Z26 moved by 1 and 1 becomes AA27.
    const struct {
        const char* formula;
        int rows, cols;
        const char* moved;
    } cases[] = {
        {"=B1+1", 1, 0, "=B2+1"},
        {"=A1*2", 0, 1, "=B1*2"},
        {"=A1", -1, 0, "=A1"},                    // would leave the table
        {"=AX1", 0, 1, "=AX1"},
        {"=a1", 1, 0, "=A2"},                     // moved references are written in capitals
        {"=SUM(A1:B2)", 2, 1, "=SUM(B3:C4)"},
        {"=A499+A500", 1, 0, "=A500+A500"},       // each reference on its own
        {"=AY1+A1", 0, 1, "=AY1+B1"},             // beyond AX is no reference
        {"=A0+A501", 1, 0, "=A0+A501"},
        {"=$A1+A$1", 1, 0, "=$A2+A$1"},           // no absolute references
        {"=XA1+_A1+1A1", 1, 0, "=XA1+_A1+1A1"},   // XA is no column; nothing after "_" or a digit
        {"=Z26*AA27", 1, 1, "=AA27*AB28"},
        {"=A00001", 1, 0, "=A2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SheetEditVM::shiftRefs(QString::fromLatin1(c.formula), c.rows, c.cols), QString::fromLatin1(c.moved))
            << c.formula;

    // These 2003 characters come back unchanged, even though the A1 in front could move to A2.
    const QString tooLong = QStringLiteral("=A1") + QStringLiteral("+1").repeated(1000);
    EXPECT_EQ(SheetEditVM::shiftRefs(tooLong, 1, 0), tooLong);
}

TEST_F(SheetEditFill, FillDownAndRight)
{
    SheetData d = sheetWith(6, 4, {{0, 0, F(QStringLiteral("=B1+1"))}, {0, 1, N(5)}, {0, 2, T(QStringLiteral("x"))}});
    // A value already in the target range shows that the fill overwrites, and gives the undo below
    // something to restore.
    d.setCell(2, 1, N(99));
    SheetEditVM vm(body(d), std::optional<QString>{});
    // Row 0 is the source and rows 1 to 3 are the targets; false fills down, true fills right.
    select(vm, {0, 0}, CellRef{3, 2})->fillSelection(false);
    EXPECT_EQ(texts(vm.sheet(), refsDown(0, 1, 3)), (QStringList{"=B2+1", "=B3+1", "=B4+1"}));
    EXPECT_EQ(texts(vm.sheet(), refsDown(1, 1, 3)), (QStringList{"5", "5", "5"}));
    EXPECT_EQ(texts(vm.sheet(), refsDown(2, 1, 3)), (QStringList{"x", "x", "x"}));
    vm.undo();
    EXPECT_EQ(vm.sheet().cell(2, 1), N(99)) << "one undo step for the whole fill";
    EXPECT_FALSE(vm.canUndo());

    SheetEditVM right(body(sheetWith(2, 4, {{0, 0, F(QStringLiteral("=A1*2"))}})), std::optional<QString>{});
    select(right, {0, 0}, CellRef{1, 1})->fillSelection(true);
    EXPECT_EQ(right.sheet().cell(0, 1), F(QStringLiteral("=B1*2")));
    EXPECT_EQ(right.sheet().cell(1, 1), SheetCellVal()) << "an empty source clears its target";

    select(right, {0, 0})->fillSelection(false);
    select(right, {0, 0})->fillSelection(true);
    // A fill down from A1 would have left =A2*2 here.
    EXPECT_EQ(right.sheet().cell(1, 0), SheetCellVal()) << "a one-row selection fills nothing down";
}

TEST_F(SheetEditFill, DragValues)
{
    // A lone number or date is copied, while several continue as a series from the end nearest the
    // drag. The step is the average one: 1, 2, 4 gives (4 - 1) / 2 = 1.5, hence 5.5 and 7. Mixed
    // sources repeat as a block, and formulas have their references moved.
    const struct {
        QList<SheetCellVal> sources;  // down column 1 from row 3
        int dragTo;                   // row the handle is released on, in column 1
        int from, to;                 // rows filled
        // Listed from top to bottom for upward drags too: 1, 3 dragged up puts -1 in row 2 and -3
        // in row 1.
        QStringList filled;
    } cases[] = {
        {{N(5)}, 6, 4, 6, {"5", "5", "5"}},
        {{N(1), N(3)}, 7, 5, 7, {"5", "7", "9"}},
        {{N(1), N(3)}, 1, 1, 2, {"-3", "-1"}},
        {{N(1), N(2), N(4)}, 7, 6, 7, {"5.5", "7"}},
        {{T(QStringLiteral("2024-01-30")), T(QStringLiteral("2024-01-31"))}, 6, 5, 6, {"2024-02-01", "2024-02-02"}},
        {{T(QStringLiteral("2024-01-30"))}, 5, 4, 5, {"2024-01-30", "2024-01-30"}},
        {{T(QStringLiteral("A")), N(1)}, 8, 5, 8, {"A", "1", "A", "1"}},
        {{T(QStringLiteral("A")), N(1)}, 1, 1, 2, {"A", "1"}},
        {{F(QStringLiteral("=A4*2"))}, 5, 4, 5, {"=A5*2", "=A6*2"}},
    };
    for (const auto& c : cases) {
        SheetData d = sheetWith(12, 3);
        const int last = 3 + int(c.sources.size()) - 1;
        for (int i = 0; i < c.sources.size(); ++i) d.setCell(3 + i, 1, c.sources[i]);
        SheetEditVM vm(body(d), std::optional<QString>{});
        select(vm, {3, 1}, CellRef{last, 1})->fillDragged(c.dragTo, 1);
        EXPECT_EQ(texts(vm.sheet(), refsDown(1, c.from, c.to)), c.filled) << c.dragTo;
        // After a drag the selection spans sources and filled cells together. For 1, 3 dragged up
        // to row 1 that is rows 1 to 4.
        const CellRef top{std::min(c.from, 3), 1};
        const CellRef bottom{std::max(c.to, last), 1};
        EXPECT_EQ(vm.selectedCell(), top);
        EXPECT_EQ(vm.selectionEnd(), bottom);
    }
}

TEST_F(SheetEditFill, DragDirectionAndNoOps)
{
    SheetData d = sheetWith(8, 8, {{2, 2, N(1)}, {2, 3, N(2)}, {3, 2, N(3)}, {3, 3, N(4)}});
    {
        SheetEditVM vm(body(d), std::optional<QString>{});
        select(vm, {2, 2}, CellRef{3, 3})->fillDragged(5, 6);  // 3 columns out, 2 rows down
        // Row 2 holds 1, 2 and continues with 3; a vertical fill would have put 5 below the 1
        // instead.
        EXPECT_EQ(vm.sheet().cell(2, 4), N(3)) << "farther in columns: a horizontal series";
        EXPECT_EQ(vm.sheet().cell(4, 2), SheetCellVal());
    }
    {
        SheetEditVM vm(body(d), std::optional<QString>{});
        select(vm, {2, 2}, CellRef{3, 3})->fillDragged(5, 5);  // 2 and 2: a tie fills vertically
        EXPECT_EQ(vm.sheet().cell(4, 2), N(5));
        // Column 3 holds 2, 4, so its second filled row is 8.
        EXPECT_EQ(vm.sheet().cell(5, 3), N(8));
        EXPECT_EQ(vm.sheet().cell(2, 4), SheetCellVal());
    }
    {
        SheetEditVM vm(body(d), std::optional<QString>{});
        select(vm, {2, 2}, CellRef{3, 3})->fillDragged(3, 2);  // inside the selection
        select(vm, {2, 2}, CellRef{3, 3})->fillDragged(2, 1);  // beside it, one column left
        // Row 2 runs backwards from 1, 2, so the cell to the left gets the number 0, which is not
        // the same as an empty cell.
        EXPECT_EQ(vm.sheet().cell(2, 1), N(0));
        EXPECT_TRUE(vm.canUndo());
    }
    {
        // Targets that already hold the values: nothing changes, no undo step, selection kept.
        SheetData same = sheetWith(6, 2, {{0, 0, N(1)}, {1, 0, N(1)}, {2, 0, N(1)}});
        SheetEditVM vm(body(same), std::optional<QString>{});
        select(vm, {0, 0})->fillDragged(2, 0);
        EXPECT_FALSE(vm.canUndo());
        EXPECT_EQ(vm.selectedCell(), (CellRef{0, 0}));
        EXPECT_FALSE(vm.selectionEnd());
    }
}

// A drag or a selection that reaches past the limits fills only as far as a tab can hold.
TEST_F(SheetEditFill, FillsStopAtTheTabLimits)
{
    // Being constexpr, it can be used in the lambdas below without a capture. Its negation still
    // fits an int, which would not hold for the lowest int.
    constexpr int far = std::numeric_limits<int>::max();
    const SheetData d = sheetWith(6, 3, {{3, 1, N(5)}});
    const struct {
        const char* what;
        std::function<void(SheetEditVM&)> fill;
        // The far corner lies far - 3 rows and far - 1 columns away, so raw distances would pick a
        // horizontal fill. The expected downward fill requires the target to be limited to the tab
        // before the direction is chosen.
        CellRef top, bottom;  // the rectangle that holds 5 afterwards, and the selection after a drag
    } cases[] = {
        {"drag far down", [](SheetEditVM& vm) { select(vm, {3, 1})->fillDragged(600, 1); },
         {3, 1}, {SheetData::maxRows - 1, 1}},
        {"drag to the far corner", [](SheetEditVM& vm) { select(vm, {3, 1})->fillDragged(far, far); },
         {3, 1}, {SheetData::maxRows - 1, 1}},
        {"drag far up", [](SheetEditVM& vm) { select(vm, {3, 1})->fillDragged(-far, 1); }, {0, 1}, {3, 1}},
        {"drag far right", [](SheetEditVM& vm) { select(vm, {3, 1})->fillDragged(3, far); },
         {3, 1}, {3, SheetData::maxCols - 1}},
        {"fill down a far selection",
         [](SheetEditVM& vm) { select(vm, {3, 1}, CellRef{far, 1})->fillSelection(false); },
         {3, 1}, {SheetData::maxRows - 1, 1}},
    };
    for (const auto& c : cases) {
        SheetEditVM vm(body(d), std::optional<QString>{});
        c.fill(vm);
        const SheetData& s = vm.sheet();
        EXPECT_EQ(s.cell(c.top.row, c.top.col), N(5)) << c.what;
        EXPECT_EQ(s.cell(c.bottom.row, c.bottom.col), N(5)) << c.what;
        EXPECT_LE(s.activeRowCount(), SheetData::maxRows) << c.what;
        EXPECT_LE(s.activeColCount(), SheetData::maxCols) << c.what;
        // The selection is checked only for names that start with "drag", so a new drag case needs
        // that prefix or this check is silently skipped.
        if (QByteArray(c.what).startsWith("drag")) {
            EXPECT_EQ(vm.selectedCell(), c.top) << c.what;
            EXPECT_EQ(vm.selectionEnd(), c.bottom) << c.what;
        }
    }

    // Nothing of a selection lying wholly past the limits can be filled from.
    SheetEditVM vm(body(d), std::optional<QString>{});
    select(vm, {far, 1})->fillDragged(0, 1);
    // The corners are given right to left, with the row past the limit in both.
    select(vm, {far, far}, CellRef{far, 1})->fillSelection(false);
    EXPECT_EQ(vm.sheet(), vm.origSheet());
    EXPECT_FALSE(vm.canUndo());
}

TEST_F(SheetEditFill, BatchEdits)
{
    SheetData d = sheetWith(4, 4);
    setCol(d, 1, colOf(SheetColType::number));
    // The merge covers rows 0 and 1 of columns 2 and 3, so (1, 3) in the paste below is a covered
    // cell, while (0, 2) is the anchor.
    d.setCell(0, 2, SheetCellVal::merge(T(QStringLiteral("m")), 2, 2));
    SheetEditVM vm(body(d), std::optional<QString>{});
    EXPECT_FALSE(vm.applyBatchEdits({}));

    // QHash has no fixed order, so the expectations must hold whichever cell is applied first.
    const QHash<CellRef, QString> paste{
        {CellRef{0, 0}, QStringLiteral("a")},    {CellRef{0, 1}, QStringLiteral("oops")},  // refused by its column
        {CellRef{0, 2}, QStringLiteral("anchor")}, {CellRef{1, 3}, QStringLiteral("covered")},
        {CellRef{3, 1}, QStringLiteral("7")},   {CellRef{500, 0}, QStringLiteral("far")},
        {CellRef{0, 50}, QStringLiteral("far")},
    };
    EXPECT_TRUE(vm.applyBatchEdits(paste));
    EXPECT_EQ(vm.sheet().cell(0, 0), T(QStringLiteral("a")));
    EXPECT_EQ(vm.sheet().cell(0, 1), SheetCellVal());
    // Pasting into the anchor replaces its inner value and keeps the 2 x 2 span.
    EXPECT_EQ(vm.sheet().cell(0, 2), SheetCellVal::merge(T(QStringLiteral("anchor")), 2, 2));
    EXPECT_EQ(vm.sheet().cell(1, 3), SheetCellVal());
    EXPECT_EQ(vm.sheet().cell(3, 1), N(7));
    // Only the refused number raises a banner; the covered cell and the two far cells are dropped
    // silently.
    EXPECT_EQ(shell.warningBanners, QStringList{QStringLiteral("Invalid number")});
    // The 4 rows become 9, and the dropped keys at row 500 and column 50 cause no growth.
    EXPECT_EQ(vm.sheet().activeRowCount(), 9) << "grown once, for the last changed row";
    EXPECT_EQ(vm.sheet().activeColCount(), 4);
    vm.undo();
    // The single undo step takes back the added rows as well as the values, since whole sheets are
    // compared.
    EXPECT_EQ(vm.sheet(), vm.origSheet());
    EXPECT_FALSE(vm.canUndo());

    // Clearing cells that are already empty changes nothing and records nothing.
    EXPECT_FALSE(vm.applyBatchEdits({{CellRef{2, 0}, QString()}, {CellRef{2, 1}, QString()}}));
    EXPECT_FALSE(vm.canUndo());
}
