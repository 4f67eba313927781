/*
 * Drives a SheetReadGridView with Qt mouse and key events and checks the cells it reports, the
 * pixels it draws, the text it copies and its accessibility tree. A test fills a SheetData, turns
 * it into inputs once its edits are done, and hands them to the fixture, which shows the grid and
 * connects a recorder to its three tap signals. Pointer tests then compare the recorded calls in
 * order. Expected rectangles and raw mouse points rest on a row header 38 wide, a column header 30
 * high, and default cells of 100 by 36. The scroll test builds its own grids and swaps in
 * process-wide state, which it puts back at the end.
 */
#include "GridTestKit.h"

#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Tabs/DetailViewportStore.h"

#include "Platform/Clock.h"
#include "Platform/KeyMap.h"

#include <QAccessible>
#include <QClipboard>
#include <QScrollBar>

namespace {

using namespace gridtest;

// Keeps the three signals in one list, so a test checks their order as well as their cells. The
// connected lambdas hold a pointer to this object, so it must stay at the same address while the
// grid can still send signals.
struct Recorder {
    QList<std::pair<QString, CellRef>> calls;
    void attach(SheetReadGridView& g)
    {
        QObject::connect(&g, &SheetReadGridView::cellTapped, [this](CellRef c) { calls.append({"tap", c}); });
        QObject::connect(&g, &SheetReadGridView::cellShiftTapped, [this](CellRef c) { calls.append({"shift", c}); });
        QObject::connect(&g, &SheetReadGridView::cellCmdTapped, [this](CellRef c) { calls.append({"cmd", c}); });
    }
};

using Calls = QList<std::pair<QString, CellRef>>;

struct ReadGridFixture : ::testing::Test {
    SheetReadGridView grid;
    Recorder rec;

    // The recorder is attached last, so anything sent during setup is not recorded. A second call
    // in the same test would connect it again and record each signal twice.
    void show(SheetReadGridView::Inputs in, QSize size = {600, 400})
    {
        grid.setInputs(std::move(in));
        grid.resize(size);
        grid.show();
        rec.attach(grid);
    }
    static SheetReadGridView::Inputs inputsOf(const SheetData& d)
    {
        SheetReadGridView::Inputs in;
        in.sheet = d;
        // The merge map is worked out from the sheet as it is now, so merges must already be in
        // the sheet when this is called; one added afterwards would be missing from the inputs.
        in.mergeMap = SheetMergeMap::build(d);
        return in;
    }
};

TEST_F(ReadGridFixture, ColumnWidthsMixStoredAndDefaultWidths)
{
    SheetData d = numbered(3, 4);
    // Two widths are stored for four columns, so the last two fall back to 100. Column 2 then
    // starts at 38 + 150 + 60 = 248.
    d.activeTab().meta.colW = {150, 60};
    EXPECT_EQ(SheetReadGridView::columnWidths(d), (QList<double>{150, 60, 100, 100}));
    show(inputsOf(d));
    EXPECT_EQ(grid.cellViewportRect({0, 2}), QRectF(38 + 210, 30, 100, 36));
}

TEST_F(ReadGridFixture, ClicksReportByModifierCommandFirst)
{
    show(inputsOf(numbered(5, 4)));
    click(grid, cellCenter(grid, {1, 2}));
    click(grid, cellCenter(grid, {2, 2}), Qt::ShiftModifier);
    // Command and Shift are held together and the grid reports "cmd" alone: Command is decided
    // before Shift.
    click(grid, cellCenter(grid, {3, 1}), KeyMap::platformModifiers(KeyMap::Command) | Qt::ShiftModifier);
    EXPECT_EQ(rec.calls, (Calls{{"tap", {1, 2}}, {"shift", {2, 2}}, {"cmd", {3, 1}}}));
}

TEST_F(ReadGridFixture, HeaderClicksSelectWholeLines)
{
    show(inputsOf(numbered(5, 1)));
    click(grid, grid.gridGeometry().rowHeaderRect(3, 0).center().toPoint());
    // A header click is reported as a tap on the first cell of the line and a shift-tap on its
    // last. With a single column both ends of row 3 are (3, 0); the column click below runs from
    // row 0 to row 4.
    EXPECT_EQ(rec.calls, (Calls{{"tap", {3, 0}}, {"shift", {3, 0}}}));
    rec.calls.clear();
    click(grid, grid.gridGeometry().colHeaderRect(0, 0).center().toPoint());
    EXPECT_EQ(rec.calls, (Calls{{"tap", {0, 0}}, {"shift", {4, 0}}}));
}

TEST_F(ReadGridFixture, ATabWithoutRowsSelectsColumnsAtRowZeroAndDragsNothing)
{
    SheetData d = SheetData::makeDefault(0, 3);
    show(inputsOf(d));
    click(grid, grid.gridGeometry().colHeaderRect(2, 0).center().toPoint());
    // With no rows the last row index would be -1; the shift end is held at row 0 instead, so the
    // pair still names column 2.
    EXPECT_EQ(rec.calls, (Calls{{"tap", {0, 2}}, {"shift", {0, 2}}}));
    rec.calls.clear();
    // With a first row present this point would lie in cell (0, 0). Here there is no cell to
    // anchor a drag, so neither the press nor the move past the threshold reports anything.
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseMove(grid.viewport(), QPoint(250, 150));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(250, 150));
    EXPECT_TRUE(rec.calls.isEmpty());
}

