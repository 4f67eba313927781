#include "Sheets/Grid/SheetGridGeometry.h"
#include "Sheets/Grid/SheetGridScrollState.h"

#include "Platform/Clock.h"
#include "Sheets/SheetModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Area = SheetGridGeometry::Area;
using Hit = SheetGridGeometry::Hit;

// Columns 120, 100, 80, 100; 10 rows of 36; two frozen rows and one frozen column.
SheetGridGeometry frozenGeo()
{
    SheetGridGeometry::Setup s;
    s.colWidths = {120, 100, 80, 100};
    s.rows = 10;
    s.rowHeight = 36;
    s.frozenRows = 2;
    s.frozenCols = 1;
    return SheetGridGeometry(s);
}

SheetGridGeometry plainGeo(int rows, int cols, double rh = 36)
{
    SheetGridGeometry::Setup s;
    for (int i = 0; i < cols; ++i) s.colWidths.append(100);
    s.rows = rows;
    s.rowHeight = rh;
    return SheetGridGeometry(s);
}

// One merge of (3,1) over two columns and two rows, one of (0,2) over two columns.
SheetMergeMap twoMerges()
{
    SheetMergeMap m;
    m._spans.insert({3, 1}, {2, 2});
    m._covered.insert({3, 2}, {3, 1});
    m._covered.insert({4, 1}, {3, 1});
    m._covered.insert({4, 2}, {3, 1});
    m._spans.insert({0, 2}, {2, 1});
    m._covered.insert({0, 3}, {0, 2});
    m._rowSpanEntries.append({{3, 1}, 2, 2});
    m.hasRowSpan = true;
    return m;
}

TEST(SheetGridGeometry, CellRectanglesFollowFrozenBandsAndScroll)
{
    const SheetGridGeometry g = frozenGeo();
    EXPECT_DOUBLE_EQ(g.frozenWidth(), 120);
    EXPECT_DOUBLE_EQ(g.frozenBottom(), 102);
    EXPECT_DOUBLE_EQ(g.scrollLeft(), 158);
    const QPointF scroll(50, 72);
    struct Case {
        CellRef cell;
        QRectF rect;
    } cases[] = {
        {{0, 0}, {38, 30, 120, 36}},    // frozen row and column: never moves
        {{1, 0}, {38, 66, 120, 36}},
        {{0, 2}, {208, 30, 80, 36}},    // frozen row, scrolling column: moves left only
        {{5, 0}, {38, 138, 120, 36}},   // frozen column, scrolling row: moves up only
        {{5, 2}, {208, 138, 80, 36}},   // both scroll
        {{2, 1}, {108, 30, 100, 36}},   // first scrolling row slid under the band
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.cellRect(c.cell, scroll), c.rect) << c.cell.row << "," << c.cell.col;
    }
    EXPECT_EQ(g.rowHeaderRect(5, 72), QRectF(0, 138, 38, 36));
    EXPECT_EQ(g.colHeaderRect(0, 50), QRectF(38, 0, 120, 30));
    EXPECT_EQ(g.colHeaderRect(3, 50), QRectF(288, 0, 100, 30));
}

TEST(SheetGridGeometry, MergedRectanglesStopAtTheFrozenEdges)
{
    const SheetGridGeometry g = frozenGeo();
    // A span starting in the frozen column stops at its edge; one in the frozen rows stops there.
    EXPECT_EQ(g.spanRect({0, 0}, 3, 1, {}), QRectF(38, 30, 120, 36));
    EXPECT_EQ(g.spanRect({1, 0}, 1, 4, {}), QRectF(38, 66, 120, 36));
    EXPECT_EQ(g.spanRect({3, 1}, 2, 2, {}), QRectF(158, 138, 180, 72));
    // A span past the last column stops there.
    EXPECT_DOUBLE_EQ(g.spanWidth(2, 5), 180);
    EXPECT_DOUBLE_EQ(g.widthBetween(1, 3), 180);
    EXPECT_DOUBLE_EQ(g.widthBefore(99), 400);
    EXPECT_DOUBLE_EQ(SheetGridGeometry().spanWidth(0, 3), 300);
}

