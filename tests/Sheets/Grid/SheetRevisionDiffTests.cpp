/*
 * Compares two versions of a sheet cell by cell and checks how the result is shown. The first
 * tests call the static computeDiff and columnWidth on small sheets and look at the type, old text
 * and new text of single cells. The view tests build the widget from such sheets and examine its
 * grid: pixels, copied text, accessible name and scroll position. The scroll test goes through the
 * shared viewport store and the shared clock, so it resets both when it is done.
 */
#include "GridTestKit.h"

#include "Sheets/Grid/SheetGridLook.h"
#include "Sheets/Grid/SheetRevisionDiffV.h"

#include "Platform/Clock.h"
#include "Tabs/DetailViewportStore.h"

#include <QAccessible>
#include <QClipboard>

namespace {

using namespace gridtest;
using Type = SheetRevisionDiffV::CellDiffType;
using Diff = SheetRevisionDiffV::CellDiff;

// Fills the grid row by row: a and b are the top row, c and d the bottom one. An empty string
// leaves the default cell alone, which the diff then sees as empty text.
SheetData grid2x2(const QString& a, const QString& b, const QString& c, const QString& d)
{
    SheetData s = SheetData::makeDefault(2, 2);
    const QString v[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
        // For i = 2, i / 2 = 1 and i % 2 = 0, so c lands in row 1, column 0.
        if (!v[i].isEmpty()) s.setCell(i / 2, i % 2, SheetCellVal::parse(v[i]));
    }
    return s;
}

TEST(SheetRevisionDiff, ClassifiesEveryCell)
{
    const SheetData before = grid2x2("1", "keep", "gone", "");
    const SheetData after = grid2x2("2", "keep", "", "new");
    const auto res = SheetRevisionDiffV::computeDiff(before, after);
    EXPECT_EQ(res.maxRows, 2);
    EXPECT_EQ(res.maxCols, 2);
    EXPECT_EQ(res.rows[0][0], (Diff{Type::modify, "1", "2"}));
    EXPECT_EQ(res.rows[0][1], (Diff{Type::equal, "keep", "keep"}));
    EXPECT_EQ(res.rows[1][0], (Diff{Type::remove, "gone", ""}));
    EXPECT_EQ(res.rows[1][1], (Diff{Type::insert, "", "new"}));
    EXPECT_TRUE(res.hasChanges());
}

TEST(SheetRevisionDiff, EdgeCasesOfVersionsAndTabs)
{
    // A first version: non-empty cells are inserted, empty ones equal.
    const auto first = SheetRevisionDiffV::computeDiff(std::nullopt, grid2x2("a", "", "", "b"));
    EXPECT_EQ(first.rows[0][0], (Diff{Type::insert, "", "a"}));
    EXPECT_EQ(first.rows[0][1], (Diff{Type::equal, "", ""}));

    // Only the active tabs count; other tabs may differ.
    SheetData a = grid2x2("x", "", "", "");
    SheetData b = a;
    // The added tab differs at (0,0) only, and the active index still points at the first tab, so
    // "x" is compared with "x".
    b.tabs.append(a.tabs[0]);
    b.tabs[1].data[0][0] = SheetCellVal::text(QStringLiteral("other"));
    EXPECT_FALSE(SheetRevisionDiffV::computeDiff(a, b).hasChanges());
    // Switching the active tab compares the two different tabs.
    b.activeTabIdx = 1;
    EXPECT_EQ(SheetRevisionDiffV::computeDiff(a, b).rows[0][0].type, Type::modify);

    // Style and merge changes alone are equal.
    SheetData styled = a;
    styled.setCell(0, 0, SheetCellVal::styled(SheetCellVal::text("x"), SheetCellStyle{SheetCellAlign::right, QStringLiteral("#123456"), {}}));
    EXPECT_FALSE(SheetRevisionDiffV::computeDiff(a, styled).hasChanges());

    // Appended row and removed column.
    SheetData wide = SheetData::makeDefault(1, 3);
    wide.setCell(0, 2, T(QStringLiteral("c")));
    SheetData narrow = SheetData::makeDefault(2, 2);
    narrow.setCell(1, 0, T(QStringLiteral("row")));
    const auto res = SheetRevisionDiffV::computeDiff(wide, narrow);
    EXPECT_EQ(res.maxRows, 2);
    EXPECT_EQ(res.maxCols, 3);
    EXPECT_EQ(res.rows[0][2], (Diff{Type::remove, "c", ""}));
    EXPECT_EQ(res.rows[1][0], (Diff{Type::insert, "", "row"}));
    // The new version has no column 2, so the width falls back to the minimum.
    EXPECT_DOUBLE_EQ(SheetRevisionDiffV::columnWidth(narrow, 2), 80);

    // No rows: nothing to compare.
    EXPECT_EQ(SheetRevisionDiffV::computeDiff(SheetData::makeDefault(0, 2), SheetData::makeDefault(0, 2)).rows.size(), 0);
}

TEST(SheetRevisionDiff, FormatsAndFormulasCompareAsShownText)
{
    SheetData a = SheetData::makeDefault(1, 2);
    a.setCell(0, 0, N(3));
    a.setCell(0, 1, F(QStringLiteral("=A1*2")));
    SheetData b = a;
    SheetColCfg cfg;
    cfg.type = SheetColType::number;
    cfg.fmtCat = SheetFmtCat::number;
    cfg.decimals = 2;
    // Only the new version formats column A. The stored 3 is the same on both sides, but the shown
    // texts "3" and "3.00" differ, which makes it a modification. The formula in column B is
    // compared by its source, so it stays equal.
    b.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("A"), cfg}};
    const auto res = SheetRevisionDiffV::computeDiff(a, b);
    EXPECT_EQ(res.rows[0][0], (Diff{Type::modify, "3", "3.00"}));
    EXPECT_EQ(res.rows[0][1], (Diff{Type::equal, "=A1*2", "=A1*2"}));
}