TEST_F(ReadGridFixture, MergesReportTheirAnchorFromEveryPart)
{
    SheetData d = numbered(6, 5);
    // The spans are given as columns, then rows: the next merge, with 3 and 1, measures 300 by 36,
    // covering columns 2 to 4 of row 0.
    mergeAt(d, 1, 1, 2, 2, N(7));
    mergeAt(d, 0, 2, 3, 1, N(1));
    show(inputsOf(d));
    EXPECT_EQ(grid.cellViewportRect({1, 1}), QRectF(138, 66, 200, 72));
    EXPECT_EQ(grid.cellViewportRect({0, 2}), QRectF(238, 30, 300, 36));
    // Clicks go to the covered cells' own places in the grid, not to the anchor's, and must still
    // come back as the anchor (1, 1).
    for (CellRef covered : {CellRef{2, 2}, CellRef{2, 1}, CellRef{1, 2}}) {
        click(grid, grid.gridGeometry().cellRect(covered, {}).center().toPoint());
    }
    click(grid, grid.gridGeometry().cellRect({0, 4}, {}).center().toPoint());
    EXPECT_EQ(rec.calls, (Calls{{"tap", {1, 1}}, {"tap", {1, 1}}, {"tap", {1, 1}}, {"tap", {0, 2}}}));
}

TEST_F(ReadGridFixture, DragsReportAnchorThenEachNewCellHeldToTheTable)
{
    show(inputsOf(numbered(6, 3)), {700, 500});
    // Pressing reports nothing by itself. The anchor is reported as a tap once the pointer has
    // moved far enough to count as a drag, even if it is still inside the first cell.
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, QPoint(150, 80));    // (1, 1)
    QTest::mouseMove(grid.viewport(), QPoint(152, 82));                          // under 3 points
    EXPECT_TRUE(rec.calls.isEmpty());
    QTest::mouseMove(grid.viewport(), QPoint(160, 85));                          // still (1, 1)
    // Column (260 - 38) / 100 = 2.2 gives 2, and row (200 - 30) / 36 = 4.7 gives 4.
    QTest::mouseMove(grid.viewport(), QPoint(260, 200));                         // (4, 2)
    QTest::mouseMove(grid.viewport(), QPoint(270, 210));                         // same cell
    // The table ends at x = 338 and y = 246, so this point is beyond both edges and is held to the
    // last cell, (5, 2). The release at the same point adds no further call.
    QTest::mouseMove(grid.viewport(), QPoint(600, 480));                         // past the table
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, QPoint(600, 480));
    EXPECT_EQ(rec.calls, (Calls{{"tap", {1, 1}}, {"shift", {4, 2}}, {"shift", {5, 2}}}));
}

TEST_F(ReadGridFixture, CopyPutsTheSelectionsDisplayTextsOnTheConcealedClipboard)
{
    SheetData d = numbered(4, 4);
    SheetReadGridView::Inputs in = inputsOf(d);
    in.displayVal = [](int r, int c) { return SheetDisplayHelper::DisplayVal{QStringLiteral("v%1%2").arg(r).arg(c), {}}; };
    in.selectedCell = CellRef{1, 1};
    in.selectedCells = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    show(in);
    ConcealedCopies copies;
    // Emptied first, so that the empty text checked at the end shows the copy did not go through
    // the ordinary clipboard.
    QGuiApplication::clipboard()->clear();
    grid.setFocus();
    QTest::keySequence(&grid, QKeySequence::Copy);
    // The texts come from displayVal, not from the stored numbers, with tabs between columns and
    // newlines between rows.
    EXPECT_EQ(copies.texts, QStringList{QStringLiteral("v11\tv12\nv21\tv22")}) << "only through the concealed copy";
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
}

