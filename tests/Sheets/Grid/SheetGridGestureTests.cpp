// The editable grid where a press scrolls it, where frozen bands outgrow the view, and where the
// in-cell editor meets the pinned headers: gestures keep to the content they started on, every
// row and column stays reachable, and the editor never covers the headers or frozen bands.

#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"

#include <QMouseEvent>
#include <QScrollBar>

namespace {

using namespace gridtest;

// A grid that selects what is tapped, as the editor screen does (selecting reveals the cell).
struct GestureGridFixture : ::testing::Test {
    VirtualClock clock;
    std::unique_ptr<SheetGridView> grid;
    // The host's side of the state. select() changes this copy and hands it back whole, so flags a
    // test sets here, such as isEditable, survive later selections.
    SheetGridView::Inputs in;
    QList<CellRef> doubles;
    // Drag starts and drag changes share one list, so first() is the cell a drag began at and
    // last() the newest cell it reached.
    QList<CellRef> drags;

    GestureGridFixture() { Clock::setShared(&clock); }
    ~GestureGridFixture() override
    {
        // The grid has to go while the virtual clock is still installed. Members are destroyed
        // only after this body, so without the reset the grid would outlive the shared clock
        // setting.
        grid.reset();
        Clock::setShared(nullptr);
    }
    void show(const SheetData& d, QSize size = {700, 500})
    {
        in.sheet = d;
        in.mergeMap = SheetMergeMap::build(d);
        in.activeTabIdx = d.activeIdx();
        grid = std::make_unique<SheetGridView>();
        grid->setInputs(in);
        grid->resize(size);
        grid->show();
        // Tapping re-enters setInputs() from inside the signal, so a press on a half-hidden cell
        // can scroll the grid before mousePress() returns. The gesture tests depend on that.
        QObject::connect(grid.get(), &SheetGridView::cellTapped, [this](CellRef c) { select(c); });
        QObject::connect(grid.get(), &SheetGridView::cellDragStarted, [this](CellRef c) {
            drags << c;
            select(c);
        });
        QObject::connect(grid.get(), &SheetGridView::cellDragChanged, [this](CellRef c) { drags << c; });
        QObject::connect(grid.get(), &SheetGridView::cellDoubleTapped, [this](CellRef c, double) { doubles << c; });
    }
    void select(CellRef c)
    {
        in.selectedCell = c;
        in.selectedCells = {c};
        grid->setInputs(in);
    }
    // The first row of column 0 that the bottom edge of the viewport cuts through.
    std::optional<int> cutOffRow() const
    {
        // The tests press 2 pixels above the bottom edge. Asking for a row top more than 4 pixels
        // above it makes sure that such a press lands in the returned row. If a row ends exactly
        // on the edge, none is cut and the result is nullopt.
        const double h = grid->viewport()->height();
        for (int r = 0; r < grid->gridGeometry().rowCount(); ++r) {
            const QRectF rect = grid->cellViewportRect({r, 0});
            if (rect.top() < h - 4 && rect.bottom() > h) return r;
        }
        return std::nullopt;
    }
};

TEST_F(GestureGridFixture, ADoubleClickOnACutOffCellActsOnThatCell)
{
    show(numbered(60, 4));
    const std::optional<int> row = cutOffRow();
    ASSERT_TRUE(row);
    const QPoint at(int(grid->cellViewportRect({*row, 1}).center().x()), grid->viewport()->height() - 2);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    // Checks the premise: had nothing scrolled, the second click would trivially hit the same
    // cell.
    ASSERT_NE(grid->scrollPosition().y(), 0) << "the press revealed the row";
    // The event is built by hand because QTest::mouseDClick() sends a press and release of its own
    // first, which would be hit-tested against the content after the scroll.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, grid->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(grid->viewport(), &dbl);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(doubles, (QList<CellRef>{{*row, 1}}));
    EXPECT_EQ(in.selectedCell, (CellRef{*row, 1}));
}

TEST_F(GestureGridFixture, ADragFromACutOffCellStartsAtThatCell)
{
    show(numbered(60, 4));
    const std::optional<int> row = cutOffRow();
    ASSERT_TRUE(row);
    const QPoint at(int(grid->cellViewportRect({*row, 1}).center().x()), grid->viewport()->height() - 2);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    // The target below is worked out after the press, from rectangles that already include this
    // scroll. Taken before it, the point would belong to a different row.
    const double scrolled = grid->scrollPosition().y();
    ASSERT_NE(scrolled, 0);
    // Moving right into the next column, on the screen row the pressed cell now occupies.
    const QPoint to(int(grid->cellViewportRect({*row, 2}).center().x()), int(grid->cellViewportRect({*row, 2}).center().y()));
    QTest::mouseMove(grid->viewport(), to);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, to);
    ASSERT_FALSE(drags.isEmpty());
    EXPECT_EQ(drags.first(), (CellRef{*row, 1})) << "the drag starts at the pressed cell";
    EXPECT_EQ(drags.last(), (CellRef{*row, 2}));
}