TEST(SheetRevisionDiff, ColumnWidthsComeFromTheNewVersionAtLeastEighty)
{
    SheetData s = SheetData::makeDefault(1, 4);
    // Three widths for four columns: 40 is raised to 80, 150 is kept, and the last column has no
    // entry and gets 80. NaN needs its own case because every ordered comparison with it is false,
    // so a plain minimum check could let it through.
    s.activeTab().meta.colW = {40, 150, std::numeric_limits<double>::quiet_NaN()};
    EXPECT_DOUBLE_EQ(SheetRevisionDiffV::columnWidth(s, 0), 80);
    EXPECT_DOUBLE_EQ(SheetRevisionDiffV::columnWidth(s, 1), 150);
    EXPECT_DOUBLE_EQ(SheetRevisionDiffV::columnWidth(s, 2), 80);
    EXPECT_DOUBLE_EQ(SheetRevisionDiffV::columnWidth(s, 3), 80);
}

TEST(SheetRevisionDiffView, IdenticalVersionsShowNoChanges)
{
    const SheetData s = grid2x2("1", "2", "3", "4");
    SheetRevisionDiffV v(s, s, PaneId::left, QString());
    EXPECT_TRUE(v.showsEmptyState());
    // The same view must leave its empty state when it is given new versions; here only the last
    // cell differs, 4 against 5.
    v.setVersions(s, grid2x2("1", "2", "3", "5"));
    EXPECT_FALSE(v.showsEmptyState());
}