TEST(SheetGridGeometry, HitTestsAtBordersAndOverMerges)
{
    const SheetGridGeometry g = frozenGeo();
    const SheetMergeMap m = twoMerges();
    const QPointF scroll(50, 72);
    struct Case {
        QPointF p;
        Hit hit;
    } cases[] = {
        {{10, 10}, {Area::corner, -1, -1}},
        {{37.9, 29.9}, {Area::corner, -1, -1}},
        {{38, 10}, {Area::colHeader, -1, 0}},
        {{157.9, 10}, {Area::colHeader, -1, 0}},   // last point of the frozen column
        {{158, 10}, {Area::colHeader, -1, 1}},     // scrolled: 120 + 50 is column 1
        {{10, 30}, {Area::rowHeader, 0, -1}},
        {{10, 101.9}, {Area::rowHeader, 1, -1}},   // last point of the frozen band
        {{10, 102}, {Area::rowHeader, 4, -1}},     // first point under it: 72 + 72 scrolled
        {{38, 30}, {Area::cell, 0, 0}},
        {{157.9, 101.9}, {Area::cell, 1, 0}},
        {{158, 102}, {Area::cell, 3, 1}},          // (4, 1) is covered by the merge at (3, 1)
        {{258, 102}, {Area::cell, 3, 1}},          // (4, 2) is covered too
        {{340, 60}, {Area::cell, 0, 2}},           // frozen row, scrolled column 3, covered
        {{388, 60}, {Area::none, -1, -1}},         // right of the last column
        {{200, 380}, {Area::none, -1, -1}},        // below the last row
        {{-1, 50}, {Area::none, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.hitTest(c.p, scroll, &m), c.hit) << c.p.x() << "," << c.p.y();
    }
    // The frozen-row merge at (0, 2) reports its anchor from its covered part.
    EXPECT_EQ(g.hitTest({300, 40}, scroll, &m), (Hit{Area::cell, 0, 2}));
}

TEST(SheetGridGeometry, DragCellsAreHeldToTheTable)
{
    // Rows 36 high, 100-point columns, no frozen panes: the table is 8 x 5 in a larger layout.
    const SheetGridGeometry g = plainGeo(13, 6);
    struct Case {
        QPointF p;
        QPointF scroll;
        std::optional<CellRef> cell;
    } cases[] = {
        {{150, 80}, {}, CellRef{1, 1}},
        {{260, 200}, {}, CellRef{4, 2}},
        {{100, 80}, {200, 0}, CellRef{1, 2}},   // 100 - 38 + 200 = 262
        {{37, 80}, {}, std::nullopt},            // over the row numbers
        {{150, 10}, {}, CellRef{0, 1}},          // over the letters: the first row
        {{150, 460}, {}, CellRef{7, 1}},         // below the table: its last row
        {{590, 80}, {}, CellRef{1, 4}},          // over the padding column: the last column
    };
    for (const Case& c : cases) {
        EXPECT_EQ(g.dragCellAt(c.p, c.scroll, 8, 5), c.cell) << c.p.x() << "," << c.p.y();
    }
    EXPECT_EQ(g.dragCellAt({150, 80}, {}, 0, 5), std::nullopt);
    EXPECT_EQ(g.dragCellAt({150, 80}, {}, 8, 0), std::nullopt);
    // A covered cell gives the anchor.
    SheetMergeMap m;
    m._spans.insert({1, 0}, {2, 1});
    m._covered.insert({1, 1}, {1, 0});
    EXPECT_EQ(g.dragCellAt({150, 80}, {}, 8, 5, &m), (CellRef{1, 0}));
}

TEST(SheetGridGeometry, FrozenColumnsCountInDragHitTests)
{
    SheetGridGeometry::Setup s;
    s.colWidths = {120, 100, 100, 100};
    s.rows = 5;
    s.frozenCols = 1;
    const SheetGridGeometry g(s);
    EXPECT_EQ(g.dragCellAt({100, 40}, {150, 0}, 5, 4), (CellRef{0, 0}));
    EXPECT_EQ(g.dragCellAt({160, 40}, {150, 0}, 5, 4), (CellRef{0, 2}));  // 2 + 150 past column 1's left
}

// Sizes stored by another writer must never reach the arithmetic unchecked: a zero row height
// made every row lookup divide by zero.
TEST(SheetGridGeometry, BadStoredSizesAreClampedOnInput)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double stored;
        double row;
        double col;
    } cases[] = {
        {0, 36, 100}, {-5, 36, 100}, {nan, 36, 100}, {inf, 36, 100}, {-inf, 36, 100},
        {1e12, 400, 2000}, {3, 12, 10}, {48, 48, 48},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SheetGridGeometry::sanitizedRowHeight(c.stored), c.row) << c.stored;
        EXPECT_DOUBLE_EQ(SheetGridGeometry::sanitizedColWidth(c.stored), c.col) << c.stored;
    }
    for (double bad : {0.0, -3.0, nan, inf}) {
        SheetGridGeometry::Setup s;
        s.colWidths = {bad, 100, bad};
        s.rows = 4;
        s.rowHeight = bad;
        const SheetGridGeometry g(s);
        EXPECT_TRUE(std::isfinite(g.contentSize().width()));
        EXPECT_TRUE(std::isfinite(g.contentSize().height()));
        EXPECT_EQ(g.hitTest({40, 31}, {}), (Hit{Area::cell, 0, 0})) << bad;
        EXPECT_EQ(g.hitTest({40, 30 + 36 * 3 + 1}, {}), (Hit{Area::cell, 3, 0})) << bad;
        EXPECT_EQ(g.dragCellAt({40, 1e9}, {}, 4, 3), (CellRef{3, 0})) << bad;
        EXPECT_EQ(g.visibleRows(0, 600), std::make_pair(0, 4));
    }
}