TEST_F(ReadGridFixture, AccessibilityExposesATableOfCells)
{
    SheetData d = numbered(3, 2);
    d.setCell(2, 1, T(QStringLiteral("hello")));
    SheetReadGridView::Inputs in = inputsOf(d);
    in.selectedCell = CellRef{2, 1};
    show(in);
    // Qt caches this interface and owns it, so the test must not delete it.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&grid);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Table);
    QAccessibleTableInterface* table = iface->tableInterface();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_EQ(iface->childCount(), 6 + 2 + 3) << "the cells, then the column and row headers";
    QAccessibleInterface* cell = table->cellAt(2, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->role(), QAccessible::Cell);
    EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("hello"));
    EXPECT_TRUE(cell->state().selected);
    EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 2);
    EXPECT_EQ(cell->tableCellInterface()->columnIndex(), 1);
    EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("1"));
    EXPECT_FALSE(table->cellAt(0, 1)->state().selected);
    // Children are numbered row by row: 2 * 2 + 1 = 5. The headers follow after the six cells.
    EXPECT_EQ(iface->indexOfChild(cell), 5);
    EXPECT_EQ(table->columnDescription(1), QStringLiteral("B"));
    // Row 3 is one past the end and gives null rather than a cell.
    EXPECT_EQ(table->cellAt(3, 0), nullptr);
}

// A fixed sheet drawn in both appearances: the colours the sheet asks for show at known spots.
TEST_F(ReadGridFixture, RendersStyledSelectedAndConditionalCellsInLightAndDark)
{
    SheetData d = numbered(6, 4);
    d.setCell(1, 0, SheetCellVal::styled(T(QStringLiteral("x")), SheetCellStyle{{}, {}, QStringLiteral("#FF0000")}));
    mergeAt(d, 3, 1, 2, 2, T(QStringLiteral("m")), SheetCellStyle{{}, {}, QStringLiteral("#00FF00")});
    SheetReadGridView::Inputs in = inputsOf(d);
    // The rule matches the single cell (2, 3), which has no style of its own, so blue there can
    // come from the rule alone.
    in.condStyle = [](int r, int c) -> std::optional<SheetCondStyle> {
        if (r == 2 && c == 3) return SheetCondStyle{QStringLiteral("#0000FF"), {}, true, {}};
        return std::nullopt;
    };
    in.selectedCell = CellRef{0, 2};
    show(in);
    for (const QPalette& pal : {lightPalette(), darkPalette()}) {
        // The same grid is repainted under the second palette, so colours kept from the first
        // would fail the surface and accent checks.
        grid.setPalette(pal);
        const QImage img = grabViewport(grid);
        ASSERT_FALSE(img.isNull());
        EXPECT_GT(distinctColours(img), 3);
        EXPECT_TRUE(near(img.pixelColor(cellCorner(grid, {1, 0})), QColor(0xFF0000)));
        EXPECT_TRUE(near(img.pixelColor(cellCorner(grid, {2, 3})), QColor(0x0000FF)));
        // The merge is green over its covered part as well.
        EXPECT_TRUE(near(img.pixelColor(grid.gridGeometry().cellRect({4, 2}, {}).center().toPoint()), QColor(0x00FF00)));
        const QColor surface = SheetGridLook::surface(pal);
        const QColor accent = pal.color(QPalette::Highlight);
        EXPECT_TRUE(near(img.pixelColor(cellCorner(grid, {5, 3})), surface));
        // The selected cell: accent fill at 12 % inside a 2-point accent outline.
        EXPECT_TRUE(near(img.pixelColor(cellCorner(grid, {0, 2})), blend(surface, accent, 0.12)));
        const QRectF sel = grid.cellViewportRect({0, 2});
        // One point in from the left edge falls within the 2-point outline. The wider tolerance of
        // 30 leaves room for blending at the edge.
        EXPECT_TRUE(near(img.pixelColor(QPoint(int(sel.left() + 1), int(sel.center().y()))), accent, 30));
        // The corner and the headers carry the tint over the surface.
        const QColor tint = SheetGridLook::headerTint(pal);
        // (19, 15) is the middle of the 38 by 30 corner. The tint is translucent, so the expected
        // colour is mixed using its own alpha.
        EXPECT_TRUE(near(img.pixelColor(QPoint(19, 15)), blend(surface, tint, tint.alphaF())));
    }
}