TEST_F(GestureGridFixture, FrozenBandsLargerThanTheViewLeaveRoomToScroll)
{
    // At 36 points a row and 100 a column, 100 frozen rows need 3600 points and 25 frozen columns
    // 2500, far more than a 600 by 400 view has.
    SheetData d = numbered(200, 30);
    d.activeTab().meta.frozenRows = 100;
    d.activeTab().meta.frozenCols = 25;
    show(d, {600, 400});
    const SheetGridGeometry& g = grid->gridGeometry();
    const QSize vp = grid->viewport()->size();
    EXPECT_LT(g.frozenBottom() + g.rowHeight(), vp.height() + 0.5) << "a whole row is left to scroll";
    // frozenCols() is the count the geometry kept, not the 25 asked for. Being zero-based, that
    // index is also the first column that scrolls.
    EXPECT_LE(g.scrollLeft() + g.colWidth(g.frozenCols()), vp.width() + 0.5) << "a whole column is left to scroll";
    EXPECT_GT(grid->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(grid->horizontalScrollBar()->maximum(), 0);

    // A selected row beyond what fits of the frozen band is scrolled into view.
    select({150, 20});
    const QRectF r = grid->cellViewportRect({150, 20});
    EXPECT_GE(r.top(), g.frozenBottom() - 0.5);
    EXPECT_LE(r.bottom(), vp.height() + 0.5);
    EXPECT_GE(r.left(), g.scrollLeft() - 0.5);
    EXPECT_LE(r.right(), vp.width() + 0.5);
    // Row 60 is among the 100 rows the sheet freezes, but it would start at 30 + 60 * 36 = 2190,
    // so it can be seen only if it scrolls.
    select({60, 0});
    const QRectF f = grid->cellViewportRect({60, 0});
    EXPECT_LE(f.bottom(), vp.height() + 0.5) << "a once-frozen row can be reached too";

    // A view big enough keeps the frozen bands as the sheet has them.
    SheetData small = numbered(40, 6);
    small.activeTab().meta.frozenRows = 2;
    small.activeTab().meta.frozenCols = 1;
    // Built from fresh inputs rather than from the fixture's, so the selection of row 60 is not
    // carried over.
    grid->setInputs([&] {
        SheetGridView::Inputs i;
        i.sheet = small;
        i.mergeMap = SheetMergeMap::build(small);
        return i;
    }());
    EXPECT_EQ(grid->gridGeometry().frozenRows(), 2);
    EXPECT_EQ(grid->gridGeometry().frozenCols(), 1);
}

TEST_F(GestureGridFixture, TheCellEditorIsClippedToTheCellArea)
{
    SheetData d = numbered(60, 8);
    d.activeTab().meta.frozenRows = 2;
    d.activeTab().meta.frozenCols = 1;
    show(d);
    in.selectedCell = CellRef{5, 3};
    in.selectedCells = {{5, 3}};
    in.isEditingCell = true;
    in.inlineEditText = QStringLiteral("typed");
    in.inlineFocusToken = 1;
    grid->setInputs(in);
    SheetInlineCellEditor* editor = grid->inlineEditor();
    ASSERT_TRUE(editor->isVisible());
    // An empty mask in Qt means no mask at all, so it stands for a fully visible editor. A fully
    // hidden one therefore needs a non-empty mask that misses the editor's rectangle, as checked
    // further down.
    EXPECT_TRUE(editor->mask().isEmpty()) << "fully in view: nothing clipped";

    const SheetGridGeometry& g = grid->gridGeometry();
    const auto visibleInViewport = [&] { return editor->mask().translated(editor->pos()).boundingRect(); };
    // Half of row 5 under the frozen rows, then all of it.
    const double rowTop = grid->cellViewportRect({5, 3}).top();
    // With the row top at 210 and the frozen band ending at 102, this scrolls by 210 - 102 + 18 =
    // 126. The row then starts at 84, its upper 18 points under the band.
    grid->setScrollPosition({0, rowTop - g.frozenBottom() + g.rowHeight() / 2 + grid->scrollPosition().y()});
    ASSERT_TRUE(editor->isVisible()) << "the edit stays open while scrolling";
    ASSERT_FALSE(editor->mask().isEmpty());
    EXPECT_GE(visibleInViewport().top(), int(g.frozenBottom()));
    grid->setScrollPosition({0, grid->scrollPosition().y() + 4 * g.rowHeight()});
    EXPECT_FALSE(editor->mask().isEmpty());
    EXPECT_FALSE(editor->mask().intersects(editor->rect())) << "hidden under the frozen band";

    // Sideways under the frozen column and the row numbers.
    grid->setScrollPosition({0, 0});
    const double colLeft = grid->cellViewportRect({5, 3}).left();
    // Column 3 starts at 338 and the frozen column ends at 138, so this asks for 338 - 138 + 30 =
    // 230, which puts 30 points of the editor under the frozen column.
    grid->setScrollPosition({colLeft - g.scrollLeft() + 30, 0});
    ASSERT_FALSE(editor->mask().isEmpty());
    EXPECT_GE(visibleInViewport().left(), int(std::ceil(g.scrollLeft())));
}

TEST_F(GestureGridFixture, TheFillHandleOfAMergedBlockSitsAtItsBottomRightCorner)
{
    SheetData d = numbered(10, 6);
    // The span is given as columns before rows: 3 wide and 2 high.
    mergeAt(d, 1, 1, 3, 2, T(QStringLiteral("block")));  // B2:D3
    in.isEditable = true;
    show(d);
    select({1, 1});
    const std::optional<QPointF> handle = grid->fillHandleCenter();
    ASSERT_TRUE(handle);
    const QRectF block = grid->cellViewportRect({1, 1});
    EXPECT_DOUBLE_EQ(handle->x(), block.right()) << "at the block's right edge, not its first cell's";
    EXPECT_DOUBLE_EQ(handle->y(), block.bottom());
    // Shows that the rectangle used above is the whole block. If it were the first cell alone, the
    // two corner checks would pass with the handle in the wrong place.
    EXPECT_GT(block.width(), grid->gridGeometry().colWidth(1) + 1);
}

}  // namespace