TEST(SheetGridGeometry, ScrollPositionsAreClampedToTheContent)
{
    const SheetGridGeometry g = plainGeo(20, 5);  // content 538 x 750
    const QSizeF vp(400, 300);
    EXPECT_EQ(g.maxScroll(vp), QPointF(138, 450));
    EXPECT_EQ(g.clampScroll({-10, -10}, vp), QPointF(0, 0));
    EXPECT_EQ(g.clampScroll({1000, 1000}, vp), QPointF(138, 450));
    EXPECT_EQ(g.clampScroll({std::numeric_limits<double>::quiet_NaN(), 20}, vp), QPointF(0, 20));
    EXPECT_EQ(g.maxScroll({2000, 2000}), QPointF(0, 0));
}

TEST(SheetGridGeometry, ResizeWidthsAreHeldBetweenFiftyAndSixHundred)
{
    EXPECT_DOUBLE_EQ(SheetGridGeometry::clampResizeWidth(100 - 400), 50);
    EXPECT_DOUBLE_EQ(SheetGridGeometry::clampResizeWidth(100 + 900), 600);
    EXPECT_DOUBLE_EQ(SheetGridGeometry::clampResizeWidth(137.5), 137.5);
    EXPECT_DOUBLE_EQ(SheetGridGeometry::clampResizeWidth(std::numeric_limits<double>::quiet_NaN()), 50);
}