TEST_F(ReadGridFixture, CheckboxesAndHeaderRows)
{
    SheetData d = numbered(4, 2);
    SheetColCfg cfg;
    cfg.type = SheetColType::checkbox;
    d.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), cfg}};
    d.activeTab().meta.frozenRows = 1;
    d.setCell(2, 1, N(1));
    // Negative zero must count as unchecked, just like plain zero.
    d.setCell(3, 1, N(-0.0));
    show(inputsOf(d));
    grid.setPalette(lightPalette());
    const QImage img = grabViewport(grid);
    const QColor accent = lightPalette().color(QPalette::Highlight);
    const QPoint checked = cellCenter(grid, {2, 1}) + QPoint(-3, -3);
    EXPECT_TRUE(near(img.pixelColor(checked), accent, 20));
    const QPoint unchecked = cellCenter(grid, {3, 1}) + QPoint(-3, -3);
    // The larger tolerance makes this check stricter: the box may not even come close to the
    // accent colour.
    EXPECT_FALSE(near(img.pixelColor(unchecked), accent, 60));
}

// Stored sizes from another writer: a zero row height still lays rows out and hit-tests them.
TEST_F(ReadGridFixture, ZeroRowHeightAndBadWidthsStillHitTest)
{
    SheetData d = numbered(4, 3);
    // Zero, negative and infinite widths are each replaced by the default. Column 1 therefore
    // starts at 38 + 100 = 138, and the zero row height becomes 36, which puts row 1 at 30 + 36 =
    // 66.
    d.activeTab().meta.colW = {0, -20, std::numeric_limits<double>::infinity()};
    SheetReadGridView::Inputs in = inputsOf(d);
    in.rowHeight = 0;
    show(in);
    EXPECT_EQ(grid.cellViewportRect({1, 1}), QRectF(138, 66, 100, 36));
    click(grid, cellCenter(grid, {3, 2}));
    EXPECT_EQ(rec.calls, (Calls{{"tap", {3, 2}}}));
    EXPECT_FALSE(grabViewport(grid).isNull());
}

// A sheet value built without a tab reads as an empty tab; laying it out used to index past the
// end of the tab list.
TEST_F(ReadGridFixture, ASheetWithoutTabsShowsAnEmptyGrid)
{
    show(SheetReadGridView::Inputs{});
    EXPECT_EQ(grid.accessibleRows(), 0);
    EXPECT_EQ(grid.accessibleCols(), 0);
    EXPECT_FALSE(grabViewport(grid).isNull());
}

TEST_F(ReadGridFixture, ScrollPositionIsRememberedUnderKeyAndSlot)
{
    // The store is shared by the whole process, so it is emptied before and after to keep
    // remembered positions from passing between tests.
    DetailViewportStore::shared().reset();
    VirtualClock clock;
    Clock::setShared(&clock);
    const DetailViewportKey key{QStringLiteral("left"), QStringLiteral("tab-1")};
    // The cells span 3000 by 7200, far larger than the 500 by 400 grid, so the position (700,
    // 1500) can be reached on both axes.
    SheetData big = numbered(200, 30);
    {
        SheetReadGridView first;
        first.setInputs(inputsOf(big));
        first.resize(500, 400);
        first.setViewportMemory(key, QStringLiteral("sheet-read"));
        first.show();
        clock.runDue();
        first.setScrollPosition({700, 1500});
        // The scroll state gives offsets with the opposite sign to the scroll position.
        EXPECT_EQ(first.scrollState()->verticalOffset(), -1500);
        EXPECT_EQ(first.scrollState()->horizontalOffset(), -700);
    }
    // The first grid is already destroyed here, so the position can only come from the store,
    // found by the same key and slot.
    SheetReadGridView again;
    again.setInputs(inputsOf(big));
    again.resize(500, 400);
    again.setViewportMemory(key, QStringLiteral("sheet-read"));
    again.show();
    clock.runDue();
    clock.runDue();
    EXPECT_EQ(again.scrollPosition(), QPointF(700, 1500));
    Clock::setShared(nullptr);
    DetailViewportStore::shared().reset();
}

}  // namespace
