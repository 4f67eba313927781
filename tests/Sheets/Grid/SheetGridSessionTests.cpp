// The editable grid fed by a real editing session, as the sheet editor screen feeds it.

#include "SheetEditTestKit.h"

#include "Sheets/Grid/SheetGridView.h"

#include <QTest>

namespace {

using namespace sheettest;

class GridFromSession : public SheetEditTest {};

TEST_F(GridFromSession, InputsFollowTheSessionAndGesturesBecomeOperations)
{
    SheetData d = sheetWith(3, 2, {{0, 0, N(2)}, {0, 1, F(QStringLiteral("=A1*3"))}});
    d.activeTab().meta.rowHeight = 40;
    SheetEditVM vm(body(d), QStringLiteral("file-1"));
    ASSERT_TRUE(waitForResults(vm, [](const FormulaEngine::Results& r) { return r.contains({0, 1}); }));
    vm.setSelectedCell(CellRef{0, 1});

    SheetGridView grid;
    grid.setInputs(SheetGridView::inputsFrom(vm));
    grid.resize(600, 400);
    grid.show();
    EXPECT_EQ(grid.accessibleText(0, 1), QStringLiteral("6"));
    EXPECT_TRUE(grid.accessibleSelected(0, 1));
    EXPECT_DOUBLE_EQ(grid.gridGeometry().rowHeight(), 40);

    // The screen's wiring: a resize stores the width, and the grid shows it after the update.
    QObject::connect(&grid, &SheetGridView::colWidthChanged, &vm, [&](int c, double w) { vm.setColWidth(c, w); });
    QObject::connect(&vm, &SheetEditVM::sheetChanged, &grid, [&] { grid.setInputs(SheetGridView::inputsFrom(vm)); });
    const QPoint handle(38 + 100 - 3, 15);
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, handle);
    QTest::mouseMove(grid.viewport(), handle + QPoint(80, 0));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, handle + QPoint(80, 0));
    ASSERT_GE(vm.sheet().activeTab().meta.colW.size(), 1);
    EXPECT_DOUBLE_EQ(vm.sheet().activeTab().meta.colW[0], 180);
    EXPECT_DOUBLE_EQ(grid.cellViewportRect({0, 1}).left(), 38 + 180);
}

// A cell of an archived row both devices changed waits in the archive: the data cell of the same
// numbers is not marked.
TEST_F(GridFromSession, AnArchivedCellDecisionMarksNoDataCell)
{
    const SheetData base = sheetWith(3, 2, {{0, 0, T("p")}, {0, 1, N(1)}, {1, 0, T("q")}, {1, 1, N(2)}, {2, 0, T("r")},
                                            {2, 1, N(3)}});
    SheetEditVM vm(body(base), QStringLiteral("f"));
    meetArchivedEdit(vm, base);
    ASSERT_TRUE(vm.cellConflictAt(0, 0, true));
    const SheetGridView::Inputs in = SheetGridView::inputsFrom(vm);
    EXPECT_TRUE(in.conflictCells.isEmpty());
}

TEST_F(GridFromSession, ANewSelectionIsScrolledIntoViewOnce)
{
    SheetGridView grid;
    SheetGridView::Inputs in;
    in.sheet = numbered(500, 3);
    grid.setInputs(in);
    grid.resize(600, 600);
    grid.show();
    in.selectedCell = CellRef{300, 0};
    grid.setInputs(in);
    const QRectF r = grid.cellViewportRect({300, 0});
    EXPECT_GE(r.top(), 30);
    EXPECT_LE(r.bottom(), grid.viewport()->height());
    // A cell already in view does not move the grid.
    const QPointF at = grid.scrollPosition();
    in.selectedCell = CellRef{301, 1};
    grid.setInputs(in);
    EXPECT_EQ(grid.scrollPosition(), at);
    // Scrolled away, the same cell selected again by a key comes back into view; inputs that
    // ask nothing new leave the grid where it was scrolled.
    grid.setScrollPosition(QPointF(0, 0));
    grid.setInputs(in);
    EXPECT_EQ(grid.scrollPosition(), QPointF(0, 0));
    ++in.revealCount;
    grid.setInputs(in);
    EXPECT_GE(grid.cellViewportRect({301, 1}).top(), 30);
    EXPECT_LE(grid.cellViewportRect({301, 1}).bottom(), grid.viewport()->height());
}

TEST_F(GridFromSession, ViewportSizeIsReportedWhenItChanges)
{
    SheetGridView grid;
    QList<QSizeF> sizes;
    QObject::connect(&grid, &SheetGridView::viewportSizeChanged, [&](double w, double h) { sizes << QSizeF(w, h); });
    grid.setInputs({});
    grid.resize(500, 300);
    grid.show();
    grid.resize(700, 300);
    ASSERT_EQ(sizes.size(), 2);
    EXPECT_GT(sizes[1].width(), sizes[0].width());
    EXPECT_EQ(sizes.last(), QSizeF(grid.viewport()->size()));
}

}  // namespace