TEST(SheetRevisionDiffView, ChangedCellsAreColouredByClassInLightAndDark)
{
    SheetRevisionDiffV v(grid2x2("1", "keep", "gone", ""), grid2x2("2", "keep", "", "new"), PaneId::left, QString());
    v.resize(500, 300);
    v.show();
    SheetGridCanvas& g = *v.grid();
    for (const QPalette& pal : {lightPalette(), darkPalette()}) {
        // The palette changes on a view that is already shown, so the second round also proves
        // that the tints are worked out again for the dark base.
        v.setPalette(pal);
        const QImage img = grabViewport(g);
        const QColor base = pal.color(QPalette::Base);
        // A changed cell is the palette's base with 8% of its class colour mixed in: orange for
        // modified, red for removed, green for inserted. An equal cell keeps the bare base and
        // gets a tighter tolerance.
        EXPECT_TRUE(near(img.pixelColor(cellCorner(g, {0, 0})), blend(base, SheetGridLook::orange(pal), 0.08), 4));
        EXPECT_TRUE(near(img.pixelColor(cellCorner(g, {0, 1})), base, 2));
        EXPECT_TRUE(near(img.pixelColor(cellCorner(g, {1, 0})), blend(base, SheetGridLook::red(pal), 0.08), 4));
        EXPECT_TRUE(near(img.pixelColor(cellCorner(g, {1, 1})), blend(base, SheetGridLook::green(pal), 0.08), 4));
        // The base and the three tints make four colours, so more than four means that something
        // besides the cell backgrounds was drawn.
        EXPECT_GT(distinctColours(img), 4);
    }
    // Cell (1,1) starts after the 38 wide row header and one column of 100, and below the 26 high
    // column header and one row of 32, at (138, 58).
    EXPECT_EQ(g.cellViewportRect({1, 1}), QRectF(38 + 100, 26 + 32, 100, 32));  // stored 100
}

TEST(SheetRevisionDiffView, ACellsTextsCanBeCopiedAndRead)
{
    SheetRevisionDiffV v(grid2x2("1", "", "", ""), grid2x2("2", "", "", ""), PaneId::left, QString());
    v.resize(400, 300);
    v.show();
    SheetGridCanvas& g = *v.grid();
    ConcealedCopies copies;
    // Emptied first, so that text found there later can only come from the copy below.
    QGuiApplication::clipboard()->clear();
    click(g, cellCenter(g, {0, 0}));
    QTest::keySequence(&g, QKeySequence::Copy);
    // One cell copies both of its texts, the old one first, with a line break between them.
    EXPECT_EQ(copies.texts, QStringList{QStringLiteral("1\n2")});
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty()) << "never as plain clipboard text";
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&g);
    ASSERT_NE(iface->tableInterface(), nullptr);
    EXPECT_EQ(iface->tableInterface()->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("Changed from 1 to 2"));
}

TEST(SheetRevisionDiffView, ScrollPositionSurvivesReshowingForTheSameTabAndPane)
{
    DetailViewportStore::shared().reset();
    VirtualClock clock;
    Clock::setShared(&clock);
    SheetData a = numbered(100, 20);
    SheetData b = a;
    // One differing cell is enough to make the view show the grid instead of its empty state.
    b.setCell(50, 10, N(-1));
    {
        // The inner scope destroys this view before the next one is built, so the position can
        // only return through the shared store, under the same tab id and pane.
        SheetRevisionDiffV v(a, b, PaneId::right, QStringLiteral("tab-9"));
        v.resize(400, 300);
        v.show();
        clock.runDue();
        // Well within reach in both directions: 20 columns of at least 80 give 1600 across, so the
        // offset is not cut back to the end of the sheet.
        v.grid()->setScrollPosition({300, 900});
        clock.runDue();
    }
    SheetRevisionDiffV again(a, b, PaneId::right, QStringLiteral("tab-9"));
    again.resize(400, 300);
    again.show();
    clock.runDue();
    // A second pass runs work that the first one may have queued.
    clock.runDue();
    EXPECT_EQ(again.grid()->scrollPosition(), QPointF(300, 900));
    // The clock is a local object, so the shared pointer must be cleared before it goes out of
    // scope.
    Clock::setShared(nullptr);
    DetailViewportStore::shared().reset();
}

}  // namespace