TEST(SheetGridGeometry, VisibilityAndRevealing)
{
    SheetGridGeometry::Setup s;
    for (int i = 0; i < 10; ++i) s.colWidths.append(100);
    s.rows = 505;
    s.rowHeight = 36;
    s.frozenRows = 1;
    s.frozenCols = 1;
    const SheetGridGeometry g(s);
    const QSizeF vp(600, 600);
    EXPECT_TRUE(g.isRowFullyVisible(0, 600, 3000));       // frozen
    EXPECT_TRUE(g.isRowFullyVisible(1, 600, 0));
    EXPECT_FALSE(g.isRowFullyVisible(1, 600, 10));        // slid under the frozen row
    EXPECT_FALSE(g.isRowFullyVisible(15, 600, 0));        // 30 + 540 + 36 > 600
    EXPECT_DOUBLE_EQ(g.rowBottomY(0, 500), 66);
    EXPECT_DOUBLE_EQ(g.rowBottomY(3, 36), 30 + 4 * 36 - 36);
    // Revealing row 300 centres it in the band under the frozen row; a visible cell stays put.
    const QPointF at = g.scrollToReveal({300, 0}, {}, vp);
    EXPECT_DOUBLE_EQ(at.x(), 0);
    const QRectF r = g.cellRect({300, 0}, at);
    EXPECT_NEAR(r.center().y(), (66 + 600) / 2.0, 0.5);
    EXPECT_EQ(g.scrollToReveal({3, 2}, {}, vp), QPointF(0, 0));
    const QPointF right = g.scrollToReveal({3, 8}, {}, vp);
    EXPECT_TRUE(g.isColFullyVisible(8, 600, right.x()));
    EXPECT_EQ(g.scrollToReveal({504, 9}, {}, vp), g.maxScroll(vp));
}

TEST(SheetGridGeometry, VisibleRangesCoverThePaintedArea)
{
    const SheetGridGeometry g = frozenGeo();
    EXPECT_EQ(g.visibleRows(0, 200), std::make_pair(2, 5));       // rows 2..4 reach y 200
    EXPECT_EQ(g.visibleRows(72, 200), std::make_pair(4, 7));
    EXPECT_EQ(g.visibleCols(0, 300), std::make_pair(1, 3));
    EXPECT_EQ(g.visibleCols(100, 1000), std::make_pair(2, 4));
    EXPECT_EQ(plainGeo(0, 3).visibleRows(0, 500), std::make_pair(0, 0));
}

TEST(SheetGridScrollState, OffsetsMoveInQuarterPointsAndFlagFlipsOnce)
{
    SheetGridScrollState st;
    int offsets = 0, flags = 0;
    QObject::connect(&st, &SheetGridScrollState::offsetsChanged, [&] { ++offsets; });
    QObject::connect(&st, &SheetGridScrollState::isScrolledDownChanged, [&] { ++flags; });
    EXPECT_FALSE(st.setVerticalOffset(-0.2));
    EXPECT_EQ(st.verticalOffset(), 0);
    EXPECT_TRUE(st.setVerticalOffset(-0.3));
    EXPECT_FALSE(st.isScrolledDown());
    EXPECT_TRUE(st.setVerticalOffset(-1.5));
    EXPECT_TRUE(st.isScrolledDown());
    EXPECT_TRUE(st.setVerticalOffset(-40));
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(offsets, 3);
    EXPECT_FALSE(st.setHorizontalOffset(0.1));
    EXPECT_TRUE(st.setHorizontalOffset(-0.25));
    EXPECT_EQ(st.horizontalOffset(), -0.25);
}

TEST(SheetGridScrollState, TodayFollowsTheInjectedClockAtTheNextVerticalReport)
{
    const qint64 lateEvening = QDateTime(QDate(2024, 3, 15), QTime(23, 59), Qt::LocalTime).toMSecsSinceEpoch();
    VirtualClock clock(lateEvening);
    Clock::setShared(&clock);
    SheetGridScrollState st;
    EXPECT_EQ(st.todayDateText(), QStringLiteral("2024-03-15"));
    clock.setWallClockMs(lateEvening + 2 * 60 * 1000);
    EXPECT_EQ(st.todayDateText(), QStringLiteral("2024-03-15"));  // nothing polls
    st.setVerticalOffset(0);                                        // even a report that stores nothing
    EXPECT_EQ(st.todayDateText(), QStringLiteral("2024-03-16"));
    Clock::setShared(nullptr);
}

}  // namespace
